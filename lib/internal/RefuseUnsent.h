// Ending a client call that sends nothing. The calling thread's pending
// options (handler, timeout, transaction marks) belong to the call that was
// refused: left in place they would serve the caller's next request, so the
// refusal takes them out and reports to the pending handler as a sent
// request's failure would.
#pragma once

#include <string>

class KRARequest;

namespace kralib_report {

// Takes the calling thread's pending options out of request, makes
// {code, message} the last error and tells a pending handler start, that
// error and finish. Returns code.
int refuseUnsent(KRARequest& request, int code, const std::string& message);

} // namespace kralib_report

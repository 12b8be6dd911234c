// The refusal of a call whose arguments cannot be served: the request's
// invalid-parameters error (-6) is stored and a pending handler is told
// start, error and finish, so it does not serve the next request; the
// call itself returns -1 like every other failure of the client proxies.
#pragma once

#include "lib/request/KRARequest.h"

namespace kralib_clients {

inline int refuseCall(KRARequest& request)
{
    request.setInvalidParamsErr();
    return -1;
}

} // namespace kralib_clients

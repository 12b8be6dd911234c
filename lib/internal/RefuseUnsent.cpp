#include "lib/internal/RefuseUnsent.h"

#include "lib/request/KRARequest.h"
#include "lib/request/KRARequestErrorData.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRATmpRequestContext.h"

#include <memory>

namespace kralib_report {

int refuseUnsent(KRARequest& request, int code, const std::string& message)
{
    std::unique_ptr<KRATmpRequestContext> options(request.removeTmpRequestContext());
    KRARequestErrorData error(code, message);
    // The last error lives in the thread's options: a fresh set holds it.
    request.setLastError(error);
    KRARequestHandler* handler = options ? options->getTmpHandler() : nullptr;
    if (handler) {
        handler->handleStart();
        handler->handleError(error);
        handler->handleFinish();
    }
    return code;
}

} // namespace kralib_report

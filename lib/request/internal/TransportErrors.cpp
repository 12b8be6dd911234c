#include "lib/request/internal/TransportErrors.h"

#include "lib/request/KRARequestErrorData.h"

namespace {

struct TransportError {
    int abortCode;
    int errorCode;
    const char* message;
};

// Fixed texts, not error-map entries. Abort code 129 has no client error of
// its own: it is reported like any other dropped connection.
const TransportError kTransportErrors[] = {
    {127, 2002, "Can't call function"},
    {128, 2001, "Wrong credentials"},
    {130, 2050, "Resource exceeded"},
    {131, 2051, "Access denied"},
    {132, 2052, "File busy"},
    {133, 2053, "Input/Output error"},
    {134, 2054, "No space on disk"},
    {135, 2055, "Path already exist"},
    {136, 2056, "Bad (broken, unexistent) path"},
    {137, 2057, "User/Group name not found"},
};

} // namespace

int mapTransportError(int code, KRARequestErrorData* out)
{
    for (const TransportError& entry : kTransportErrors) {
        if (entry.abortCode == code) {
            out->code = entry.errorCode;
            out->message = entry.message;
            return 0;
        }
    }
    return -1;
}

// What the service clients share: the optional-field read of their answers
// (a field the answer leaves out keeps the value the record had) and the
// refusal of a call whose arguments cannot be used.
#pragma once

#include "lib/request/KRARequest.h"
#include "msg/KRAMessageIterator.h"

namespace kralib_services {

// Refuses the call on request: the error goes to the caller and a pending
// handler, nothing is sent. The call's result, -1.
inline int refuse(KRARequest& request)
{
    request.setInvalidParamsErr();
    return -1;
}

// Child id into *field when it reads (T is std::string, int or bool); an
// absent or unreadable child keeps the field.
template <class T>
void readIfPresent(KRAMessageIterator* it, int id, T* field)
{
    T value{};
    if (it->getValue(&value, id) == 0)
        *field = value;
}

} // namespace kralib_services

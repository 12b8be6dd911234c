// The optional-field read of the service clients' answers: a field the
// answer leaves out keeps the value the record had.
#pragma once

#include "msg/KRAMessageIterator.h"

namespace kralib_services {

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

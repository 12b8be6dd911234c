/*
 * Thin wrappers over the message cursor. The int reader reuses the 64-bit whole-text read and
 * range-checks it. The marker writer creates a child and climbs back out of it.
 */
#include "lib/internal/ReplyValues.h"

#include "msg/KRAMessageIterator.h"

#include <climits>

namespace kralib_clients {

int readWholeInt64(KRAMessageIterator* it, int id, long long* out)
{
    return it->getValueWholeLongLong(out, id);
}

int readWholeInt(KRAMessageIterator* it, int id, int* out)
{
    long long value = 0;
    // For example, "3000000000" reads in full but exceeds INT_MAX, so -1 is returned with *out
    // untouched.
    if (readWholeInt64(it, id, &value) != 0 || value < INT_MIN || value > INT_MAX)
        return -1;
    *out = static_cast<int>(value);
    return 0;
}

int addMarker(KRAMessageIterator* it, int id)
{
    if (it->newChild(id, 0) != 0)
        return -1;
    return it->seekUp();
}

bool hasChild(KRAMessageIterator* it, int id)
{
    return it->seekPresence(id) == 0;
}

} // namespace kralib_clients

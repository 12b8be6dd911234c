#include "lib/internal/ReplyValues.h"

#include "msg/KRAMessageIterator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace kralib_clients {

int readWholeInt64(KRAMessageIterator* it, int id, long long* out)
{
    std::string text;
    if (it->getValue(&text, id) != 0 || text.empty())
        return -1;
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return -1;
    *out = value;
    return 0;
}

int readWholeInt(KRAMessageIterator* it, int id, int* out)
{
    long long value = 0;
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

#include "lib/internal/ReplyValues.h"

#include "msg/KRAMessageIterator.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>
#include <system_error>

namespace kralib_clients {

int readWholeInt64(KRAMessageIterator* it, int id, long long* out)
{
    std::string text;
    if (it->getValue(&text, id) != 0 || text.empty())
        return -1;
    const char* first = text.c_str();
    const char* last = first + text.size();
    long long value = 0;
    // The plain spelling (digits, a leading minus) without strtoll's locale
    // and errno work: long lists of records read their numbers here.
    if (isdigit(static_cast<unsigned char>(*first)) || *first == '-') {
        std::from_chars_result read = std::from_chars(first, last, value);
        if (read.ec != std::errc() || read.ptr != last)
            return -1;
        *out = value;
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    value = strtoll(first, &end, 10);
    if (errno != 0 || end == first || *end != '\0')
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

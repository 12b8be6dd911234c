// The strict reading of a value's text as a whole integer, which the cursors
// share so that every form refuses the same texts.
#pragma once

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace kramsg_detail {

// The text [first, last), which *last ends, as one signed 64-bit decimal
// number that fills all of it: 0, or -1 with *out untouched for an empty
// text, a text such as "abc" or "12x", or a value out of range.
inline int wholeLongLong(const char* first, const char* last, long long* out)
{
    if (first == last)
        return -1;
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

} // namespace kramsg_detail

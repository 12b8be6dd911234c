#include "common/ErrorMessage.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t kFirstTry = 1024;
constexpr size_t kLargest = 100000;

std::string& lastError()
{
    static std::string text;
    return text;
}

} // namespace

std::string vformatErrorString(const char* format, va_list arguments)
{
    std::string buffer;
    size_t size = kFirstTry;
    for (;;) {
        buffer.resize(size);
        va_list again;
        va_copy(again, arguments);
        int needed = vsnprintf(&buffer[0], size, format, again);
        va_end(again);
        if (needed < 0)
            return std::string();
        if (size_t(needed) < size) {
            buffer.resize(size_t(needed));
            return buffer;
        }
        if (size == kLargest) {
            buffer.resize(kLargest - 1);
            return buffer + "...";
        }
        size = std::min(size_t(needed) + 1, kLargest);
    }
}

void setErrorMessage(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    lastError() = vformatErrorString(format, arguments);
    va_end(arguments);
}

const char* getErrorMessage()
{
    return lastError().c_str();
}

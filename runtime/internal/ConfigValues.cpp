/*
 * Parses one configuration value as a decimal int and writes *value only after the whole text has
 * parsed and fits in an int.
 */
#include "runtime/internal/ConfigValues.h"

#include "msg/KRAMessageIterator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kra_config {

int readInt(KRAMessageIterator* cursor, const std::string& path, int* value)
{
    std::string text;
    if (cursor->getValue(&text, path) != 0 || text.empty())
        return -1;
    errno = 0;
    char* end = nullptr;
    long number = strtol(text.c_str(), &end, 10);
    // Trailing text such as "5s" leaves *end on 's', so the value is refused.
    if (errno != 0 || *end != '\0' || number < INT_MIN || number > INT_MAX)
        return -1;
    *value = int(number);
    return 0;
}

} // namespace kra_config

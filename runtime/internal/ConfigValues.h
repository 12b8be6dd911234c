// Numbers read from operator configuration sections, where a value that is
// not wholly a number is unreadable rather than 0.
//
// For the project's own libraries only: never installed.
#pragma once

#include <string>

class KRAMessageIterator;

namespace kra_config {

// The value at path below cursor as an int: 0, or -1 (value untouched) when
// it is absent, empty, not wholly a decimal number or out of range.
int readInt(KRAMessageIterator* cursor, const std::string& path, int* value);

} // namespace kra_config

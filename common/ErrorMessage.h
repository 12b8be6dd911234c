// The process-wide text of the most recent failure: set by code that returns a
// failure code, read by its caller to pass the reason on. Any thread may set
// and read it at any time.
#pragma once

#include "common/Compiler.h"

#include <cstdarg>
#include <string>

// Replaces the last error text with the printf-formatted arguments; formatted
// before the text is locked, so concurrent failures wait only for the swap.
KRA_EXPORT void setErrorMessage(const char* format, ...) KRA_PRINTF(1, 2);

// The last error text, set by any thread; "" until the first setErrorMessage.
// Valid until the calling thread's next getErrorMessage, whatever other
// threads set meanwhile.
KRA_EXPORT const char* getErrorMessage();

// Formats like vsnprintf into a string: texts of 100000 characters or more are
// cut to their first 99999 characters followed by "...".
KRA_EXPORT std::string vformatErrorString(const char* format, va_list arguments) KRA_PRINTF(1, 0);

// The formatting of error and progress texts: at most 4095 characters, as
// the fixed 4096-byte buffer of the reporting interfaces allows.
#pragma once

#include "common/Compiler.h"

#include <cstdarg>
#include <string>

namespace kralib_report {

constexpr int kReportBufferSize = 4096;

std::string formatReportText(const char* format, va_list args) KRA_PRINTF(1, 0);

} // namespace kralib_report

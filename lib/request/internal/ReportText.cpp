/*
 * Formats report texts into a fixed stack buffer; longer output is cut.
 */
#include "lib/request/internal/ReportText.h"

#include <cstdio>

namespace kralib_report {

std::string formatReportText(const char* format, va_list args)
{
    char buffer[kReportBufferSize];
    // On error the buffer is made empty.
    if (vsnprintf(buffer, sizeof(buffer), format, args) < 0)
        buffer[0] = '\0';
    return buffer;
}

} // namespace kralib_report

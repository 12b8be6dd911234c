/*
 * Formats error texts into an object's last-error slot and copies last errors between objects,
 * with the storing subclass keeping code and text in the object.
 */
#include "lib/request/KRAErrorProcess.h"

#include "lib/request/internal/ReportText.h"

const char* KRAErrorProcess::getLastErrorStr() const
{
    return getLastError().message.c_str();
}

void KRAErrorProcess::fsetLastError(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsetLastError(code, format, args);
    va_end(args);
}

void KRAErrorProcess::vsetLastError(int code, const char* format, va_list args)
{
    // The report-text helper does the formatting; its result and the code become one error value
    // handed to the virtual setter.
    setLastError(KRARequestErrorData(code, kralib_report::formatReportText(format, args)));
}

void KRAErrorProcess::fsetLastError(const KRAErrorProcess& other)
{
    // Copied first: other may be this object.
    KRARequestErrorData error = other.getLastError();
    setLastError(error);
}

void KRAErrorProcessSys::setLastError(const KRARequestErrorData& error)
{
    m_lastError.code = error.code;
    m_lastError.message = error.message;
}

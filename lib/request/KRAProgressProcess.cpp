/*
 * Delivers progress reports to a reference-counted handler and stores one handler reference per
 * reporter. Every lookup returns a new reference, so each caller that gets one drops it with
 * destroy once done. The formatting helpers build the report text and pass it through the same
 * delivery.
 */
#include "lib/request/KRAProgressProcess.h"

#include "lib/request/internal/ReportText.h"

void KRAProgressProcess::throwProgress(const KRARequestProgressData& data)
{
    KRAProgressHandler* handler = getProgressHandler();
    if (!handler)
        return;
    handler->handleProgress(data);
    // Drops the reference that getProgressHandler added; the stored one remains.
    handler->destroy();
}

void KRAProgressProcess::fthrowProgress(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vthrowProgress(format, args);
    va_end(args);
}

void KRAProgressProcess::vthrowProgress(const char* format, va_list args)
{
    throwProgress(KRARequestProgressData(kralib_report::formatReportText(format, args)));
}

void KRAProgressProcess::fsetProgressHandler(KRAProgressProcess& other)
{
    KRAProgressHandler* handler = other.getProgressHandler();
    setProgressHandler(handler);
    // setProgressHandler took its own reference, so the one obtained from other is dropped.
    if (handler)
        handler->destroy();
}

KRAProgressProcessSys::~KRAProgressProcessSys()
{
    if (m_handler)
        m_handler->destroy();
}

void KRAProgressProcessSys::setProgressHandler(KRAProgressHandler* handler)
{
    // The new reference first: handler may be the one held now.
    if (handler)
        handler->copy();
    KRAProgressHandler* old = m_handler;
    m_handler = handler;
    if (old)
        old->destroy();
}

KRAProgressHandler* KRAProgressProcessSys::getProgressHandler()
{
    return m_handler ? m_handler->copy() : nullptr;
}

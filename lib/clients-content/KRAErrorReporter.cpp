/*
 * Errors reach the handler given at construction, or are dropped when it is null; a system error
 * first becomes one message built from errno.
 */
#include "lib/clients-content/KRAErrorReporter.h"

#include "lib/request/KRARequestHandler.h"

#include <cstring>

void KRAErrorReporter::reportError(const KRARequestErrorData& error)
{
    if (m_handler)
        m_handler->handleError(error);
}

void KRAErrorReporter::reportSystemError(int code, const char* prefix, const std::string& path,
                                         int errnum)
{
    reportError(KRARequestErrorData(code, prefix + path + ":" + strerror(errnum)));
}

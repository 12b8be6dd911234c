// Passes a file object's own failures to the request handler it was given,
// so the caller sees why a stream broke before the request ends broken.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRARequestHandler;
struct KRARequestErrorData;

class KRA_EXPORT KRAErrorReporter {
public:
    // handler is not owned and may be null.
    explicit KRAErrorReporter(KRARequestHandler* handler) : m_handler(handler) {}

    void reportError(const KRARequestErrorData& error);

protected:
    // error's text: prefix, path, ':' and the system's text of errnum.
    void reportSystemError(int code, const char* prefix, const std::string& path, int errnum);

private:
    KRARequestHandler* m_handler;
};

// The last error of an object (code and text) and the storing
// implementation used by local implementations and request contexts.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestErrorData.h"

#include <cstdarg>

class KRA_EXPORT KRAErrorProcess {
public:
    virtual ~KRAErrorProcess() {}

    virtual const KRARequestErrorData& getLastError() const = 0;
    // The text of getLastError(); valid until the error next changes.
    virtual const char* getLastErrorStr() const;
    virtual void setLastError(const KRARequestErrorData& error) = 0;

    // Formats at most 4095 characters and stores them with code.
    void fsetLastError(int code, const char* format, ...) KRA_PRINTF(3, 4);
    void vsetLastError(int code, const char* format, va_list args) KRA_PRINTF(3, 0);
    // Copies other's last error as data (its text is never a format here).
    void fsetLastError(const KRAErrorProcess& other);
};

// Keeps the last error in the object; no lock: one thread at a time.
class KRA_EXPORT KRAErrorProcessSys : public virtual KRAErrorProcess {
public:
    KRAErrorProcessSys() {}
    ~KRAErrorProcessSys() override {}

    const KRARequestErrorData& getLastError() const override { return m_lastError; }
    void setLastError(const KRARequestErrorData& error) override;

private:
    KRARequestErrorData m_lastError;
};

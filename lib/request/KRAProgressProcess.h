// Progress reporting: the reference-counted receiver of progress reports,
// the interface of objects that report progress, and its storing
// implementation.
#pragma once

#include "common/Compiler.h"
#include "common/ConstRef.h"
#include "lib/request/KRARequestProgressData.h"

#include <cstdarg>

class KRA_EXPORT KRAProgressHandler : public virtual ConstRef {
public:
    ~KRAProgressHandler() override {}

    // Runs on the thread that reports.
    virtual void handleProgress(const KRARequestProgressData& data) = 0;

    KRAProgressHandler* copy()
    {
        ConstRef::copy();
        return this;
    }
};

class KRA_EXPORT KRAProgressProcess {
public:
    virtual ~KRAProgressProcess() {}

    // Holds a reference of its own to handler (null: none).
    virtual void setProgressHandler(KRAProgressHandler* handler) = 0;
    // Delivers data once to the current handler; dropped without one.
    virtual void throwProgress(const KRARequestProgressData& data);
    // A new reference to the current handler, or null.
    virtual KRAProgressHandler* getProgressHandler() = 0;

    // Formats at most 4095 characters into a report and throws it.
    void fthrowProgress(const char* format, ...) KRA_PRINTF(2, 3);
    void vthrowProgress(const char* format, va_list args) KRA_PRINTF(2, 0);
    // Takes other's handler (none when other has none).
    void fsetProgressHandler(KRAProgressProcess& other);
};

// Keeps one reference to the handler; no lock: one thread at a time.
class KRA_EXPORT KRAProgressProcessSys : public virtual KRAProgressProcess {
public:
    KRAProgressProcessSys() : m_handler(nullptr) {}
    ~KRAProgressProcessSys() override;
    KRAProgressProcessSys(const KRAProgressProcessSys&) = delete;
    KRAProgressProcessSys& operator=(const KRAProgressProcessSys&) = delete;

    void setProgressHandler(KRAProgressHandler* handler) override;
    KRAProgressHandler* getProgressHandler() override;

private:
    KRAProgressHandler* m_handler;
};

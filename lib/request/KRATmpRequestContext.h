// The pending options of one thread for one request object (time-out,
// handler, remote name, queued commands, the packet being built), the
// per-thread storage that holds them, and the key that tells threads apart.
#pragma once

#include "common/Compiler.h"
#include "common/KRALock.h"
#include "lib/request/KRAErrorProcess.h"
#include "lib/request/KRARequestHandler.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class KRAConnection;
class KRAMessage;
class KRATaskId;

// A thread as the storage keys it: a serial number the thread receives at
// its first use of any request. Serials are never handed out twice, so a new
// thread never finds the options of one that ended (pthread_t values are
// reused by the system).
class KRA_EXPORT KRAThreadID {
public:
    // The calling thread.
    KRAThreadID();

    bool operator<(const KRAThreadID& other) const { return m_serial < other.m_serial; }
    bool operator==(const KRAThreadID& other) const { return m_serial == other.m_serial; }
    uint64_t serial() const { return m_serial; }

private:
    uint64_t m_serial;
};

class KRA_EXPORT KRATmpRequestContext : public virtual KRAErrorProcessSys {
public:
    KRATmpRequestContext();
    // Deletes the parsers of queued commands, and a packet or connection
    // still held when the options die unsent.
    ~KRATmpRequestContext() override;
    KRATmpRequestContext(const KRATmpRequestContext&) = delete;
    KRATmpRequestContext& operator=(const KRATmpRequestContext&) = delete;

    // Each takes the value: the field is left empty.
    std::string getTmpRemote();
    KRAConnection* getTmpConnection();
    KRARequestHandler* getTmpHandler();
    // Copies the options a caller sets (handler, task id output, time-out,
    // priority, routing, progress, log) from other. The connection moves:
    // exactly one options object owns it.
    void assign(KRATmpRequestContext& other);

    bool exclusive;
    bool progress;
    bool log;
    bool slidingTimeout;
    int timeout;
    int priority;
    std::string remote;
    bool relay;
    KRARequestHandler* handler;
    std::vector<KRACommandContext> commands;
    KRATaskId* taskIdOut;
    KRAMessage* packet;
    KRAConnection* connection;
    int inTransaction;
    int syncMode; // -1 unknown, 1 synchronous, 0 asynchronous
    int flags;
    const char* target;
};

// Every thread's options of one request object.
class KRA_EXPORT KRATmpContextPerThreadStorage {
public:
    KRATmpContextPerThreadStorage() {}
    ~KRATmpContextPerThreadStorage();
    KRATmpContextPerThreadStorage(const KRATmpContextPerThreadStorage&) = delete;
    KRATmpContextPerThreadStorage& operator=(const KRATmpContextPerThreadStorage&) = delete;

    // The calling thread's options, made with defaults on first use.
    KRATmpRequestContext* get();
    // Takes the calling thread's options out (the caller owns them), or null.
    KRATmpRequestContext* remove();

private:
    KRALock m_lock;
    std::map<KRAThreadID, KRATmpRequestContext*> m_contexts;
};

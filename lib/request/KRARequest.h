// The request builder every client proxy is made of: one node, one default
// target operator, and per calling thread the pending options and the
// packet being built. A proxy method opens a command, writes its parameters
// through the returned cursor and ends it, which sends the packet.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAErrorProcess.h"
#include "lib/request/KRAProgressProcess.h"

class KRAMessage;
class KRAMessageIterator;
class KRANodeGeneric;
class KRARequestComplexAnswer;
class KRARequestContext;
class KRARequestHandler;
class KRATmpContextPerThreadStorage;
class KRATmpRequestContext;
struct KRARequestProgressData;

// Request flags of beginCommand.
enum KRARequestFlags {
    KRA_REQUEST_NO_DATA = 1,   // the caller writes the whole body under the root
    KRA_REQUEST_UNWRAPPED = 2, // the reply is read directly under data
    KRA_REQUEST_NO_TARGET = 4, // no target routing element
    KRA_REQUEST_ROUTED = 0x10, // added by the request when a dst element was written
};

class KRA_EXPORT KRARequest : public virtual KRAErrorProcess, public virtual KRAProgressProcessSys {
public:
    KRARequest();
    // Takes a reference to node (may be null). target is stored, not copied.
    KRARequest(KRANodeGeneric* node, const char* target);
    ~KRARequest() override;
    KRARequest(const KRARequest&) = delete;
    KRARequest& operator=(const KRARequest&) = delete;

    // The calling thread's last error on this request.
    const KRARequestErrorData& getLastError() const override;
    void setLastError(const KRARequestErrorData& error) override;

    void setTarget(const char* target) { m_target = target; }
    KRANodeGeneric* node() const { return m_node; }

    // The calling thread's pending options, made with defaults on first use.
    KRATmpRequestContext* getTmpRequestContext() const;
    // Takes them out of the storage (the caller owns them), or null.
    KRATmpRequestContext* removeTmpRequestContext();
    // Copies other's pending options of the calling thread into ours.
    void copyTmpRequestContext(KRARequest* other);

    // Refuses the call with -6: the error is stored, and a pending handler
    // is taken and told start, error and finish.
    int setInvalidParamsErr();
    // 0 when the calling thread has a handler pending; otherwise refuses
    // with setInvalidParamsErr(). Operations that run as a multi-step
    // handler call it before they build one.
    int requireAsyncHandler();

    // A new packet owned by the caller.
    KRAMessage* createPacket(int flags, const char* target);
    // Prepares the thread's packet; a new cursor at its root (caller deletes).
    KRAMessageIterator* beginCommand(int flags, const char* target);
    KRAMessageIterator* addCommand(KRAMessageIterator* it, const char* command, int flags,
                                   const char* target);
    KRAMessageIterator* addCommand(KRAMessageIterator* it, int commandId, int flags,
                                   const char* target);
    // A null target means the request's default target.
    KRAMessageIterator* beginCommand(const char* command, int flags = 0,
                                     const char* target = nullptr);
    KRAMessageIterator* beginCommand(int commandId, int flags, const char* target = nullptr);
    // Queues the command with answer (owned from now on) and sends it unless
    // a transaction is open (then 0).
    int endCommandWithAnswer(KRARequestComplexAnswer* answer);
    int endCommand();
    int beginTransaction();
    int endTransaction(KRARequestHandler* handler);

    // Reads the progress element under the cursor; absent children leave
    // their fields alone. Returns 0.
    static int parseProgress(KRAMessageIterator* it, KRARequestProgressData* out);
    // Sends the calling thread's packet. Asynchronous: 0 when posted, -1
    // when not. Synchronous: 0 when the request succeeded, -1 otherwise.
    int sendMessage();

private:
    // Writes the dst element of a routed command under the root.
    void addDestination(KRAMessageIterator* it, KRATmpRequestContext* options, bool relayed,
                        const char* target);
    bool routedByNode() const;
    // The two ways of sending; options and context are the send's own.
    int sendAsync(KRATmpRequestContext* options, KRARequestContext* context, KRAMessage* packet);
    int sendSync(KRATmpRequestContext* options, KRARequestContext* context, KRAMessage* packet);

    KRATmpContextPerThreadStorage* m_storage;
    KRANodeGeneric* m_node;
    const char* m_target;
};

// The state of one sent request: it receives the replies of its packet,
// drives the request handler and the answer parsers, carries the request's
// time-out and raw byte streams, and ends the request exactly once.
// Reference counted through its task handler base.
#pragma once

#include "common/Compiler.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRATaskId.h"
#include "connection/KRATimeoutHandler.h"
#include "lib/request/KRAErrorProcess.h"
#include "lib/request/KRAProgressProcess.h"
#include "lib/request/KRARequestHandler.h"

#include <mutex>
#include <vector>

class KRAConnection;
class KRAMessage;
class KRAMessageIterator;
class KRAMonitorData;
class KRANodeGeneric;
class KRARequest;

class KRA_EXPORT KRARequestContext : public KRATaskHandler,
                                     private KRATimeoutHandler,
                                     public virtual KRAErrorProcessSys,
                                     public virtual KRAProgressProcessSys {
public:
    // State values.
    static constexpr int kSent = -2;
    static constexpr int kRawStarted = -1;
    static constexpr int kOk = 0;
    static constexpr int kError = 1;
    static constexpr int kBroken = 2;

    // Codes of the agent's error table that end a request otherwise than as
    // a plain error: timed out, cancelled, and no connection to the remote
    // host (open failed or closed).
    static constexpr int kTimeoutError = 307;
    static constexpr int kCancelError = 311;
    static constexpr int kRemoteConnectionError = 312;

    KRARequestContext();
    // Ends the request first when it is still running.
    ~KRARequestContext() override;

    // Takes the reply (owned from now on) and parses it.
    int handle(KRAMessage* reply) override;
    // The connection dropped the request with code.
    int abort(int code) override;
    void writeFinished() override;
    bool readFinished(char* data, int len, int* used) override;
    // The main handler first, then the context's own progress handler.
    void throwProgress(const KRARequestProgressData& data) override;

    // Ends the request; safe to call again, and from any thread: it waits
    // for an event of the request running on another thread to return.
    void clearContext();
    // Ends the request as unparsable.
    void brokenMessage();
    bool isFinished() const { return state >= 0; }
    int getState() const { return state; }
    // A new reference to the main handler, or null.
    KRARequestHandler* getMainHandler();
    // Raw byte streams on the asynchronous connection; -1 without one.
    int startRawMode();
    int endRawMode();
    int rawWrite(char* data, int len);
    int readData();
    // Hands a data record to a monitor handler; ignored for other handlers.
    void sendData(const KRAMonitorData& data);
    // ---- Periodic monitors
    // Takes the main handler away without a callback, so that clearing the
    // context afterwards ends the request silently; returns it (no
    // reference passes), or null when there was none.
    KRARequestHandler* removeMainHandler();
    // The request's operator; null once the request ended.
    const char* getTarget() const { return target; }
    // ---- end of periodic monitors

    // The connection (no ownership passes), the reply handled right now
    // (null outside a reply), and the packet's identifier.
    KRAConnection* getConnection() const { return connection; }
    KRAMessage* currentReply() const { return replies.empty() ? nullptr : replies.back(); }
    const KRATaskId& getTaskId() const { return taskId; }
    bool isRawMode() const { return rawMode; }

    KRARequestContext* copy()
    {
        ConstRef::copy();
        return this;
    }

protected:
    void timeoutEvent(long lateness, unsigned int missed) override;
    // For contexts that are never sent: the handler they stand for (no
    // reference taken), or null.
    void setMainHandler(KRARequestHandler* handler) { mainHandler = handler; }

private:
    friend class KRARequest;
    friend class KRACancelContext;

    // The reply paths after the sliding time-out restarted.
    void parseReply(KRAMessage* reply);
    // data/error: by code to the main handler.
    void requestError(KRAMessageIterator* data);
    // One element per queued command (data itself with bit 2), in order.
    void commandReplies(KRAMessageIterator* data);
    // 0 answered, 1001 keep open, -1 broken.
    int commandReply(KRACommandContext& command, KRAMessageIterator* element);
    // The command's handler gets handleOk and a running request counts as ok.
    void commandDone(KRACommandContext& command);
    void restartTimer();
    // A time-out that fell due while another thread handled an event of the
    // request is tried again a second later.
    void retryTimer();
    // clearContext's work, for callers holding eventLock or the last
    // reference (the destructor).
    void endRequest();
    // Arms the request's time-out on node (holds a node reference), unless
    // the request has ended already. Called once the packet is posted, so a
    // time-out can never end the request while the sender still works on it.
    void armTimer(KRANodeGeneric* owner, int seconds, bool sliding);

    bool rawMode;
    int state;
    int flags;
    const char* target;
    KRATaskId taskId;
    KRARequestHandler* mainHandler;
    KRAConnection* connection;
    KRANodeGeneric* node;
    std::vector<KRACommandContext> commands;
    bool slidingTimeout;
    // The request's time-out as armed; a retried time-out runs on a shorter
    // period, and a sliding restart goes back to this one.
    unsigned int timeoutSeconds = 0;
    std::vector<KRAMessage*> replies;
    // The sender arms the timer while replies may already be handled on the
    // loop thread: node and timerClosed are read and written under timerLock.
    std::mutex timerLock;
    bool timerClosed = false;
    // The events come on the pipe's loop thread while a caller may end the
    // request on its own thread (a replaced monitor, an abort): the events
    // and the ending run one at a time, so the ending never frees the
    // commands, answers or replies an event is working on. Recursive: an
    // event's callbacks end the request on the same thread. Taken after
    // the event's own reference, so it is let go before that reference.
    std::recursive_mutex eventLock;
};

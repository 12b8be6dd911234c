// Transport-independent half of a connection: the out queue, reply handlers by
// task identifier, subscriptions by target name and the switch to raw bytes.
#pragma once

#include "common/Compiler.h"

#include "common/ConstRef.h"
#include "common/KRALock.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRATaskId.h"

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <vector>

class KRAMessage;

// Lock order: the handler lock may be held while the queue lock is taken
// (a subscription message is queued together with the table change), never
// the other way round. No handler callback runs under either lock.
class KRA_EXPORT KRAPipe : public virtual ConstRef {
public:
    KRAPipe();

    // Queues message; with id, writes it into the message first, and with
    // handler as well, registers handler for the answers under id. 0: the
    // pipe owns the message; -1 (not connected, id taken, or the out queue
    // would pass its byte limit, with the reason in the last error text): the
    // caller does, and nothing was queued or registered.
    virtual int post(KRAMessage* message, KRATaskHandler* handler = nullptr,
                     KRATaskId* id = nullptr, bool notify = true);
    // The first subscriber of a target makes the pipe send "subscribe" to the
    // director, the last one leaving "unsubscribe".
    virtual int subscribe(const std::string& target, KRATaskHandler* handler);
    virtual int unsubscribe(const std::string& target, KRATaskHandler* handler);
    // Drop every subscription or reply handler with abort(code); nothing is sent.
    virtual int unsubscribeAll(int code);
    virtual int forgetAll(int code);
    virtual int forgetMsg(const KRATaskId& id, int code);
    virtual int forgetMsg(const std::vector<const KRATaskId*>* ids, int code);
    virtual bool isConnected();
    // True once forceClose() was asked, although the loop may not have
    // closed the pipe yet: a pipe on its way out takes no new request.
    virtual bool isClosing();
    virtual int startRawRead(KRATaskHandler* handler);
    virtual int startRawWrite(KRATaskHandler* handler, char* data, int len);
    // Arms the raw-mode handler: output is held back until endRawMode() and
    // every incoming message is checked for the peer's switch to raw bytes.
    virtual int startRawMode(KRATaskHandler* handler);
    // Hook for the peer's switch to raw bytes; runs under the queue lock, so
    // it must not take the handler lock.
    virtual int switchToRawEvent(KRAMessage* message);
    virtual int endRawMode();
    virtual void forceClose();
    virtual ~KRAPipe();
    virtual int close(int code);
    // A message nobody asked for; released here.
    virtual void defaultHandler(KRAMessage* message);
    // Output is waiting; the transport starts writing.
    virtual void notifyWriteReady();

    // Routes one received message (owned by the pipe) to its reply handler
    // and to the subscribers of its targets.
    void dispatch(KRAMessage* message);
    // A message that cannot be sent: released, its reply handler dropped.
    void abortMessage(KRAMessage* message, int code);
    // The next message to send, or null while none waits or raw mode is armed.
    KRAMessage* popQueue();
    // A new reference to the reply handler of id (the caller releases it), or null.
    KRATaskHandler* getHandler(const KRATaskId& id);
    bool isRawMode();
    int getVersion() { return m_version.load(); }

    // Back-pressure: the bytes held by queued messages (their packet buffers
    // and per-message bookkeeping) may not pass the limit; a post that would
    // pass it fails, so a peer that stops reading cannot make this process
    // grow without end. A message is always accepted into an empty queue, so
    // one larger than the limit can still be sent. Queued messages are never
    // dropped, and subscription messages are always queued.
    static constexpr size_t kDefaultQueueLimit = size_t(64) << 20;
    void setQueueLimit(size_t bytes);
    // The limit of pipes made from now on (kDefaultQueueLimit until set): a
    // daemon bounds every link of the process with one setting, where the
    // per-pipe call would have to reach each pipe as it is made.
    static void setDefaultQueueLimit(size_t bytes);
    static size_t getDefaultQueueLimit();
    size_t getQueueLimit();
    size_t getQueuedBytes();

    KRAPipe* copy()
    {
        ConstRef::copy();
        return this;
    }

protected:
    // Last reference: every handler is dropped with code 0.
    void destruct() override;

    // The peer's protocol version, read from its first message by transports.
    std::atomic<int> m_version;

private:
    typedef std::multimap<std::string, KRATaskHandler*> SubscriptionTable;

    struct QueuedMessage {
        KRAMessage* message;
        size_t bytes; // as counted into m_queuedBytes
    };

    static KRAMessage* newSubscriptionMessage(const char* command, const std::string& target);
    static bool isSwitchToRaw(KRAMessage* message);
    static size_t queuedSize(KRAMessage* message);
    void appendToQueue(KRAMessage* message);
    bool reserveQueueBytes(size_t bytes);
    void releaseQueueBytes(size_t bytes);
    void reportQueueLimit(size_t bytes);
    bool dispatchRawSwitch(KRAMessage* message);
    void collectHandlers(KRAMessage* message, std::vector<KRATaskHandler*>* handlers);
    template <class Table>
    int dropAll(Table& table, int code);

    KRALock m_handlerLock;
    KRALock m_queueLock;
    // A list, not a deque: an empty deque still holds a block of entries,
    // and most pipes (the clients of a director) sit idle with nothing queued.
    std::list<QueuedMessage> m_outQueue;
    // Under the queue lock: bytes of the queued messages and of posts between
    // their reservation and their append; the limit; whether a refusal has
    // been logged (once per pipe).
    size_t m_queuedBytes;
    size_t m_queueLimit;
    bool m_limitReported;
    std::map<KRATaskId, KRATaskHandler*> m_replyHandlers;
    SubscriptionTable m_subscriptions;
    KRATaskHandler* m_rawHandler;
    bool m_rawMode;
};

#include "runtime/agent/internal/GiveBack.h"

#include "connection/KRAEventLoop.h"
#include "connection/KRATimeoutHandler.h"
#include "runtime/core/KRAOperator.h"

namespace {

void handOver(KRAOperator* op, const std::vector<KRAMessage*>& messages)
{
    for (KRAMessage* message : messages)
        op->handleIncoming(message, op->getAccesser());
}

// A one-shot timer due at once; it deletes itself when it has run.
class Deferred : public KRATimeoutHandler {
public:
    Deferred(KRAOperator* op, std::vector<KRAMessage*> messages)
        : m_operator(op), m_messages(std::move(messages))
    {
        set(0, 0);
    }
    void timeoutEvent(long, unsigned int) override
    {
        handOver(m_operator, m_messages);
        delete this;
    }

private:
    KRAOperator* m_operator;
    std::vector<KRAMessage*> m_messages;
};

} // namespace

namespace kra_agent {

void giveBack(KRAOperator* op, std::vector<KRAMessage*> messages)
{
    if (messages.empty())
        return;
    KRAEventLoop* loop = op->getLoop();
    if (!loop) {
        handOver(op, messages);
        return;
    }
    // Queued even when the wake-up fails: the loop's next turn runs it.
    loop->addHandler(new Deferred(op, std::move(messages)));
}

} // namespace kra_agent

// Fixtures of the request tests: a handler that records its events, a
// connection that keeps what is posted on it (so a test plays the director
// by handing replies to the request context itself), a capture of the packet
// one call posts, and a small proxy.
#pragma once

#include "lib/LibTestSupport.h"
#include "lib/TreeBuilder.h"

#include "connection/KRAAsyncConnection.h"
#include "connection/KRATaskHandler.h"
#include "lib/request/KRARequestContext.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRARequestModificator.h"
#include "msg/KRAMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kralibtest {

// Handlers alive in the process; every test ends with it back at 0.
inline std::atomic<int>& liveRecorders()
{
    static std::atomic<int> count{0};
    return count;
}

// Request events as words, in the order they came.
class EventWords {
public:
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    std::string joined()
    {
        std::string text;
        for (const std::string& event : events())
            text += (text.empty() ? "" : " ") + event;
        return text;
    }

protected:
    void note(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// A Base handler that notes every request event in its Log as a word
// ("start", "progress:<message>", "ok", "error:<code>:<message>", "finish");
// the failure events keep their defaults, and it counts as a live recorder.
template <class Base, class Log>
class Recording : public Base, public Log {
public:
    Recording() { ++liveRecorders(); }
    ~Recording() override { --liveRecorders(); }

    void handleStart() override { this->note("start"); }
    void handleProgress(const KRARequestProgressData& data) override
    {
        this->note("progress:" + data.message);
    }
    void handleOk() override { this->note("ok"); }
    void handleError(const KRARequestErrorData& error) override
    {
        this->note("error:" + std::to_string(error.code) + ":" + error.message);
    }
    void handleFinish() override
    {
        this->note("finish");
        Base::handleFinish();
    }
};

// Records every event as a word ("start", "progress:<message>", "ok",
// "error:<code>:<message>", "finish"); the failure events keep their
// defaults, so they show as errors -2 to -5.
class RecordingHandler : public Recording<KRARequestHandler, EventWords> {};

// What was posted on a CaptureConnection and its copies.
struct CaptureState {
    ~CaptureState()
    {
        for (Posted& posted : packets) {
            posted.message->destroy();
            if (posted.handler)
                posted.handler->destroy();
        }
    }
    struct Posted {
        KRAMessage* message;
        KRATaskHandler* handler; // one reference while not forgotten
        std::string id;
    };
    // A new reference to the handler of packet i, or null once forgotten.
    KRATaskHandler* handlerOf(size_t i)
    {
        std::lock_guard<std::mutex> guard(lock);
        KRATaskHandler* handler = i < packets.size() ? packets[i].handler : nullptr;
        return handler ? handler->copy() : nullptr;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> guard(lock);
        return packets.size();
    }

    // Timers end requests on a node's loop thread while the test posts.
    std::mutex lock;
    std::vector<Posted> packets;
    std::map<std::string, size_t> byId;
    std::vector<std::string> forgotten;
    int closes = 0;
    bool refusePost = false;
};

// An asynchronous connection without a pipe: post keeps the packet and a
// reference to its handler, forgetMsg drops that reference.
class CaptureConnection : public KRAAsyncConnection {
public:
    explicit CaptureConnection(std::shared_ptr<CaptureState> state)
        : KRAAsyncConnection(nullptr), m_state(state)
    {}
    KRAConnection* copy() const override { return new CaptureConnection(m_state); }
    int post(KRAMessage* message, KRATaskHandler* handler, KRATaskId& id) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (m_state->refusePost)
            return -1;
        id.setToMessage(message);
        m_state->byId[id.getMessageId()] = m_state->packets.size();
        m_state->packets.push_back({message, handler->copy(), id.getMessageId()});
        return 0;
    }
    int forgetMsg(const KRATaskId& id, int) override
    {
        KRATaskId copy(id);
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->forgotten.push_back(copy.getMessageId());
        auto found = m_state->byId.find(copy.getMessageId());
        if (found != m_state->byId.end()) {
            CaptureState::Posted& posted = m_state->packets[found->second];
            if (posted.handler)
                posted.handler->destroy();
            posted.handler = nullptr;
        }
        return 0;
    }
    void close() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        ++m_state->closes;
    }
    // Raw mode needs a pipe; here it is granted and nothing else happens.
    int startRawMode(KRATaskHandler*) override { return 0; }
    int endRawMode() override { return 0; }

private:
    std::shared_ptr<CaptureState> m_state;
};

// Hands a reply written in tree notation to the handler of posted packet i.
inline void replyTo(CaptureState& state, size_t i, const std::string& tree)
{
    KRATaskHandler* handler = state.handlerOf(i);
    ASSERT_TRUE(handler) << "packet " << i << " was forgotten";
    KRAMessage* reply = TreeBuilder::packet(tree);
    if (reply)
        handler->handle(reply);
    handler->destroy();
    ASSERT_TRUE(reply) << tree;
}

// A packet a request posted: its target, its data element in tree notation,
// and the whole packet as text with namespaces.
struct SentPacket {
    std::string target;
    std::string data;
    std::string qualified;
};

// Runs call on an Agent without a node, connected asynchronously to a
// capturing connection, and returns the one packet it posted; the request
// then ends as if its link dropped.
template <class Agent, class Call>
SentPacket sendCaptured(const Call& call)
{
    auto state = std::make_shared<CaptureState>();
    Agent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy(); // the reference its finish releases
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    SentPacket sent;
    EXPECT_EQ(0, call(&agent));
    EXPECT_EQ(1u, state->size());
    if (state->size() != 1)
        return sent;
    KRAMessage* packet = state->packets[0].message;
    sent.target = packet->getTarget();
    sent.data = TreeBuilder::renderAt(packet, "/data");
    char* text = packet->toText(nullptr, true, "urn:kra/");
    if (text)
        sent.qualified = text;
    free(text);
    KRATaskHandler* context = state->handlerOf(0);
    if (context) {
        context->abort(129);
        context->destroy();
    }
    return sent;
}

// A management interface of one command, and its proxy.
class PingInterface : public virtual KRARequestModificator<PingInterface> {
public:
    virtual int ping() = 0;
};

class PingAgent : public KRARequestModificatorImpl<PingInterface>, public virtual PingInterface {
public:
    explicit PingAgent(KRANodeGeneric* node, const char* target = "vem", int flags = 0)
        : KRARequestModificatorImpl<PingInterface>(node, target), m_flags(flags)
    {}
    PingInterface* getThis() override { return this; }
    int ping() override
    {
        KRAMessageIteratorPtr it(beginCommand("ping", m_flags));
        return endCommand();
    }

private:
    int m_flags;
};

} // namespace kralibtest

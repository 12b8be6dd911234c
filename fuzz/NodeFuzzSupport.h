// A hardware node for fuzz targets of the client operations: its
// connections post nothing anywhere but keep every packet with a reference
// to its request, so the target can answer the requests itself in any order;
// a handler that counts finishes and live handlers; and, for the multi-step
// operations, a caller's handler that counts outcomes and the input records
// that answer each step.
#pragma once

#include "FuzzSupport.h"

#include "connection/KRAAsyncConnection.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRATaskId.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRARequestHandler.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kfuzz {

// The packets the node's connections were given, each with a reference to
// its request.
struct Posted {
    ~Posted()
    {
        for (auto& item : items) {
            item.first->destroy();
            item.second->destroy();
        }
    }
    std::vector<std::pair<KRAMessage*, KRATaskHandler*>> items;
};

class KeepingConnection : public KRAAsyncConnection {
public:
    explicit KeepingConnection(std::shared_ptr<Posted> posted)
        : KRAAsyncConnection(nullptr), m_posted(posted)
    {}
    KRAConnection* copy() const override { return new KeepingConnection(m_posted); }
    int post(KRAMessage* message, KRATaskHandler* handler, KRATaskId& id) override
    {
        id.setToMessage(message);
        m_posted->items.emplace_back(message, handler->copy());
        return 0;
    }
    int forgetMsg(const KRATaskId&, int) override { return 0; }
    int subscribe(const std::string&, KRATaskHandler*) override { return 0; }
    int unsubscribe(const std::string&, KRATaskHandler*) override { return 0; }
    void close() override {}

private:
    std::shared_ptr<Posted> m_posted;
};

// How many handlers made by a target live; one still alive when its request
// is over is a leaked reference.
inline int liveHandlers = 0;

// A handler of class Base (a request's or a monitor's) that counts its
// finishes, since a request finishes once, and is counted among the live
// handlers.
template <class Base>
class Counting : public Base {
public:
    Counting() { ++liveHandlers; }
    ~Counting() override { --liveHandlers; }
    void handleOk() override {}
    void handleError(const KRARequestErrorData&) override {}
    void handleFinish() override
    {
        ++finishes;
        Base::handleFinish();
    }
    int finishes = 0;
};
using CountingHandler = Counting<KRARequestHandler>;

// agentAddress: what getAgentAddress() answers.
class KeepingNode : public KRAHWNodeGeneric {
public:
    KeepingNode(std::shared_ptr<Posted> posted, std::string agentAddress)
        : KRAHWNodeGeneric(nullptr), m_posted(posted), m_agentAddress(std::move(agentAddress))
    {}
    KRAAsyncConnection* getAsyncConnection(bool) override
    {
        return new KeepingConnection(m_posted);
    }
    KRAPipe* createPipe() override { return nullptr; }
    int addTimeoutHandler(KRATimeoutHandler*) override { return 0; }
    int delTimeoutHandler(KRATimeoutHandler*) override { return 0; }
    std::string getAgentAddress() override { return m_agentAddress; }

private:
    std::shared_ptr<Posted> m_posted;
    std::string m_agentAddress;
};

// ---- step answers of the multi-step client operations
// Counts the outcomes and finishes; notes how many packets had been posted
// when the finish came.
class OutcomeHandler : public KRARequestHandler {
public:
    explicit OutcomeHandler(const Posted& posted) : m_posted(posted) {}
    void handleOk() override { ++outcomes; }
    void handleError(const KRARequestErrorData&) override { ++outcomes; }
    void handleCancel() override { ++outcomes; }
    void handleFinish() override
    {
        ++finishes;
        postedAtFinish = m_posted.items.size();
        KRARequestHandler::handleFinish();
    }
    // One finish after one outcome, and no step posted after the finish.
    void checkOneEnd(const Posted& posted) const
    {
        check(finishes == 1, "the caller did not hear exactly one finish");
        check(outcomes == 1, "the caller did not hear exactly one outcome");
        check(posted.items.size() == postedAtFinish,
              "a step was posted after the operation finished");
    }
    int outcomes = 0;
    int finishes = 0;
    size_t postedAtFinish = 0;

private:
    const Posted& m_posted;
};

// A reply data{error{code, message}}; null when it cannot be built.
inline KRAMessage* errorReply(int code)
{
    KRAMessage* reply = KRAMsgFactory::createNew();
    if (!reply)
        return nullptr;
    KRAMessageIteratorPtr cursor(reply->create("packet") == 0 ? reply->newIterator() : nullptr);
    if (!cursor || cursor->newChild("data", "") != 0 || cursor->newChild("error", "") != 0) {
        reply->destroy();
        return nullptr;
    }
    cursor->putValue(code, "code");
    cursor->putValue(std::string("refused"), "message");
    return reply;
}

// Reads records from the input and answers the posted requests in turn:
// from byte 1 on, each a kind byte (mod 3): 0 followed by one complete
// reply packet, 1 followed by a 16-bit error code (little-endian), 2 alone
// (the link drops).
class StepReplies {
public:
    StepReplies(const uint8_t* data, size_t size) : m_data(data), m_size(size), m_at(1) {}

    // Answers request item with the next record; false once the input is
    // used up.
    bool answer(KRATaskHandler* request)
    {
        if (m_at >= m_size)
            return false;
        int kind = m_data[m_at++] % 3;
        if (kind == 0) {
            KRAMessage* reply = kfuzz::messageFromBytes(m_data, m_size, m_at);
            if (!reply) {
                m_at = m_size;
                return false;
            }
            std::vector<char> rest(m_data + m_at, m_data + m_size);
            int length = KRAMessage::isComplete(rest.data(), int(rest.size()));
            m_at += size_t(length);
            request->handle(reply);
            return true;
        }
        if (kind == 1) {
            int code = 0;
            if (m_at + 2 <= m_size)
                code = int16_t(m_data[m_at] | (m_data[m_at + 1] << 8));
            m_at += 2;
            KRAMessage* reply = errorReply(code);
            if (reply)
                request->handle(reply);
            return true;
        }
        request->abort(0);
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at;
};

// Answers the posted step requests in turn from the input, as many as it
// holds; then every request still open ends as if its link dropped (a
// progress report does not end a request; an ended one ignores the drop).
inline void answerSteps(Posted& posted, const uint8_t* data, size_t size)
{
    StepReplies replies(data, size);
    size_t next = 0;
    while (next < posted.items.size() && next < 64) {
        KRATaskHandler* request = posted.items[next++].second;
        if (!replies.answer(request))
            request->abort(0);
    }
    for (size_t i = 0; i < posted.items.size() && i < 128; ++i)
        posted.items[i].second->abort(0);
}
// ---- end of step answers

} // namespace kfuzz

// A hardware node for fuzz targets of the client operations: its
// connections post nothing anywhere but keep every packet with a reference
// to its request, so the target can answer the requests itself in any order;
// and a handler that counts finishes and live handlers.
#pragma once

#include "connection/KRAAsyncConnection.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRATaskId.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRARequestHandler.h"
#include "msg/KRAMessage.h"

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

} // namespace kfuzz

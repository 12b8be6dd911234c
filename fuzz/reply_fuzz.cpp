// Bytes from a director taken as the reply to a request of one to three
// queued commands (none, ok expected, a string parser, a Base64 parser, a
// parser that keeps the request open), with the reply wrapped per command
// or not. Invariants: nothing crashes or leaks, and the request's handler
// receives exactly one finish.
//
// Input: byte 0 chooses the flags (bit 0: reply read directly under data)
// and the number of commands (bits 1-2); bytes 1-3 choose each command's
// parser; the rest is the reply, handed to the request twice.
//
// With bit 7 of byte 0 set the request is a running monitor instead: byte 1
// chooses its kind, byte 2 the packet before which its handler stops it
// (none when past the end); the rest is a run of packets, each handed to
// the monitor's open request (after the stop, to the stop request).
// Invariants: the monitor's handler finishes exactly once and receives no
// record after the stop, and nothing leaks.
#include "FuzzSupport.h"
#include "NodeFuzzSupport.h"
#include "connection/KRAAsyncConnection.h"
#include "lib/clients-monitor/KRAMonitorAgent.h"
#include "lib/clients-monitor/KRAMonitorHandler.h"
#include "lib/clients-monitor/KRAProcessMonitorAgent.h"
#include "lib/clients-monitor/KRAQuotaRecords.h"
#include "lib/clients-monitor/KRASEMEventMonitorAgent.h"
#include "lib/clients-monitor/KRAStatsRecords.h"
#include "lib/request/KRANodeGeneric.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/KRARequestContext.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "lib/request/KRATmpRequestContext.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::CountingHandler;
using kfuzz::liveHandlers;

// Keeps the context the request posts, so the target plays the director.
class HoldingConnection : public KRAAsyncConnection {
public:
    explicit HoldingConnection(KRATaskHandler** slot) : KRAAsyncConnection(nullptr), m_slot(slot) {}
    KRAConnection* copy() const override { return new HoldingConnection(m_slot); }
    int post(KRAMessage* message, KRATaskHandler* handler, KRATaskId& id) override
    {
        id.setToMessage(message);
        message->destroy();
        *m_slot = handler->copy();
        return 0;
    }
    int forgetMsg(const KRATaskId&, int) override
    {
        if (*m_slot)
            (*m_slot)->destroy();
        *m_slot = nullptr;
        return 0;
    }

private:
    KRATaskHandler** m_slot;
};

// Keeps the request open twice, then accepts.
class MoreParser : public KRARequestComplexAnswer {
public:
    int parse(KRARequestContext*, KRAMessageIterator*) override
    {
        return m_calls++ < 2 ? kMore : 0;
    }

private:
    int m_calls = 0;
};

KRARequestComplexAnswer* parserFor(uint8_t choice, std::string& out)
{
    switch (choice % 5) {
    case 2: return new KRASimpleTypeParser<std::string>(out, 1224); // message
    case 3: return new KRAString64BaseParser(out, 1224);
    case 4: return new MoreParser;
    default: return nullptr; // 0: none at all; 1: ok expected
    }
}

// ---- Running monitors

// Keeps every request posted on it by message id, so the target plays the
// director of a node; forgetMsg drops one.
class MonitorLink : public KRAAsyncConnection {
public:
    typedef std::vector<std::pair<std::string, KRATaskHandler*>> Posted;
    explicit MonitorLink(Posted* posted) : KRAAsyncConnection(nullptr), m_posted(posted) {}
    KRAConnection* copy() const override { return new MonitorLink(m_posted); }
    int post(KRAMessage* message, KRATaskHandler* handler, KRATaskId& id) override
    {
        id.setToMessage(message);
        message->destroy();
        m_posted->emplace_back(id.getMessageId(), handler->copy());
        return 0;
    }
    int forgetMsg(const KRATaskId& id, int) override
    {
        std::string forgotten = KRATaskId(id).getMessageId();
        for (auto it = m_posted->begin(); it != m_posted->end(); ++it) {
            if (it->first == forgotten) {
                KRATaskHandler* handler = it->second;
                m_posted->erase(it);
                handler->destroy();
                break;
            }
        }
        return 0;
    }

private:
    Posted* m_posted;
};

class MonitorNode : public KRANodeGeneric {
public:
    MonitorLink::Posted posted;
    KRAAsyncConnection* getAsyncConnection(bool) override { return new MonitorLink(&posted); }
    KRASyncConnection* getSyncConnection(bool) override { return nullptr; }
    int addTimeoutHandler(KRATimeoutHandler*) override { return -1; }
    int delTimeoutHandler(KRATimeoutHandler*) override { return -1; }
    std::string getAgentAddress() override { return "localhost"; }
};

template <class Base>
class MonitorRecorder : public kfuzz::Counting<Base> {
public:
    int handleData(const KRAMonitorData&) override
    {
        check(!this->isStopped(), "a record arrived after the stop");
        return 0;
    }
};

template <class T>
int startStats(KRANodeGeneric* node, KRARequestHandler* handler)
{
    KRAMonitorAgent<T> agent(node);
    return agent.async(handler, nullptr)->start(5, 1);
}

// Starts the monitor of kind choice % 13 with handler on node.
int startKind(uint8_t choice, KRANodeGeneric* node, KRARequestHandler* handler)
{
    switch (choice % 13) {
    case 0: return startStats<KRAHWCPUStats>(node, handler);
    case 1: return startStats<KRAHWNetStats>(node, handler);
    case 2: return startStats<KRAHWDiskStats>(node, handler);
    case 3: return startStats<KRAHWLoadAvgStats>(node, handler);
    case 4: return startStats<KRAHWMemoryStats>(node, handler);
    case 5: return startStats<KRAVECPUStats>(node, handler);
    case 6: return startStats<KRAVENetStats>(node, handler);
    case 7: return startStats<KRAVEDiskQuotaStats>(node, handler);
    case 8: return startStats<KRAVELoadAvgStats>(node, handler);
    case 9: return startStats<KRAUBCStats>(node, handler);
    case 10: return startStats<KRASystemInfoStats>(node, handler);
    case 11: {
        KRAProcessMonitorAgent agent(node);
        return agent.async(handler, nullptr)->start(5, 1, "cpu", 3, true);
    }
    default: {
        KRASEMEventMonitorAgent agent(node);
        return agent.async(handler, nullptr)->start({"a"}, 5, 1, false);
    }
    }
}

// Hands message to the request posted last, if any is open.
void deliver(MonitorNode* node, char* bytes, int length)
{
    if (node->posted.empty())
        return;
    KRAMessage* reply = KRAMsgFactory::createNew(bytes, length);
    if (!reply)
        return;
    KRATaskHandler* held = node->posted.back().second->copy();
    held->handle(reply);
    held->destroy();
}

int runMonitor(const uint8_t* data, size_t size)
{
    bool events = data[1] % 13 == 12;
    MonitorNode* node = new MonitorNode;
    KRAMonitorBaseHandler* handler;
    int* finishes;
    if (events) {
        auto* made = new MonitorRecorder<KRASEMEventMonitorHandler>;
        finishes = &made->finishes;
        handler = made;
    } else {
        auto* made = new MonitorRecorder<KRAMonitorHandler>;
        finishes = &made->finishes;
        handler = made;
    }
    handler->copy(); // ours, to read the count after the end
    check(startKind(data[1], node, handler) == 0, "the start failed");
    std::vector<char> bytes(data + 4, data + size);
    size_t at = 0;
    for (int packet = 0;; ++packet) {
        if (packet == data[2]) {
            if (events)
                static_cast<KRASEMEventMonitorHandler*>(handler)->stop({"a"}, 1);
            else
                static_cast<KRAMonitorHandler*>(handler)->stop(1);
        }
        int left = int(bytes.size() - at);
        int complete = left > 0 ? KRAMessage::isComplete(bytes.data() + at, left) : 0;
        if (complete <= 0 || complete > left)
            break;
        deliver(node, bytes.data() + at, complete);
        at += size_t(complete);
    }
    // Requests still open end with their link.
    while (!node->posted.empty()) {
        KRATaskHandler* held = node->posted.back().second->copy();
        held->abort(-1);
        held->destroy();
        if (!node->posted.empty() && node->posted.back().second == held) {
            held = node->posted.back().second;
            node->posted.pop_back();
            held->destroy();
        }
    }
    check(*finishes == 1, "the monitor did not finish exactly once");
    handler->destroy();
    node->destroy();
    check(liveHandlers == 0, "a handler outlived its monitor");
    return 0;
}
// ---- end of running monitors

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1 << 20))
        return 0;
    if (data[0] & 0x80)
        return runMonitor(data, size);
    int flags = (data[0] & 1) ? 2 : 0;
    int commands = 1 + (data[0] >> 1) % 3;
    std::vector<char> bytes(data + 4, data + size);
    int length = int(bytes.size());
    int complete = KRAMessage::isComplete(bytes.data(), length);
    if (complete <= 0 || complete > length)
        return 0;

    std::string outs[3];
    KRATaskHandler* context = nullptr;
    CountingHandler* handler = new CountingHandler;
    handler->copy(); // ours, to read the count after the end
    {
        KRARequest request(nullptr, "vem");
        request.getTmpRequestContext()->connection = new HoldingConnection(&context);
        request.beginTransaction();
        for (int i = 0; i < commands; ++i) {
            if (i == commands - 1)
                request.getTmpRequestContext()->handler = handler;
            KRAMessageIteratorPtr it(request.beginCommand("ping", flags));
            request.endCommandWithAnswer(parserFor(data[1 + i], outs[i]));
        }
        check(request.endTransaction(handler) == 0, "the send failed");
    }
    check(context != nullptr, "nothing was posted");
    for (int round = 0; round < 2 && context; ++round) {
        KRAMessage* reply = KRAMsgFactory::createNew(bytes.data(), complete);
        if (!reply)
            break;
        KRATaskHandler* held = context->copy();
        held->handle(reply);
        held->destroy();
    }
    if (context) {
        KRATaskHandler* held = context->copy();
        held->abort(-1); // a request still open ends with its link
        held->destroy();
    }
    check(handler->finishes == 1, "the handler did not finish exactly once");
    handler->destroy();
    check(liveHandlers == 0, "a handler outlived its request");
    return 0;
}

// Bytes from a director taken as a statistics report: every record parser
// of the thirteen kinds in both forms, the system summary, quota and
// resource counter readers, the process table and service-event readers,
// and the monitor answer parser of every live kind over an open request
// whose monitor handler counts the records it receives. Invariants: nothing
// crashes or leaks, results are only 0, -1 or 1001, lists only grow, and a
// monitor packet hands on at most one record, of its own kind, and only when
// it was accepted as data.
//
// Input: the reply packet; the parsers start on its operator element.
#include "FuzzSupport.h"
#include "connection/KRAAsyncConnection.h"
#include "connection/KRATaskHandler.h"
#include "lib/clients-monitor/KRAMonitorParsers.h"
#include "lib/clients-monitor/KRASystemStatsParser.h"
#include "lib/request/KRAMonitorHooks.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRARequestContext.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRATmpRequestContext.h"

#include <cstdint>
#include <memory>
#include <typeinfo>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

bool isResult(int result)
{
    return result == 0 || result == -1 || result == 1001;
}

// The monitor handler of the open request; it counts what it receives.
class CountingHandler : public KRARequestHandler {
public:
    void handleOk() override {}
    void handleError(const KRARequestErrorData&) override {}

    int records = 0;
    const std::type_info* lastType = nullptr;
};

// A connection without a pipe that keeps the one request context posted on
// it, so the parsers can be run on that context directly.
class HoldingConnection : public KRAAsyncConnection {
public:
    HoldingConnection() : KRAAsyncConnection(nullptr) {}
    KRAConnection* copy() const override { return new HoldingConnection; }
    int post(KRAMessage* message, KRATaskHandler* handler, KRATaskId& id) override
    {
        id.setToMessage(message);
        message->destroy();
        context = dynamic_cast<KRARequestContext*>(handler->copy());
        return 0;
    }
    int forgetMsg(const KRATaskId&, int) override { return 0; }
    void close() override {}

    static KRARequestContext* context;
};

KRARequestContext* HoldingConnection::context = nullptr;

// The open monitor request, made once for the whole run; it stays open, and
// the objects stay reachable through these statics.
struct OpenRequest {
    OpenRequest()
    {
        KRAMonitorHooks::table().isMonitorHandler = [](KRARequestHandler* h) {
            return dynamic_cast<CountingHandler*>(h) != nullptr;
        };
        KRAMonitorHooks::table().processData = [](KRARequestHandler* h,
                                                  const KRAMonitorData& data) {
            CountingHandler* counting = static_cast<CountingHandler*>(h);
            ++counting->records;
            counting->lastType = &typeid(data);
        };
        handler = new CountingHandler;
        request = new KRARequest(nullptr, "hw_cpu");
        KRATmpRequestContext* options = request->getTmpRequestContext();
        options->handler = handler;
        options->connection = new HoldingConnection;
        delete request->beginCommand("start_monitor");
        request->endCommandWithAnswer(new KRAOKParser(true));
        check(HoldingConnection::context != nullptr, "the monitor request was not posted");
    }
    CountingHandler* handler;
    KRARequest* request;
};

OpenRequest& openRequest()
{
    static OpenRequest* open = new OpenRequest;
    return *open;
}

// The list a record kind appends to, with one entry already there; other
// kinds have none.
template <class R>
size_t prefill(R&)
{
    return 0;
}
size_t prefill(KRAHWDiskStats& r)
{
    r.partitions.resize(1);
    return r.partitions.size();
}
size_t prefill(KRAHWNetStats& r)
{
    r.classes.resize(1);
    return r.classes.size();
}
size_t prefill(KRAUBCStats& r)
{
    r.info.counters.resize(1);
    return r.info.counters.size();
}
size_t prefill(KRASEMEvent& r)
{
    r.events.resize(1);
    return r.events.size();
}
size_t prefill(KRAProcessInfoStats& r)
{
    r.processes.resize(1);
    return r.processes.size();
}
template <class R>
size_t listSize(const R&)
{
    return 0;
}
size_t listSize(const KRAHWDiskStats& r)
{
    return r.partitions.size();
}
size_t listSize(const KRAHWNetStats& r)
{
    return r.classes.size();
}
size_t listSize(const KRAUBCStats& r)
{
    return r.info.counters.size();
}
size_t listSize(const KRASEMEvent& r)
{
    return r.events.size();
}
size_t listSize(const KRAProcessInfoStats& r)
{
    return r.processes.size();
}

// The record parser P in one form over a record whose list holds an entry.
template <class P>
void readRecord(KRAMessage* reply, bool live)
{
    typename P::Record record;
    size_t before = prefill(record);
    KRAMessageIteratorPtr at(operatorElement(reply));
    P parser = [&] {
        if constexpr (std::is_constructible<P, typename P::Record&, bool>::value)
            return P(record, live);
        else
            return P(record);
    }();
    check(isResult(parser.parse(nullptr, at.get())), "a record parser result out of range");
    check(listSize(record) >= before, "a record's list shrank");
}

// P's monitor answer parser on the open request: a record is handed on only
// for an accepted data packet, and it is of P's kind.
template <class P>
void readMonitorPacket(KRAMessage* reply)
{
    OpenRequest& open = openRequest();
    int before = open.handler->records;
    KRAMessageIteratorPtr at(operatorElement(reply));
    int result = KRAMonitorDataParser<P>().parse(HoldingConnection::context, at.get());
    check(result == 1001 || result == -1, "a monitor parser result other than 1001 or -1");
    int handed = open.handler->records - before;
    check(handed == 0 || (handed == 1 && result == 1001), "a record handed on wrongly");
    check(handed == 0 || *open.handler->lastType == typeid(typename P::Record),
          "a record of another kind handed on");
}

template <class P>
void readKind(KRAMessage* reply)
{
    readRecord<P>(reply, true);
    readRecord<P>(reply, false);
}

template <class P>
void readLiveKind(KRAMessage* reply)
{
    readKind<P>(reply);
    readMonitorPacket<P>(reply);
}

void readAnswers(KRAMessage* reply)
{
    KRASystemStats stats;
    KRAMessageIteratorPtr system(operatorElement(reply));
    check(isResult(KRASystemStatsParser(stats).parse(nullptr, system.get())), "sys_info result");

    KRAVEQuota quota;
    KRAMessageIteratorPtr answer(operatorElement(reply));
    check(isResult(KRAVEQuotaParser(quota).parse(nullptr, answer.get())), "quota result");
    for (bool logForm : {false, true}) {
        KRAMessageIteratorPtr at(operatorElement(reply));
        check(isResult(KRAVEQuotaParser(quota).parseQuota(at.get(), logForm)), "quota result");
        for (bool softRequired : {false, true}) {
            KRAQuotaStats block;
            KRAMessageIteratorPtr blockAt(operatorElement(reply));
            KRAVEQuotaParser::parseQuotaStats(block, blockAt.get(), logForm, softRequired);
        }
    }
    KRAUBCStat stat;
    KRAMessageIteratorPtr counter(operatorElement(reply));
    KRAUBCStatsParser::parseUBCStat(counter.get(), stat, false);

    KRAProcessInfo table;
    table.processes.resize(1);
    KRAMessageIteratorPtr processes(operatorElement(reply));
    check(isResult(KRAProcessInfoParser(table).parse(nullptr, processes.get())), "ps_info result");
    check(!table.processes.empty(), "the process table shrank");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    openRequest();
    KRAMessage* reply = kfuzz::messageFromBytes(data, size);
    if (!reply)
        return 0;
    KRAMessageIteratorPtr probe(operatorElement(reply));
    if (probe) {
        readLiveKind<KRAHWCPUStatsParser>(reply);
        readLiveKind<KRAHWNetStatsParser>(reply);
        readLiveKind<KRAHWDiskStatsParser>(reply);
        readLiveKind<KRAHWLoadAvgStatsParser>(reply);
        readLiveKind<KRAHWMemoryStatsParser>(reply);
        readLiveKind<KRAVECPUStatsParser>(reply);
        readLiveKind<KRAVENetStatsParser>(reply);
        readLiveKind<KRAVEDiskQuotaStatsParser>(reply);
        readLiveKind<KRAVELoadAvgStatsParser>(reply);
        readLiveKind<KRAUBCStatsParser>(reply);
        readLiveKind<KRASystemInfoStatsParser>(reply);
        readKind<KRAVEStatusEventsParser>(reply);
        readKind<KRAVEAlertsParser>(reply);
        readLiveKind<KRASEMEventParser>(reply);
        readLiveKind<KRAProcessInfoStatsParser>(reply);
        readAnswers(reply);
    }
    probe.reset();
    reply->destroy();
    return 0;
}

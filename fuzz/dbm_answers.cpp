// Bytes from a director taken as a "dbm" answer, through the five answer
// parsers of the log and operations client, and as a message published to
// the operations subscription with two listeners. Invariants: nothing
// crashes or leaks, results are only 0 or -1, lists only grow, and each
// listener hears the same reports, all with the packet's id.
#include "FuzzSupport.h"
#include "connection/KRAAsyncConnection.h"
#include "lib/clients-monitor/KRADBMAnswers.h"
#include "lib/clients-monitor/KRADBMRecords.h"
#include "lib/clients-monitor/KRAOperationsSubscriber.h"
#include "lib/request/KRANodeGeneric.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

// A connection without a pipe on which subscribing always succeeds.
class OpenConnection : public KRAAsyncConnection {
public:
    OpenConnection() : KRAAsyncConnection(nullptr) {}
    // Copies are OpenConnections too, so any connection derived from this one also accepts every
    // subscribe and unsubscribe.
    KRAConnection* copy() const override { return new OpenConnection; }
    int subscribe(const std::string&, KRATaskHandler*) override { return 0; }
    int unsubscribe(const std::string&, KRATaskHandler*) override { return 0; }
    void close() override {}
};

// A node that hands out a new OpenConnection on every asynchronous request, gives no synchronous
// connection, and returns -1 for any timeout handler added or removed.
class OpenNode : public KRANodeGeneric {
public:
    KRAAsyncConnection* getAsyncConnection(bool) override { return new OpenConnection; }
    KRASyncConnection* getSyncConnection(bool) override { return nullptr; }
    int addTimeoutHandler(KRATimeoutHandler*) override { return -1; }
    int delTimeoutHandler(KRATimeoutHandler*) override { return -1; }
    std::string getAgentAddress() override { return "fuzz"; }
};

// Keeps only the id of each progress report, in arrival order; ok, error and finish calls leave no
// trace.
class Listener : public KRAOpsUpdateHandler {
public:
    void handleOk() override {}
    void handleError(const KRARequestErrorData&) override {}
    void handleProgress(const KRARequestProgressData& data) override { ids.push_back(data.id); }
    void handleFinish() override {}
    std::vector<std::string> ids;
};

bool isResult(int result)
{
    return result == 0 || result == -1;
}

// Parses the reply's operator element into out with parser type P; with no operator element it
// checks nothing, and otherwise out must be at least as long after parse as before.
template <class P, class Out>
void parseInto(KRAMessage* reply, Out& out)
{
    KRAMessageIteratorPtr cursor(kfuzz::operatorElement(reply));
    if (!cursor)
        return;
    size_t before = out.size();
    P parser(out);
    check(isResult(parser.parse(nullptr, cursor.get())), "answer result");
    check(out.size() >= before, "list only grows");
}

// The path and time parsers share one cursor, so the time parser starts where the path parser
// stopped; the top parser gets a fresh cursor at the operator element.
void readAnswers(KRAMessage* reply)
{
    KRAMessageIteratorPtr cursor(kfuzz::operatorElement(reply));
    if (!cursor)
        return;
    std::string path;
    check(isResult(KRAGetLogPathParser(&path).parse(nullptr, cursor.get())), "path result");
    time_t when = 0;
    // Unlike the others, the time answer must parse to exactly 0.
    check(KRATimeParser(when).parse(nullptr, cursor.get()) == 0, "time result");
    KRATopSetContType top;
    KRAMessageIteratorPtr again(kfuzz::operatorElement(reply));
    check(isResult(KRAGetTopParser(top).parse(nullptr, again.get())), "top result");
    // Each list starts with one default record, so a parser that dropped held records would fail
    // the growth check in parseInto.
    std::vector<KRALogInfo> logs(1);
    parseInto<KRALogInfoListParser>(reply, logs);
    std::vector<KRARequestProgressData> operations(1);
    parseInto<KRAOpsListParser>(reply, operations);
}

void publish(KRAMessage* message)
{
    // One node, built on the first input, serves every run; each run gets its own subscriber.
    static OpenNode* node = new OpenNode;
    KRAOperationsSubscriber* subscriber = new KRAOperationsSubscriber(node);
    Listener first, second;
    subscriber->subscribe(&first);
    subscriber->subscribe(&second);
    std::string id;
    // The id is read before handle so every recorded report can be compared with it.
    message->getID(&id);
    subscriber->handle(message);
    // Vector equality also demands the same count and order of reports; with no progress reports
    // both lists are empty and the id loop checks nothing.
    check(first.ids == second.ids, "every listener hears the same");
    for (const std::string& seen : first.ids)
        check(seen == id, "reports carry the packet id");
    subscriber->destroyConnection();
    subscriber->destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bytes that make no message are skipped, and every input returns 0.
    KRAMessage* reply = kfuzz::messageFromBytes(data, size);
    if (!reply)
        return 0;
    readAnswers(reply);
    publish(reply);
    return 0;
}

/*
 * Builds funcop's command table and factory, a recording accesser for in-process runs, and a timer
 * that posts a deferred reply. The functional base dispatches each command named in a request to
 * the method its row in commandTable() points at, passing request and reply iterators; each method
 * either writes ok or an error into the reply, or returns without one. The respond command hands
 * its reply to a LaterReply that the operator owns and adds to its loop, so the answer arrives
 * only when that loop runs its timers. The vocabulary pointer that get_vocabulary answers from is
 * one static, shared by every FuncOperator in the process.
 */
#include "runtime/support/FuncOperator.h"

#include "common/HWExec.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRATimeoutHandler.h"
#include "lib/vemodel/KRAVECore.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/core/KRAErrors.h"

#include <memory>

namespace kratest {

namespace {

FuncOpFactory funcRegistered(kFuncOp, 32);
KRAVOC* funcVocabulary = nullptr;

KRAOpMethodMap::MapElem commandRows[] = {
    {"ping", {kraOpMethod(&FuncOperator::echo), true}},
    {"permit_root", {kraOpMethod(&FuncOperator::rootOnly), false}},
    {"dummy", {nullptr, true}},
    {"respond", {kraOpMethod(&FuncOperator::later), true}},
    {"stop", {kraOpMethod(&FuncOperator::stop), true}},
    {"exec", {kraOpMethod(&FuncOperator::lines), true}},
    {"timeout", {kraOpMethod(&FuncOperator::more), true}},
    {"determine_ve", {kraOpMethod(&FuncOperator::checkVe), true}},
    {"get_vocabulary", {kraOpMethod(&FuncOperator::voc), true}},
};

KRAOpMethodMap& commandTable()
{
    // Built once on first use; the row count comes from the array's size, 9 rows here, so a row
    // added above is picked up with no other change.
    static KRAOpMethodMap table(commandRows, int(sizeof commandRows / sizeof *commandRows));
    return table;
}

} // namespace

FuncOpFactory& funcFactory()
{
    return funcRegistered;
}

KRAAccesser* FuncOpFactory::newAccesser(KRAOperator* owner)
{
    return new KRAAccesserSingle(owner, this);
}

bool RecordingAccesser::send(KRAMessage* message)
{
    ++m_count;
    // When keeping, the message is held until clear() or the destructor destroys it; otherwise it
    // is destroyed at once. Either way send reports success and the count grows.
    if (m_keep)
        m_sent.push_back(message);
    else
        message->destroy();
    return true;
}

void RecordingAccesser::clear()
{
    for (KRAMessage* message : m_sent)
        message->destroy();
    m_sent.clear();
}

// The reply of a respond command, posted once the loop runs its timers.
class FuncOperator::LaterReply : public KRATimeoutHandler {
public:
    LaterReply(FuncOperator* op, KRAMessage* request) : m_op(op), m_request(request->copy())
    {
        set(0, 0);
    }
    ~LaterReply() override
    {
        if (m_request)
            m_request->destroy();
    }
    void timeoutEvent(long, unsigned int) override
    {
        // Answers the copy taken at construction with an ok under a funcop child of /data, then
        // drops the copy and nulls it so the destructor does not destroy it a second time.
        KRAMessage* reply = m_request->genReply(m_op->getID());
        KRAMessageIteratorPtr cursor(reply->newIterator());
        cursor->seek("/data");
        cursor->newChild(kFuncOp, "");
        KRAOperatorFunctional::addOk(cursor.get());
        cursor.reset();
        m_op->post(reply, 0);
        m_request->destroy();
        m_request = nullptr;
    }

private:
    FuncOperator* m_op;
    KRAMessage* m_request;
};

FuncOperator::FuncOperator() : KRAOperatorFunctional(kFuncOp)
{
    setCommands(&commandTable());
    // Per operator: reconfigure writes into it.
    auto* timeouts = new KRAOpTimeOutMap();
    timeouts->set("timeout", {30});
    timeouts->set("exec", {60});
    setTimeouts(timeouts);
}

FuncOperator::~FuncOperator()
{
    // Removed from the loop before the delete, so the loop never keeps a pointer to a freed
    // handler.
    if (m_later && m_loop)
        m_loop->delHandler(m_later);
    delete m_later;
    delete m_timeouts;
}

void FuncOperator::setVocabulary(KRAVOC* vocabulary)
{
    funcVocabulary = vocabulary;
}

void FuncOperator::disconnectClient(const std::string& origin, const std::string& index)
{
    m_disconnected = {origin, index};
}

int FuncOperator::reconfigure()
{
    int rc = KRAOperatorFunctional::reconfigure();
    KRAMessageIteratorPtr cursor(m_configuration ? m_configuration->newIterator() : nullptr);
    // A refusal only overrides a base success: with id operator_functional, a present
    // /data/operator_functional/configuration/disabled turns 0 into -1, while a base failure is
    // returned unchanged.
    if (rc == 0 && cursor->seekPresence("/data/" + m_id + "/configuration/disabled") == 0)
        return -1;
    return rc;
}

int FuncOperator::callback(const char* line)
{
    ++m_linesSeen;
    return KRAOperatorFunctional::callback(line);
}

int FuncOperator::echo(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    std::string value;
    // An empty or missing value leaves out the value child, but the reply still gets ok.
    if (request->getValue(&value, std::string()) == 0 && !value.empty() &&
        reply->newChild("value", "") == 0) {
        reply->putValue(value, std::string());
        reply->seekUp();
    }
    return addOk(reply);
}

int FuncOperator::rootOnly(KRAMessageIterator*, KRAMessageIterator* reply)
{
    return addOk(reply);
}

int FuncOperator::later(KRAMessageIterator* request, KRAMessageIterator*)
{
    setState(1);
    // A second respond replaces the pending one, whose reply is then never posted. Returning 0
    // without ok leaves the answer to the timer; with no loop, the handler is made but never
    // added.
    if (m_later && m_loop)
        m_loop->delHandler(m_later);
    delete m_later;
    m_later = new LaterReply(this, request->getMessage());
    if (m_loop)
        m_loop->addHandler(m_later);
    return 0;
}

int FuncOperator::stop(KRAMessageIterator*, KRAMessageIterator* reply)
{
    setState(2);
    return addOk(reply);
}

int FuncOperator::lines(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    HWExec runner;
    const char* const argv[] = {"printf", "one\\ntwo\\nthree\\n", nullptr};
    // The escaped newlines reach printf as its format, so the program prints three lines; if it
    // cannot run, the reply gets error 416.
    if (runner.execWithError(argv, 0, 4096) != 0)
        return addError(reply, KRAErrors, 416, "printf");
    // A value keeps the command running that many seconds more.
    std::string seconds;
    if (request->getValue(&seconds, std::string()) == 0 && !seconds.empty()) {
        const char* const pause[] = {"sleep", seconds.c_str(), nullptr};
        runner.execWithError(pause, 0, 4096);
    }
    return addOk(reply);
}

int FuncOperator::more(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    // Without a value: the command's own timeout from the table.
    int seconds = 0;
    // With a value, reportTimeout gets that many seconds; without one, reportTimeoutS looks up
    // m_command, which prepare() can set.
    int asked = request->getValue(&seconds, std::string()) == 0
                    ? reportTimeout(request, seconds)
                    : reportTimeoutS(request, m_command);
    if (asked != 0)
        return -1;
    return addOk(reply);
}

int FuncOperator::checkVe(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    int flags = 0;
    request->getValue(&flags, "flags");
    // The VE that checkVE returns is owned here and released on return; null gives -1.
    std::unique_ptr<KRAVECore> ve(checkVE(request, reply, flags, "veid"));
    if (!ve)
        return -1;
    return reply->putValue(ve->veid(), "veid");
}

int FuncOperator::voc(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    return getVOC(request, reply, funcVocabulary);
}

} // namespace kratest

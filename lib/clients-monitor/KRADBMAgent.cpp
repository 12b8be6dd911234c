/*
 * Builds every "dbm" command the same way: beginCommand opens it, the fields are written only when
 * a cursor came back, and endCommand or endCommandWithAnswer ends it, the latter with a parser
 * that writes into the caller's output. Shared helpers leave optional fields out. A start time of
 * 0 is not sent, and neither is an end time of kNoEndTime; a false flag writes no element. Calls
 * given a null output pointer are refused before any command is begun. The records form of getLog
 * builds no command here; it gives the pending context to a KRADBMGetLogHandler, which runs the
 * retrieval steps itself.
 */
#include "lib/clients-monitor/KRADBMAgent.h"

#include "lib/clients-monitor/KRADBMAnswers.h"
#include "lib/clients-monitor/KRADBMGetLogHandler.h"
#include "lib/clients-monitor/internal/DBMElements.h"
#include "lib/request/KRANodeGeneric.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRATmpRequestContext.h"
#include "lib/request/SerializeValue.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>

using namespace kralib_dbm;

namespace {

// The flag form of a yes/no option: an empty element present when set.
void putFlag(KRAMessageIterator* it, int id, bool set)
{
    // A false option writes nothing, so the receiver sees an absent element rather than a false
    // value.
    if (set)
        it->putChild(id, 0);
}

void putStartTime(KRAMessageIterator* it, time_t startTime)
{
    // 0 means no start time, so the element is left out.
    if (startTime != 0)
        it->putValueTime(static_cast<long>(startTime), EL_START_TIME);
}

void putEndTime(KRAMessageIterator* it, time_t endTime)
{
    // The kNoEndTime sentinel sends no end time at all.
    if (endTime != KRALogInfo::kNoEndTime)
        it->putValueTime(static_cast<long>(endTime), EL_END_TIME);
}

// Refuses a call before anything is built: the error is stored and a
// pending handler hears start, error and finish.
int refuse(KRARequest* request)
{
    // Always -1, so that callers can return refuse(this) directly.
    request->setInvalidParamsErr();
    return -1;
}

} // namespace

void KRADBMAgent::SerializeClass::SerializeParameter::operator()(const std::string& parameter)
{
    // Sent as a plain text value through SerializeValue, not as a Base64 bytes value.
    SerializeValue(m_cursor, EL_PARAMETER)(parameter);
}

void KRADBMAgent::SerializeClass::operator()(const KRALogClass& logClass)
{
    // When the class element cannot be opened, the class and its parameters are skipped and the
    // cursor stays on the command.
    if (m_cursor.newChild(EL_CLASS, 0) != 0)
        return;
    m_cursor.putValue(logClass.name, EL_NAME);
    // The cursor is on the class element here, so every parameter becomes a child of that class.
    std::for_each(logClass.parameters.begin(), logClass.parameters.end(),
                  SerializeParameter(m_cursor));
    // Going back up makes the next class a sibling under the command.
    m_cursor.seekUp();
}

KRADBMAgent::KRADBMAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRADBM>(node, "dbm")
{}

KRADBMAgent::~KRADBMAgent()
{}

void KRADBMAgent::initLogOp(KRAMessageIterator* it, const KRALogInfo& info)
{
    // An empty VE list sends nothing, not an empty list.
    if (!info.veIds.empty())
        it->putVEList(info.veIds, false);
    std::for_each(info.classes.begin(), info.classes.end(), SerializeClass(*it));
    // No start time is written here. startLog and the path form of getLog add it afterwards;
    // stopLog does not send one.
    putEndTime(it, info.endTime);
}

void KRADBMAgent::formGetOpsCmd(KRAMessageIterator* it, const KRAOpsGetOptions& options)
{
    if (!options.veIds.empty())
        it->putVEList(options.veIds, false);
    putStartTime(it, options.startTime);
    putEndTime(it, options.endTime);
    // The kNoRecords sentinel leaves the record count out.
    if (options.records != KRAOpsGetOptions::kNoRecords)
        it->putValue(options.records, EL_RECORDS);
    putFlag(it, EL_CURRENT, options.current);
    putFlag(it, EL_STATUS, options.status);
    if (!options.op.empty())
        it->putValue(options.op, EL_OP);
    if (!options.id.empty())
        it->putValue(options.id, EL_ID);
}

int KRADBMAgent::startLog(const KRALogInfo& info)
{
    // A null cursor only skips the fields; endCommand still runs and gives the call's result.
    KRAMessageIteratorPtr it(beginCommand(EL_START_LOG, 0));
    if (it) {
        initLogOp(it.get(), info);
        putStartTime(it.get(), info.startTime);
        // A period of 0 means not set.
        if (info.period != 0)
            it->putValue(info.period, EL_PERIOD);
    }
    return endCommand();
}

int KRADBMAgent::stopLog(const KRALogInfo& info)
{
    KRAMessageIteratorPtr it(beginCommand(EL_STOP_LOG, 0));
    if (it)
        initLogOp(it.get(), info);
    return endCommand();
}

int KRADBMAgent::getLog(const KRALogInfo& info, std::string* logPath, int records)
{
    KRAMessageIteratorPtr it(beginCommand(EL_GET_LOG, 0));
    if (it) {
        initLogOp(it.get(), info);
        putStartTime(it.get(), info.startTime);
        // A given record count takes precedence over the period: with records 100 and period 60,
        // only records 100 is sent.
        if (records != -1)
            it->putValue(records, EL_RECORDS);
        else if (info.period != 0)
            it->putValue(info.period, EL_PERIOD);
    }
    // logPath may be null; the parser then only checks that "log_path" is present.
    return endCommandWithAnswer(new KRAGetLogPathParser(logPath));
}

int KRADBMAgent::getLog(const KRALogInfo& info, vptr_vector<KRAMonitorData>* records,
                        int recordCount)
{
    // Refused before a handler exists, so that the caller's pending handler
    // always hears an outcome and a finish.
    if (!getTmpRequestContext()->handler || !records || !node() || info.classes.size() != 1 ||
        !KRADBMGetLogHandler::findFactory(info.classes.front().name))
        return refuse(this);
    // options takes the pending context out of this request and deletes it when getLog returns.
    // The handler gets the raw pointer only while its constructor runs.
    std::unique_ptr<KRATmpRequestContext> options(removeTmpRequestContext());
    // The handler owns itself from here on.
    KRADBMGetLogHandler* handler =
        new KRADBMGetLogHandler(options.get(), node()->copy(), info, *records, recordCount);
    // Any nonzero result from start becomes -1.
    return handler->start() == 0 ? 0 : -1;
}

int KRADBMAgent::logInfo(std::vector<KRALogInfo>* logs, int veid)
{
    if (!logs)
        return refuse(this);
    KRAMessageIteratorPtr it(beginCommand(EL_LOG_INFO, 0));
    // The all-VE value sends no veid element.
    if (it && veid != 0x7fffffff)
        it->putValue(veid, EL_VEID);
    return endCommandWithAnswer(new KRALogInfoListParser(*logs));
}

int KRADBMAgent::getLogsStart(long* start)
{
    if (!start)
        return refuse(this);
    KRAMessageIteratorPtr it(beginCommand(EL_GET_LOGS_START, 0));
    // An answer without a date leaves *start as it was.
    return endCommandWithAnswer(new KRATimeParser(*start));
}

int KRADBMAgent::getOperations(const KRAOpsGetOptions& options, std::string* logPath)
{
    // This command is addressed by name rather than by element number; both getOperations forms
    // write the same selection block.
    KRAMessageIteratorPtr it(beginCommand("get_ops", 0));
    if (it)
        formGetOpsCmd(it.get(), options);
    return endCommandWithAnswer(new KRAGetLogPathParser(logPath));
}

int KRADBMAgent::getOperations(const KRAOpsGetOptions& options,
                               std::vector<KRARequestProgressData>* operations)
{
    if (!operations)
        return refuse(this);
    KRAMessageIteratorPtr it(beginCommand("get_ops", 0));
    if (it) {
        formGetOpsCmd(it.get(), options);
        // The extra directly flag is what sets this request apart from the path form, and its
        // answer is read as progress records.
        putFlag(it.get(), EL_DIRECTLY, true);
    }
    return endCommandWithAnswer(new KRAOpsListParser(*operations));
}

int KRADBMAgent::subscribeAlert(const std::string& email, const IDRangeArray* veIds,
                                const std::vector<std::string>* services, const std::string& name)
{
    KRAMessageIteratorPtr it(beginCommand(EL_SUBSCRIBE_ALERT, 0));
    if (it) {
        it->putValue(email, EL_EMAIL);
        // "services" is closed with seekUp only when it was opened, so a failed newChild leaves
        // the cursor on the command.
        if (services && it->newChild(EL_SERVICES, 0) == 0) {
            std::for_each(services->begin(), services->end(), SerializeValue(*it, EL_SERVICE));
            it->seekUp();
        }
        // An empty name is not sent.
        if (!name.empty())
            it->putValue(name, EL_NAME);
        if (veIds)
            it->putVEList(*veIds, false);
    }
    return endCommand();
}

int KRADBMAgent::unsubscribeAlert(const std::string& email, const IDRangeArray* veIds, int services)
{
    KRAMessageIteratorPtr it(beginCommand(EL_UNSUBSCRIBE_ALERT, 0));
    if (it) {
        it->putValue(email, EL_EMAIL);
        putFlag(it.get(), EL_SERVICES, services != -1);
        if (veIds)
            it->putVEList(*veIds, false);
    }
    return endCommand();
}

int KRADBMAgent::getTop(const KRATopInfo& query, KRATopSetContType* result)
{
    if (!result)
        return refuse(this);
    KRAMessageIteratorPtr it(beginCommand(EL_GET_TOP, 0));
    if (it) {
        // The parameter and the count are always sent, unlike the optional fields that follow.
        it->putValue(query.parameter, EL_PARAMETER);
        it->putValue(query.count, EL_COUNT);
        putStartTime(it.get(), query.startTime);
        putEndTime(it.get(), query.endTime);
        putFlag(it.get(), EL_DESCENDING, query.descending);
        putFlag(it.get(), EL_INCLUDE_SVE, query.includeSve);
    }
    return endCommandWithAnswer(new KRAGetTopParser(*result));
}

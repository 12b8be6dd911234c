/*
 * Runs the stored-log retrieval as four steps of a KRARequestComplexHandler. nextStep tries
 * kGetPath, kGetSize, kRead and kParse in that order, each guarded by requireInit, and after the
 * last it falls through to userFinish. Members carry the data from step to step: m_logPath from
 * the dbm answer feeds the size and read steps, m_fileSize feeds the read, and m_contents feeds
 * the parse into the caller's records. A static table, filled at load, maps the tag name of each
 * stored kind to a factory. findFactory serves both the agent's check before it starts a handler
 * and the handler's own first step.
 */
#include "lib/clients-monitor/KRADBMGetLogHandler.h"

#include "connection/KRAConnection.h"
#include "lib/clients-monitor/KRADBMAgent.h"
#include "lib/clients-monitor/KRAQuotaParsers.h"
#include "lib/clients-monitor/KRAStatsParsers.h"
#include "lib/clients-monitor/internal/StoredFiles.h"
#include "lib/request/KRANodeGeneric.h"

using namespace kralib_dbm;

namespace {

// Each step is a distinct bit, so the steps combine into the constructor's mask and serve as the
// keys of DBMGetLogState.
enum Step { kGetPath = 2, kGetSize = 4, kRead = 8, kParse = 16 };

// The stored-log parser of each stored kind.
template <class T>
struct StoredParser;
// Maps each record type to its parser type at compile time; newInstance for a kind without a
// specialization does not compile.
#define KRA_STORED_PARSER(Record, Parser) \
    template <>                           \
    struct StoredParser<Record> {         \
        typedef Parser Type;              \
    }
KRA_STORED_PARSER(KRAHWCPUStats, KRAHWCPUStatsParser);
KRA_STORED_PARSER(KRAHWNetStats, KRAHWNetStatsParser);
KRA_STORED_PARSER(KRAHWDiskStats, KRAHWDiskStatsParser);
KRA_STORED_PARSER(KRAHWLoadAvgStats, KRAHWLoadAvgStatsParser);
KRA_STORED_PARSER(KRAHWMemoryStats, KRAHWMemoryStatsParser);
KRA_STORED_PARSER(KRAVECPUStats, KRAVECPUStatsParser);
KRA_STORED_PARSER(KRAVENetStats, KRAVENetStatsParser);
KRA_STORED_PARSER(KRAVEDiskQuotaStats, KRAVEDiskQuotaStatsParser);
KRA_STORED_PARSER(KRAVELoadAvgStats, KRAVELoadAvgStatsParser);
KRA_STORED_PARSER(KRAUBCStats, KRAUBCStatsParser);
KRA_STORED_PARSER(KRAVEStatusEvents, KRAVEStatusEventsParser);
KRA_STORED_PARSER(KRAVEAlerts, KRAVEAlertsParser);
#undef KRA_STORED_PARSER

} // namespace

template <class T>
KRAMonitorData*
KRADBMGetLogHandler::KRADataFactoryImpl<T>::newInstance(KRARequestContext* context,
                                                        KRAMessageIterator* cursor) const
{
    T* record = new T;
    // The parser fills the record in place; a rejected element frees the record, so a factory
    // never returns a partly read record.
    typename StoredParser<T>::Type parser(*record, false);
    if (parser.parse(context, cursor) == 0)
        return record;
    delete record;
    return nullptr;
}

HashMap<int, const char*>::MapElem Map_DBMGetLogState_Array[4] = {
    {kGetPath, "get log path"},
    {kGetSize, "get log file size"},
    {kRead, "read log file"},
    {kParse, "parse log file"},
};

// The count 4 must match the number of entries in the array.
HashMap<int, const char*> DBMGetLogState(Map_DBMGetLogState_Array, 4);

// Constructed before m_bInitialized runs the filling below.
vptr_map<std::string, KRADBMGetLogHandler::KRADataFactory> KRADBMGetLogHandler::m_dataCreator;
// Running initDataCreator in this initializer fills the table during static initialization; until
// then findFactory returns null for every name.
bool KRADBMGetLogHandler::m_bInitialized = KRADBMGetLogHandler::initDataCreator();

namespace {

template <class T>
void addFactory(vptr_map<std::string, KRADBMGetLogHandler::KRADataFactory>& table)
{
    // operator[] gives a null slot for a new tag, so the delete does nothing the first time;
    // registering the same tag twice frees the earlier factory.
    KRADBMGetLogHandler::KRADataFactory*& slot = table[T::TAG().first];
    delete slot;
    slot = new KRADBMGetLogHandler::KRADataFactoryImpl<T>;
}

} // namespace

// Always returns true; the value exists only so that the filling runs at load.
bool KRADBMGetLogHandler::initDataCreator()
{
    addFactory<KRAHWCPUStats>(m_dataCreator);
    addFactory<KRAHWNetStats>(m_dataCreator);
    addFactory<KRAHWDiskStats>(m_dataCreator);
    addFactory<KRAHWLoadAvgStats>(m_dataCreator);
    addFactory<KRAHWMemoryStats>(m_dataCreator);
    addFactory<KRAVECPUStats>(m_dataCreator);
    addFactory<KRAVENetStats>(m_dataCreator);
    addFactory<KRAVEDiskQuotaStats>(m_dataCreator);
    addFactory<KRAVELoadAvgStats>(m_dataCreator);
    addFactory<KRAUBCStats>(m_dataCreator);
    addFactory<KRAVEStatusEvents>(m_dataCreator);
    addFactory<KRAVEAlerts>(m_dataCreator);
    return true;
}

const KRADBMGetLogHandler::KRADataFactory* KRADBMGetLogHandler::findFactory(const std::string& name)
{
    vptr_map<std::string, KRADataFactory>::const_iterator found = m_dataCreator.find(name);
    // The factory is owned by the table; callers must not delete it.
    return found == m_dataCreator.end() ? nullptr : found->second;
}

KRADBMGetLogHandler::KRADBMGetLogHandler(KRATmpRequestContext* pending, KRANodeGeneric* node,
                                         const KRALogInfo& info,
                                         vptr_vector<KRAMonitorData>& records, int recordCount)
    : KRARequestComplexHandler(pending, kGetPath | kGetSize | kRead | kParse, &DBMGetLogState),
      m_node(node), m_info(info), m_records(records), m_recordCount(recordCount), m_fileSize(0),
      m_factory(nullptr), m_connection(nullptr)
{}

KRADBMGetLogHandler::~KRADBMGetLogHandler()
{
    // The node is the copy the agent made and is released with destroy.
    delete m_connection;
    if (m_node)
        m_node->destroy();
}

void KRADBMGetLogHandler::handleOk()
{
    // The connection operator serves only its own client's files, so the
    // file steps go where dbm answered.
    if (!m_connection)
        m_connection = getConnection();
    KRARequestComplexHandler::handleOk();
}

int KRADBMGetLogHandler::nextStep()
{
    if (requireInit(kGetPath)) {
        // An empty class list or an unknown name ends the step with -1 before anything is sent.
        m_factory = m_info.classes.empty() ? nullptr : findFactory(m_info.classes.front().name);
        if (!m_factory)
            return -1;
        KRADBMAgent agent(m_node);
        // The dbm command is sent asynchronously with this handler as its handler, so its answer
        // returns here and fills m_logPath.
        agent.async(this, nullptr);
        // m_recordCount passes through as the records argument, and -1 makes the agent send the
        // period instead.
        return stepSent(this, agent.getLog(m_info, &m_logPath, m_recordCount));
    }
    if (requireInit(kGetSize))
        return stepSent(this, askFileSize(m_node, m_connection, this, m_logPath, &m_fileSize));
    if (requireInit(kRead)) {
        return stepSent(
            this, askFileRead(m_node, m_connection, this, m_logPath, m_fileSize, &m_contents));
    }
    // Parsing sends no request, so it falls through to userFinish in the same call.
    if (requireInit(kParse))
        parseLog();
    userFinish();
    return 0;
}

void KRADBMGetLogHandler::parseLog()
{
    // A failed parse replaces the run's outcome through parseError.
    if (parseStoredLog(m_contents, *m_factory, getContext(), m_records) != 0)
        parseError();
}

void KRADBMGetLogHandler::parseError()
{
    doRollback(parseErrorData());
}

// The client proxy of the log and operations database: every call becomes
// one command to the operator "dbm" on the proxy's node, except the records
// form of getLog, which runs the stored-log retrieval (ask for the file,
// download it, read its records).
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRADBMRecords.h"
#include "lib/request/KRADBM.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRAMessageIterator;
class KRANodeGeneric;

class KRA_EXPORT KRADBMAgent : public KRARequestModificatorImpl<KRADBM>, public virtual KRADBM {
public:
    explicit KRADBMAgent(KRANodeGeneric* node);
    ~KRADBMAgent() override;

    // Writes one log class under the cursor's element: "class" {"name",
    // "parameter"*}, then back up.
    class KRA_EXPORT SerializeClass {
    public:
        explicit SerializeClass(KRAMessageIterator& cursor) : m_cursor(cursor) {}
        void operator()(const KRALogClass& logClass);

        // One "parameter" child holding the text.
        class KRA_EXPORT SerializeParameter {
        public:
            explicit SerializeParameter(KRAMessageIterator& cursor) : m_cursor(cursor) {}
            void operator()(const std::string& parameter);

        private:
            KRAMessageIterator& m_cursor;
        };

    private:
        KRAMessageIterator& m_cursor;
    };

    // Results: synchronous calls 0 when the answer was accepted, else -1
    // with the last error; asynchronous calls 0 once sent.
    int startLog(const KRALogInfo& info) override;
    int stopLog(const KRALogInfo& info) override;
    // records: -1 means not given (then period is sent when set).
    int getLog(const KRALogInfo& info, std::string* logPath, int records) override;
    // Needs a pending asynchronous handler and exactly one class with a
    // stored kind; otherwise refused with -1 (invalid parameters, the
    // pending handler told start, error and finish) and nothing is sent.
    // Records are appended after those records already holds.
    int getLog(const KRALogInfo& info, vptr_vector<KRAMonitorData>* records,
               int recordCount) override;
    // veid 0x7fffffff: every VE. A null list is refused as above.
    int logInfo(std::vector<KRALogInfo>* logs, int veid) override;
    int getLogsStart(long* start) override;
    int getOperations(const KRAOpsGetOptions& options, std::string* logPath) override;
    int getOperations(const KRAOpsGetOptions& options,
                      std::vector<KRARequestProgressData>* operations) override;
    // Null services or veIds: not sent; an empty services vector sends an
    // empty "services".
    int subscribeAlert(const std::string& email, const IDRangeArray* veIds,
                       const std::vector<std::string>* services, const std::string& name) override;
    // services other than -1 sends an empty "services"; its value is not sent.
    int unsubscribeAlert(const std::string& email, const IDRangeArray* veIds,
                         int services) override;
    int getTop(const KRATopInfo& query, KRATopSetContType* result) override;

    KRADBM* getThis() override { return this; }

private:
    // The log selection block: VE list, classes, end time.
    static void initLogOp(KRAMessageIterator* it, const KRALogInfo& info);
    // The operations selection block.
    static void formGetOpsCmd(KRAMessageIterator* it, const KRAOpsGetOptions& options);
};

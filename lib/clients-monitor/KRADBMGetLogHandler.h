// The stored-log retrieval behind the records form of KRADBM::getLog: a
// multi-step request that asks "dbm" where the stored log of one statistics
// class is, asks the file transfer operator for the file's size, reads the
// whole file on the connection that answered "dbm", and reads the records of
// the class's kind from it. The caller's asynchronous handler sees one
// request: start, the names of the finished steps, one outcome and finish.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/clients-monitor/KRADBMRecords.h"
#include "lib/clients-monitor/KRAMonitorData.h"
#include "lib/request/KRARequestComplexHandler.h"
#include "lib/request/vptr_map.h"
#include "lib/request/vptr_vector.h"

#include <string>

class KRAConnection;
class KRAMessageIterator;
class KRANodeGeneric;
class KRARequestContext;
class KRATmpRequestContext;

// Step value to the name reported when the step finished.
extern KRA_EXPORT HashMap<int, const char*>::MapElem Map_DBMGetLogState_Array[4];
extern KRA_EXPORT HashMap<int, const char*> DBMGetLogState;

class KRA_EXPORT KRADBMGetLogHandler : public KRARequestComplexHandler {
public:
    // Makes the records of one stored kind.
    class KRA_EXPORT KRADataFactory {
    public:
        virtual const KRAMonitorTag& getTag() const = 0;
        // A new record read in the stored-log form from the element under
        // cursor, owned by the caller; null when the element is rejected.
        virtual KRAMonitorData* newInstance(KRARequestContext* context,
                                            KRAMessageIterator* cursor) const = 0;
        virtual ~KRADataFactory() {}
    };

    // The factory of stored kind T: its record read by the kind's parser
    // in the stored-log form.
    template <class T>
    class KRADataFactoryImpl : public KRADataFactory {
    public:
        const KRAMonitorTag& getTag() const override { return T::TAG(); }
        KRAMonitorData* newInstance(KRARequestContext* context,
                                    KRAMessageIterator* cursor) const override;
    };

    // Takes the caller's handler out of pending and the reference node;
    // records is the caller's and must live until its handler's finish.
    KRADBMGetLogHandler(KRATmpRequestContext* pending, KRANodeGeneric* node, const KRALogInfo& info,
                        vptr_vector<KRAMonitorData>& records, int recordCount);
    ~KRADBMGetLogHandler() override;

    int nextStep() override;
    // Keeps the connection of the first accepted answer for the file steps.
    void handleOk() override;

    // The factory of a stored kind's tag name; null for any other name
    // (system_info has no stored log).
    static const KRADataFactory* findFactory(const std::string& name);

    // Tag name to factory of the twelve stored kinds, filled at load.
    static vptr_map<std::string, KRADataFactory> m_dataCreator;
    static bool m_bInitialized;

private:
    static bool initDataCreator();
    // Reads the downloaded file into records; a file that cannot be read
    // makes the outcome error -5.
    void parseLog();
    // Keeps error -5 as the run's outcome.
    void parseError();

    KRANodeGeneric* m_node;
    KRALogInfo m_info;
    vptr_vector<KRAMonitorData>& m_records;
    int m_recordCount;
    std::string m_logPath;
    std::string m_contents;
    int m_fileSize;
    const KRADataFactory* m_factory;
    KRAConnection* m_connection; // owned; null until dbm answered
};

// The management interface of logs, alerts, top. Its client proxy sends every
// call to the operator "dbm". The operations keep their slot order, which is
// the contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/vptr_vector.h"

#include <string>
#include <vector>

class IDRangeArray;
class KRALogInfo;
class KRAMonitorData;
class KRAOpsGetOptions;
struct KRARequestProgressData;
class KRATopInfo;
class KRATopSetContType;

class KRA_EXPORT KRADBM : public virtual KRARequestModificator<KRADBM> {
public:
    ~KRADBM() override {}

    virtual int startLog(const KRALogInfo&) = 0;
    virtual int stopLog(const KRALogInfo&) = 0;
    virtual int getLog(const KRALogInfo&, std::string*, int) = 0;
    virtual int getLog(const KRALogInfo&, vptr_vector<KRAMonitorData>*, int) = 0;
    virtual int logInfo(std::vector<KRALogInfo>*, int) = 0;
    virtual int getLogsStart(long*) = 0;
    virtual int getOperations(const KRAOpsGetOptions&, std::string*) = 0;
    virtual int getOperations(const KRAOpsGetOptions&, std::vector<KRARequestProgressData>*) = 0;
    virtual int subscribeAlert(const std::string&, const IDRangeArray*,
                               const std::vector<std::string>*, const std::string&) = 0;
    virtual int unsubscribeAlert(const std::string&, const IDRangeArray*, int) = 0;
    virtual int getTop(const KRATopInfo&, KRATopSetContType*) = 0;
};

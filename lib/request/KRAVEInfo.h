// The management interface of VE information, alerts, quotas, scripts, private
// values. Its client proxy sends every call to the operator "vem". The
// operations keep their slot order, which is the contract between the client
// proxies, the local implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRANetInfo;
class KRAQOSList;
class KRAUBCInfo;
class KRAUGIDQuotaGracePeriod;
class KRAUGIDQuotaLimits;
class KRAVECoreList;
class KRAVEQuota;
class KRAVEScript;
class KRAVEValidation;

class KRA_EXPORT KRAVEInfo : public virtual KRARequestModificator<KRAVEInfo> {
public:
    ~KRAVEInfo() override {}

    virtual int getVEInfoList(KRAVECoreList*, unsigned int) = 0;
    virtual int getVEQuotaAlerts(KRAVECoreList*) = 0;
    virtual int getVEUbcAlerts(KRAVECoreList*) = 0;
    virtual int getNetInfo(int, KRANetInfo*) = 0;
    virtual int getUBC(int, KRAUBCInfo*) = 0;
    virtual int setScript(int, const std::string&, const std::string&) = 0;
    virtual int getScript(int, std::vector<KRAVEScript>*, const std::string&) = 0;
    virtual int delScript(int, const std::string&) = 0;
    virtual int getQuota(int, KRAVEQuota*) = 0;
    virtual int setUGIDQuota(int, const KRAUGIDQuotaGracePeriod&) = 0;
    virtual int getUGIDQuota(int, KRAUGIDQuotaGracePeriod*, const std::string&) = 0;
    virtual int setUGIDQuota(int, const KRAUGIDQuotaLimits&) = 0;
    virtual int getUGIDQuota(int, KRAUGIDQuotaLimits*, const std::string&, int) = 0;
    virtual int putPrivate(int, const std::string&, const std::string&) = 0;
    virtual int getPrivate(int, const std::string&, std::string*) = 0;
    virtual int setRespond(const std::string&, const std::string&, int) = 0;
    virtual int getRespond(std::string*, const std::string&, int) = 0;
    virtual int validate(std::vector<KRAVEValidation>*, const KRAQOSList&) = 0;
    virtual int determineVE(int*, const std::string&) = 0;
};

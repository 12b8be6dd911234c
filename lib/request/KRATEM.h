// The management interface of templates. Its client proxy sends every call to
// the operator "tem". The operations keep their slot order, which is the
// contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRADistribution;
class KRAPackageInfo;
class KRATemplate;
class KRATemplateConfigInfo;
template <class T>
class KRAOffsetArray;

class KRA_EXPORT KRATEM : public virtual KRARequestModificator<KRATEM> {
public:
    ~KRATEM() override {}

    virtual int set(const std::string&, bool, const std::string&, std::vector<KRAPackageInfo>*) = 0;
    virtual int unset(const KRATemplate&) = 0;
    virtual int add(int, const KRAOffsetArray<KRATemplate>&, bool, bool) = 0;
    virtual int rm(int, const KRAOffsetArray<KRATemplate>&, int, int) = 0;
    virtual int ls(std::vector<KRAPackageInfo>*, int, const std::string&) = 0;
    virtual int create(std::string*, const KRATemplateConfigInfo&) = 0;
    virtual int getQLIXConfigs(const KRATemplate&, std::string*) = 0;
    virtual int getTemplateConfig(const KRATemplate&, KRATemplateConfigInfo*) = 0;
    virtual int parseConfig(const std::string&, KRATemplateConfigInfo*) = 0;
    virtual int setConfig(const KRATemplateConfigInfo&) = 0;
    virtual int cache() = 0;
    virtual int installed(std::vector<int>*, const KRATemplate&) = 0;
    virtual int sync(const std::string&, int) = 0;
    virtual int getDistribution(KRAOffsetArray<KRADistribution>*) = 0;
};

// The management interface of node management by the agent (node
// initialisation, configuration, clients). Its client proxy sends every call
// to the operator "system". The operations keep their slot order, which is the
// contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <utility>
#include <vector>

class KRAConfigurationIterator;
class KRAVECore;

class KRA_EXPORT KRAHWNodeManagement : public virtual KRARequestModificator<KRAHWNodeManagement> {
public:
    ~KRAHWNodeManagement() override {}

    virtual int initNode(int, int) = 0;
    virtual int saveKRAConfig(KRAConfigurationIterator*) = 0;
    virtual int completeVEInit(const KRAVECore&) = 0;
    virtual int ping() = 0;
    virtual int registerClient(const std::string&) = 0;
    virtual int countRegistered(std::vector<std::pair<std::string, int>>*, const std::string&) = 0;
    virtual int getVersion(std::string*) = 0;
};

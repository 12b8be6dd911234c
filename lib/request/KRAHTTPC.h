// The management interface of web server configuration. Its client proxy sends
// every call to the operator "httpc". The operations keep their slot order,
// which is the contract between the client proxies, the local implementations
// and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>

class KRAHTTPCElementInfo;
class KRAHTTPCTree;
class KRAHTTPCValidate;

class KRA_EXPORT KRAHTTPC : public virtual KRARequestModificator<KRAHTTPC> {
public:
    // Where insert places the new elements.
    enum InsertType { OnTop = 0, Before = 1 };

    ~KRAHTTPC() override {}

    virtual int insert(const KRAHTTPCElementInfo&, const KRAHTTPCTree&, int*, bool, InsertType) = 0;
    virtual int put(const KRAHTTPCElementInfo&, int*) = 0;
    virtual int deleteElem(const KRAHTTPCElementInfo&, int*) = 0;
    virtual int get(const KRAHTTPCElementInfo&, KRAHTTPCTree*, int*, bool) = 0;
    virtual int getVersion(int, std::string*, const std::string&) = 0;
    virtual int validate(int, KRAHTTPCValidate*, const std::string&) = 0;
    virtual int restart(int, const std::string&) = 0;
    virtual int reload(int, const std::string&) = 0;
    virtual int analize(int, const std::string&) = 0;
};

// The management interface of mail templates and relay. Its client proxy sends
// every call to the operator "mailc". The operations keep their slot order,
// which is the contract between the client proxies, the local implementations
// and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRAMailTemplate;

class KRA_EXPORT KRAMailc : public virtual KRARequestModificator<KRAMailc> {
public:
    ~KRAMailc() override {}

    virtual int mailTemplateList(std::vector<std::string>*) = 0;
    virtual int getMailTemplate(std::vector<KRAMailTemplate>*, const std::string&) = 0;
    virtual int setMailTemplate(const KRAMailTemplate&) = 0;
    virtual int removeMailTemplate(const std::string&) = 0;
    virtual int setRelay(const std::string&) = 0;
    virtual int getRelay(std::string*) = 0;
};

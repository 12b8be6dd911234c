// The management interface of mail boxes, forwards, lists, domains. Its client
// proxy sends every call to the operator "mailerc". The operations keep their
// slot order, which is the contract between the client proxies, the local
// implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRAEMailForward;
class KRAMailBox;
class KRAMailListInfo;
class KRAMailListInfoEx;

class KRA_EXPORT KRAMailerc : public virtual KRARequestModificator<KRAMailerc> {
public:
    ~KRAMailerc() override {}

    virtual int addForward(int, const KRAEMailForward&) = 0;
    virtual int removeForward(int, const std::string&) = 0;
    virtual int listForward(int, std::vector<KRAEMailForward>*, const std::string&) = 0;
    virtual int addMBox(int, const KRAMailBox&) = 0;
    virtual int editMBox(int, const KRAMailBox&) = 0;
    virtual int removeMBox(int, const std::string&) = 0;
    virtual int cleanMBox(int, const std::string&) = 0;
    virtual int listMBox(int, std::vector<KRAMailBox>*, const std::string&) = 0;
    virtual int addMList(int, const KRAMailListInfoEx&) = 0;
    virtual int editMList(int, const KRAMailListInfoEx&) = 0;
    virtual int removeMList(int, const std::string&) = 0;
    virtual int listMList(int, std::vector<KRAMailListInfo>*, const KRAMailListInfo*) = 0;
    virtual int getMList(int, const std::string&, KRAMailListInfoEx*) = 0;
    virtual int addSubscriber(int, const std::string&, const std::vector<std::string>&) = 0;
    virtual int removeSubscriber(int, const std::string&, const std::string&) = 0;
    virtual int listSubscriber(int, const std::string&, std::vector<std::string>*) = 0;
    virtual int addDomain(int, const std::string&) = 0;
    virtual int listDomain(int, std::vector<std::string>*) = 0;
    virtual int removeDomain(int, const std::string&) = 0;
};

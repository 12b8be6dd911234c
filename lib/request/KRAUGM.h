// The management interface of users and groups of a VE. Its client proxy sends
// every call to the operator "ugm". The operations keep their slot order,
// which is the contract between the client proxies, the local implementations
// and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <set>
#include <string>
#include <vector>

class KRAGroup;
class KRANameID;
class KRAUGIDLimits;
class KRAUser;

class KRA_EXPORT KRAUGM : public virtual KRARequestModificator<KRAUGM> {
public:
    ~KRAUGM() override {}

    virtual int groupDelUser(int, const std::string&, const std::string&, bool) = 0;
    virtual int addUser(int, KRAUser*, const KRAUser&, int, int, unsigned int, unsigned int,
                        int) = 0;
    virtual int delUser(int, const std::string&, bool, bool) = 0;
    virtual int editUser(int, const std::string&, const KRAUser&, unsigned int, unsigned int,
                         int) = 0;
    virtual int delGroup(int, const std::string&) = 0;
    virtual int addGroup(int, KRAGroup*, const std::string&, unsigned int, unsigned int) = 0;
    virtual int getUser(int, std::vector<KRAUser>*, const KRANameID*) = 0;
    virtual int groupAddUser(int, const std::string&, const std::string&, bool) = 0;
    virtual int getGroup(int, std::vector<KRAGroup>*, const KRANameID*) = 0;
    virtual int editGroup(int, const std::string&, const KRAGroup&, unsigned int, unsigned int) = 0;
    virtual int groupSetUsers(int, const std::string&, const std::set<std::string>&,
                              const std::set<std::string>&) = 0;
    virtual int getLimits(int, KRAUGIDLimits*) = 0;
    virtual int authenticate(int, bool*, const std::string&, const std::string&,
                             const std::string&) = 0;
};

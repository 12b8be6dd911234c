// The client proxy of users and groups: every call becomes one command to
// the operator "ugm" on the proxy's node, with the VE id first. Its static
// writers put user and group references and user records into a command.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRAUGM.h"

#include <set>
#include <string>
#include <vector>

class KRAGroup;
class KRAMessageIterator;
class KRANameID;
class KRANodeGeneric;
class KRAUGIDLimits;
class KRAUser;

class KRA_EXPORT KRAUGMAgent : public KRARequestModificatorImpl<KRAUGM>, public virtual KRAUGM {
public:
    explicit KRAUGMAgent(KRANodeGeneric* node);
    ~KRAUGMAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. An unsigned id bound of all ones is not given. A null output of
    // getUser, getGroup, getLimits or authenticate is refused with -1 (last
    // error -6) and nothing is sent.
    int groupDelUser(int veid, const std::string& group, const std::string& member,
                     bool isUser) override;
    // created (may be null) receives the user the operator answers with.
    int addUser(int veid, KRAUser* created, const KRAUser& user, int createHomeDir,
                int createInitialGroup, unsigned int minUid, unsigned int maxUid,
                int passwordCrypted) override;
    int delUser(int veid, const std::string& name, bool removeHomeDir,
                bool removeInitialGroup) override;
    int editUser(int veid, const std::string& name, const KRAUser& user, unsigned int minUid,
                 unsigned int maxUid, int passwordCrypted) override;
    int delGroup(int veid, const std::string& name) override;
    // created (may be null) receives the group the operator answers with.
    int addGroup(int veid, KRAGroup* created, const std::string& name, unsigned int minGid,
                 unsigned int maxGid) override;
    // who null: every user.
    int getUser(int veid, std::vector<KRAUser>* users, const KRANameID* who) override;
    int groupAddUser(int veid, const std::string& group, const std::string& member,
                     bool isUser) override;
    // who null: every group.
    int getGroup(int veid, std::vector<KRAGroup>* groups, const KRANameID* who) override;
    // The member sets of group are not sent.
    int editGroup(int veid, const std::string& name, const KRAGroup& group, unsigned int minGid,
                  unsigned int maxGid) override;
    int groupSetUsers(int veid, const std::string& group, const std::set<std::string>& users,
                      const std::set<std::string>& memberGroups) override;
    int getLimits(int veid, KRAUGIDLimits* limits) override;
    int authenticate(int veid, bool* authentic, const std::string& user,
                     const std::string& password, const std::string& type) override;

    KRAUGM* getThis() override { return this; }

    // Each writer appends under the cursor and leaves it where it was.
    // elementId {name}.
    static void serializeName(KRAMessageIterator* it, int elementId, const std::string& name);
    // elementId {gid}.
    static void serializeGID(KRAMessageIterator* it, int elementId, unsigned gid);
    // Nothing for a null who; else elementId {idElementId} for a numeric
    // reference, elementId {name} for one by name.
    static void serializeNameID(KRAMessageIterator* it, int elementId, int idElementId,
                                const KRANameID* who);
    // One "user" record; passwordCrypted -1 is not sent.
    static void serializeUser(KRAMessageIterator* it, const KRAUser& user, int passwordCrypted);

    // Member references: "user" {name} per name, or "member_group" {name}.
    class KRA_EXPORT AddUsersToMsg {
    public:
        AddUsersToMsg(KRAMessageIterator* it, bool users) : iterator(it), asUsers(users) {}
        void operator()(const std::string& name);

    private:
        KRAMessageIterator* iterator;
        bool asUsers;
    };

    // A "group" reference per group: by gid when set, else by name.
    class KRA_EXPORT AddGroup2Msg {
    public:
        explicit AddGroup2Msg(KRAMessageIterator* it) : iterator(it) {}
        void operator()(const KRAGroup& group);

    private:
        KRAMessageIterator* iterator;
    };

private:
    // Opens command with the VE id; null when no packet could be made.
    KRAMessageIterator* beginUGM(int command, int veid);
    // group {name}, then the member as "user" or "member_group" {name}.
    int sendMember(int command, int veid, const std::string& group, const std::string& member,
                   bool isUser);
};

// The users and groups of a VE of this node, in the calling process: the
// VE's own /etc/passwd, /etc/group and /etc/login.defs are read inside the
// VE's root, and accounts change only through the VE's own account tools run
// inside it. In the Service VE (VE 1) each agent user also carries the VEs
// it may act on, in a range file of the agent's own; UGMSVE looks such a
// user up for the agent runtime. Results are the interface's codes.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"
#include "lib/clients-content/KRAGroup.h"
#include "lib/clients-content/KRAUser.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRAUGM.h"

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class KRANameID;
class KRAUGIDLimits;
class KRAVECore;

class KRA_EXPORT UGM : public KRARequestModificatorDummy<KRAUGM>, public virtual KRAUGM {
public:
    // The process-wide instance, made by the system factory at the first
    // call (before other threads start) and freed at exit; never deleted by callers.
    static KRAUGM* getUGM();

    KRAUGM* getThis() override { return this; }

    int groupDelUser(int veid, const std::string& group, const std::string& member,
                     bool isUser) override;
    // result is not written.
    int addUser(int veid, KRAUser* result, const KRAUser& user, int createHome,
                int createInitialGroup, unsigned minUid, unsigned maxUid,
                int passwordCrypted) override;
    int delUser(int veid, const std::string& name, bool removeHome,
                bool removeInitialGroup) override;
    int editUser(int veid, const std::string& name, const KRAUser& user, unsigned minUid,
                 unsigned maxUid, int passwordCrypted) override;
    int delGroup(int veid, const std::string& name) override;
    // result is not written.
    int addGroup(int veid, KRAGroup* result, const std::string& name, unsigned minGid,
                 unsigned maxGid) override;
    // Appends the user named by id (every user for null or "*") with its
    // initial group's name and its supplementary groups: 0, 512 for a VE
    // that is missing or has no root, or the lookup's code.
    int getUser(int veid, std::vector<KRAUser>* users, const KRANameID* id) override;
    int groupAddUser(int veid, const std::string& group, const std::string& member,
                     bool isUser) override;
    // Appends the group named by id, or every group; 0 when *groups is not
    // empty afterwards, else 503 (512 for a VE missing or without root).
    int getGroup(int veid, std::vector<KRAGroup>* groups, const KRANameID* id) override;
    int editGroup(int veid, const std::string& name, const KRAGroup& group, unsigned minGid,
                  unsigned maxGid) override;
    // Makes users the members of group; groups is not used.
    int groupSetUsers(int veid, const std::string& group, const std::set<std::string>& users,
                      const std::set<std::string>& groups) override;
    // Fields no line sets keep the caller's values; -10 with the reason when
    // the file cannot be read or a limit stays unset.
    int getLimits(int veid, KRAUGIDLimits* limits) override;
    // 0 when the check ran (*result set); 3 or 405 when the tool failed.
    int authenticate(int veid, bool* result, const std::string& user, const std::string& password,
                     const std::string& type) override;

    // ---- reading one VE's account files
    // 0 and the user filled when the passwd line matches (in VE 1 the range
    // file's code instead), 503 when not.
    static int parseUser(char* line, KRAUser& user, const KRAVECore* ve, const char* key,
                         bool byId);
    static void fillUser(KRAUser& user, char** fields);
    static int parseGroup(char* line, KRAGroup& group, const char* key, bool byId);
    static void fillGroup(KRAGroup& group, char** fields);
    // 0 found, 1536 not found, -7 the file cannot be read. By uid or gid the
    // key is its decimal text matched against names too: a user named "500"
    // is found for uid 500 when its line comes first.
    static int getUser(const char* key, const KRAVECore& ve, KRAUser& user, bool byId);
    static int getUser(int uid, const KRAVECore& ve, KRAUser& user);
    static int getUser(const std::string& name, const KRAVECore& ve, KRAUser& user);
    static int getGroup(const char* key, const KRAVECore& ve, KRAGroup& group, bool byId);
    static int getGroup(int gid, const KRAVECore& ve, KRAGroup& group);
    static int getGroup(const std::string& name, const KRAVECore& ve, KRAGroup& group);
    static int getAllUsers(const KRAVECore& ve, std::vector<KRAUser>& users);
    // The lowest identifier from min to max not in use. Uid: -3 max below
    // min, -4 none free, -1 unreadable file. Gid: -3 for both, -1 likewise.
    static int getFreeUid(const KRAVECore& ve, int min, int max);
    static int getFreeGid(const KRAVECore& ve, int min, int max);
    // The node's own users (VE 0) against the shadow database.
    static int authenticate(bool* result, const std::string& user, const std::string& password,
                            const std::string& type);

    // ---- the Service VE's range file
    // 0, or -1 (the file is then as before, or its backup is in place).
    static int putVeIDs(const KRAVECore& ve, const char* user, const IDRangeArray& ranges);
    // Sets are added to; a missing file is 0 with nothing added, an
    // unreadable one -7.
    static int getVeIDs(const KRAVECore& ve, const char* user, IDRangeArray& ranges);
    static int getAllVeIDs(const KRAVECore& ve, std::vector<KRAUser>& users);
    static int getAllVeIDs(const KRAVECore& ve,
                           std::unordered_map<std::string, IDRangeArray*>& wanted);
    // Puts the previous file back after a failed change.
    static void revertVeIDs(const KRAVECore& ve);

    // ---- changes through the VE's account tools
    static int addEditUser(int veid, const std::string* oldName, const KRAUser& user,
                           unsigned minUid, unsigned maxUid, int passwordCrypted, bool add,
                           int createHome, int createInitialGroup);
    static int addEditGroup(int veid, const std::string* oldName, const KRAGroup& group,
                            unsigned minGid, unsigned maxGid, bool add);
    static int addDelUserGroup(int veid, const std::string& group, const std::string& member,
                               bool add);
    // The group's members with user added or removed, sorted and joined by
    // ",": nothing is written. -1 for an unknown group.
    static int UpdateUserList(std::string& out, const KRAVECore& ve, const char* group,
                              const char* user, bool add);
};

// The agent users of the Service VE, with their VE ranges and without
// supplementary groups: 0, or the lookup's code.
class KRA_EXPORT UGMSVE {
public:
    static int getUser(int uid, KRAUser& user);
    static int getUser(const std::string& name, KRAUser& user);
    static int getUser(const KRANameID& id, KRAUser& user);
};

// An MD5 crypt hash ("$1$", eight fresh salt characters, "$") of text, in a
// static buffer that the next call overwrites; null when crypt fails.
extern "C" KRA_EXPORT const char* cryptPassword(const char* text);

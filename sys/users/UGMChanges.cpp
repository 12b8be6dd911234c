// Account changes of a VE: each is one run of the VE's own account tool
// inside the VE, its exit status turned into a result code. No password
// ever reaches an argument vector: a new one goes to chpasswd's standard
// input after the account exists. In the Service VE the user's VE ranges
// are written before the tool runs and put back when the change fails.
#include "sys/users/UGM.h"

#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEExec.h"
#include "sys/platform/VEFm.h"
#include "sys/users/internal/AccountText.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVECore.h"

#include <crypt.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstring>
#include <memory>
#include <utility>

using krasys_accounts::checkName;
using krasys_accounts::Secret;

namespace {

const int kNoFreeId = 551;
// The largest gid the VEs' tools take without bounds.
const unsigned kMaxGid = 134217727;
const unsigned kNoBound = static_cast<unsigned>(-1);
const unsigned kOutputLimit = 100000;
const int kBufferSize = 8192;

// An argument vector as text, with the null-ended pointer form a runner takes.
class ToolLine {
public:
    ToolLine(std::initializer_list<std::string> words) : m_words(words) {}
    void add(const std::string& word) { m_words.push_back(word); }
    void add(const char* option, const std::string& value)
    {
        m_words.emplace_back(option);
        m_words.push_back(value);
    }
    std::vector<const char*> argv() const
    {
        std::vector<const char*> pointers;
        for (const std::string& word : m_words)
            pointers.push_back(word.c_str());
        pointers.push_back(nullptr);
        return pointers;
    }

private:
    std::vector<std::string> m_words;
};

// A tool's wait status as a result: its exit code (the whole status for a
// signal) marked as a group (0x1000) or user tool's (0x2000).
int toolResult(int status, bool groupTool)
{
    if (status <= 0)
        return status;
    int code = (status >> 8) & 0xff;
    if (code == 0)
        code = status;
    return code | (groupTool ? 0x1000 : 0x2000);
}

int runAccountTool(const KRAVECore* ve, const ToolLine& line, bool groupTool)
{
    VEExec runner(ve, kBufferSize);
    return toolResult(runner.execWithError(line.argv().data(), 0, kOutputLimit), groupTool);
}

// "chpasswd -e" inside the VE with "name:hash" on its standard input, as a
// user tool: the secret never stands in an argument vector.
int setPasswordHash(const KRAVECore* ve, const std::string& name, const std::string& hash)
{
    VEExec runner(ve, kBufferSize);
    ToolLine line{krasys_paths::kVEChpasswd, "-e"};
    int started = runner.exec(GenExec::STREAM_IN | GenExec::STREAM_OUT | GenExec::START_ERR_TO_OUT,
                              line.argv().data(), nullptr);
    if (started != 0)
        return started;
    Secret input;
    input.text = name + ":" + hash + "\n";
    runner.puts(input.text.data(), static_cast<int>(input.text.size()));
    runner.closefd(GenExec::STREAM_IN);
    std::string output;
    while (const char* text = runner.gets(GenExec::STREAM_OUT))
        if (output.size() < kOutputLimit)
            output.append(text).append("\n");
    int status = runner.wait();
    if (status > 0 && !output.empty())
        setErrorMessage("%s", output.c_str());
    return toolResult(status, false);
}

// 0, or the free-space check's code.
int checkPasswdSpace(const KRAVECore* ve, unsigned minFree)
{
    const char* root = krasys_accounts::rootOf(ve);
    if (!root)
        return krasys_accounts::kNoVE;
    // Metadata of the node-side path only: nothing is opened through it.
    std::string path = std::string(root) + krasys_paths::kVEPasswd;
    struct statfs space;
    if (statfs(path.c_str(), &space) != 0)
        return 602;
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return 601;
    uint32_t needed = minFree ? minFree : static_cast<uint32_t>(info.st_blocks * 4);
    return static_cast<uint64_t>(space.f_bfree) >= needed ? 0 : 600;
}

// The salt of an MD5 crypt hash: eight characters of the crypt alphabet from
// the kernel's random source; bytes of 192 and above are drawn again so that
// no character is likelier than another. Empty when no randomness comes.
std::string freshSalt()
{
    static const char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";
    std::string salt = "$1$";
    while (salt.size() < 11) {
        unsigned char bytes[16];
        ssize_t count = getrandom(bytes, sizeof(bytes), 0);
        if (count <= 0)
            return std::string();
        for (ssize_t i = 0; i < count && salt.size() < 11; ++i)
            if (bytes[i] < 192)
                salt += alphabet[bytes[i] % 64];
    }
    return salt + "$";
}

// The MD5 crypt hash of text into hash (empty when crypt fails), through a
// crypt_data of its own that is wiped afterwards.
void hashPassword(const char* text, std::string& hash)
{
    krasys_accounts::wipe(hash);
    std::string salt = freshSalt();
    if (salt.empty())
        return;
    std::unique_ptr<crypt_data> data(new crypt_data());
    const char* result = crypt_r(text, salt.c_str(), data.get());
    if (result && result[0] == '$')
        hash = result;
    explicit_bzero(data.get(), sizeof(crypt_data));
}

// The password as given (crypted) or hashed here, through chpasswd; the
// account keeps its locked password when this fails.
int setPassword(const KRAVECore* ve, const std::string& name, const std::string& password,
                int crypted)
{
    Secret hash;
    if (crypted)
        hash.text = password;
    else
        hashPassword(password.c_str(), hash.text);
    if (hash.text.empty()) {
        setErrorMessage("cannot make the password's hash");
        return -1;
    }
    return setPasswordHash(ve, name, hash.text);
}

// The names a change hands to a tool or to the range file: -6 at the first
// invalid one.
int checkNames(std::initializer_list<const std::string*> names)
{
    for (const std::string* name : names)
        if (name && checkName(*name) != 0)
            return -6;
    return 0;
}

int checkUserValues(const std::string* oldName, const KRAUser& user, bool add)
{
    if (checkNames({oldName, add || !user.name.empty() ? &user.name : nullptr}) != 0)
        return -6;
    if (!user.initialGroup.name.empty() && checkName(user.initialGroup.name) != 0)
        return -6;
    for (const KRAGroup& group : user.groups)
        if (checkName(group.name) != 0)
            return -6;
    // The comment, shell and home directory end up as fields of the VE's
    // passwd line, the password as a line of chpasswd's input.
    const std::pair<const std::string*, const char*> texts[] = {{&user.comment, "comment"},
                                                                {&user.shell, "shell"},
                                                                {&user.homeDir, "home directory"},
                                                                {&user.password, "password"}};
    for (const auto& [text, what] : texts)
        if (krasys_accounts::checkAccountText(*text, what) != 0)
            return -6;
    return 0;
}

std::string joinedNames(const std::vector<KRAGroup>& groups)
{
    std::string text;
    for (const KRAGroup& group : groups)
        text += (text.empty() ? "" : ",") + group.name;
    return text;
}

// The user tool's options for the initial group (by name, else by gid),
// the uid, the shell (the agent console for every Service VE user) and the
// comment, in that order.
void addAccountOptions(ToolLine& line, const KRAUser& user, int uid, int veid)
{
    const KRAGroup& initial = user.initialGroup;
    if (!initial.name.empty() || initial.gid != -1)
        line.add("-g", initial.name.empty() ? std::to_string(initial.gid) : initial.name);
    if (uid != -1)
        line.add("-u", std::to_string(uid));
    if (veid == 1)
        line.add("-s", krasys_paths::kVEAgentShell);
    else if (!user.shell.empty())
        line.add("-s", user.shell);
    if (!user.comment.empty())
        line.add("-c", user.comment);
}

// Service VE, a user renamed: the home directory moves when it ends in the
// old name ("-d" then names the new one), and the user's own group takes
// the new name. 0, or groupmod's result.
int renameInServiceVE(const KRAVECore& ve, const std::string& oldName, const std::string& newName,
                      ToolLine& line)
{
    KRAUser old;
    if (UGM::getUser(oldName, ve, old) == 0 && old.homeDir.size() > oldName.size()) {
        size_t from = old.homeDir.size() - oldName.size() - 1;
        size_t at = old.homeDir.find(oldName, from);
        if (at != std::string::npos) {
            std::string home = old.homeDir;
            home.replace(at, oldName.size(), newName);
            // Inside the VE: a link there cannot move a directory of the node.
            VEFm::rename(ve, old.homeDir.c_str(), home.c_str());
            line.add("-d", home);
        }
    }
    return runAccountTool(&ve, {krasys_paths::kVEGroupmod, "-n", newName, oldName}, true);
}

// The member entries of the group's first line in the VE's /etc/group,
// read inside the VE; false when there is no such line or no file.
bool currentMembers(const KRAVECore& ve, const std::string& group,
                    std::vector<std::string>& members)
{
    krasys_accounts::File file = krasys_accounts::openInVE(ve, krasys_paths::kVEGroup);
    std::string line;
    char* fields[4];
    while (file && krasys_accounts::readLine(file.get(), line)) {
        if (krasys_accounts::splitFields(&line[0], fields, 4) < 1 || group != fields[0])
            continue;
        members = krasys_accounts::memberEntries(fields[3]);
        return true;
    }
    return false;
}

} // namespace

extern "C" const char* cryptPassword(const char* text)
{
    static std::string hash;
    hashPassword(text ? text : "", hash);
    return hash.empty() ? nullptr : hash.c_str();
}

int UGM::addEditUser(int veid, const std::string* oldName, const KRAUser& user, unsigned minUid,
                     unsigned maxUid, int passwordCrypted, bool add, int createHome,
                     int createInitialGroup)
{
    if (checkUserValues(oldName, user, add) != 0)
        return -6;
    std::unique_ptr<KRAVECore> ve = krasys_accounts::findVE(veid);
    bool bounds = minUid != kNoBound || maxUid != kNoBound;
    int result = checkPasswdSpace(ve.get(), 0);
    if (result != 0)
        return result;
    int uid = user.uid;
    if (bounds)
        uid = getFreeUid(*ve, static_cast<int>(minUid), static_cast<int>(maxUid));
    const std::string& current = oldName ? *oldName : user.name;
    bool renamed = !add && !user.name.empty() && user.name != current;
    const std::string& finalName = renamed ? user.name : current;
    if (veid == 1 && krasys_accounts::rewriteVeIDs(*ve, current, finalName, user.veList) != 0)
        return 523;
    result = [&]() {
        ToolLine line{add ? krasys_paths::kVEUseradd : krasys_paths::kVEUsermod};
        if (add && !user.initialGroup.name.empty() && createInitialGroup == 1)
            runAccountTool(ve.get(), {krasys_paths::kVEUserGroupadd, user.initialGroup.name}, true);
        addAccountOptions(line, user, uid, veid);
        if (renamed) {
            KRAUser taken;
            if (getUser(user.name, *ve, taken) == 0)
                return 505;
            line.add("-l", user.name);
        }
        if (!user.groups.empty())
            line.add("-G", joinedNames(user.groups));
        if (veid != 1 && !user.homeDir.empty())
            line.add("-d", user.homeDir);
        if (veid == 1 && renamed) {
            int renaming = renameInServiceVE(*ve, current, user.name, line);
            if (renaming != 0)
                return renaming;
        }
        if (createHome >= 0)
            line.add(createHome ? "-m" : "-M");
        line.add(current);
        if (bounds && (uid < 0 || static_cast<unsigned>(uid) > maxUid))
            return kNoFreeId;
        int changed = runAccountTool(ve.get(), line, false);
        if (changed != 0 || user.password.empty())
            return changed;
        return setPassword(ve.get(), finalName, user.password, passwordCrypted);
    }();
    if (result != 0 && veid == 1)
        revertVeIDs(*ve);
    return result;
}

int UGM::addUser(int veid, KRAUser*, const KRAUser& user, int createHome, int createInitialGroup,
                 unsigned minUid, unsigned maxUid, int passwordCrypted)
{
    return addEditUser(veid, nullptr, user, minUid, maxUid, passwordCrypted, true, createHome,
                       createInitialGroup);
}

int UGM::editUser(int veid, const std::string& name, const KRAUser& user, unsigned minUid,
                  unsigned maxUid, int passwordCrypted)
{
    return addEditUser(veid, &name, user, minUid, maxUid, passwordCrypted, false, -1, -1);
}

int UGM::delUser(int veid, const std::string& name, bool removeHome, bool removeInitialGroup)
{
    if (checkName(name) != 0)
        return -6;
    std::unique_ptr<KRAVECore> ve = krasys_accounts::findVE(veid);
    if (!ve)
        return krasys_accounts::kNoVE;
    KRAUser user;
    KRAGroup initial;
    if (removeInitialGroup) {
        int found = getUser(name, *ve, user);
        if (found == 0)
            found = getGroup(user.initialGroup.gid, *ve, initial);
        if (found != 0)
            return found;
    }
    ToolLine line{krasys_paths::kVEUserdel, name};
    if (removeHome)
        line.add("-r");
    int result = runAccountTool(ve.get(), line, false);
    if (result == 0 && veid == 1)
        putVeIDs(*ve, name.c_str(), IDRangeArray());
    if (!removeInitialGroup || result != 0)
        return result;
    // The group may be another user's initial group too: its tool's refusal is no failure.
    if (checkName(initial.name) == 0)
        runAccountTool(ve.get(), {krasys_paths::kVEUserGroupdel, initial.name}, true);
    return 0;
}

int UGM::addEditGroup(int veid, const std::string* oldName, const KRAGroup& group, unsigned minGid,
                      unsigned maxGid, bool add)
{
    if (checkNames({oldName, add || !group.name.empty() ? &group.name : nullptr}) != 0)
        return -6;
    std::unique_ptr<KRAVECore> ve = krasys_accounts::findVE(veid);
    if (!krasys_accounts::rootOf(ve.get()))
        return krasys_accounts::kNoVE;
    ToolLine line{add ? krasys_paths::kVEGroupadd : krasys_paths::kVEGroupmod,
                  oldName ? *oldName : group.name};
    int gid = group.gid;
    bool bounds = minGid != kNoBound || maxGid != kNoBound;
    if (bounds) {
        gid = getFreeGid(*ve, static_cast<int>(minGid), static_cast<int>(maxGid));
        if (gid < 0)
            return kNoFreeId;
    } else {
        maxGid = kMaxGid;
    }
    if (gid != -1)
        line.add("-g", std::to_string(gid));
    if (!add && !group.name.empty())
        line.add("-n", group.name);
    // Above the tools' limit without bounds too: the group was not made.
    if (!bounds && gid != -1 && static_cast<unsigned>(gid) > maxGid)
        return kNoFreeId;
    return runAccountTool(ve.get(), line, true);
}

int UGM::addGroup(int veid, KRAGroup*, const std::string& name, unsigned minGid, unsigned maxGid)
{
    KRAGroup group;
    group.name = name;
    return addEditGroup(veid, nullptr, group, minGid, maxGid, true);
}

int UGM::editGroup(int veid, const std::string& name, const KRAGroup& group, unsigned minGid,
                   unsigned maxGid)
{
    return addEditGroup(veid, &name, group, minGid, maxGid, false);
}

int UGM::delGroup(int veid, const std::string& name)
{
    if (checkName(name) != 0)
        return -6;
    std::unique_ptr<KRAVECore> ve = krasys_accounts::findVE(veid);
    return runAccountTool(ve.get(), {krasys_paths::kVEGroupdel, name}, true);
}

int UGM::addDelUserGroup(int veid, const std::string& group, const std::string& member, bool add)
{
    if (checkNames({&group, &member}) != 0)
        return -6;
    std::unique_ptr<KRAVECore> ve = krasys_accounts::findVE(veid);
    return runAccountTool(ve.get(), {krasys_paths::kVEGpasswd, add ? "-a" : "-d", member, group},
                          true);
}

int UGM::groupAddUser(int veid, const std::string& group, const std::string& member, bool)
{
    return addDelUserGroup(veid, group, member, true);
}

int UGM::groupDelUser(int veid, const std::string& group, const std::string& member, bool)
{
    return addDelUserGroup(veid, group, member, false);
}

int UGM::groupSetUsers(int veid, const std::string& group, const std::set<std::string>& users,
                       const std::set<std::string>&)
{
    if (checkName(group) != 0)
        return -6;
    for (const std::string& user : users)
        if (checkName(user) != 0)
            return -6;
    std::unique_ptr<KRAVECore> ve = krasys_accounts::findVE(veid);
    if (!krasys_accounts::rootOf(ve.get()))
        return krasys_accounts::kNoVE;
    std::vector<std::string> members;
    if (!currentMembers(*ve, group, members))
        return 503;
    for (const std::string& member : members)
        if (checkName(member) != 0)
            return -6;
    std::set<std::string> wanted = users;
    for (const std::string& member : members) {
        if (wanted.erase(member))
            continue;
        int result =
            runAccountTool(ve.get(), {krasys_paths::kVEGpasswd, "-d", member, group}, true);
        if (result != 0)
            return result;
    }
    for (const std::string& user : wanted) {
        int result = runAccountTool(ve.get(), {krasys_paths::kVEGpasswd, "-a", user, group}, true);
        if (result != 0)
            return result;
    }
    return 0;
}

int UGM::UpdateUserList(std::string& out, const KRAVECore& ve, const char* group, const char* user,
                        bool add)
{
    KRAGroup found;
    if (getGroup(std::string(group ? group : ""), ve, found) != 0)
        return -1;
    if (add)
        found.users.insert(user ? user : "");
    else
        found.users.erase(user ? user : "");
    out.clear();
    for (const std::string& name : found.users)
        out += (out.empty() ? "" : ",") + name;
    return 0;
}

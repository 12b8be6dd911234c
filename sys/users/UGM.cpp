/*
 * Reads the users and groups of a VE from its passwd, group and login.defs files, each opened
 * through openInVE and read line by line with splitFields. A lookup matches a key against the name
 * field or, by id, the id field as text. List lookups then attach each user's initial group name
 * and supplementary groups from the group file. Free identifiers are found by scanning the file's
 * id field, and limits come from login.defs. Passwords are checked against the shadow database for
 * the node itself, or otherwise by running an external tool with the password on its input.
 */
#include "sys/users/UGM.h"

#include "sys/internal/PlatformPaths.h"
#include "sys/users/internal/AccountText.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "lib/clients-content/KRAUGIDLimits.h"
#include "lib/request/KRANameID.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"

#include <crypt.h>
#include <shadow.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <set>

using krasys_accounts::decimal;
using krasys_accounts::File;
using krasys_accounts::openInVE;
using krasys_accounts::readLine;
using krasys_accounts::splitFields;

namespace {

// kNoMatch marks a line that does not match, so lookups go on to the next line. kNotFound is
// returned once the file ends.
const int kNoMatch = 503;
const int kNotFound = 1536;

// A key matches the name field, or with byId the identifier field as text.
bool keyMatches(const char* key, const char* name, const char* id, bool byId)
{
    // A null key matches every line. By id the comparison is textual, so key "500" also matches a
    // line whose name is "500".
    return !key || strcmp(key, name) == 0 || (byId && strcmp(key, id) == 0);
}

// Every group line with at least three fields, handed to visit(fields).
template <class Visit>
void forEachGroupLine(FILE* file, Visit visit)
{
    std::string line;
    char* fields[4];
    // Lines with fewer than three fields (blank lines, for instance) are skipped.
    while (readLine(file, line))
        if (splitFields(&line[0], fields, 4) >= 3)
            visit(fields);
}

// The initial group's name by its gid and a supplementary group for each
// whole entry of the user's name in a member list.
void addGroupsOf(FILE* groupFile, KRAUser& user)
{
    // The same open group file is reused for each user, so reading starts again from its
    // beginning.
    rewind(groupFile);
    std::string gid = std::to_string(user.initialGroup.gid);
    forEachGroupLine(groupFile, [&](char** fields) {
        // The gid is compared as text, so a field "0500" does not match gid 500.
        if (gid == fields[2])
            user.initialGroup.name = fields[0];
        for (const std::string& entry : krasys_accounts::memberEntries(fields[3]))
            if (entry == user.name) {
                KRAGroup group;
                group.name = fields[0];
                group.gid = decimal(fields[2]);
                user.groups.push_back(group);
            }
    });
}

// The lowest identifier from min to max that no line of the account file
// holds in its third field: -3 for max below min, -1 for a file that
// cannot be read, none free: noneFree.
int lowestFree(const KRAVECore& ve, const char* path, int min, int max, int noneFree)
{
    // The id runs as long long, so max equal to INT_MAX ends the loop without overflow. With used
    // ids 1000, 1001 and 1003 and min 1000, the result is 1002.
    if (max < min)
        return -3;
    File file = openInVE(ve, path);
    if (!file)
        return -1;
    std::set<int> used;
    std::string line;
    char* fields[3];
    while (readLine(file.get(), line))
        if (splitFields(&line[0], fields, 3) >= 3)
            used.insert(decimal(fields[2]));
    for (long long id = min; id <= max; ++id)
        if (!used.count(static_cast<int>(id)))
            return static_cast<int>(id);
    return noneFree;
}

// A word and a decimal number at the start of a login.defs line.
bool limitLine(const std::string& line, std::string& word, int& value)
{
    // "UID_MIN   1000" gives word "UID_MIN" and 1000. A word with nothing after it fails, and "#
    // UID_MIN 1000" fails because strtol finds no number after "#". Out-of-range numbers are
    // clamped to int.
    size_t start = line.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string::npos)
        return false;
    size_t end = line.find_first_of(" \t\r\n\v\f", start);
    if (end == std::string::npos)
        return false;
    word = line.substr(start, end - start);
    const char* number = line.c_str() + end;
    char* after = nullptr;
    long parsed = strtol(number, &after, 10);
    if (after == number)
        return false;
    value = parsed > INT_MAX ? INT_MAX : parsed < INT_MIN ? INT_MIN : static_cast<int>(parsed);
    return true;
}

// Equal texts in a time that does not depend on where they differ.
bool sameSecret(const char* a, const char* b)
{
    size_t length = strlen(a);
    // On a length mismatch the result is already false, and a is compared with itself so the loop
    // still runs over a's length without reading past b.
    unsigned char difference = length == strlen(b) ? 0 : 1;
    const char* other = difference ? a : b;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ other[i]);
    return difference == 0;
}

// A stored hash that no password can match: empty, locked or a crypt failure token.
bool unusableHash(const char* hash)
{
    return !hash || !*hash || hash[0] == '!' || hash[0] == '*';
}

} // namespace

// ---- the process-wide instance

KRAUGM* UGM::getUGM()
{
    // Initialised once. With nothrow, a failed allocation leaves the instance null and every call
    // then returns null.
    static std::unique_ptr<KRAUGM> instance(new (std::nothrow) UGM);
    return instance.get();
}

// ---- one line

void UGM::fillUser(KRAUser& user, char** fields)
{
    // Field 1, the password field, is not copied.
    user.name = fields[0];
    user.uid = decimal(fields[2]);
    user.initialGroup.gid = decimal(fields[3]);
    user.comment = fields[4];
    user.homeDir = fields[5];
    user.shell = fields[6];
}

int UGM::parseUser(char* line, KRAUser& user, const KRAVECore* ve, const char* key, bool byId)
{
    char* fields[7];
    // A user line needs exactly seven fields, while a group line needs at least three.
    if (splitFields(line, fields, 7) != 7 || !keyMatches(key, fields[0], fields[2], byId))
        return kNoMatch;
    fillUser(user, fields);
    // Only with a VE given and its veid() equal to 1 are the ranges read, and their code becomes
    // the result.
    if (ve && ve->veid() == 1)
        return getVeIDs(*ve, user.name.c_str(), user.veList);
    return 0;
}

void UGM::fillGroup(KRAGroup& group, char** fields)
{
    group.name = fields[0];
    group.gid = decimal(fields[2]);
    for (const std::string& entry : krasys_accounts::memberEntries(fields[3]))
        group.users.insert(entry);
}

int UGM::parseGroup(char* line, KRAGroup& group, const char* key, bool byId)
{
    char* fields[4];
    if (splitFields(line, fields, 4) < 3 || !keyMatches(key, fields[0], fields[2], byId))
        return kNoMatch;
    fillGroup(group, fields);
    return 0;
}

// ---- single lookups

int UGM::getUser(const char* key, const KRAVECore& ve, KRAUser& user, bool byId)
{
    File file = openInVE(ve, krasys_paths::kVEPasswd);
    if (!file)
        return -7;
    std::string line;
    while (readLine(file.get(), line)) {
        // The first result other than kNoMatch ends the search, including an error code from
        // reading the ranges.
        int result = parseUser(&line[0], user, &ve, key, byId);
        if (result != kNoMatch)
            return result;
    }
    return kNotFound;
}

int UGM::getUser(int uid, const KRAVECore& ve, KRAUser& user)
{
    return getUser(std::to_string(uid).c_str(), ve, user, true);
}

int UGM::getUser(const std::string& name, const KRAVECore& ve, KRAUser& user)
{
    return getUser(name.c_str(), ve, user, false);
}

int UGM::getGroup(const char* key, const KRAVECore& ve, KRAGroup& group, bool byId)
{
    File file = openInVE(ve, krasys_paths::kVEGroup);
    if (!file)
        return -7;
    std::string line;
    while (readLine(file.get(), line))
        if (parseGroup(&line[0], group, key, byId) == 0)
            return 0;
    return kNotFound;
}

int UGM::getGroup(int gid, const KRAVECore& ve, KRAGroup& group)
{
    return getGroup(std::to_string(gid).c_str(), ve, group, true);
}

int UGM::getGroup(const std::string& name, const KRAVECore& ve, KRAGroup& group)
{
    return getGroup(name.c_str(), ve, group, false);
}

int UGM::getAllUsers(const KRAVECore& ve, std::vector<KRAUser>& users)
{
    File file = openInVE(ve, krasys_paths::kVEPasswd);
    if (!file) {
        setErrorMessage("Can't open \"%s\"", krasys_paths::kVEPasswd);
        return -10;
    }
    std::string line;
    KRAUser user;
    // A null key and null VE take every well-formed line. The user is reset after each push so
    // fields fillUser leaves untouched do not carry over.
    while (readLine(file.get(), line))
        if (parseUser(&line[0], user, nullptr, nullptr, false) == 0) {
            users.push_back(user);
            user = KRAUser();
        }
    // In VE 1 the ranges of all users are read in one pass after the lines.
    return ve.veid() == 1 ? getAllVeIDs(ve, users) : 0;
}

// ---- lists

int UGM::getUser(int veid, std::vector<KRAUser>* users, const KRANameID* id)
{
    std::unique_ptr<KRAVECore> ve = krasys_accounts::findVE(veid);
    if (!krasys_accounts::rootOf(ve.get()))
        return krasys_accounts::kNoVE;
    std::vector<KRAUser> found;
    int result = 0;
    // A null id or the name "*" lists every user. Otherwise one lookup is made, and a user that is
    // not found ends with its code.
    if (!id || (id->isName() && id->getName() == "*")) {
        result = getAllUsers(*ve, found);
    } else {
        KRAUser user;
        result = id->isID() ? getUser(id->getID(), *ve, user) : getUser(id->getName(), *ve, user);
        if (result == 0)
            found.push_back(user);
    }
    if (result != 0)
        return result;
    // Through the confined open: a link the VE made cannot show the node's file.
    if (File groups = openInVE(*ve, krasys_paths::kVEGroup))
        for (KRAUser& user : found)
            addGroupsOf(groups.get(), user);
    if (users)
        users->insert(users->end(), found.begin(), found.end());
    return 0;
}

int UGM::getGroup(int veid, std::vector<KRAGroup>* groups, const KRANameID* id)
{
    std::unique_ptr<KRAVECore> ve = krasys_accounts::findVE(veid);
    if (!krasys_accounts::rootOf(ve.get()))
        return krasys_accounts::kNoVE;
    std::vector<KRAGroup> found;
    if (id && id->getName() != "*") {
        KRAGroup group;
        int result =
            id->isID() ? getGroup(id->getID(), *ve, group) : getGroup(id->getName(), *ve, group);
        if (result == 0)
            found.push_back(group);
    } else if (File file = openInVE(*ve, krasys_paths::kVEGroup)) {
        forEachGroupLine(file.get(), [&](char** fields) {
            KRAGroup group;
            fillGroup(group, fields);
            found.push_back(group);
        });
    }
    if (groups)
        groups->insert(groups->end(), found.begin(), found.end());
    // The result counts what *groups held before the call too, and a null groups gives kNoMatch
    // even when groups were found.
    return groups && !groups->empty() ? 0 : kNoMatch;
}

// ---- free identifiers and limits

int UGM::getFreeUid(const KRAVECore& ve, int min, int max)
{
    return lowestFree(ve, krasys_paths::kVEPasswd, min, max, -4);
}

int UGM::getFreeGid(const KRAVECore& ve, int min, int max)
{
    return lowestFree(ve, krasys_paths::kVEGroup, min, max, -3);
}

int UGM::getLimits(int veid, KRAUGIDLimits* limits)
{
    std::unique_ptr<KRAVECore> ve = krasys_accounts::findVE(veid);
    // Without a VE nothing is opened, and the message reports ENOENT.
    File file = ve ? openInVE(*ve, krasys_paths::kVELoginDefs) : File();
    if (!file) {
        int error = ve ? errno : ENOENT;
        setErrorMessage("Can't open '%s' : %s", krasys_paths::kVELoginDefs, strerror(error));
        return -10;
    }
    // Reading starts from the caller's values, so a limit no line sets keeps them, and a later
    // line overrides an earlier one. A value of -1 is what counts as unset below.
    KRAUGIDLimits read = limits ? *limits : KRAUGIDLimits();
    const std::pair<const char*, int*> keys[] = {{"UID_MIN", &read.umin},
                                                 {"UID_MAX", &read.umax},
                                                 {"GID_MIN", &read.gmin},
                                                 {"GID_MAX", &read.gmax}};
    std::string line;
    std::string word;
    int value = 0;
    while (readLine(file.get(), line))
        if (limitLine(line, word, value))
            for (const auto& key : keys)
                if (word == key.first)
                    *key.second = value;
    if (limits)
        *limits = read;
    if (read.umin == -1 || read.umax == -1 || read.gmin == -1 || read.gmax == -1) {
        setErrorMessage("Limits is not set in '%s'", krasys_paths::kVELoginDefs);
        return -10;
    }
    return 0;
}

// ---- passwords

int UGM::authenticate(bool* result, const std::string& user, const std::string& password,
                      const std::string&)
{
    struct spwd entry;
    struct spwd* found = nullptr;
    // The buffer holds the shadow entry's strings, including the hash, and is wiped whatever the
    // outcome.
    std::vector<char> buffer(16384);
    bool match = false;
    if (getspnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        !unusableHash(found->sp_pwdp)) {
        std::unique_ptr<crypt_data> data(new crypt_data());
        krasys_accounts::Secret copy;
        copy.text = password;
        const char* hash = crypt_r(copy.text.c_str(), found->sp_pwdp, data.get());
        // The computed hash is checked too, so a crypt failure token never counts as a match.
        match = !unusableHash(hash) && sameSecret(hash, found->sp_pwdp);
        explicit_bzero(data.get(), sizeof(crypt_data));
    }
    explicit_bzero(buffer.data(), buffer.size());
    if (result)
        *result = match;
    // Returns 0 even for an unknown user, with *result false.
    return 0;
}

int UGM::authenticate(int veid, bool* result, const std::string& user, const std::string& password,
                      const std::string& type)
{
    static const std::string system("system");
    // Only VE 0 with an empty or "system" type is checked locally. Every other case runs the tool
    // with an optional "-t type", then the VE id and the user.
    if (veid == 0 && (type.empty() || type == system))
        return authenticate(result, user, password, type);
    std::vector<std::string> words = {krasys_paths::kKrauth};
    if (!type.empty()) {
        words.emplace_back("-t");
        words.push_back(type);
    }
    words.push_back(std::to_string(veid));
    words.push_back(user);
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    HWExec runner;
    if (runner.exec(GenExec::STREAM_IN, argv.data(), nullptr) != 0)
        return 3;
    // No line end: the tool takes the whole input as the password.
    // A tool that ends without reading it is judged by its status alone.
    runner.puts(password.data(), static_cast<int>(password.size()));
    runner.closefd(GenExec::STREAM_IN);
    int status = runner.wait();
    // A failed wait or a tool killed by a signal gives 3, the same code as a failed start.
    if (status < 0 || !WIFEXITED(status))
        return 3;
    switch (WEXITSTATUS(status)) {
    // Exit 0 means the password matches and 3 means it does not; both return 0. Exit 7 gives 405,
    // and anything else gives 3.
    case 0:
    case 3:
        if (result)
            *result = WEXITSTATUS(status) == 0;
        return 0;
    case 7: return 405;
    default: return 3;
    }
}

// ---- the Service VE's agent users

int UGMSVE::getUser(const KRANameID& id, KRAUser& user)
{
    // The dummy VE for VE 1 is owned here. Through UGM::getUser, its ranges are read when its
    // veid() is 1.
    std::unique_ptr<KRAVECore> ve(KRAVEAccess::getDummyVE(1));
    if (!ve)
        return -7;
    return id.isID() ? UGM::getUser(id.getID(), *ve, user) : UGM::getUser(id.getName(), *ve, user);
}

int UGMSVE::getUser(int uid, KRAUser& user)
{
    return getUser(KRANameID(uid), user);
}

int UGMSVE::getUser(const std::string& name, KRAUser& user)
{
    return getUser(KRANameID(name), user);
}

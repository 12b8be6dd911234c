/*
 * Turns answers of the users-and-groups operator into the caller's records. Each parse reaches its
 * element on a cursor of its own from newIterator, so the reply cursor does not move. The user
 * reader reuses the group name-and-gid reader for the initial group and for each supplementary
 * group. The list parsers push a fresh record through the single-record readers once per child, by
 * way of forEachChild. Optional texts go through readText, so an absent element keeps what the
 * record already held.
 */
#include "lib/clients-content/KRAUGMAnswers.h"

#include "lib/clients-content/KRAGroup.h"
#include "lib/clients-content/KRAUGIDLimits.h"
#include "lib/clients-content/KRAUser.h"
#include "lib/clients-content/internal/AccountElements.h"
#include "lib/internal/SecretText.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <string>

using namespace kralib_accounts;

namespace {

// Child id's text into *field when present; an absent child keeps it.
void readText(KRAMessageIterator* it, int id, std::string* field)
{
    std::string text;
    if (it->getValue(&text, id) == 0)
        *field = text;
}

// Calls read(cursor) on every child id of the cursor's element in document
// order, on a cursor of its own; the first non-zero result ends the loop
// and is returned. No such child: 0.
template <class Read>
int forEachChild(KRAMessageIterator* it, int id, Read read)
{
    KRAMessageIteratorPtr child(it->newIterator());
    if (!child || child->firstChild(id) != 0)
        return 0;
    // firstChild has already placed the cursor on the first match, so read runs before nextSibling
    // is tried; a do-while cannot skip the first child.
    do {
        int result = read(child.get());
        if (result != 0)
            return result;
    } while (child->nextSibling(id) == 0);
    return 0;
}

// The "name" of the member element at the cursor inserted into names.
template <class Names>
int readMember(KRAMessageIterator* it, Names& names)
{
    std::string name;
    if (it->getValue(&name, EL_NAME) != 0)
        return -1;
    names.insert(name);
    return 0;
}

// True when the "ve_list" child holds at least one VE or VE range.
bool holdsVEs(KRAMessageIterator* it)
{
    // Checked on a separate cursor, so the user cursor stays on the "user" element for the reads
    // that follow.
    KRAMessageIteratorPtr list(it->newIterator());
    return list && list->firstChild(EL_VE_LIST) == 0 &&
           (list->seekPresence(EL_VEID) == 0 || list->seekPresence(EL_VE_RANGE) == 0);
}

} // namespace

int KRADummyParser::parse(KRARequestContext*, KRAMessageIterator*)
{
    return 0;
}

int KRAGroupParser::parseGroupNameID(KRAMessageIterator* it)
{
    std::string name;
    if (it->getValue(&name, EL_NAME) != 0)
        return -1;
    m_record.name = name;
    int gid = -1;
    // The name is stored before the gid is read, so a group without "gid" returns -1 with its name
    // already written into the record.
    if (it->getValue(&gid, EL_GID) != 0)
        return -1;
    m_record.gid = gid;
    return 0;
}

int KRAGroupParser::parseGroup(KRAMessageIterator* it)
{
    if (parseGroupNameID(it) != 0)
        return -1;
    std::set<std::string>& users = m_record.users;
    std::set<std::string>& groups = m_record.memberGroups;
    // Users are inserted before member groups are read, so a nameless member group fails the group
    // with its users already in the record.
    if (forEachChild(it, EL_USER, [&](KRAMessageIterator* at) { return readMember(at, users); }))
        return -1;
    return forEachChild(it, EL_MEMBER_GROUP,
                        [&](KRAMessageIterator* at) { return readMember(at, groups); });
}

int KRAGroupParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    KRAMessageIteratorPtr group(reply->newIterator());
    if (!group || group->firstChild(EL_GROUP) != 0)
        return -1;
    return parseGroup(group.get());
}

int KRAUserParser::parseUser(KRAMessageIterator* it)
{
    KRAMessageIteratorPtr initial(it->newIterator());
    // Without an initial group holding both name and gid, the user fails and none of its later
    // fields are read.
    if (!initial || initial->firstChild(EL_INITIAL_GROUP) != 0 ||
        KRAGroupParser(m_record.initialGroup).parseGroupNameID(initial.get()) != 0)
        return -1;
    // Each supplementary group is read into a fresh KRAGroup and appended only once its name and
    // gid are both read. Groups appended earlier stay on failure, and the vector is never cleared
    // first.
    int result = forEachChild(it, EL_GROUP, [&](KRAMessageIterator* at) {
        KRAGroup group;
        if (KRAGroupParser(group).parseGroupNameID(at) != 0)
            return -1;
        m_record.groups.push_back(group);
        return 0;
    });
    if (result != 0)
        return -1;

    // Strict readers (list entries) fail on a missing uid. Lenient readers store -1, the record's
    // "not set" value, so an added user never keeps a stale uid.
    int uid = -1;
    if (it->getValue(&uid, EL_UID) == 0)
        m_record.uid = uid;
    else if (m_strict)
        return -1;
    else
        m_record.uid = -1;
    std::string shell;
    if (it->getValue(&shell, EL_SHELL) == 0)
        m_record.shell = shell;
    else if (m_strict)
        return -1;

    readText(it, EL_HOME_DIR, &m_record.homeDir);
    readText(it, EL_NAME, &m_record.name);
    readText(it, EL_COMMENT, &m_record.comment);
    std::string password;
    // The old password is wiped before it is overwritten. The local copy is wiped below whether or
    // not the read succeeded.
    if (it->getValueBase64(&password, EL_PASSWORD) == 0) {
        kralib_clients::wipeText(m_record.password);
        m_record.password = password;
    }
    kralib_clients::wipeText(password);

    // An empty list says nothing; the rights of the answer are not asked.
    if (holdsVEs(it)) {
        KRAMessageIteratorPtr at(it->newIterator());
        IDRangeArray ves;
        if (!at || at->getVEList(ves, false) != 0)
            return -1;
        // Assigned only after the whole list was read, so a failing getVEList leaves the record's
        // veList as it was.
        m_record.veList = ves;
    }
    return 0;
}

int KRAUserParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    KRAMessageIteratorPtr user(reply->newIterator());
    if (!user || user->firstChild(EL_USER) != 0)
        return 0;
    return parseUser(user.get());
}

int KRAUserListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return forEachChild(reply, EL_USER, [&](KRAMessageIterator* at) {
        KRAUser user;
        // List entries are read in strict mode, so an entry without uid or shell ends the list
        // with -1.
        if (KRAUserParser(user, true).parseUser(at) != 0)
            return -1;
        m_list.push_back(user);
        return 0;
    });
}

int KRAGroupListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return forEachChild(reply, EL_GROUP, [&](KRAMessageIterator* at) {
        KRAGroup group;
        if (KRAGroupParser(group).parseGroup(at) != 0)
            return -1;
        m_list.push_back(group);
        return 0;
    });
}

int KRAGetLimitsParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    KRAMessageIteratorPtr limits(reply->newIterator());
    if (!limits || limits->firstChild(EL_LIMITS) != 0)
        return -1;
    // fields[i] takes the value of ids[i]. For example, with umax missing, umin is already stored
    // when -1 comes back.
    int* const fields[] = {&m_limits.umin, &m_limits.umax, &m_limits.gmin, &m_limits.gmax};
    const int ids[] = {EL_UMIN, EL_UMAX, EL_GMIN, EL_GMAX};
    for (int i = 0; i < 4; ++i) {
        int value = -1;
        if (limits->getValue(&value, ids[i]) != 0)
            return -1;
        *fields[i] = value;
    }
    return 0;
}

/*
 * Sends user and group operations as one command each to the "ugm" operator. beginUGM opens the
 * command and writes the VE id first, the method adds its parameters, and endCommand or
 * endCommandWithAnswer finishes it, with a parser for calls that return data. The static
 * serializers write names, ids, name-or-id references and whole users. The file-local helpers
 * leave out any value that holds its "not given" mark: -1, all ones, or empty text. Calls whose
 * result pointer is required refuse null before anything is sent.
 */
#include "lib/clients-content/KRAUGMAgent.h"

#include "lib/clients-content/KRAGroup.h"
#include "lib/clients-content/KRAUGIDLimits.h"
#include "lib/clients-content/KRAUGMAnswers.h"
#include "lib/clients-content/KRAUser.h"
#include "lib/clients-content/internal/AccountElements.h"
#include "lib/request/KRANameID.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>

using namespace kralib_accounts;

namespace {

// An unsigned id bound holding all ones is not given.
const unsigned kNoBound = ~0u;

// The group reference rule: by gid when set, else by a non-empty name,
// else nothing.
void writeGroupRef(KRAMessageIterator* it, int element, const KRAGroup& group)
{
    // gid -1 counts as unset. A group with a gid sends only the gid, so {gid 5, name "x"} sends 5.
    // A group with neither writes nothing and drops out of the list.
    if (group.gid != -1)
        KRAUGMAgent::serializeGID(it, element, unsigned(group.gid));
    else if (!group.name.empty())
        KRAUGMAgent::serializeName(it, element, group.name);
}

void putIfSet(KRAMessageIterator* it, int id, int value)
{
    // -1 is the only value left out; 0 is sent.
    if (value != -1)
        it->putValue(value, id);
}

void putBound(KRAMessageIterator* it, int id, unsigned bound)
{
    // A caller passing ~0u (4294967295) sends no bound; any other bound is sent as an int.
    if (bound != kNoBound)
        it->putValue(int(bound), id);
}

void putNonEmpty(KRAMessageIterator* it, int id, const std::string& text)
{
    if (!text.empty())
        it->putValue(text, id);
}

// An empty marker element under the cursor.
void putFlag(KRAMessageIterator* it, int id)
{
    // newChild enters the new element and seekUp leaves it at once, so the marker has no content.
    // If creation fails, the cursor never moved.
    if (it->newChild(id, 0) == 0)
        it->seekUp();
}

} // namespace

void KRAUGMAgent::serializeName(KRAMessageIterator* it, int elementId, const std::string& name)
{
    // If the element cannot be created, nothing is written and the cursor stays where it was.
    if (it->newChild(elementId, 0) != 0)
        return;
    it->putValue(name, EL_NAME);
    it->seekUp();
}

void KRAUGMAgent::serializeGID(KRAMessageIterator* it, int elementId, unsigned gid)
{
    if (it->newChild(elementId, 0) != 0)
        return;
    it->putValue(int(gid), EL_GID);
    it->seekUp();
}

void KRAUGMAgent::serializeNameID(KRAMessageIterator* it, int elementId, int idElementId,
                                  const KRANameID* who)
{
    // A null who sends no element at all. Otherwise isID decides between idElementId (uid or gid)
    // and "name", never both.
    if (!who || it->newChild(elementId, 0) != 0)
        return;
    if (who->isID())
        it->putValue(who->getID(), idElementId);
    else
        it->putValue(who->getName(), EL_NAME);
    it->seekUp();
}

void KRAUGMAgent::serializeUser(KRAMessageIterator* it, const KRAUser& user, int passwordCrypted)
{
    // The user element is created in the NS_TYPES namespace, unlike the command's other elements.
    if (it->newChild(EL_USER, NS_TYPES) != 0)
        return;
    it->putValue(user.name, EL_NAME);
    writeGroupRef(it, EL_INITIAL_GROUP, user.initialGroup);
    for (const KRAGroup& group : user.groups)
        writeGroupRef(it, EL_GROUP, group);
    putIfSet(it, EL_UID, user.uid);
    putNonEmpty(it, EL_SHELL, user.shell);
    // The password is sent Base64-encoded, and an empty one is omitted from the user element.
    if (!user.password.empty())
        it->putValueBase64(user.password, EL_PASSWORD);
    putNonEmpty(it, EL_HOME_DIR, user.homeDir);
    putNonEmpty(it, EL_COMMENT, user.comment);
    putIfSet(it, EL_PASSWORD_CRYPTED, passwordCrypted);
    // The VEs name the user's scope, not what this packet may touch: the
    // packet's rights stay as they are.
    if (!user.veList.empty())
        it->putVEList(user.veList, false);
    it->seekUp();
}

void KRAUGMAgent::AddUsersToMsg::operator()(const std::string& name)
{
    // asUsers selects a "user" element; otherwise a "member_group" element. Either holds only the
    // name.
    serializeName(iterator, asUsers ? EL_USER : EL_MEMBER_GROUP, name);
}

void KRAUGMAgent::AddGroup2Msg::operator()(const KRAGroup& group)
{
    // Groups follow the same gid-or-name rule as a user's groups.
    writeGroupRef(iterator, EL_GROUP, group);
}

// Every command of this proxy is addressed to the operator named "ugm".
KRAUGMAgent::KRAUGMAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRAUGM>(node, "ugm")
{}

KRAUGMAgent::~KRAUGMAgent()
{}

KRAMessageIterator* KRAUGMAgent::beginUGM(int command, int veid)
{
    KRAMessageIterator* it = beginCommand(command, 0);
    // The VE id is always the command's first parameter, even for commands with no other
    // parameters.
    if (it)
        it->putValue(veid, EL_VEID);
    return it;
}

int KRAUGMAgent::sendMember(int command, int veid, const std::string& group,
                            const std::string& member, bool isUser)
{
    KRAMessageIteratorPtr it(beginUGM(command, veid));
    if (it) {
        serializeName(it.get(), EL_GROUP, group);
        // The member is written after the group, as a user or as a member group according to
        // isUser.
        AddUsersToMsg(it.get(), isUser)(member);
    }
    return endCommand();
}

int KRAUGMAgent::groupDelUser(int veid, const std::string& group, const std::string& member,
                              bool isUser)
{
    return sendMember(EL_GROUP_DEL_USER, veid, group, member, isUser);
}

int KRAUGMAgent::groupAddUser(int veid, const std::string& group, const std::string& member,
                              bool isUser)
{
    return sendMember(EL_GROUP_ADD_USER, veid, group, member, isUser);
}

int KRAUGMAgent::addUser(int veid, KRAUser* created, const KRAUser& user, int createHomeDir,
                         int createInitialGroup, unsigned int minUid, unsigned int maxUid,
                         int passwordCrypted)
{
    KRAMessageIteratorPtr it(beginUGM(EL_ADD_USER, veid));
    if (it) {
        serializeUser(it.get(), user, passwordCrypted);
        // The user element comes before the creation options, each of which is sent only when not
        // -1.
        putIfSet(it.get(), EL_CREATE_HOME_DIR, createHomeDir);
        putIfSet(it.get(), EL_CREATE_INITIAL_GROUP, createInitialGroup);
        putBound(it.get(), EL_MIN_UID, minUid);
        putBound(it.get(), EL_MAX_UID, maxUid);
    }
    // Without created, the answer goes to KRADummyParser and nothing is stored; with it, the
    // created user is read into *created.
    if (!created)
        return endCommandWithAnswer(new KRADummyParser);
    return endCommandWithAnswer(new KRAUserParser(*created, false));
}

int KRAUGMAgent::delUser(int veid, const std::string& name, bool removeHomeDir,
                         bool removeInitialGroup)
{
    KRAMessageIteratorPtr it(beginUGM(EL_DEL_USER, veid));
    if (it) {
        serializeName(it.get(), EL_USER, name);
        // The removal options are empty markers, present only when true.
        if (removeHomeDir)
            putFlag(it.get(), EL_REMOVE_HOME_DIR);
        if (removeInitialGroup)
            putFlag(it.get(), EL_REMOVE_INITIAL_GROUP);
    }
    return endCommand();
}

int KRAUGMAgent::editUser(int veid, const std::string& name, const KRAUser& user,
                          unsigned int minUid, unsigned int maxUid, int passwordCrypted)
{
    KRAMessageIteratorPtr it(beginUGM(EL_EDIT_USER, veid));
    if (it) {
        // name selects the user to edit, and the new values follow in a user element.
        // serializeUser always writes its name, so that element carries the user's new or current
        // name.
        it->putValue(name, EL_NAME);
        serializeUser(it.get(), user, passwordCrypted);
        putBound(it.get(), EL_MIN_UID, minUid);
        putBound(it.get(), EL_MAX_UID, maxUid);
    }
    return endCommand();
}

int KRAUGMAgent::delGroup(int veid, const std::string& name)
{
    KRAMessageIteratorPtr it(beginUGM(EL_DEL_GROUP, veid));
    if (it)
        serializeName(it.get(), EL_GROUP, name);
    return endCommand();
}

int KRAUGMAgent::addGroup(int veid, KRAGroup* created, const std::string& name, unsigned int minGid,
                          unsigned int maxGid)
{
    KRAMessageIteratorPtr it(beginUGM(EL_ADD_GROUP, veid));
    if (it) {
        serializeName(it.get(), EL_GROUP, name);
        putBound(it.get(), EL_MIN_GID, minGid);
        putBound(it.get(), EL_MAX_GID, maxGid);
    }
    if (!created)
        return endCommandWithAnswer(new KRADummyParser);
    return endCommandWithAnswer(new KRAGroupParser(*created));
}

int KRAUGMAgent::getUser(int veid, std::vector<KRAUser>* users, const KRANameID* who)
{
    // The answer would be written through the pointer on the loop thread.
    if (!users) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginUGM(EL_GET_USER, veid));
    if (it)
        serializeNameID(it.get(), EL_USER, EL_UID, who);
    return endCommandWithAnswer(new KRAUserListParser(*users));
}

int KRAUGMAgent::getGroup(int veid, std::vector<KRAGroup>* groups, const KRANameID* who)
{
    // The check comes before beginUGM, so nothing is sent for a null list.
    if (!groups) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginUGM(EL_GET_GROUP, veid));
    if (it)
        serializeNameID(it.get(), EL_GROUP, EL_GID, who);
    return endCommandWithAnswer(new KRAGroupListParser(*groups));
}

int KRAUGMAgent::editGroup(int veid, const std::string& name, const KRAGroup& group,
                           unsigned int minGid, unsigned int maxGid)
{
    KRAMessageIteratorPtr it(beginUGM(EL_EDIT_GROUP, veid));
    if (it) {
        it->putValue(name, EL_NAME);
        // The group is written inline rather than through writeGroupRef, so gid and name can both
        // be sent, each only when set.
        if (it->newChild(EL_GROUP, NS_TYPES) == 0) {
            putIfSet(it.get(), EL_GID, group.gid);
            putNonEmpty(it.get(), EL_NAME, group.name);
            it->seekUp();
        }
        putBound(it.get(), EL_MIN_GID, minGid);
        putBound(it.get(), EL_MAX_GID, maxGid);
    }
    return endCommand();
}

int KRAUGMAgent::groupSetUsers(int veid, const std::string& group,
                               const std::set<std::string>& users,
                               const std::set<std::string>& memberGroups)
{
    KRAMessageIteratorPtr it(beginUGM(EL_GROUP_SET_USERS, veid));
    if (it) {
        serializeName(it.get(), EL_GROUP, group);
        // Users are written before member groups. Both come from std::set, so names go out sorted
        // and without duplicates.
        std::for_each(users.begin(), users.end(), AddUsersToMsg(it.get(), true));
        std::for_each(memberGroups.begin(), memberGroups.end(), AddUsersToMsg(it.get(), false));
    }
    return endCommand();
}

int KRAUGMAgent::getLimits(int veid, KRAUGIDLimits* limits)
{
    // The check comes before beginUGM; KRAGetLimitsParser fills the four bounds of *limits from
    // the answer.
    if (!limits) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginUGM(EL_GET_LIMITS, veid));
    return endCommandWithAnswer(new KRAGetLimitsParser(*limits));
}

int KRAUGMAgent::authenticate(int veid, bool* authentic, const std::string& user,
                              const std::string& password, const std::string& type)
{
    if (!authentic) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginUGM(EL_AUTHENTICATE, veid));
    if (it) {
        it->putValue(user, EL_NAME);
        // The password is always sent Base64-encoded, even when empty, unlike in serializeUser; an
        // empty type is left out.
        it->putValueBase64(password, EL_PASSWORD);
        putNonEmpty(it.get(), EL_TYPE, type);
    }
    // The answer's "authenticity" value is read into *authentic.
    return endCommandWithAnswer(new KRASimpleTypeParser<bool>(*authentic, EL_AUTHENTICITY));
}

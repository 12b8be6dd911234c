/*
 * Builds the commands of the VE operator "vem". The lifecycle calls go through operateVE. The
 * other calls write their own arguments and end either plainly or with an answer object that fills
 * the caller's pointers. Helpers in the unnamed namespace skip null texts, write address lists as
 * ip children, send passwords Base64-encoded from a wiped copy, and turn an old and a new
 * configuration into ip_del and ip_add lists. createVPS writes no packet itself; it hands its
 * parameters and the pending request context to a self-owning KRACreateVPSHandlerAgent. Two static
 * helpers write and read a configuration under an optional child.
 */
#include "lib/clients-ve/KRAVEActionAgent.h"

#include "common/IDRangeArray.h"
#include "lib/clients-ve/KRACreateVPSHandlerAgent.h"
#include "lib/clients-ve/KRAVEActionAnswers.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/clients-ve/internal/HeldVocabulary.h"
#include "lib/internal/ReplyValues.h"
#include "lib/internal/SecretText.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRANode.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/SerializeValue.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>

using kralib_clients::addMarker;
using kralib_clients::HeldVocabulary;

namespace {

// A null text is left out entirely rather than sent as an empty value.
void putText(KRAMessageIterator* it, const char* text, int id)
{
    if (text != nullptr)
        it->putValue(std::string(text), id);
}

// A new child id holding one ip per address.
void putAddressList(KRAMessageIterator* it, int id, const std::multiset<std::string>& addresses)
{
    // When the child cannot be made nothing is written; otherwise the addresses go inside it and
    // the cursor comes back to where it was.
    if (it->newChild(id, 0) != 0)
        return;
    KRAVEActionAgentParse::addIPAddresses(addresses, it);
    it->seekUp();
}

// The password travels only Base64-encoded; the copy made for it is wiped.
void putPassword(KRAMessageIterator* it, const char* password)
{
    // The local copy exists so it can be wiped after encoding; the caller's buffer is not touched.
    std::string secret(password);
    it->putValueBase64(secret, KRA_EL_PASSWORD);
    kralib_clients::wipeText(secret);
}

// Entries without text are skipped; duplicates are kept, since a multiset counts them.
std::multiset<std::string> addressTexts(const KRAVEConfig& config)
{
    std::multiset<std::string> texts;
    for (auto it = config.ipAddresses.begin(); it != config.ipAddresses.end(); ++it) {
        if (it->ip != nullptr)
            texts.insert(it->ip);
    }
    return texts;
}

// ip_del and ip_add of a configuration set, computed on address texts:
// each old address still wanted cancels one wanted one; the others go.
void putAddressChanges(KRAMessageIterator* it, const KRAVEConfig& config,
                       const KRAVEConfig* oldConfig)
{
    // Example: old {A, B, B}, new {B, C}. A is not wanted, so it goes to del. The first B cancels
    // the wanted B, leaving add {C}. The second B finds no match, so it goes to del. Result:
    // ip_del {A, B} and ip_add {C}.
    std::multiset<std::string> add = addressTexts(config);
    if (oldConfig != nullptr) {
        std::multiset<std::string> del;
        for (auto old = oldConfig->ipAddresses.begin(); old != oldConfig->ipAddresses.end();
             ++old) {
            if (old->ip == nullptr)
                continue;
            auto kept = add.find(old->ip);
            if (kept != add.end())
                add.erase(kept);
            else
                del.insert(old->ip);
        }
        if (!del.empty())
            putAddressList(it, KRA_EL_IP_DEL, del);
    } else if (!add.empty()) {
        addMarker(it, KRA_EL_IP_DEL);
    }
    if (!add.empty())
        putAddressList(it, KRA_EL_IP_ADD, add);
}

} // namespace

KRAVEActionAgent::KRAVEActionAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAVEAction>(node, "vem")
{}

KRAVEActionAgent::~KRAVEActionAgent()
{}

int KRAVEActionAgent::operateVE(int veid, const char* command)
{
    // Every lifecycle command is command{veid}, with no answer parser.
    KRAMessageIteratorPtr it(beginCommand(command));
    if (it)
        it->putValue(veid, KRA_EL_VEID);
    return endCommand();
}

int KRAVEActionAgent::destroy(int veid)
{
    return operateVE(veid, "destroy");
}

int KRAVEActionAgent::start(int veid)
{
    return operateVE(veid, "start");
}

int KRAVEActionAgent::stop(int veid)
{
    return operateVE(veid, "stop");
}

int KRAVEActionAgent::restart(int veid)
{
    return operateVE(veid, "restart");
}

int KRAVEActionAgent::mount(int veid)
{
    return operateVE(veid, "mount");
}

int KRAVEActionAgent::umount(int veid)
{
    return operateVE(veid, "umount");
}

int KRAVEActionAgent::uncache(int veid)
{
    return operateVE(veid, "uncache");
}

int KRAVEActionAgent::repair(int veid)
{
    return operateVE(veid, "repair");
}

int KRAVEActionAgent::stopRepair(int veid)
{
    return operateVE(veid, "stop_repair");
}

int KRAVEActionAgent::create(int* veid, bool useId, const KRATemplate& osTemplate, bool force,
                             const char* vePrivate, const char* veRoot)
{
    if (veid == nullptr)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_EL_CREATE, 0));
    if (it) {
        // Without useId no veid is sent; the operator picks one and the answer writes it to *veid.
        // With useId no answer is read.
        if (useId)
            it->putValue(*veid, KRA_EL_VEID);
        if (force)
            addMarker(it.get(), KRA_EL_FORCE);
        // base_set carries the template's name and version, each left out when null.
        if (it->newChild(KRA_EL_BASE_SET, 0) == 0) {
            putText(it.get(), osTemplate.name, KRA_EL_NAME);
            putText(it.get(), osTemplate.version, KRA_EL_VERSION);
            it->seekUp();
        }
        putText(it.get(), vePrivate, KRA_EL_VE_PRIVATE);
        putText(it.get(), veRoot, KRA_EL_VE_ROOT);
    }
    if (useId)
        return endCommand();
    return endCommandWithAnswer(new KRACreateVEAnswer(veid));
}

int KRAVEActionAgent::createVPS(int* veid, bool useId, const KRAVEConfig& config,
                                const char* password, KRAOffsetArray<KRAIPAddress>* ips,
                                bool* created, bool force, bool startVE)
{
    // The steps report to the caller's handler only: without one, or
    // without a place for the identifier, nothing starts.
    if (requireAsyncHandler() != 0)
        return -6;
    if (veid == nullptr)
        return setInvalidParamsErr();
    // veid, ips and created are kept as pointers; the handler writes through them as its steps
    // finish.
    KRACreateVPSParametersBase parameters(config);
    parameters.veid = veid;
    parameters.useId = useId;
    parameters.password = password;
    parameters.ips = ips;
    parameters.created = created;
    parameters.force = force;
    parameters.startVE = startVE;
    // The pending context is removed from this proxy so it cannot apply to a later call. reset
    // deletes it right after the handler is built from it.
    std::unique_ptr<KRATmpRequestContext> options(removeTmpRequestContext());
    // The handler owns itself from here on and goes when it finished.
    KRACreateVPSHandlerAgent* handler =
        new KRACreateVPSHandlerAgent(options.get(), node(), parameters);
    options.reset();
    // Returns the first step's result only; later steps report to the caller's handler.
    return handler->start();
}

int KRAVEActionAgent::clone(int srcVeid, IDRangeArray* veids, int automatic, const char* newPrivate,
                            const char* newRoot, bool fast)
{
    if (veids == nullptr)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_EL_CLONE, 0));
    if (it) {
        it->putValue(srcVeid, KRA_EL_SRC_VEID);
        // A positive automatic sends the count, and the answer adds the chosen ids to veids.
        // Otherwise veids is sent as the target list and no answer is read. For example, automatic
        // 3 sends automatic 3 and no VE list.
        if (automatic > 0)
            it->putValue(automatic, KRA_EL_AUTOMATIC);
        else
            it->putVEList(*veids, false);
        putText(it.get(), newPrivate, KRA_EL_NEW_PRIVATE);
        putText(it.get(), newRoot, KRA_EL_NEW_ROOT);
        if (fast)
            addMarker(it.get(), KRA_EL_FAST);
    }
    if (automatic > 0)
        return endCommandWithAnswer(new KRACreateVEAnswer(veids));
    return endCommand();
}

int KRAVEActionAgent::move(int oldVeid, int* newVeid, bool useId, const char* newPrivate,
                           const char* newRoot)
{
    if (newVeid == nullptr)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_EL_MOVE, 0));
    if (it) {
        it->putValue(oldVeid, KRA_EL_OLD_VEID);
        // Without useId an automatic marker replaces new_veid, and the answer writes the chosen id
        // to *newVeid.
        if (useId)
            it->putValue(*newVeid, KRA_EL_NEW_VEID);
        else
            addMarker(it.get(), KRA_EL_AUTOMATIC);
        putText(it.get(), newPrivate, KRA_EL_NEW_PRIVATE);
        putText(it.get(), newRoot, KRA_EL_NEW_ROOT);
    }
    if (useId)
        return endCommand();
    return endCommandWithAnswer(new KRACreateVEAnswer(newVeid));
}

int KRAVEActionAgent::set(int veid, const KRAVEConfig& config, const char* password, bool force,
                          const KRAVEConfig* oldConfig, KRAOffsetArray<KRAIPAddress>* ips,
                          const char* setMode)
{
    // node is null when the proxy's node is not a KRANode; then no vocabulary is used and the
    // answer gets a null node.
    KRANode* node = dynamic_cast<KRANode*>(this->node());
    KRAMessageIteratorPtr it(beginCommand(KRA_EL_SET, 0));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        if (force)
            addMarker(it.get(), KRA_EL_FORCE);
        putText(it.get(), setMode, KRA_EL_SET_MODE);
        if (it->newChild(KRA_EL_VE, 0) == 0) {
            HeldVocabulary voc(node != nullptr ? node->getVocabulary() : nullptr);
            addVEConfig(config, it.get(), nullptr, voc.get(), true);
            it->seekUp();
        }
        // The address changes are written beside ve, not inside it, because the cursor is back at
        // the command level.
        putAddressChanges(it.get(), config, oldConfig);
        if (password != nullptr && it->newChild(KRA_EL_USERPASSWD, 0) == 0) {
            auto* hardware = dynamic_cast<KRAHWNodeGeneric*>(this->node());
            // Only on a hardware node whose platform is 2 is the user root written before the
            // password; elsewhere the password goes alone.
            if (hardware != nullptr && hardware->getPlatform() == 2)
                it->putValue(std::string("root"), KRA_EL_USER);
            putPassword(it.get(), password);
            it->seekUp();
        }
    }
    // The answer is read on every call, whether or not a password or address changes were written.
    return endCommandWithAnswer(new KRASetVEConfigAnswer(node, veid, &config, ips));
}

int KRAVEActionAgent::set(int veid, const std::string& user, const std::string& password)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_EL_SET, 0));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        if (it->newChild(KRA_EL_USERPASSWD, 0) == 0) {
            // An empty user is left out, so only the password is sent.
            if (!user.empty())
                it->putValue(user, KRA_EL_USER);
            putPassword(it.get(), password.c_str());
            it->seekUp();
        }
    }
    return endCommand();
}

int KRAVEActionAgent::set(int veid, const std::string& name, const char* setMode,
                          const std::set<std::string>& parameters,
                          const std::set<std::string>& categories)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_EL_SET, 0));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        putText(it.get(), setMode, KRA_EL_SET_MODE);
        if (it->newChild(KRA_EL_APPLY_CONFIG, 0) == 0) {
            it->putValue(name, KRA_EL_NAME);
            // Each parameter and category becomes its own element, in set order. config_customized
            // 1 is added only when at least one is given; for example, parameters {cpu} gives one
            // parameter element plus the flag.
            std::for_each(parameters.begin(), parameters.end(),
                          SerializeValue(*it, KRA_EL_PARAMETER));
            std::for_each(categories.begin(), categories.end(),
                          SerializeValue(*it, KRA_EL_CATEGORY));
            if (!parameters.empty() || !categories.empty())
                it->putValue(1, KRA_EL_CONFIG_CUSTOMIZED);
            it->seekUp();
        }
    }
    return endCommand();
}

int KRAVEActionAgent::set(int veid, const std::multiset<std::string>* add,
                          const std::multiset<std::string>* del, bool force,
                          std::multiset<std::string>* result)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_EL_SET, 0));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        // force is written only beside a non-empty ip_add. A non-null del is sent even when empty,
        // as an ip_del with no children.
        if (add != nullptr && !add->empty()) {
            putAddressList(it.get(), KRA_EL_IP_ADD, *add);
            if (force)
                addMarker(it.get(), KRA_EL_FORCE);
        }
        if (del != nullptr)
            putAddressList(it.get(), KRA_EL_IP_DEL, *del);
    }
    return endCommandWithAnswer(new KRASetIPAnswer(result));
}

int KRAVEActionAgent::serializeVEConfig(const KRAVEConfig& config, KRAMessageIterator* cursor,
                                        int id)
{
    // Id 0 writes directly at the cursor, with no child to make or leave; addVEConfig's own result
    // does not affect the 0 returned.
    if (cursor == nullptr || (id != 0 && cursor->newChild(id, 0) != 0))
        return -1;
    addVEConfig(config, cursor, nullptr, nullptr, true);
    if (id != 0 && cursor->seekUp() != 0)
        return -1;
    return 0;
}

int KRAVEActionAgent::deserializeVEConfig(KRAMessageIterator* cursor, KRAVEConfig* config, int id)
{
    // A nonzero id moves into the first id child and back up after parsing. When parsing fails, -1
    // is returned before the seekUp, so the cursor stays inside that child.
    if (cursor == nullptr || config == nullptr || (id != 0 && cursor->seek(id) != 0))
        return -1;
    if (KRAVEInfoAgent::parseVEConfig(cursor, *config, nullptr, true, true) != 0)
        return -1;
    if (id != 0 && cursor->seekUp() != 0)
        return -1;
    return 0;
}

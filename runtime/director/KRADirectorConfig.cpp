// The director's configuration: installing one (the configuration command,
// plug-in sections), saving it to kragent.conf, rolling it back when it is
// refused, and showing it to each reader in the form its rights allow.
#include "runtime/director/KRADirector.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/Logger.h"
#include "common/internal/FileReplace.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/director/internal/ConfigRedaction.h"
#include "runtime/director/internal/DirectorReplies.h"
#include "runtime/functional/KRAOperatorFunctional.h"
#include "runtime/internal/ConnectionRights.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace {

using Held = auto_destroy<KRAMessage>;

// The configuration file holds credentials: a new one is its owner's alone.
constexpr mode_t kNewConfigMode = 0600;

// The reply's data becomes a copy of source's data, the last child of the
// reply's root; the cursor ends on it. On failure the reply keeps (or gets
// back) a data/system for the error, with the cursor there.
int replaceData(KRAMessageIterator* reply, KRAMessage* source)
{
    KRAMessageIteratorPtr from(source->newIterator());
    char* bytes = nullptr;
    int length = 0;
    if (!from || from->seek("/data") != 0 || from->decodeFromChild(&bytes, &length) != 0)
        return -1;
    int rc = -1;
    if (reply->seek("/data") == 0 && reply->deleteFromChild() == 0)
        rc = reply->encodeToChild(bytes, length);
    free(bytes);
    if (rc == 0 && reply->seek("/data") == 0)
        return 0;
    reply->seekRoot();
    for (const char* step : {"data", "system"}) {
        if (reply->seek(step) != 0)
            reply->newChild(step, "");
    }
    return -1;
}

// The section of name under a cursor on data: the cursor moves onto it. A
// name is one element, never a path reaching into another section.
bool seekSection(KRAMessageIterator* data, const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && data->seek(name) == 0;
}

// Appends a copy of the element under from below to's element.
int appendCopy(KRAMessageIterator* from, KRAMessageIterator* to)
{
    char* bytes = nullptr;
    int length = 0;
    if (from->decodeFromChild(&bytes, &length) != 0)
        return -1;
    int rc = to->encodeToChild(bytes, length);
    free(bytes);
    return rc;
}

KRAMessage* emptyPacket()
{
    KRAMessage* packet = KRAMsgFactory::createNew();
    if (packet && packet->create("packet") != 0) {
        packet->destroy();
        return nullptr;
    }
    return packet;
}

} // namespace

int KRADirector::configuration(KRAMessageIterator* request, KRAMessageIterator* reply,
                               KRAMessage* message, KRAAccesser* accesser)
{
    (void)accesser;
    if (!request->checkRootAccess())
        return kra_director::addError(reply, 414);
    // A configuration that did not take is answered with its error alone.
    if (applyConfiguration(request, reply, message, true) == 0)
        KRAOperatorFunctional::addOk(reply);
    return kSendReply;
}

int KRADirector::getConfiguration(KRAMessageIterator* request, KRAMessageIterator* reply,
                                  KRAMessage* message, KRAAccesser* accesser)
{
    (void)message;
    if (m_configuration) {
        // Every admitted reader may read the configuration (a node is set
        // up from it), but only holders of all rights see the agent
        // distribution section and the credentials; their reply is marked
        // so that a client connection shows it to nobody else.
        const bool whole = request->checkRootAccess();
        Held shown(whole ? kra_config::wholeCopy(m_configuration)
                         : kra_config::redactedCopy(m_configuration));
        if (shown.get() && replaceData(reply, shown.get()) == 0) {
            if (whole)
                reply->getMessage()->authorization.addVE(0);
            return kSendReply;
        }
    }
    if (m_accesser && accesser == m_accesser)
        return kra_director::addError(reply, 308);
    return kPassUp;
}

int KRADirector::applyConfiguration(KRAMessageIterator* request, KRAMessageIterator* reply,
                                    KRAMessage* message, bool save)
{
    (void)request;
    // Written back, a reader's redacted copy would lose the distribution
    // section and every credential.
    if (kra_config::isRedacted(message)) {
        kra_director::addError(reply, 400, "configuration rejected");
        return -1;
    }
    Held fresh(message->copy(true));
    KRAMessageIteratorPtr strip(fresh.get() && fresh->hardcopy() == 0 ? fresh->newIterator()
                                                                      : nullptr);
    if (!strip) {
        kra_director::addError(reply, 400, "");
        return -1;
    }
    strip->seekRoot();
    for (const char* routing : {"src", "dst"})
        kra_connection::removeChildren(strip.get(), routing);
    strip.reset();

    Held previous(m_configuration ? m_configuration->copy() : nullptr);
    setConfiguration(fresh.get());
    int result = 0;
    if (reconfigure() != 0) {
        kra_director::addError(reply, 400, "");
        result = -1;
    } else if (save && saveConfig2File() != 0) {
        const int cause = errno;
        kra_director::addError(reply, 407, getAgentEtcPath("kragent.conf"), strerror(cause));
        result = -1;
    }
    if (result != 0) {
        setConfiguration(previous.get());
        reconfigure();
        return result;
    }
    for (auto& entry : m_accessers)
        entry.second->reconfigure();
    return 0;
}

int KRADirector::saveConfig2File()
{
    if (!m_configuration) {
        errno = ENOENT;
        return -1;
    }
    char* text = m_configuration->toText();
    if (!text) {
        errno = ENOMEM;
        return -1;
    }
    // Through a temporary beside the file, synced and renamed: readers see
    // the old configuration or the new one, and a crash never leaves an
    // empty one.
    int rc = kracommon_files::replaceFile(
        getAgentEtcPath("kragent.conf"),
        [text](std::iostream& out) { return static_cast<bool>(out << text); }, kNewConfigMode);
    const int cause = errno;
    free(text);
    errno = cause;
    return rc == 0 ? 0 : -1;
}

int KRADirector::loadOpsConf(const std::string& file, const std::vector<std::string>& names,
                             int flags)
{
    Held plugin;
    if (flags == kMergeSections) {
        KRAMessage* read = nullptr;
        if (int rc = readConfigFile(file, &read))
            return rc;
        plugin.reset(read);
    }
    KRAMessageIteratorPtr from(plugin.get() ? plugin->newIterator() : nullptr);
    if (plugin.get() && (!from || from->seek("/data") != 0))
        return -1;
    if (!m_configuration)
        return -1;
    Held merged(m_configuration->copy(true));
    if (!merged.get() || merged->hardcopy() != 0)
        return -1;
    merged->setOrigin(m_id);
    {
        KRAMessageIteratorPtr into(merged->newIterator());
        if (!into || into->seek("/data") != 0)
            return -1;
        for (const std::string& name : names) {
            if (flags == kRemoveSections) {
                if (seekSection(into.get(), name))
                    into->deleteFromChild();
                continue;
            }
            if (!from || !seekSection(from.get(), name))
                continue;
            if (seekSection(into.get(), name)) {
                debug(KRA_LOG_WARNING,
                      "loadPluginConf for library '%s': config section for operator '%s' already "
                      "exist\n",
                      file.c_str(), name.c_str());
                into->seekUp();
            } else {
                appendCopy(from.get(), into.get());
            }
            from->seekUp();
        }
    }
    // A packet without auth holds every right: a plug-in's sections are the
    // agent's own.
    Held packet(emptyPacket());
    KRAMessageIteratorPtr request(packet.get() ? packet->newIterator() : nullptr);
    KRAMessageIteratorPtr reply(packet.get() ? packet->newIterator() : nullptr);
    if (!request || !reply)
        return -1;
    int result = configuration(request.get(), reply.get(), merged.get(), nullptr);
    if (result == kSendReply && reply->seekPresence("/ok") != 0)
        result = -1;
    return result;
}

// ---- the publication of the configuration ----------------------------------------

KRAMessage* KRADirector::copyFor(KRAMessage* message, KRAAccesser* destination)
{
    auto held = m_subscriptions.equal_range(kra_config::kPublication);
    const bool subscriber = std::any_of(held.first, held.second, [destination](const auto& each) {
        return each.second == destination;
    });
    if (!subscriber || !kra_config::targets(message, kra_config::kPublication))
        return message->copy();
    if (m_rootSubscribers.count({destination, kra_config::kPublication}))
        return kra_config::wholeCopy(message);
    return kra_config::redactedCopy(message);
}

void KRADirector::markSubscriber(const std::string& name, KRAAccesser* accesser, bool root)
{
    if (root)
        m_rootSubscribers.emplace(accesser, name);
    else
        m_rootSubscribers.erase({accesser, name});
}

void KRADirector::forgetSubscriber(KRAAccesser* accesser)
{
    auto first = m_rootSubscribers.lower_bound({accesser, std::string()});
    auto last = first;
    while (last != m_rootSubscribers.end() && last->first == accesser)
        ++last;
    m_rootSubscribers.erase(first, last);
}

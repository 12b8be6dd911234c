// The director's own system commands: the table of commands with the
// rights each needs, the dispatch of a system message, and the handlers
// besides those of the configuration (KRADirectorConfig.cpp) and of
// connect and close (KRADirectorClients.cpp), subscribe, unsubscribe and
// broadcast (KRADirectorEvents.cpp).
#include "runtime/director/KRADirector.h"

#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/internal/ProtocolIDs.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/director/DRAPluginLoader.h"
#include "runtime/director/internal/DirectorReplies.h"
#include "runtime/director/internal/DirectorRules.h"
#include "runtime/director/internal/RestartWait.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

// What one command's handler is given.
struct CommandCall {
    // Stays on the command element while the handler runs, so the handler reads the command's
    // fields directly and may move among its children.
    KRAMessageIterator* request; // on the command element
    // Positioned inside the "system" element that systemMessage creates on the answer before any
    // handler runs, so whatever a handler adds lands there.
    KRAMessageIterator* reply;   // on the reply's data/system
    // The whole incoming message, still the caller's. broadcast, configuration and the state and
    // configuration getters need it as a whole, not just the command element.
    KRAMessage* message;
    // May be null, as systemMessage allows. Handlers that pass a request up compare it with the
    // uplink through atTop.
    KRAAccesser* accesser;
};

using CommandHandler = int (*)(KRADirector* director, const CommandCall& call);

// A row of the command table in the operators' sense (KRAOpMethodInfo):
// a command not allowed without root rights (one that changes the director
// or shows its own state) answers 414 to a request without them before its
// handler runs.
struct CommandRow {
    std::string_view name; // its length known: most rows differ there
    bool allowedWithoutRoot;
    CommandHandler handler;
};

// Nineteen rows with distinct names, so the first match findCommand finds is the only one. Rows
// marked true skip the root check here, though pluginCommand still checks root itself for
// load_plugin.
const CommandRow kCommands[] = {
    {"subscribe", true,
     [](KRADirector* d, const CommandCall& c) { return d->subscribe(c.request, c.reply, 1); }},
    {"unsubscribe", true,
     [](KRADirector* d, const CommandCall& c) { return d->subscribe(c.request, c.reply, 2); }},
    {"load_plugin", true,
     [](KRADirector* d, const CommandCall& c) {
         return d->loadPlugin(c.request, c.reply, c.accesser);
     }},
    {"unload_plugin", false,
     [](KRADirector* d, const CommandCall& c) {
         return d->unloadPlugin(c.request, c.reply, c.accesser);
     }},
    {"broadcast", false,
     [](KRADirector* d, const CommandCall& c) {
         return d->broadcast(c.request, c.reply, c.message);
     }},
    {"cancel", true,
     [](KRADirector* d, const CommandCall& c) {
         return d->cancel(c.request, c.reply, c.accesser);
     }},
    {"configuration", false,
     [](KRADirector* d, const CommandCall& c) {
         return d->configuration(c.request, c.reply, c.message, c.accesser);
     }},
    {"get_configuration", true,
     [](KRADirector* d, const CommandCall& c) {
         return d->getConfiguration(c.request, c.reply, c.message, c.accesser);
     }},
    {"get_state", false,
     [](KRADirector* d, const CommandCall& c) {
         return d->getState(c.request, c.reply, c.message, c.accesser);
     }},
    {"get_version", true,
     [](KRADirector* d, const CommandCall& c) { return d->getVersion(c.request, c.reply); }},
    {"ping", true,
     [](KRADirector* d, const CommandCall& c) { return d->ping(c.request, c.reply); }},
    {"connect", false,
     [](KRADirector* d, const CommandCall& c) { return d->connect(c.request, c.reply); }},
    {"close", false,
     [](KRADirector* d, const CommandCall& c) { return d->close(c.request, c.reply); }},
    {"register_client", true,
     [](KRADirector* d, const CommandCall& c) {
         return d->registerClient(c.request, c.reply, c.accesser);
     }},
    {"count_registered", true,
     [](KRADirector* d, const CommandCall& c) { return d->countRegistered(c.request, c.reply); }},
    {"get_vocabulary", true,
     [](KRADirector* d, const CommandCall& c) { return d->getVocabulary(c.request, c.reply); }},
    {"distribute", true,
     [](KRADirector* d, const CommandCall& c) {
         return d->redirectToSystemOperator(c.request, c.reply);
     }},
    {"uninstall", true,
     [](KRADirector* d, const CommandCall& c) {
         return d->redirectToSystemOperator(c.request, c.reply);
     }},
    {"restart", false, nullptr}, // run by systemMessage itself
};

// A linear scan over the table: null when no row has the name, which systemMessage answers with
// 401.
const CommandRow* findCommand(const std::string& name)
{
    for (const CommandRow& row : kCommands) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

} // namespace

void KRADirector::systemMessage(KRAMessage* message, KRAAccesser* accesser)
{
    kra_director::MessageCursor request(message);
    kra_director::ReplyCursor reply;
    // Without a readable request, or when no answer can be built, the message is dropped with no
    // reply.
    KRAMessage* answer = request ? kra_director::replyTo(message, m_id, &reply) : nullptr;
    if (!answer)
        return;
    KRAMessageIterator* out = reply->get();
    int result = kNoReply;
    // A message lacking data/system or a first child under system gets no answer: result stays
    // kNoReply and the answer is destroyed.
    if (request->seek(KRA_ID_DATA) == 0 && request->seek(KRA_ID_SYSTEM) == 0 &&
        request->firstChild() == 0) {
        out->newChild("system", "");
        const std::string name = request->curName();
        const CommandRow* row = findCommand(name);
        if (!row) {
            kra_director::addError(out, 401, name.c_str());
            // An unknown command is answered with 401 only when the message is a request;
            // otherwise the error is discarded.
            result = kra_director::isRequest(message) ? kSendReply : kNoReply;
        } else if (!row->allowedWithoutRoot && !checksOwnRights(name) &&
                   !request->checkRootAccess()) {
            result = kra_director::addError(out, 414);
        } else if (!row->handler) {
            KRAOperatorFunctional::addOk(out);
            // The reply cursor is released before restart takes the answer: restart owns the
            // answer from here on, so the shared send-or-destroy path below is skipped.
            reply.reset();
            restart(accesser, answer);
            return;
        } else {
            // The previous sender is saved and restored around the call, so a command run while
            // another one is still in progress does not leave m_commandSender pointing at the
            // wrong accesser. redirectToSystemOperator reads this value through atTop.
            KRAAccesser* outer = m_commandSender;
            m_commandSender = accesser;
            result = row->handler(this, CommandCall{request.get(), out, message, accesser});
            m_commandSender = outer;
        }
    }
    // Both cursors are released before the answer leaves this method: sendTo takes it, and destroy
    // frees it.
    reply.reset();
    request.reset();
    if (result == kSendReply) {
        sendTo(accesser, answer);
        return;
    }
    answer->destroy();
    if (result != kPassUp)
        return;
    // kPassUp discards the local answer. Below the top, only a copy goes to the uplink and the
    // original message stays the caller's.
    if (!atTop(accesser))
        hand(m_accesser, message->copy());
    else
        defaultHandle(message, accesser); // nowhere to pass it: error 2
}

void KRADirector::restart(KRAAccesser* accesser, KRAMessage* reply)
{
    // The reply is written before the loop stops: at once when the link is
    // idle, else within the five seconds the wait allows.
    auto* single = dynamic_cast<KRAAccesserSingle*>(accesser);
    // Only a single-transport accesser that is not already gone can be written to directly. Any
    // other accesser takes the queued path below.
    KRATransport* transport = single && !isGone(single) ? single->getTransport() : nullptr;
    // An idle transport with an empty queue means the reply can be written synchronously, so the
    // loop can stop right away.
    if (transport && !transport->getBusy() && single->getQueueSize() == 0) {
        transport->send(reply, true);
        if (m_loop)
            m_loop->stopLoop();
        return;
    }
    sendTo(accesser, reply);
    if (!m_loop)
        return;
    // At most one wait is registered. An earlier one is first taken off the loop, and then reset
    // deletes it.
    if (m_restart)
        m_loop->delHandler(m_restart.get());
    m_restart.reset(new RestartWait(this, accesser));
    m_loop->addHandler(m_restart.get());
}

int KRADirector::pluginCommand(KRAMessageIterator* request, KRAMessageIterator* reply,
                               KRAAccesser* accesser, bool load)
{
    // Checked here for both commands, because the load_plugin row lets requests without root
    // rights through.
    if (!request->checkRootAccess())
        return kra_director::addError(reply, 414);
    if (request->firstChild("library") != 0)
        return kra_director::addError(reply, 400, "library is absent");
    int result = kSendReply;
    // Each library sibling is handled in turn. For example, two names where the second fails at
    // the top give one ok and one 302 in the reply.
    do {
        std::string name;
        if (request->getValue(&name, "") != 0 || name.empty()) {
            kra_director::addError(reply, 400, "library is absent");
            break;
        }
        bool done = load ? m_pluginLoader->loadPlugin(name, nullptr, nullptr)
                         : m_pluginLoader->unloadPlugin(name);
        if (done) {
            KRAOperatorFunctional::addOk(reply);
            if (load)
                debug(KRA_LOG_INFO, "Library %s is loaded\n", name.c_str());
            else
                debug(KRA_LOG_INFO, "Library unloaded: %s\n", name.c_str());
        } else if (!atTop(accesser)) {
            // One failure below the top passes the whole message up. The oks already written are
            // lost with the discarded answer, and later libraries are not tried here.
            result = kPassUp;
            break;
        } else {
            KRAOperatorFunctional::addError(reply, KRAErrors, 302, name.c_str(), getErrorMessage());
        }
    } while (request->nextSibling("library") == 0);
    // Returns the request cursor to the command element that firstChild("library") descended from.
    request->seekUp();
    return result;
}

int KRADirector::loadPlugin(KRAMessageIterator* request, KRAMessageIterator* reply,
                            KRAAccesser* accesser)
{
    // Without a vocabulary the command is dropped silently: no error is returned and no reply is
    // sent.
    if (!OpVocabulary)
        return kNoReply;
    return pluginCommand(request, reply, accesser, true);
}

int KRADirector::unloadPlugin(KRAMessageIterator* request, KRAMessageIterator* reply,
                              KRAAccesser* accesser)
{
    return pluginCommand(request, reply, accesser, false);
}

int KRADirector::cancel(KRAMessageIterator* request, KRAMessageIterator* reply,
                        KRAAccesser* accesser)
{
    std::string origin, messageId, target;
    // A request without an origin gets no answer at all.
    if (request->getOrigin(&origin) != 0)
        return kNoReply;
    if (request->getValue(&messageId, "message_id") != 0)
        return kra_director::addError(reply, 400, "message_id is absent");
    const bool global = request->seekPresence("global") == 0;
    // Matching by id alone reaches other senders' requests.
    if (global && !request->checkRootAccess())
        return kra_director::addError(reply, 414);
    KRAMessage* message = request->getMessage();
    bool cancelled = false;
    // A named target that exists is always answered here, with ok or 303, and is never passed up.
    // A name not found falls through to the pass-up or 303 path.
    if (request->getValue(&target, "target") == 0) {
        if (KRAAccesser* named = findAccesser(target)) {
            if (named->cancel(messageId, origin, message, global) == 0)
                KRAOperatorFunctional::addOk(reply);
            else
                kra_director::addError(reply, 303, messageId.c_str());
            return kSendReply;
        }
    } else {
        ++m_routing; // a cancellation may answer and lose senders on the way
        // The snapshot keeps the loop valid even if a cancellation changes m_accessers. isGone
        // skips accessers that went away during the pass.
        std::vector<KRAAccesser*> all;
        for (auto& entry : m_accessers)
            all.push_back(entry.second);
        for (KRAAccesser* each : all) {
            if (!isGone(each) && each->cancel(messageId, origin, message, global) == 0)
                cancelled = true;
        }
        --m_routing;
        // Deletion of the accessers lost during the pass is deferred until m_routing is back to
        // zero.
        reap();
        if (cancelled) {
            KRAOperatorFunctional::addOk(reply);
            return kSendReply;
        }
    }
    if (!atTop(accesser))
        return kPassUp;
    // Reached at the top when nothing was cancelled, or when the named target is unknown.
    return kra_director::addError(reply, 303, messageId.c_str());
}

// configuration and getConfiguration: KRADirectorConfig.cpp.

int KRADirector::getState(KRAMessageIterator* request, KRAMessageIterator* reply,
                          KRAMessage* message, KRAAccesser* accesser)
{
    (void)request;
    // Every accesser appends its own state to the reply. Below the top the local part is still
    // answered, and a copy of the request also goes up.
    for (auto& entry : m_accessers)
        entry.second->getState(reply);
    if (!atTop(accesser))
        hand(m_accesser, message->copy());
    return kSendReply;
}

int KRADirector::getVersion(KRAMessageIterator*, KRAMessageIterator* reply)
{
    reply->putValue("4.0.0-79.dromlek", "version");
    return kSendReply;
}

int KRADirector::ping(KRAMessageIterator*, KRAMessageIterator* reply)
{
    KRAOperatorFunctional::addOk(reply);
    return kSendReply;
}

// connect, close, the listeners and their clients: KRADirectorClients.cpp

int KRADirector::registerClient(KRAMessageIterator* request, KRAMessageIterator* reply,
                                KRAAccesser* accesser)
{
    std::string id;
    if (request->getValue(&id, "id") != 0)
        return kra_director::addError(reply, 400, "id is absent");
    // A sender that is null or already gone is not recorded, and nothing is answered.
    if (!accesser || isGone(accesser))
        return kNoReply;
    // The multimap keeps duplicates: registering the same id twice from one accesser counts two.
    m_registeredClients.emplace(id, accesser);
    KRAOperatorFunctional::addOk(reply);
    return kSendReply;
}

namespace {

void addRegistered(KRAMessageIterator* reply, const std::string& id, size_t count)
{
    // When the child cannot be made, nothing is added; seekUp is then skipped, so the cursor stays
    // where it was.
    if (reply->newChild("registered", "") != 0)
        return;
    reply->putValue(id, "id");
    reply->putValue(static_cast<int>(count), "count");
    // Moves back to the parent so that the next row becomes a sibling rather than a child.
    reply->seekUp();
}

} // namespace

int KRADirector::countRegistered(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    std::string id;
    // With an id there is always exactly one row, even when the count is 0.
    if (request->getValue(&id, "id") == 0) {
        addRegistered(reply, id, m_registeredClients.count(id));
        return kSendReply;
    }
    // upper_bound jumps to the next distinct id. For example, entries a, a, b give the rows (a, 2)
    // and (b, 1).
    for (auto entry = m_registeredClients.begin(); entry != m_registeredClients.end();
         entry = m_registeredClients.upper_bound(entry->first))
        addRegistered(reply, entry->first, m_registeredClients.count(entry->first));
    return kSendReply;
}

int KRADirector::getVocabulary(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    getVOC(request, reply, nullptr);
    return kSendReply;
}

int KRADirector::redirectToSystemOperator(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    KRAMessage* message = request->getMessage();
    // The caller's message itself is retargeted, not a copy, so later readers of the message see
    // "system" as its target.
    message->setTarget("system");
    KRAAccesser* system = findAccesser("system");
    if (!system) {
        // Without an operator system the request still gets its answer
        // where there is nobody above to pass it to.
        if (atTop(m_commandSender))
            return kra_director::addError(reply, 2);
        return kPassUp;
    }
    // A copy the system operator refuses is answered as busy through notify, with an empty sender.
    if (!hand(system, message->copy()))
        notify(message, KRAAccesser::kBusy, "");
    // The system operator answers the request itself, so the director's own answer is discarded.
    return kNoReply;
}

// Subscriptions, broadcasts and notifications: the subscribe, unsubscribe
// and broadcast commands, the notice that an accesser is gone, and what
// the accessers report about a request turned into a progress report or an
// error for its sender (and a copy for the operation log).
#include "runtime/director/KRADirector.h"

#include "common/Logger.h"
#include "connection/KRAEventLoop.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/director/internal/DirectorReplies.h"
#include "runtime/director/internal/DirectorRules.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <typeinfo>
#include <vector>

namespace {

// Writes name = value below the root through the elements of path, each
// made when missing; the cursor ends on the root.
void putBelow(KRAMessageIterator* cursor, std::initializer_list<const char*> path, const char* name,
              const std::string& value)
{
    // Each call starts again at the root, so every path is absolute. A step that is missing and
    // cannot be made stops the walk, and name is then made under the deepest element reached.
    cursor->seekRoot();
    for (const char* step : path) {
        if (cursor->seek(step) != 0 && cursor->newChild(step, "") != 0)
            break;
    }
    // An empty value leaves the new element without a value, as with the disconnected marker,
    // whose presence alone is what counts.
    if (cursor->newChild(name, "") == 0 && !value.empty())
        cursor->putValue(value, std::string());
    cursor->seekRoot();
}

} // namespace

// Serves subscribe (kind 1) and unsubscribe (kind 2) for every name child of the request; any
// other kind answers ok for each name and changes nothing. The subscriber is the accesser named by
// the request's origin, and a request from an unknown origin gets no reply at all.
int KRADirector::subscribe(KRAMessageIterator* request, KRAMessageIterator* reply, int kind)
{
    std::string origin;
    KRAAccesser* subscriber = request->getOrigin(&origin) == 0 ? findAccesser(origin) : nullptr;
    if (!subscriber)
        return kNoReply;
    if (request->firstChild("name") != 0)
        return kra_director::addError(reply, 400, "name is absent");
    do {
        std::string name;
        // An empty or unreadable name adds an error and ends the loop, so later names are not
        // processed while earlier ones keep their effect.
        if (request->getValue(&name, "") != 0 || name.empty()) {
            kra_director::addError(reply, 400, "name is absent");
            break;
        }
        // m_subscriptions maps a name to many subscribers; this range holds every subscriber of
        // the name, searched for this one.
        auto held = m_subscriptions.equal_range(name);
        auto entry = std::find_if(held.first, held.second, [subscriber](const auto& each) {
            return each.second == subscriber;
        });
        const bool present = entry != held.second;
        // Each name gets its own answer in the reply: a repeated subscribe yields 300 and
        // unsubscribing an absent one yields 301, with the name as detail, and the loop goes on.
        if (kind == 1 && present) {
            kra_director::addError(reply, 300, name.c_str());
        } else if (kind == 1) {
            // Hinting at the end of the range places the new subscriber after the earlier
            // subscribers of the same name.
            m_subscriptions.emplace_hint(held.second, name, subscriber);
            // Root rights here decide the form of the configuration's publications.
            markSubscriber(name, subscriber, request->checkRootAccess());
            KRAOperatorFunctional::addOk(reply);
            debug(KRA_LOG_INFO, "Subscribe: %s\n", name.c_str());
        } else if (kind == 2 && !present) {
            kra_director::addError(reply, 301, name.c_str());
        } else if (kind == 2) {
            m_subscriptions.erase(entry);
            KRAOperatorFunctional::addOk(reply);
            debug(KRA_LOG_INFO, "Unsubscribe: %s\n", name.c_str());
        } else {
            KRAOperatorFunctional::addOk(reply);
        }
    } while (request->nextSibling("name") == 0);
    // Moves from the last name visited back up to its parent.
    request->seekUp();
    return kSendReply;
}

int KRADirector::broadcast(KRAMessageIterator* request, KRAMessageIterator* reply,
                           KRAMessage* message)
{
    (void)reply;
    // Only a broadcast that carries a disconnected element is passed on; any other is dropped
    // without a reply.
    if (request->seekPresence("disconnected") != 0)
        return kNoReply;
    // Only the single-process operators keep per-client state; clients,
    // nodes, pools and once-processes are not told.
    std::vector<KRAAccesser*> singles;
    // typeid compares exact dynamic types, so classes derived from KRAAccesserSingle are not
    // included.
    for (auto& entry : m_accessers) {
        if (typeid(*entry.second) == typeid(KRAAccesserSingle))
            singles.push_back(entry.second);
    }
    // Each single gets its own copy; the original stays with the caller.
    for (KRAAccesser* single : singles)
        hand(single, message->copy());
    return kNoReply;
}

// Builds a disconnected broadcast carrying the lost peer's origin, indexes and message id. The
// director's own system handling runs it first, and then it goes up the uplink, or is destroyed
// when there is none.
void KRADirector::broadcastDisconnect(const std::string& origin, const std::string& srcIndex,
                                      const std::string& target, const std::string& dstIndex,
                                      const std::string& messageId)
{
    KRAMessage* notice = KRAMsgFactory::createNew();
    if (!notice)
        return;
    if (notice->create("packet") != 0) {
        notice->destroy();
        return;
    }
    // Headers first: a header write may rebuild the tree under an open
    // cursor.
    notice->setVersion(KRA_PROTOCOL_VERSION);
    if (!messageId.empty())
        notice->setID(messageId);
    notice->setOrigin(origin);
    if (!target.empty())
        notice->setTarget(target);
    notice->setPriority(KRAAccesser::kEmergencyPriority);
    KRAMessageIteratorPtr cursor(notice->newIterator());
    if (!cursor) {
        notice->destroy();
        return;
    }
    // The destination index is written only when there is a target to go with it.
    if (!target.empty() && !dstIndex.empty())
        putBelow(cursor.get(), {"dst"}, "index", dstIndex);
    if (!srcIndex.empty())
        putBelow(cursor.get(), {"src"}, "index", srcIndex);
    putBelow(cursor.get(), {"data", "system", "broadcast"}, "disconnected", "");
    cursor.reset();
    // The routing counter brackets the delivery, and reap runs only after it is decremented, as in
    // handleIncoming and notify.
    ++m_routing;
    systemMessage(notice, nullptr);
    // With an uplink, notice passes to hand; without one it is destroyed here.
    if (m_accesser)
        hand(m_accesser, notice);
    else
        notice->destroy();
    --m_routing;
    reap();
}

// Turns an accesser's report about a request into a reply to the request's sender. Queued and
// started become progress reports, but only when the request asked for progress; other codes
// become their mapped error. When the request's log flag is set, a second reply goes to the log
// subscription.
void KRADirector::notify(KRAMessage* message, int code, const std::string& sender)
{
    std::string id;
    // Only requests that carry an ID are answered, and nothing is answered while the director is
    // closing.
    if (!message || m_closing || message->getID(&id) != 0 || !kra_director::isRequest(message))
        return;
    int progress = 0, log = 0;
    if (message->getProgress(&progress) != 0)
        progress = 0;
    if (message->getLog(&log) != 0)
        log = 0;
    // Example: kQueued with progress 0 returns below without a reply; with progress 1 the reply
    // says Queueing.
    const bool report = code == KRAAccesser::kQueued || code == KRAAccesser::kStarted;
    if (report && !progress)
        return;
    const long now = static_cast<long>(KRAEventLoop::now());
    // The reply comes from sender, or from the director when sender is empty, as when deliver
    // reports kBusy.
    KRAMessage* reply = message->genReply(sender.empty() ? m_id : sender);
    if (!reply)
        return;
    reply->setTime(now);
    reply->setPriority(KRAAccesser::kCancelPriority);
    KRAMessage* copy = log ? message->genReply(m_id) : nullptr;
    if (copy) {
        copy->setTime(now);
        copy->setTarget(KRAOperatorFunctional::kLogSubscription);
        copy->setPriority(KRAAccesser::kCancelPriority);
        // The copy is shown to those whose rights cover the request's.
        if (message->authorization.checkAccess(0))
            copy->authorization.addVE(0);
        else
            copy->authorization.addVEList(message->authorization.getAccessList());
    }
    // The cursors open after the headers are written: a header write may
    // rebuild the tree under an open cursor.
    KRAMessageIteratorPtr data(kra_director::dataCursor(reply)),
        logData(copy ? kra_director::dataCursor(copy) : nullptr);
    const auto& codes = kra_director::notificationCodes();
    // A code that is neither reported nor mapped still sends a reply, with no progress and no
    // error added.
    auto mapped = codes.find(code);
    if (!data || (copy && !logData)) {
        data.reset();
        logData.reset();
        reply->destroy();
        if (copy)
            copy->destroy();
        return;
    }
    if (report) {
        const char* text = code == KRAAccesser::kQueued ? "Queueing" : "Processing started";
        KRAOperatorFunctional::addProgress(data.get(), text, -1, 0, nullptr, nullptr);
        if (copy)
            KRAOperatorFunctional::addProgress(logData.get(), text, -1, 2, nullptr, nullptr);
    } else if (mapped != codes.end()) {
        KRAOperatorFunctional::addError(data.get(), KRAErrors, mapped->second);
        if (copy)
            KRAOperatorFunctional::addProgress(logData.get(),
                                               formatErrorWithCode(KRAErrors, mapped->second), -1,
                                               KRAOperatorFunctional::kFailed, nullptr, nullptr);
    }
    data.reset();
    logData.reset();
    ++m_routing;
    // The log copy is routed like an incoming message; handleIncoming delivers it to the log
    // subscribers and destroys it.
    if (copy)
        handleIncoming(copy, nullptr);
    KRAAccesser* origin = findAccesser(message->getOrigin());
    // The reply goes to the request's origin while that accesser exists, and otherwise to the
    // uplink; sendTo falls back again by target.
    sendTo(origin ? origin : m_accesser, reply);
    --m_routing;
    reap();
}

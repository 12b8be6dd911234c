/*
 * Implements what a director checks on a message before routing it. MessageCursor keeps the exact
 * binary form's iterator inside itself. readTopLevel makes one pass over the root's children to
 * record targets, a route stamp and the first destination node, and with a client it stamps that
 * client's origin and request type. publishedTarget finds the first target on a name only the
 * agent publishes on. notificationCodes maps accesser notifications to requester error codes.
 */
#include "runtime/director/internal/DirectorRules.h"

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/internal/ProtocolIDs.h"
#include "runtime/core/KRAAccesser.h"

#include <typeinfo>

namespace kra_director {

MessageCursor::MessageCursor(KRAMessage* message)
{
    // Exactly the binary form: a derived one may bring its own cursor.
    if (typeid(*message) == typeid(KRABinary)) {
        // The iterator is built inside the optional member and its address taken, so no heap
        // cursor is made; firstChildOf, nextSiblingOf and holdsValue then use m_binary.
        m_cursor = &m_binary.emplace(static_cast<KRABinary*>(message));
    } else {
        // Any other form, including one derived from KRABinary, gets a heap cursor; m_binary stays
        // empty, so the number-based searches return -1.
        m_other.reset(message->newIterator());
        m_cursor = m_other.get();
    }
}

namespace {

// The request bit set and the more-follows bit cleared on the type at id
// (0: the cursor's element, left alone when it holds that type already).
void stampType(MessageCursor& cursor, int id)
{
    // An unreadable type counts as 0, so the stamp is then just the request bit; with id 0 an
    // element already holding the stamped value is not rewritten.
    int type = 0;
    if (cursor->getValue(&type, id) != 0)
        type = 0;
    const int stamped = (type | KRA_MSG_REQUEST) & ~KRA_MSG_MORE;
    if (id != 0 || !cursor.holdsValue(stamped))
        cursor->putValue(stamped, id);
}

} // namespace

void readTopLevel(MessageCursor& cursor, const std::string* client, TopLevel* top)
{
    static constexpr int kRead[] = {KRA_ID_ORIGIN, KRA_ATTR_TYPE, KRA_ID_TARGET, KRA_ID_SRC,
                                    KRA_ID_DST};
    bool origin = false, type = false, dst = false;
    if (cursor->seekRoot() == 0) {
        // On forms other than binary the search returns -1, so nothing is read into top and a
        // client's origin and type are only added after the walk.
        for (int id = cursor.firstChildOf(kRead); id > 0; id = cursor.nextSiblingOf(kRead)) {
            switch (id) {
            case KRA_ID_ORIGIN:
                // Only the first origin is rewritten to the client's name, and only when it
                // differs; later origins stay as they are.
                if (client && !origin && !cursor.holdsValue(*client))
                    cursor->putValue(*client, 0);
                origin = true;
                break;
            case KRA_ATTR_TYPE:
                if (client && !type)
                    stampType(cursor, 0);
                type = true;
                break;
            case KRA_ID_TARGET: {
                // Every target adds an entry, cleared when its value cannot be read, so entries
                // keep the targets' order.
                std::string& value = top->targets.add();
                if (cursor->getValue(&value, 0) != 0)
                    value.clear();
                break;
            }
            case KRA_ID_SRC: top->src = true; break;
            case KRA_ID_DST:
                // Only the first destination is read; dstHost tells whether its host child could
                // be read into dstNode.
                if (!dst)
                    top->dstHost = cursor->getValue(&top->dstNode, KRA_ID_HOST) == 0;
                dst = true;
                break;
            default: break;
            }
        }
    }
    // The walk may end anywhere, so the cursor returns to the root before any missing origin or
    // type is added, and stays there for the caller.
    cursor->seekRoot();
    if (client && !origin)
        cursor->putValue(*client, KRA_ID_ORIGIN);
    if (client && !type)
        stampType(cursor, KRA_ATTR_TYPE);
}

std::string_view publishedTarget(const TopLevel& top)
{
    // Targets are checked in message order, so with targets servd then kraconf_subscription the
    // result is kraconf_subscription.
    for (size_t n = 0; n < top.targets.size(); ++n) {
        for (std::string_view each : kPublishedNames) {
            if (top.targets[n] == each)
                return each;
        }
    }
    return {};
}

const std::map<int, int>& notificationCodes()
{
    // Built once, on the first call; notifications not listed get no entry.
    static const std::map<int, int> codes = {
        {KRAAccesser::kLost, 304},          {KRAAccesser::kDropped, 306},
        {KRAAccesser::kKilled, 307},        {KRAAccesser::kOverLimits, 309},
        {KRAAccesser::kUnprocessable, 310}, {KRAAccesser::kCancelled, 311},
        {KRAAccesser::kBusy, 305},          {KRAAccesser::kLinkLost, 312},
    };
    return codes;
}

} // namespace kra_director

/*
 * Helpers a director applies to messages while routing them. A cursor avoids a heap iterator for
 * plain binary messages. A client's message is stamped as its request, its targets are checked
 * against the published names, and a table turns notifications into errors.
 */
#include "runtime/internal/DirectorRules.h"

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/internal/ProtocolIDs.h"
#include "runtime/KRAAccesser.h"

#include <typeinfo>

namespace kra_director {

MessageCursor::MessageCursor(KRAMessage* message)
{
    // Exactly the binary form: a derived one may bring its own cursor.
    if (typeid(*message) == typeid(KRABinary)) {
        // The cursor points into m_binary, so the holder must outlive every use of get(); the same
        // holds for the deleted copy operations.
        m_cursor = &m_binary.emplace(static_cast<KRABinary*>(message));
    } else {
        m_other.reset(message->newIterator());
        m_cursor = m_other.get();
    }
}

void stampClient(KRAMessageIterator* cursor, const std::string& client)
{
    cursor->seekRoot();
    cursor->putValue(client, KRA_ID_ORIGIN);
    int type = 0;
    if (cursor->getValue(&type, KRA_ATTR_TYPE) != 0)
        type = 0;
    // With type 0, as when the attribute cannot be read, the result is just KRA_MSG_REQUEST; any
    // more-follows bit the client set is cleared.
    cursor->putValue((type | KRA_MSG_REQUEST) & ~KRA_MSG_MORE, KRA_ATTR_TYPE);
}

bool namesPublished(KRAMessageIterator* cursor, std::string* name)
{
    if (cursor->seekRoot() != 0 || cursor->firstChild(KRA_ID_TARGET) != 0)
        return false;
    bool published = false;
    do {
        std::string value;
        // An unreadable target is skipped: continue goes to the while test, so the next target is
        // still checked.
        if (cursor->getValue(&value, "") != 0)
            continue;
        for (const char* each : kPublishedNames) {
            if (value == each) {
                *name = value;
                published = true;
                break;
            }
        }
    } while (!published && cursor->nextSibling(KRA_ID_TARGET) == 0);
    cursor->seekRoot();
    return published;
}

const std::map<int, int>& notificationCodes()
{
    static const std::map<int, int> codes = {
        {KRAAccesser::kLost, 304},      {KRAAccesser::kDropped, 306},
        {KRAAccesser::kKilled, 307},    {6, 309},
        {7, 310},                       {KRAAccesser::kCancelled, 311},
        {9, 305},                       {KRAAccesser::kLinkLost, 312},
    };
    return codes;
}

} // namespace kra_director

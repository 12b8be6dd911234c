#include "runtime/internal/DirectorRules.h"

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/KRAAccesser.h"

#include <cstring>
#include <memory>

namespace kra_director {

void stampClient(KRAMessage* message, const std::string& client)
{
    message->setOrigin(client);
    int type = 0;
    if (message->getType(&type) != 0)
        type = 0;
    message->setType((type | KRA_MSG_REQUEST) & ~KRA_MSG_MORE);
}

bool namesPublished(KRAMessage* message, std::string* name)
{
    std::unique_ptr<KRAMessageIterator> cursor(message->newIterator());
    if (!cursor || cursor->firstChild("target") != 0)
        return false;
    do {
        std::string value;
        if (cursor->getValue(&value, "") != 0)
            continue;
        for (const char* published : kPublishedNames) {
            if (value == published) {
                *name = value;
                return true;
            }
        }
    } while (cursor->nextSibling("target") == 0);
    return false;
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

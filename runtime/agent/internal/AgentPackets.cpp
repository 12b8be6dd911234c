/*
 * Builds system-command packets and reads the director's answer to "connect". Both functions
 * return an empty result, null or "", on any failure instead of a partial one.
 */
#include "runtime/agent/internal/AgentPackets.h"

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "runtime/core/KRAOperator.h"

#include <memory>

namespace kra_agent {

KRAMessage* systemCommand(KRAOperator* op, const std::string& id, const char* command,
                          const char* name, const std::string& value)
{
    KRAMessage* message = op->genPacket(std::string(), 0, id, KRA_PROTOCOL_VERSION);
    if (!message)
        return nullptr;
    KRAMessageIteratorPtr cursor(message->newIterator());
    // Each step must succeed in order, so command "connect" with name "host" and value "n1" yields
    // data/system/connect/host = n1.
    bool built = cursor && cursor->seek("/data") == 0 && cursor->newChild("system", "") == 0 &&
                 cursor->newChild(command, "") == 0 && cursor->putValue(value, name) == 0;
    cursor.reset();
    if (!built) {
        message->destroy();
        return nullptr;
    }
    return message;
}

std::string connectAnswer(KRAMessage* answer)
{
    KRAMessageIteratorPtr cursor(answer ? answer->newIterator() : nullptr);
    std::string id;
    // An error element under data/system makes the answer a failure even when an id is also
    // present.
    if (!cursor || cursor->seek("/data/system") != 0 || cursor->seekPresence("error") == 0 ||
        cursor->getValue(&id, "id") != 0)
        return std::string();
    return id;
}

} // namespace kra_agent

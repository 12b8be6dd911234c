// Helpers of the multi-step client tests (VE creation, migration): what a
// test node's directors received, packet by packet.
#pragma once

#include "lib/TestHWNode.h"

#include <string>
#include <vector>

namespace kralibtest {

typedef std::vector<std::string> Sent;

// Every packet the node's directors received, as "command@target" (with
// the routing element when there is one), leaving out subscriptions.
inline Sent conversation(TestHWNode& node)
{
    Sent sent;
    for (size_t i = 0; i < node.pipeCount(); ++i) {
        for (const FakeDirector::Packet& packet : node.directorAt(i).packets()) {
            if (packet.command == "subscribe" || packet.command == "unsubscribe")
                continue;
            sent.push_back(packet.command + "@" + packet.target +
                           (packet.dst.empty() ? "" : " " + packet.dst));
        }
    }
    return sent;
}

// The data element of the first packet with command, "" when none came.
inline std::string sentData(TestHWNode& node, const std::string& command)
{
    for (size_t i = 0; i < node.pipeCount(); ++i) {
        for (const FakeDirector::Packet& packet : node.directorAt(i).packets()) {
            if (packet.command == command)
                return packet.data;
        }
    }
    return std::string();
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace kralibtest

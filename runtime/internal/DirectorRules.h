// What a director decides about a message before routing it: how a client's
// message is stamped, which names only the agent itself may publish on, and
// which error a notification of an accesser becomes for the requester.
//
// For the project's own libraries only: never installed.
#pragma once

#include <map>
#include <string>

class KRAMessage;

namespace kra_director {

// The subscription names the agent publishes on: configurations and the
// copies of operation reports that restricted clients are shown.
constexpr const char* kPublishedNames[] = {"kraconf_subscription", "compat_log_subscription"};

// A client's message is its request, whatever it claims: its origin
// becomes the client's name, the request bit is set and the more-follows
// bit cleared.
void stampClient(KRAMessage* message, const std::string& client);
// True, with *name the first one, when a target of message is published.
bool namesPublished(KRAMessage* message, std::string* name);

// Notification code to the runtime error a requester gets; the codes of
// the progress reports (3, 4) and unknown codes have none.
const std::map<int, int>& notificationCodes();

} // namespace kra_director

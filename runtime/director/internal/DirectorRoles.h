// What the service and the generic director share beyond the base
// director: the client queue limit of their own section, the publication
// of every configuration they install, who may push a configuration to
// them, and the one uplink and client socket of the node's directors.
//
// For the project's own libraries only: never installed.
#pragma once

#include <string>

class KRAAccesser;
class KRADirector;
class KRAMessage;
class KRAMessageIterator;

namespace kra_director {

// The name the operation director pushes its configuration to.
constexpr const char* kPushedConfiguration = "servd";

// The reconfigure of a director below the operation director: the base
// director's, then the client queue limit of its own section (client/queue,
// for the clients accepted from now on) and a copy of the configuration to
// the subscribers of kraconf_subscription (and up the uplink), as if it had
// arrived: id "0", no origin. 0.
int reconfigureBelow(KRADirector* director);
// The configuration command of a director below the operation director:
// only a push to "servd" is installed, and only when it came over the
// uplink or carries root rights (414 otherwise); failed is the handler
// result when installing it fails. Anything else goes up (2).
int installPushed(KRADirector* director, KRAMessageIterator* request, KRAMessageIterator* reply,
                  KRAMessage* message, KRAAccesser* accesser, int failed);
// The disconnect of a director below the operation director: losing the
// uplink is logged, then the base director's disconnect ends the loop.
void disconnectBelow(KRADirector* director, KRAAccesser* accesser);

} // namespace kra_director

// Hands the hardware-node client to the request framework and the data
// model: node initialisation makes its "hwm" client through the factory
// hook, and the client VE cache reads node configuration events with
// KRAHWMAgent::parseKRConfig. Done once when the library loads.
#pragma once

namespace kralib_clients {

// Fills the factory and the node configuration reader entries (again,
// after someone emptied them).
void fillHWMHooks();

} // namespace kralib_clients

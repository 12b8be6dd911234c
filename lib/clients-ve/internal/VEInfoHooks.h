// Hands the VE information client to the request framework and the data
// model: the factory through which node initialisation makes its "vem"
// client, and the alert reader of the message hooks, through which the
// client VE cache reads alert events. Done once when the library loads.
#pragma once

namespace kralib_clients {

// Fills the two entries (again, after someone emptied them).
void fillVEInfoHooks();

} // namespace kralib_clients

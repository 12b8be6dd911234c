// Hands the VE configuration writer and reader of this folder to the data
// model's message hooks, through which the client VE cache and the saved
// configuration files reach them. Done once when the library loads.
#pragma once

namespace kralib_clients {

// Fills the writer and reader entries of the message hooks (again, after
// someone emptied them).
void fillVEConfigHooks();

} // namespace kralib_clients

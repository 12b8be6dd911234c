// Wiping secrets (passwords) out of memory before their text is freed or
// reused, in a way the compiler does not optimise away.
#pragma once

#include <string>

namespace kralib_clients {

// Overwrites the characters of text with zeros, then empties it.
void wipeText(std::string& text);

} // namespace kralib_clients

// The one check of a local socket's path against the room a socket address
// has for it, shared by the connecting pipe and the listener, so that a path
// too long is told the same way wherever it is refused.
#pragma once

#include <cstddef>
#include <string>

namespace kraconnection_socket {

// True when path takes at most limit characters. Otherwise false, with the
// path, its length and the limit in the last error and in the log at the
// error level, and errno ENAMETOOLONG.
bool pathFits(const std::string& path, size_t limit);

} // namespace kraconnection_socket

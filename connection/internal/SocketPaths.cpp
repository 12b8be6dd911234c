/*
 * Holds the shared length check for local socket paths, which reports a refusal in three places at
 * once: the last error, the error log and errno.
 */
#include "connection/internal/SocketPaths.h"

#include "common/ErrorMessage.h"
#include "common/Logger.h"

#include <cerrno>

namespace kraconnection_socket {

bool pathFits(const std::string& path, size_t limit)
{
    // A path of exactly limit characters still passes.
    if (path.size() <= limit)
        return true;
    const std::string text = "socket path '" + path + "' is " + std::to_string(path.size()) +
                             " characters long; a socket address takes at most " +
                             std::to_string(limit);
    setErrorMessage("%s", text.c_str());
    debug(KRA_LOG_ERROR, "%s", text.c_str());
    errno = ENAMETOOLONG;
    return false;
}

} // namespace kraconnection_socket

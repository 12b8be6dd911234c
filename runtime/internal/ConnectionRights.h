// What a client connection decides from outside input: the rights of the
// peer on the client socket, the priority class of a client packet, and
// files opened below the client's upload directory without leaving it.
//
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"

#include <sys/types.h>

#include <string>

class KRAMessageIterator;

namespace kra_connection {

// The agent's own user, whose clients act on every VE.
KRA_EXPORT std::string& agentUser();
// Whether uid is the agent user's, as this node's user database knows it.
KRA_EXPORT bool isAgentUser(uid_t uid);

// The rights of whoever is on the other end of the socket fd, by its
// credentials: root, this process's user and the agent user hold {0}; any
// other user its VE ranges in the Service VE, or nothing. *user names the
// peer's user ("" when unknown). A descriptor without credentials (not a
// local socket) gets nothing.
KRA_EXPORT IDRangeArray peerRights(int fd, std::string* user);
// The rights a known uid gets, as peerRights decides them.
KRA_EXPORT IDRangeArray rightsOfUid(uid_t uid, std::string* user);

// Removes every child named name of the cursor's element; the cursor stays.
KRA_EXPORT void removeChildren(KRAMessageIterator* cursor, const char* name);

// Opens relative below dir (which must be a real directory) by walking one
// component at a time with O_NOFOLLOW, so no symbolic link is followed and
// nothing outside dir is reached. Leading "/" are skipped. O_CREAT in flags
// creates only the last component. -1 with errno set; EINVAL for a path
// holding a ".." component or naming dir itself.
KRA_EXPORT int openBelow(const std::string& dir, const std::string& relative, int flags,
                         mode_t mode);
// True when relative holds a ".." component.
KRA_EXPORT bool climbsOut(const std::string& relative);

} // namespace kra_connection

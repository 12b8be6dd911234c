/*
 * Decides what a local client may act on, and confines file opens to a directory. peerRights reads
 * the socket peer's credentials and passes the uid to rightsOfUid. rightsOfUid grants {0} to root,
 * to the process's own user and to the agent user. Any other uid gets the VE list the Service VE
 * holds for it. openBelow splits a relative path with components and opens it one level at a time
 * from dir, each level with O_NOFOLLOW.
 */
#include "runtime/internal/ConnectionRights.h"

#include "common/internal/UniqueHandle.h"
#include "lib/clients-content/KRAUser.h"
#include "msg/KRAMessageIterator.h"
#include "sys/users/UGM.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <vector>

namespace kra_connection {

std::string& agentUser()
{
    static std::string name = "kragent0";
    return name;
}

bool isAgentUser(uid_t uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    // The passwd strings get a fixed 16384 bytes; if getpwnam_r fails or finds no entry, the uid
    // is not the agent's.
    std::vector<char> buffer(16384);
    if (getpwnam_r(agentUser().c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found)
        return false;
    return found->pw_uid == uid;
}

namespace {

std::string userName(uid_t uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "";
    return found->pw_name;
}

std::vector<std::string> components(const std::string& relative)
{
    std::vector<std::string> parts;
    std::istringstream in(relative);
    std::string part;
    // Empty parts from repeated or leading slashes are dropped, and so are "." parts, so "/a//./b"
    // gives {"a", "b"}.
    while (std::getline(in, part, '/')) {
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    return parts;
}

} // namespace

IDRangeArray rightsOfUid(uid_t uid, std::string* user)
{
    *user = userName(uid);
    IDRangeArray rights;
    if (uid == 0 || uid == getuid() || isAgentUser(uid)) {
        rights.insert(0u);
        return rights;
    }
    // Another user acts only on the VEs the Service VE grants it.
    KRAUser record;
    // A failed lookup leaves rights empty, so an unknown user gets nothing.
    if (UGMSVE::getUser(int(uid), record) == 0)
        rights = record.veList;
    return rights;
}

IDRangeArray peerRights(int fd, std::string* user)
{
    struct ucred peer {};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
        user->clear();
        return IDRangeArray();
    }
    return rightsOfUid(peer.uid, user);
}

void removeChildren(KRAMessageIterator* cursor, const char* name)
{
    // firstChild is sought afresh after each deletion, and a failing delete ends the loop, so it
    // cannot spin on the same child.
    while (cursor->firstChild(name) == 0) {
        if (cursor->deleteFromChild() != 0)
            return;
    }
}

bool climbsOut(const std::string& relative)
{
    std::vector<std::string> parts = components(relative);
    return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

int openBelow(const std::string& dir, const std::string& relative, int flags, mode_t mode)
{
    std::vector<std::string> parts = components(relative);
    if (parts.empty() || climbsOut(relative)) {
        errno = EINVAL;
        return -1;
    }
    kracommon_files::UniqueFd at(
        ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (at.get() < 0)
        return -1;
    // Each level opens relative to the one before, so "a/b/c" opens a from dir, then b from a,
    // then c from b with the caller's flags.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int next =
            openat(at.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return -1;
        at.reset(next);
    }
    return openat(at.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

} // namespace kra_connection

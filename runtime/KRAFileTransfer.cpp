/*
 * Runs the client's file commands on its upload directory. Each processor gets its connection and
 * client id from setID, builds paths with getPath and opens them with openPath. FileStat answers
 * get_size, and removeIfStale and removeStaleTree clear old entries.
 */
#include "runtime/KRAFileTransfer.h"

#include "common/AgentPaths.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/KRAErrors.h"
#include "runtime/KRAOperatorConnection.h"
#include "runtime/KRAOperatorFunctional.h"
#include "runtime/internal/ConnectionRights.h"
#include "runtime/internal/OperatorProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Age in seconds (one hour) of a regular file's last change from which removeIfStale removes it
// without force.
constexpr time_t kStaleSeconds = 3600;

} // namespace

int FTProcessor::handle(KRAMessage* message)
{
    // Messages handed to a processor are destroyed unread.
    if (message)
        message->destroy();
    return 0;
}

int FTProcessor::abort(int code)
{
    (void)code;
    // Ends the forked process with -1.
    kra_process::endForkedProcess(-1);
}

void FTProcessor::postProcess(void* data, int code)
{
    (void)data;
    (void)code;
}

void FTProcessor::setID(const std::string& id, KRAOperatorConnection* connection)
{
    m_id = id;
    m_connection = connection;
}

int FTProcessor::uploadDir(std::string* dir)
{
    dir->clear();
    return getClientUploadDir(m_id, dir);
}

int FTProcessor::getPath(std::string* path, KRAMessageIterator* request)
{
    std::string given;
    std::string dir;
    if (request->getValue(&given, "path") != 0 || uploadDir(&dir) != 0)
        return -1;
    // Leading slashes are dropped so the path stays below the directory: dir "/up/" with path
    // "//a/b" gives "/up/a/b", and a path of only slashes gives the directory itself.
    size_t start = given.find_first_not_of('/');
    *path = dir + (start == std::string::npos ? "" : given.substr(start));
    return 0;
}

int FTProcessor::openPath(KRAMessageIterator* request, int flags, std::string* path)
{
    std::string given;
    std::string dir;
    if (getPath(path, request) != 0 || request->getValue(&given, "path") != 0 ||
        uploadDir(&dir) != 0) {
        errno = ENOENT;
        return -1;
    }
    // openBelow gets the directory and the path as the client gave it, not the joined string;
    // *path serves only the error texts.
    return kra_connection::openBelow(dir, given, flags, 0644);
}

int FileStat::process(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    std::string path;
    std::string given;
    if (getPath(&path, request) != 0) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 400, "file path is absent");
        return -1;
    }
    request->getValue(&given, "path");
    // Checked before opening so that a climbing path is answered with 400 rather than the 409 of a
    // failed open.
    if (kra_connection::climbsOut(given)) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 400, "file path is invalid");
        return -1;
    }
    // Opened, not looked up by name: a link on the way is refused, not followed.
    int fd = openPath(request, O_RDONLY | O_NONBLOCK, &path);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        // errno is saved first, as close may change it.
        int error = errno;
        if (fd >= 0)
            close(fd);
        KRAOperatorFunctional::addError(reply, KRAErrors, 409, path.c_str(), strerror(error));
        return -1;
    }
    close(fd);
    // The answer carries the size as an int, so anything above INT_MAX is refused.
    if (info.st_size > INT_MAX) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 409, path.c_str(),
                                        "file size exceeds limit");
        return -1;
    }
    reply->putValue(int(info.st_size), "size");
    // Non-zero: the answer goes out at once.
    return -1;
}

int removeIfStale(const std::string& path, bool force)
{
    struct stat info {};
    // lstat looks at a link itself, never at its target.
    if (lstat(path.c_str(), &info) != 0)
        return -1;
    // A regular file changed within the hour is kept and still counts as success (0).
    if (!force && S_ISREG(info.st_mode) && time(nullptr) - info.st_mtime < kStaleSeconds)
        return 0;
    return remove(path.c_str());
}

int removeStaleTree(const std::string& path, bool force)
{
    if (removeIfStale(path, force) == 0)
        return 0;
    // Removing a directory that still holds entries fails with EEXIST or ENOTEMPTY; any other
    // failure ends here.
    if (errno != EEXIST && errno != ENOTEMPTY)
        return -1;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return -1;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Entries are cleared without force and their results are ignored; the final removal shows
        // what is left.
        removeStaleTree(path + "/" + name, false);
    }
    closedir(dir);
    // One recent file left inside makes this removal fail, so the tree returns -1.
    return removeIfStale(path, force) == 0 ? 0 : -1;
}

/*
 * Finds, creates and checks the per-user key directory and provides helpers for files inside it.
 * getKRDir computes the path once and caches it, so later changes to HOME have no effect. isUsable
 * checks that cached path with lstat before anything is kept there, and contains works on the same
 * path.
 */
#include "connection/internal/KeyDirectory.h"

#include "common/ErrorMessage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string homeDirectoryText()
{
    if (const char* home = getenv("HOME"))
        return std::string(home) + "/";
    for (const char* name : {"TEMP", "TMP"}) {
        if (const char* value = getenv(name))
            return std::string(value) + "/";
    }
    return "/tmp/";
}

std::string makeKeyDirectory()
{
    // homeDirectoryText already ends in "/", so HOME=/home/u gives /home/u//.kra/.
    std::string directory = homeDirectoryText() + "/.kra/";
    // The result of mkdir is ignored: an existing directory is acceptable, and any other problem
    // is left for isUsable to report.
    mkdir(directory.c_str(), 0700);
    return directory;
}

} // namespace

std::string getKRDir()
{
    // A function-local static, initialised on the first call only, so the directory is made at
    // most once per process.
    static const std::string directory = makeKeyDirectory();
    return directory;
}

bool KeyDirectory::isUsable()
{
    std::string directory = getKRDir();
    // A trailing slash would make lstat() follow a link.
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    struct stat info;
    if (lstat(directory.c_str(), &info) != 0) {
        setErrorMessage("key directory %s is missing", directory.c_str());
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        setErrorMessage("key directory %s is not a directory", directory.c_str());
        return false;
    }
    if (info.st_uid != geteuid()) {
        setErrorMessage("key directory %s belongs to another user", directory.c_str());
        return false;
    }
    // Any group or other bit refuses the directory; for example, mode 0750 leaves 0050 and fails,
    // while 0700 passes.
    if ((info.st_mode & 077) != 0) {
        setErrorMessage("key directory %s is open to group or others (mode %o)", directory.c_str(),
                        static_cast<unsigned>(info.st_mode & 07777));
        return false;
    }
    return true;
}

bool KeyDirectory::contains(const std::string& path)
{
    std::string directory = getKRDir();
    // A plain text prefix test against the path with its trailing slash, so a sibling such as
    // .kra2 does not match; ".." and links in path are not resolved.
    return path.compare(0, directory.size(), directory) == 0;
}

int KeyDirectory::createFile(const std::string& path, int mode)
{
    // O_EXCL together with O_NOFOLLOW makes creation fail on any existing entry, a dangling link
    // included, so a descriptor always refers to a new file.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode));
}

std::string KeyDirectory::shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // For example, it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

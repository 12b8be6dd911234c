/*
 * Helpers for writers of configuration files: a check that a name is one path component, a
 * whole-file replacement that reports errors as -54 with a message, and MadeTree, which undoes the
 * directories and files a task made.
 */
#include "sys/internal/FileChanges.h"

#include "common/ErrorMessage.h"
#include "common/FileUtils.h"
#include "common/internal/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace krasys_files {

namespace {

int systemError()
{
    setErrorMessage("system error : %s", strerror(errno));
    return -54;
}

} // namespace

bool isPathComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int replaceFile(const std::string& path, const std::string& text, unsigned keptMode)
{
    struct stat old;
    // A file that cannot be stat'ed fails before anything is written, so only an existing file is
    // replaced.
    if (stat(path.c_str(), &old) != 0)
        return systemError();
    std::string temporary;
    int replaced = kracommon_files::replaceFile(
        path, [&text](std::iostream& out) { return bool(out << text); }, old.st_mode & keptMode,
        &temporary, keptMode);
    if (replaced == kracommon_files::kNotRenamed) {
        setErrorMessage("rename %s -> %s : %s", temporary.c_str(), path.c_str(), strerror(errno));
        return -54;
    }
    return replaced == 0 ? 0 : systemError();
}

MadeTree::~MadeTree()
{
    // errno is saved so the cleanup keeps a caller's error; files go first, then directories
    // newest first, so children go before their parents.
    int saved = errno;
    for (const std::string& file : m_files)
        unlink(file.c_str());
    for (auto directory = m_directories.rbegin(); directory != m_directories.rend(); ++directory)
        rmdir(directory->c_str());
    errno = saved;
}

int MadeTree::makeDirectory(const std::string& path, unsigned mode)
{
    // Only a directory that mkdir made is recorded; one whose chmod then fails is still removed
    // later.
    if (mkdir(path.c_str(), mode) != 0)
        return -1;
    m_directories.push_back(path);
    // The umask must not narrow the mode the tools check.
    return chmod(path.c_str(), mode);
}

} // namespace krasys_files

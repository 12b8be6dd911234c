/*
 * Replaces a file's content in one step and offers small helpers for service files: a
 * path-component check, the node's template directory from the VE access configuration, and a
 * null-ended argument list. replaceFile creates an exclusive temporary name beside the target,
 * gives the new file the old mode (masked) and owner, writes and fsyncs it, then renames it over
 * the target. On any failure the temporary is unlinked and -54 is returned with the error text
 * set. MadeTree records each directory it makes and unlinks its recorded files and removes its
 * directories, newest first, when destroyed.
 */
#include "sys/services/internal/ServiceFiles.h"

#include "common/ErrorMessage.h"
#include "common/FileUtils.h"
#include "common/TemporaryFile.h"
#include "lib/vemodel/KRAVEAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace krasys_services {

namespace {

int systemError()
{
    // Reads errno as it stands, so a caller that ran other calls since the failure must put the
    // saved errno back first.
    setErrorMessage("system error : %s", strerror(errno));
    return -54;
}

// Loops over partial writes: a 10-byte text written as 4 then 6 bytes ends with done equal to 10.
// EINTR retries, and a zero-byte write counts as failure so the loop cannot spin forever.
int writeAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t count = write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return -1;
        done += static_cast<size_t>(count);
    }
    return 0;
}

// The new file gets the mode and owner of the one it replaces, so a
// rewrite changes only the content. Then its bytes reach the disk before
// the rename makes them the file.
int fillNewFile(int fd, const struct stat& old, const std::string& text, unsigned keptMode)
{
    // keptMode masks the old mode, so with 0777 an old mode of 04755 gives 0755.
    if (fchmod(fd, old.st_mode & keptMode) != 0)
        return -1;
    // fchown runs only when the owner or group differs from the effective ids, so an unprivileged
    // rewrite of one's own file never needs it.
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0)
        return -1;
    if (writeAll(fd, text) != 0 || fsync(fd) != 0)
        return -1;
    return 0;
}

} // namespace

bool isPathComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool nodeTemplateDir(std::string& directory)
{
    // A null veaccess, a null configuration or an empty directory text all give false; the
    // unique_ptr owns the returned configuration.
    std::unique_ptr<KRAKRConfig> node(veaccess ? veaccess->getKRConfig() : nullptr);
    const char* value = node ? node->getTemplateDir() : nullptr;
    if (!value || !*value)
        return false;
    directory = value;
    return true;
}

std::vector<const char*> argvPointers(const std::vector<std::string>& argv)
{
    // The pointers borrow argv's strings, so the list is valid only while argv lives unchanged;
    // the trailing null ends it for exec.
    std::vector<const char*> list;
    for (const std::string& word : argv)
        list.push_back(word.c_str());
    list.push_back(nullptr);
    return list;
}

int replaceFile(const std::string& path, const std::string& text, unsigned keptMode)
{
    struct stat old;
    if (stat(path.c_str(), &old) != 0)
        return systemError();
    std::string temporary;
    if (TemporaryFile::generateTmpName(temporary, path.c_str()) != 0)
        return systemError();
    int fd = createExclusiveFile(temporary.c_str());
    if (fd < 0)
        return systemError();
    int filled = fillNewFile(fd, old, text, keptMode);
    // errno is saved before close, which may overwrite it. A close failure is reported only when
    // filling succeeded, so the first reason wins.
    int saved = errno;
    if (close(fd) != 0 && filled == 0) {
        filled = -1;
        saved = errno;
    }
    if (filled != 0) {
        unlink(temporary.c_str());
        errno = saved;
        return systemError();
    }
    // The rename error is saved before unlink so the message names the rename's reason.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        saved = errno;
        unlink(temporary.c_str());
        setErrorMessage("rename %s -> %s : %s", temporary.c_str(), path.c_str(), strerror(saved));
        return -54;
    }
    return 0;
}

MadeTree::~MadeTree()
{
    // errno is kept across the cleanup so a destructor run on an error path does not change the
    // reason the caller reports.
    int saved = errno;
    for (const std::string& file : m_files)
        unlink(file.c_str());
    for (auto directory = m_directories.rbegin(); directory != m_directories.rend(); ++directory)
        rmdir(directory->c_str());
    errno = saved;
}

int MadeTree::makeDirectory(const std::string& path, unsigned mode)
{
    if (mkdir(path.c_str(), mode) != 0)
        return -1;
    // A path is recorded only after mkdir succeeds, so a directory that already existed is never
    // removed. It stays recorded even when the chmod below fails.
    m_directories.push_back(path);
    // The umask must not narrow the mode the tools check.
    return chmod(path.c_str(), mode);
}

} // namespace krasys_services

#include "common/internal/FileReplace.h"

#include "common/TemporaryFile.h"
#include "common/internal/CLocale.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kracommon_files {

namespace {

// Removes its name when it goes unless the content was renamed into place.
class Replacement : public TemporaryFile {
public:
    explicit Replacement(const std::string& path) : TemporaryFile(path.c_str(), 1) {}
    const char* name() const { return m_path; }
    void keep() { m_remove = 0; }
    // Removes the name now, keeping errno for the caller.
    int drop(int result, int cause)
    {
        unlink();
        keep();
        errno = cause;
        return result;
    }
};

// The old file's mode and owner, so that a rewrite changes only the
// content; the owner is changed only when it differs, since an unprivileged
// caller may not give a file away even to itself under another group.
bool takeIdentity(int fd, const std::string& path, mode_t newMode, mode_t keptMode)
{
    struct stat old;
    if (stat(path.c_str(), &old) != 0)
        return errno == ENOENT && fchmod(fd, newMode) == 0;
    if (fchmod(fd, old.st_mode & keptMode) != 0)
        return false;
    return (old.st_uid == geteuid() && old.st_gid == getegid()) ||
           fchown(fd, old.st_uid, old.st_gid) == 0;
}

} // namespace

int replaceFile(const std::string& path, const std::function<bool(std::iostream&)>& write,
                mode_t newMode, std::string* temporary, mode_t keptMode)
{
    Replacement file(path);
    if (temporary)
        *temporary = file.name();
    if (file.fail())
        return kNotWritten;
    // What a writer puts in a file reads back the same in any locale.
    const kracommon_locale::ClassicNumbers classic(file);
    bool written = takeIdentity(file.getfd(), path, newMode, keptMode) && write(file);
    int saved = errno;
    file.flush();
    if (written && (!file.good() || fsync(file.getfd()) != 0)) {
        written = false;
        saved = errno;
    }
    file.close();
    if (written && !file.good()) {
        written = false;
        saved = errno;
    }
    if (!written)
        return file.drop(kNotWritten, saved);
    if (rename(file.name(), path.c_str()) != 0)
        return file.drop(kNotRenamed, errno);
    file.keep();
    return 0;
}

} // namespace kracommon_files

#include "common/BackupFile.h"

#include "common/FdStreamBuf.h"
#include "common/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

BackupFile::BackupFile(const char* path)
    : TemporaryFile(path, 1), m_target(path), m_armed(0), m_haveAttributes(false), m_mode(0),
      m_uid(0), m_gid(0)
{}

BackupFile::~BackupFile()
{
    if (m_armed)
        restore();
}

int BackupFile::backup()
{
    int fd = open(m_target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    FdInStream original(fd);
    struct stat info;
    if (fstat(fd, &info) != 0)
        return -1;
    int result = copyStream(original, *this);
    if (result != 0)
        return result;
    // The copy must be whole on disk before the guarded file may be touched.
    if (flush().fail())
        return -1;
    m_mode = info.st_mode & 07777;
    m_uid = info.st_uid;
    m_gid = info.st_gid;
    m_haveAttributes = true;
    m_armed = 1;
    return 0;
}

int BackupFile::restore()
{
    flush();
    const char* path = getpath();
    if (!path)
        return -1;
    if (m_haveAttributes && m_fd >= 0) {
        // Owner first: a change of owner clears the set-id bits that fchmod sets.
        if (fchown(m_fd, m_uid, m_gid) != 0) {
            // Best effort: the content matters more than the owner.
        }
        fchmod(m_fd, m_mode);
    }
    return rename(path, m_target.c_str());
}

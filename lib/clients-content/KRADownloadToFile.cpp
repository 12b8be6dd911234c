/*
 * Writes a download into a local file: start opens it, saveBuffer appends each chunk, and finish
 * closes it. The destructor and every start call finish, so restarting closes the earlier
 * descriptor.
 */
#include "lib/clients-content/KRADownloadToFile.h"

#include "lib/clients-content/internal/LocalFiles.h"
#include "lib/request/KRARequestErrorData.h"

#include <cerrno>
#include <unistd.h>

KRADownloadToFile::KRADownloadToFile(const std::string& remote, const std::string& localPath,
                                     KRARequestHandler* handler)
    : KRAErrorReporter(handler), m_fd(-1), m_localPath(localPath)
{
    remotePath = remote;
}

KRADownloadToFile::~KRADownloadToFile()
{
    finish();
}

int KRADownloadToFile::start()
{
    finish();
    int errnum = kralib_content::openForWriting(m_localPath, overwrite, &m_fd);
    // An existing file gets its own error, -1104, only when overwrite is off. Any other open
    // failure gives -1101 with its errno.
    if (errnum == EEXIST && !overwrite) {
        reportError(KRARequestErrorData(-1104, "Local file exists " + m_localPath));
        return -1;
    }
    if (errnum != 0) {
        reportSystemError(-1101, "Can't open local file ", m_localPath, errnum);
        return -1;
    }
    return 0;
}

int KRADownloadToFile::saveBuffer(const char* data, int len)
{
    // Before start or after finish, m_fd is -1, so a write reports EBADF as -1103.
    int errnum = m_fd < 0 ? EBADF : kralib_content::writeAll(m_fd, data, len);
    if (errnum != 0) {
        reportSystemError(-1103, "Can't write to local file ", m_localPath, errnum);
        return -1;
    }
    return 0;
}

void KRADownloadToFile::finish()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Resetting to -1 lets finish run again without closing twice.
    m_fd = -1;
}

/*
 * Streams a local regular file into an upload. The constructor stores the remote path and mode,
 * takes the size from stat and sets the buffer capacity. start opens the file and allocates the
 * buffer, fillBuffer reads the next chunk, and finish or the destructor release both. Open
 * failures are reported as -1101 and read failures as -1102. Because start releases first, calling
 * it again reopens the file and reads from its beginning.
 */
#include "lib/clients-content/KRAUploadFromFile.h"

#include "lib/clients-content/internal/LocalFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kChunk = 0x10000;
const char kOpenFailed[] = "Can't open local file ";
const char kReadFailed[] = "Can't read from local file ";
const char kEndOfFile[] = "Unxpected end of file while reading from local file ";

} // namespace

KRAUploadFromFile::KRAUploadFromFile(const std::string& localPath, const std::string& remote,
                                     int fileMode, KRARequestHandler* handler)
    : KRAErrorReporter(handler), m_capacity(0), m_fd(-1), m_localPath(localPath)
{
    remotePath = remote;
    mode = fileMode;
    struct stat info;
    int errnum = 0;
    if (::stat(localPath.c_str(), &info) != 0)
        errnum = errno;
    else
        errnum = kralib_content::notRegularError(info.st_mode);
    // On failure size is not set here and m_capacity stays 0.
    if (errnum != 0) {
        reportSystemError(-1101, kOpenFailed, m_localPath, errnum);
        return;
    }
    size = info.st_size;
    // The smaller of size and kChunk. For example, a 1000-byte file gives 1000, and a 1 MiB file
    // gives 65536.
    m_capacity = size < kChunk ? static_cast<int>(size) : kChunk;
}

KRAUploadFromFile::~KRAUploadFromFile()
{
    release();
}

int KRAUploadFromFile::start()
{
    release();
    int errnum = kralib_content::openRegularForReading(m_localPath, &m_fd);
    if (errnum == 0) {
        buffer = new (std::nothrow) char[static_cast<size_t>(m_capacity) + 1];
        if (!buffer)
            errnum = ENOMEM;
    }
    if (errnum != 0) {
        release();
        reportSystemError(-1101, kOpenFailed, m_localPath, errnum);
        return -1;
    }
    bytesInBuffer = 0;
    return 0;
}

int KRAUploadFromFile::fillBuffer()
{
    if (!buffer || m_fd < 0)
        return -1;
    ssize_t n;
    // A read interrupted by a signal is retried, not reported.
    do
        n = ::read(m_fd, buffer, static_cast<size_t>(m_capacity));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        reportSystemError(-1102, kReadFailed, m_localPath, errno);
        return -1;
    }
    // With m_capacity 0 the read asks for nothing and also returns 0, so an empty file ends up
    // here too.
    if (n == 0) {
        // The file shrank after its size was taken.
        reportSystemError(-1102, kEndOfFile, m_localPath, errno);
        return -1;
    }
    bytesInBuffer = static_cast<int>(n);
    return 0;
}

void KRAUploadFromFile::finish()
{
    release();
}

void KRAUploadFromFile::release()
{
    // Resets buffer to null and m_fd to -1, so a second release (finish, then the destructor) does
    // nothing more.
    delete[] buffer;
    buffer = nullptr;
    bytesInBuffer = 0;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

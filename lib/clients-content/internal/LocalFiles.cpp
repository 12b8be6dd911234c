#include "lib/clients-content/internal/LocalFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kralib_content {

int notRegularError(mode_t mode)
{
    if (S_ISREG(mode))
        return 0;
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

// O_NONBLOCK only keeps the open of a FIFO from waiting for a writer; it is
// dropped again once the file is known to be regular.
int openRegularForReading(const std::string& path, int* fd)
{
    *fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (*fd < 0)
        return errno;
    struct stat info;
    int errnum = ::fstat(*fd, &info) != 0 ? errno : notRegularError(info.st_mode);
    if (errnum == 0 && ::fcntl(*fd, F_SETFL, 0) != 0)
        errnum = errno;
    if (errnum != 0) {
        ::close(*fd);
        *fd = -1;
    }
    return errnum;
}

int openForWriting(const std::string& path, bool overwrite, int* fd)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (overwrite ? O_TRUNC : O_EXCL);
    *fd = ::open(path.c_str(), flags, 0666);
    return *fd < 0 ? errno : 0;
}

int writeAll(int fd, const char* data, int len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, data, static_cast<size_t>(len));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        data += n;
        len -= static_cast<int>(n);
    }
    return 0;
}

} // namespace kralib_content

/*
 * Thin wrappers over descriptor system calls. Flag setters read the current flags and change one
 * bit. Read and Write loop over partial transfers and give up on any error, EINTR included.
 * writeFD and readFD pass one descriptor as SCM_RIGHTS ancillary data with a one-byte message.
 * They share the control-buffer union and prepareMessage, so the sender and the receiver agree on
 * room for exactly one descriptor.
 */
#include "common/FileDescriptors.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstring>

int set_cloexec(int fd, int on)
{
    // F_GETFD gives the descriptor flags, of which FD_CLOEXEC is one; the status flags in F_GETFL
    // are separate.
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0)
        return -1;
    int wanted = on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC);
    // Most descriptors come close-on-exec already (accept4, pipe2, socket
    // with SOCK_CLOEXEC): no second system call for them.
    if (wanted == flags)
        return 0;
    return fcntl(fd, F_SETFD, wanted) < 0 ? -1 : 0;
}

int set_blocking(int fd, int blocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) < 0 ? -1 : 0;
}

int Read(int fd, void* buffer, int n)
{
    char* at = static_cast<char*>(buffer);
    int done = 0;
    while (done < n) {
        // Not retried on EINTR: any negative result ends the loop.
        ssize_t got = read(fd, at + done, size_t(n - done));
        if (got < 0)
            return -1;
        // End of input before n bytes: the count gathered so far is returned, e.g. 10 of 64
        // requested.
        if (got == 0)
            return done;
        done += int(got);
    }
    return n;
}

int Write(int fd, const void* data, int n)
{
    const char* at = static_cast<const char*>(data);
    int done = 0;
    while (done < n) {
        ssize_t put = write(fd, at + done, size_t(n - done));
        if (put < 0)
            return -1;
        done += int(put);
    }
    return n;
}

namespace {

// Control buffer with room for exactly one descriptor, aligned for cmsghdr.
union OneDescriptor {
    // The cmsghdr member gives the byte array the alignment CMSG_FIRSTHDR expects.
    char space[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
};

// A message of one payload byte with room for one descriptor.
void prepareMessage(struct msghdr* message, struct iovec* payload, OneDescriptor* control)
{
    // A zeroed control area and message leave no stale header fields or flags for sendmsg and
    // recvmsg to read.
    memset(control, 0, sizeof(*control));
    memset(message, 0, sizeof(*message));
    message->msg_iov = payload;
    message->msg_iovlen = 1;
    message->msg_control = control->space;
    message->msg_controllen = sizeof(control->space);
}

void closeCarried(struct cmsghdr* header)
{
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len < CMSG_LEN(0))
        return;
    // The descriptor count comes from the header length; for example, two descriptors make
    // cmsg_len equal CMSG_LEN(2 * sizeof(int)), which gives a count of 2.
    size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
        int carried;
        // The data may not be aligned for an int, so it is copied out byte-wise.
        memcpy(&carried, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
        close(carried);
    }
}

} // namespace

int writeFD(int socket, int fd)
{
    // The ancillary data must travel with at least one byte of ordinary data, so one byte is sent.
    char byte = ' ';
    struct iovec payload = {&byte, 1};
    OneDescriptor control;
    struct msghdr message;
    prepareMessage(&message, &payload, &control);
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &fd, sizeof(int));
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE.
    return sendmsg(socket, &message, MSG_NOSIGNAL) >= 1 ? 0 : -1;
}

int readFD(int socket, int* fd)
{
    char byte;
    struct iovec payload = {&byte, 1};
    OneDescriptor control;
    struct msghdr message;
    prepareMessage(&message, &payload, &control);
    // MSG_CMSG_CLOEXEC sets close-on-exec on the received descriptor at the moment it is created,
    // with no window for a concurrent exec.
    if (recvmsg(socket, &message, MSG_NOSIGNAL | MSG_CMSG_CLOEXEC) <= 0)
        return -1;
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    // Only a length of exactly one int is accepted as a single descriptor.
    if (!header || header->cmsg_len != CMSG_LEN(sizeof(int))) {
        if (header)
            closeCarried(header); // more than one: none is ours to keep
        *fd = -1;
        return -1;
    }
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
        return -1;
    memcpy(fd, CMSG_DATA(header), sizeof(int));
    return 0;
}

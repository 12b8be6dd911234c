/*
 * Tests the descriptor helpers: validity and invalidation, closing, the close-on-exec and blocking
 * flags, Read and Write over a pipe, and passing one descriptor per message over a Unix socket
 * with writeFD and readFD. Every case uses the leak-checking fixture, so each descriptor opened,
 * sent or received must be closed before the case ends.
 */
#include "common/FileDescriptors.h"
#include "FdLeakCheck.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>

namespace {

class Descriptors : public kratest::NoFdLeak {};

// Same device and inode means both descriptors name one file.
bool sameFile(int a, int b)
{
    struct stat x, y;
    return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool closeOnExec(int fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

struct SocketPair {
    int fds[2] = {-1, -1};
    // Both ends are close-on-exec. CloseHandle(-1) only returns -1, so an end already set to -1 is
    // skipped by the destructor.
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
    ~SocketPair()
    {
        CloseHandle(fds[0]);
        CloseHandle(fds[1]);
    }
};

} // namespace

TEST_F(Descriptors, HandleHelpers)
{
    // Descriptor 0 counts as valid and -1 as invalid.
    EXPECT_TRUE(IsValidHandle(0));
    EXPECT_FALSE(IsValidHandle(-1));
    int fd = 7;
    EXPECT_EQ(&fd, InvalidateHandle(&fd));
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(-1, CloseHandle(-1));
}

TEST_F(Descriptors, FlagsSetAndCleared)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    EXPECT_EQ(0, set_cloexec(fds[0], 1));
    EXPECT_TRUE(closeOnExec(fds[0]));
    EXPECT_EQ(0, set_cloexec(fds[0], 0));
    EXPECT_FALSE(closeOnExec(fds[0]));
    EXPECT_EQ(0, set_blocking(fds[0], 0));
    EXPECT_NE(0, fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(0, set_blocking(fds[0], 1));
    EXPECT_EQ(0, fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    CloseHandle(fds[0]);
    CloseHandle(fds[1]);
    // Once the descriptor is closed, both flag helpers return -1 for the stale number.
    EXPECT_EQ(-1, set_cloexec(fds[0], 1));
    EXPECT_EQ(-1, set_blocking(fds[0], 1));
}

TEST_F(Descriptors, ReadAndWriteWholeOrToTheEnd)
{
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    EXPECT_EQ(10, Write(fds[1], "0123456789", 10));
    EXPECT_EQ(0, Write(fds[1], "", 0));
    CloseHandle(fds[1]);
    char buffer[100];
    // A count of 0 returns 0, and a negative count is returned unchanged.
    EXPECT_EQ(0, Read(fds[0], buffer, 0));
    EXPECT_EQ(-3, Read(fds[0], buffer, -3));
    // The closed writer ends the data after 10 bytes, and the next read returns 0 at end of file.
    EXPECT_EQ(10, Read(fds[0], buffer, 100));
    EXPECT_EQ(0, memcmp(buffer, "0123456789", 10));
    EXPECT_EQ(0, Read(fds[0], buffer, 100));
    CloseHandle(fds[0]);
    EXPECT_EQ(-1, Read(fds[0], buffer, 100));
    EXPECT_EQ(-1, Write(fds[0], "x", 1));
}

TEST_F(Descriptors, ThreeDescriptorsPassedInOrder)
{
    SocketPair link;
    kratest::TempDir dir;
    ASSERT_TRUE(kratest::writeFile(dir.file("f"), "data"));
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    int sent[3] = {pipeFds[0], open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC), pipeFds[1]};
    // All three are queued before any is read, so readFD must take exactly one per message, in the
    // order sent.
    for (int fd : sent)
        ASSERT_EQ(0, writeFD(link.fds[0], fd));
    for (int fd : sent) {
        int received = -5;
        ASSERT_EQ(0, readFD(link.fds[1], &received));
        // Each arrives as a new descriptor on the same file, with close-on-exec set.
        EXPECT_NE(fd, received);
        EXPECT_TRUE(sameFile(fd, received));
        EXPECT_TRUE(closeOnExec(received));
        CloseHandle(received);
    }
    for (int fd : sent)
        CloseHandle(fd);
}

TEST_F(Descriptors, MessagesWithoutOneDescriptorRefused)
{
    SocketPair link;
    int received = -5;
    ASSERT_EQ(1, write(link.fds[0], "x", 1));
    // A byte with no descriptor attached is refused, and the out-parameter is set to -1.
    EXPECT_EQ(-1, readFD(link.fds[1], &received));
    EXPECT_EQ(-1, received);

    // Two descriptors in one message: both are closed, none handed out.
    int pair[2];
    ASSERT_EQ(0, pipe2(pair, O_CLOEXEC));
    union {
        char space[CMSG_SPACE(2 * sizeof(int))];
        struct cmsghdr align;
    } control;
    memset(&control, 0, sizeof(control));
    char byte = ' ';
    struct iovec payload = {&byte, 1};
    struct msghdr message;
    memset(&message, 0, sizeof(message));
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control.space;
    message.msg_controllen = sizeof(control.space);
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(2 * sizeof(int));
    memcpy(CMSG_DATA(header), pair, sizeof(pair));
    ASSERT_EQ(1, sendmsg(link.fds[0], &message, 0));
    received = -5;
    EXPECT_EQ(-1, readFD(link.fds[1], &received));
    EXPECT_EQ(-1, received);
    CloseHandle(pair[0]);
    CloseHandle(pair[1]);

    // Peer gone: -1 and the out-parameter untouched.
    CloseHandle(link.fds[0]);
    link.fds[0] = -1;
    received = -5;
    EXPECT_EQ(-1, readFD(link.fds[1], &received));
    // With the peer gone, readFD fails before storing anything, so -5 remains.
    EXPECT_EQ(-5, received);
    EXPECT_EQ(-1, writeFD(link.fds[1], 0));
}

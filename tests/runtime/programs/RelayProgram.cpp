// kra_test_relay: joins a director's kracon.sock and copies bytes both ways
// between it and standard input and output, until either side closes. It
// stands in for ssh (its arguments are then ssh's and ignored: the socket
// comes from KRA_RELAY_SOCKET) and serves as the test sshd's forced command
// (the socket as its one argument).
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int joinSocket(const char* path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || strlen(path) >= sizeof(address.sun_path))
        return -1;
    strcpy(address.sun_path, path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, ssize_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, data, size_t(length));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

// One read from from copied to to; false at the end of either.
bool copyOnce(int from, int to)
{
    char buffer[65536];
    ssize_t got = read(from, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
        return true;
    return got > 0 && writeAll(to, buffer, got);
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = getenv("KRA_RELAY_SOCKET");
    if (!path && argc == 2)
        path = argv[1];
    if (!path) {
        fprintf(stderr, "usage: %s <socket> (or KRA_RELAY_SOCKET)\n", argv[0]);
        return 2;
    }
    int director = joinSocket(path);
    if (director < 0) {
        perror(path);
        return 1;
    }
    struct pollfd watched[2] = {{0, POLLIN, 0}, {director, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (watched[0].revents && !copyOnce(0, director))
            return 0;
        if (watched[1].revents && !copyOnce(director, 1))
            return 0;
    }
}

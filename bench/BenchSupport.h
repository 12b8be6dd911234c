// What the benchmarks that compare the library with hand-written code
// share: owned messages and cursors, decoding bytes as the library's
// readers do, and a main that first checks that both sides do the same
// work, since a comparison of different work means nothing.
#pragma once

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace krabench {

struct MessageRelease {
    void operator()(KRAMessage* message) const { message->destroy(); }
};
typedef std::unique_ptr<KRAMessage, MessageRelease> Message;

// The message the bytes hold, decoded in place with the string's closing
// NUL that the text form needs; the bytes are as they were afterwards.
inline Message decodeMessage(std::string& bytes)
{
    return Message(KRAMsgFactory::createNew(&bytes[0], int(bytes.size() + 1)));
}

// A versioned "packet" with a data/message value of payload bytes: the
// request of the pipe and loop benchmarks.
inline KRAMessage* newPacket(int payload, const std::string& id)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message || message->create("packet") != 0)
        abort();
    message->setVersion(KRA_PROTOCOL_VERSION);
    message->setID(id);
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (cursor->newChild("data", "") != 0 ||
        cursor->putValue(std::string(payload, 'p'), "message") != 0)
        abort();
    return message;
}

// The binary packet of message, as it goes on the wire.
inline std::string binaryBytes(KRAMessage* message)
{
    char* bytes = nullptr;
    int length = 0;
    if (message->decode(&bytes, &length, nullptr) != 0)
        abort();
    std::string out(bytes, length);
    free(bytes);
    return out;
}

// Moves all length bytes with step (read or write); false at the end of
// the stream or on an error.
template <class Data, class Step>
bool transferAll(Step step, int fd, Data* data, size_t length)
{
    while (length > 0) {
        ssize_t count = step(fd, data, length);
        if (count <= 0)
            return false;
        data += count;
        length -= static_cast<size_t>(count);
    }
    return true;
}

inline bool readAll(int fd, char* data, size_t length)
{
    return transferAll(&::read, fd, data, length);
}

inline bool writeAll(int fd, const char* data, size_t length)
{
    return transferAll(&::write, fd, data, length);
}

// ---- clients of a listening socket

// A socket path in a directory of its own; both go at the end.
class SocketPath {
public:
    SocketPath()
    {
        char directory[] = "/tmp/krabench-XXXXXX";
        if (!mkdtemp(directory))
            abort();
        m_directory = directory;
        path = m_directory + "/clients.sock";
    }
    ~SocketPath()
    {
        unlink(path.c_str());
        rmdir(m_directory.c_str());
    }
    SocketPath(const SocketPath&) = delete;
    SocketPath& operator=(const SocketPath&) = delete;
    std::string path;

private:
    std::string m_directory;
};

inline sockaddr_un socketAddress(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        abort();
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A client socket connected to path; the program stops when it cannot.
inline int connectTo(const std::string& path)
{
    sockaddr_un address = socketAddress(path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        abort();
    return fd;
}

// The bytes of the next whole packet on fd, "" at the end of the stream or
// when the bytes are no packet.
inline std::string readPacket(int fd)
{
    char bytes[4096];
    int got = 0;
    for (;;) {
        ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n <= 0)
            return "";
        got += static_cast<int>(n);
        int length = KRAMessage::isComplete(bytes, got);
        if (length == got)
            return std::string(bytes, got);
        if (length != 0 || got == static_cast<int>(sizeof bytes))
            return "";
    }
}

// Runs the benchmarks the command line names once sameWork() holds (it
// reports what differs); 1 when it does not or the arguments are wrong.
inline int runComparison(int argc, char** argv, bool (*sameWork)())
{
    if (!sameWork())
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace krabench

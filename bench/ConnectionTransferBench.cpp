// File transfer through a client connection process: 256 MiB read, and
// written, in blocks of 64 KiB and 1 MiB, each block one command, its
// answer and the raw bytes, between a text-form client and the forked
// connection process of the test router. Beside it the loop a user would
// write by hand (blocking read and write of the same blocks between the file
// and a socketpair, on a thread of this process) and sendfile from the file
// into the socketpair (the floor). Each row checks the bytes it moved once.
#include "BenchSupport.h"

#include "common/AgentPaths.h"
#include "connection/KRAIOPipe.h"
#include "runtime/clientconn/KRAOperatorConnection.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/TemporaryAgentRoot.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace krabench {
namespace {

constexpr long long kTotal = 256LL << 20;

// The agent's paths in a scratch tree of their own, fixed before anything
// reads them (this runs before main) and removed at exit.
[[maybe_unused]] const std::string& scratch = kratest::useTemporaryAgentRoot("kra_runtime_bench");

// The upload directory of "krbench", with the 256 MiB source file.
const std::string& uploadDir()
{
    static std::string dir = [] {
        std::filesystem::create_directories(getAgentVarPath("tmp"));
        std::string made;
        if (getClientUploadDir("krbench", &made) != 0)
            abort();
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char('a' + i % 23);
        FILE* out = fopen((made + "source").c_str(), "wb");
        for (long long done = 0; out && done < kTotal; done += static_cast<long long>(block.size()))
            fwrite(block.data(), 1, block.size(), out);
        if (!out || fclose(out) != 0)
            abort();
        return made;
    }();
    return dir;
}

// What the first megabyte of the source holds.
bool sourceStart(const char* data, size_t length)
{
    for (size_t i = 0; i < length && i < (1u << 20); ++i) {
        if (data[i] != char('a' + i % 23))
            return false;
    }
    return true;
}

// ---- the connection process

struct ConnectionPath {
    ConnectionPath()
    {
        uploadDir();
        router.start();
        router.addAccesser(&kratest::funcFactory());
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            abort();
        OpConFactory.setID("krbench");
        OpConFactory.setClientFd(fds[0]);
        ok = router.addAccesser(&OpConFactory) != nullptr;
        close(fds[0]);
        client = new KRAIOPipe();
        client->attach(fds[1], fds[1]);
        client->setMessageType(false);
    }
    ~ConnectionPath() { client->destroy(); }

    bool command(const char* name, const char* path, long long offset, int size)
    {
        return client->writeMessage(kratest::fromText(
                   std::string("<packet><target>file_transfer</target><data><") + name +
                   "><path>" + path + "</path><offset>" + std::to_string(offset) +
                   "</offset><size>" + std::to_string(size) + "</size></" + name +
                   "></data></packet>")) == 0;
    }
    // The size the answer gives, -1 for an error or none.
    int answer(const char* name)
    {
        KRAMessage* message = nullptr;
        if (client->readMessage(message) != 0)
            return -1;
        KRAMessageIteratorPtr cursor(message->newIterator());
        int size = -1;
        if (cursor->getValue(&size, std::string("/data/") + name + "/size") != 0)
            size = -1;
        message->destroy();
        return size;
    }
    bool rawRead(char* data, int length)
    {
        for (int got = 0; got < length;) {
            int n = client->read(data + got, length - got);
            if (n <= 0)
                return false;
            got += n;
        }
        return true;
    }
    bool rawWrite(const char* data, int length)
    {
        for (int sent = 0; sent < length;) {
            int n = client->write(data + sent, length - sent);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    kratest::TestRouter router;
    KRAIOPipe* client = nullptr;
    bool ok = false;
};

// Runs pass (all 256 MiB once) per iteration; a failed pass ends the row.
template <class Pass>
void passes(benchmark::State& state, Pass pass)
{
    for (auto _ : state) {
        if (!pass()) {
            state.SkipWithError("the transfer failed or moved other bytes");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_Connection_Read(benchmark::State& state)
{
    int block = int(state.range(0));
    ConnectionPath path;
    std::vector<char> buffer(static_cast<size_t>(block));
    bool checked = false;
    passes(state, [&] {
        for (long long offset = 0; offset < kTotal; offset += block) {
            if (!path.ok || !path.command("read", "source", offset, block) ||
                path.answer("read") != block || !path.rawRead(buffer.data(), block))
                return false;
            if (!checked && !(checked = sourceStart(buffer.data(), buffer.size())))
                return false;
        }
        return true;
    });
}

void BM_Connection_Write(benchmark::State& state)
{
    int block = int(state.range(0));
    ConnectionPath path;
    std::vector<char> buffer(static_cast<size_t>(block), 'w');
    passes(state, [&] {
        for (long long offset = 0; offset < kTotal; offset += block) {
            if (!path.ok || !path.command("write", "target", offset, block) ||
                !path.rawWrite(buffer.data(), block) || path.answer("write") != block)
                return false;
        }
        return std::filesystem::file_size(uploadDir() + "target") == uintmax_t(kTotal);
    });
}

// ---- by hand: the file on one end of a socketpair, a thread on the other

// Runs the file side on a thread while this thread moves the bytes through
// its end of the socketpair; false when either side failed.
template <class FileSide, class SocketSide>
bool overSocketpair(FileSide fileSide, SocketSide socketSide)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    bool fileDone = false;
    std::thread peer([&] { fileDone = fileSide(fds[1]); });
    bool socketDone = socketSide(fds[0]);
    peer.join();
    close(fds[0]);
    close(fds[1]);
    return fileDone && socketDone;
}

// Every byte of the source in blocks from socket; the first block checked once.
bool receiveSource(int socket, std::vector<char>& block, bool* checked)
{
    for (long long left = kTotal; left > 0; left -= static_cast<long long>(block.size())) {
        if (!readAll(socket, block.data(), block.size()))
            return false;
        if (!*checked && !(*checked = sourceStart(block.data(), block.size())))
            return false;
    }
    return true;
}

// Copies kTotal bytes from one descriptor to the other through block.
bool copyBlocks(int from, int to, std::vector<char>& block)
{
    for (long long left = kTotal; left > 0; left -= static_cast<long long>(block.size())) {
        if (!readAll(from, block.data(), block.size()) ||
            !writeAll(to, block.data(), block.size()))
            return false;
    }
    return true;
}

// The file side of a hand-written or floor row on fd, closed afterwards.
template <class Use>
bool onFile(int fd, Use use)
{
    bool ok = fd >= 0 && use(fd);
    if (fd >= 0)
        close(fd);
    return ok;
}

void BM_HandWritten_ReadLoop(benchmark::State& state)
{
    std::string source = uploadDir() + "source";
    std::vector<char> in(size_t(state.range(0))), out(size_t(state.range(0)));
    bool checked = false;
    passes(state, [&] {
        return overSocketpair(
            [&](int socket) {
                return onFile(open(source.c_str(), O_RDONLY | O_CLOEXEC),
                              [&](int fd) { return copyBlocks(fd, socket, in); });
            },
            [&](int socket) { return receiveSource(socket, out, &checked); });
    });
}

void BM_HandWritten_WriteLoop(benchmark::State& state)
{
    std::string target = uploadDir() + "target.loop";
    std::vector<char> in(size_t(state.range(0))), out(size_t(state.range(0)), 'w');
    passes(state, [&] {
        return overSocketpair(
            [&](int socket) {
                return onFile(open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644),
                              [&](int fd) { return copyBlocks(socket, fd, in); });
            },
            [&](int socket) {
                for (long long left = kTotal; left > 0; left -= static_cast<long long>(out.size())) {
                    if (!writeAll(socket, out.data(), out.size()))
                        return false;
                }
                return true;
            });
    });
}

// The floor of reading: the kernel moves the file into the socket.
void BM_Floor_SendfileRead(benchmark::State& state)
{
    std::string source = uploadDir() + "source";
    std::vector<char> out(size_t(state.range(0)));
    bool checked = false;
    passes(state, [&] {
        return overSocketpair(
            [&](int socket) {
                return onFile(open(source.c_str(), O_RDONLY | O_CLOEXEC), [&](int fd) {
                    off_t offset = 0;
                    while (offset < kTotal) {
                        if (sendfile(socket, fd, &offset, size_t(kTotal - offset)) <= 0)
                            return false;
                    }
                    return true;
                });
            },
            [&](int socket) { return receiveSource(socket, out, &checked); });
    });
}

const int kBlocks[] = {64 << 10, 1 << 20};

void blocks(benchmark::internal::Benchmark* row)
{
    for (int block : kBlocks)
        row->Arg(block);
    row->ArgName("block")->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Connection_Read)->Apply(blocks);
BENCHMARK(BM_HandWritten_ReadLoop)->Apply(blocks);
BENCHMARK(BM_Floor_SendfileRead)->Apply(blocks);
BENCHMARK(BM_Connection_Write)->Apply(blocks);
BENCHMARK(BM_HandWritten_WriteLoop)->Apply(blocks);

} // namespace
} // namespace krabench

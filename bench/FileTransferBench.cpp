// File content through the file clients, against the fake director of the
// library tests on a socket pair: a 256 MiB read and write in one call of
// file transfer, an upload of a 1 GiB file and a download of 1000 files of
// 1 MiB into a directory. Beside them, the same bytes moved by a plain
// blocking read/write loop over a socket pair (what a user writes by hand),
// and spliced from a file into a socket pair, plus memcpy (the floors). Both
// ends run in this process, so the CPU per MiB counts both.
#include "lib/TestHWNode.h"

#include "lib/clients-content/KRADownloadToFile.h"
#include "lib/clients-content/KRAFileManagerAgent.h"
#include "lib/clients-content/KRAFileTransferAgent.h"
#include "lib/clients-content/KRAUploadFromFile.h"
#include "lib/request/KRARequestHandler.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kralibtest::DirectorScript;
using kralibtest::TestHWNode;

namespace {

constexpr size_t kMiB = 1 << 20;
#ifndef KRA_BENCH_TRANSFER_MIB
#define KRA_BENCH_TRANSFER_MIB 256
#endif
constexpr size_t kTransferBytes = KRA_BENCH_TRANSFER_MIB * kMiB;
constexpr size_t kUploadBytes = 1024 * kMiB;
constexpr int kDownloadFiles = 1000;

// Removes the scratch directory and everything under it.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

std::string& scratchPath()
{
    static std::string path;
    return path;
}

// The scratch directory holds more than a GiB: it goes when the run ends.
void removeScratch()
{
    if (!scratchPath().empty())
        nftw(scratchPath().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void fail(const char* what)
{
    fprintf(stderr, "file_transfer bench: %s\n", what);
    removeScratch();
    abort();
}

// A scratch directory with the source files, made once.
const std::string& dataDir()
{
    static const std::string dir = [] {
        char templ[] = "/tmp/kra_file_bench_XXXXXX";
        if (!mkdtemp(templ))
            fail("no scratch directory");
        std::string made(templ);
        scratchPath() = made;
        atexit(removeScratch);
        std::string chunk(kMiB, 'x');
        for (const char* name : {"read.bin", "upload.bin"}) {
            size_t total = std::string(name) == "read.bin" ? kTransferBytes : kUploadBytes;
            int fd = ::open((made + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (size_t done = 0; fd >= 0 && done < total; done += kMiB) {
                if (::write(fd, chunk.data(), kMiB) != static_cast<ssize_t>(kMiB))
                    fail("cannot write a source file");
            }
            ::close(fd);
        }
        return made;
    }();
    return dir;
}

TestHWNode* sharedNode()
{
    static TestHWNode* node = [] {
        TestHWNode* made = new TestHWNode("");
        made->script().serveFiles({dataDir(), {}, std::string()});
        return made;
    }();
    return node;
}

// Drains total bytes from fd in 64 KiB reads.
void drain(int fd, size_t total);

// Has the kernel read len bytes of user memory once, through a socket pair.
// On this guest the kernel's first access to each user page is far slower
// than the copy itself (some 20 us per page); memory the fake director sends
// from is warmed so, as that cost belongs to the fixture, not the transfer.
void kernelTouch(const char* data, size_t len)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        fail("socketpair");
    std::thread reader(drain, fds[1], len);
    for (size_t sent = 0; sent < len;) {
        ssize_t n = ::write(fds[0], data + sent, len - sent);
        if (n <= 0)
            fail("write");
        sent += static_cast<size_t>(n);
    }
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

// Waits for the end of one asynchronous request.
class DoneHandler : public KRARequestHandler {
public:
    void handleOk() override {}
    void handleError(const KRARequestErrorData& error) override
    {
        fprintf(stderr, "error %d: %s\n", error.code, error.message.c_str());
        ::abort();
    }
    void handleFinish() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_done; });
        m_done = false;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
};

double cpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Throughput and CPU milliseconds per MiB of a run that moved bytes per
// iteration.
class Meter {
public:
    explicit Meter(benchmark::State& state) : m_state(state), m_cpu(cpuSeconds()) {}
    void finish(size_t bytes)
    {
        double moved = static_cast<double>(bytes) * static_cast<double>(m_state.iterations());
        m_state.SetBytesProcessed(static_cast<int64_t>(moved));
        m_state.counters["cpu_ms_per_MiB"] = (cpuSeconds() - m_cpu) * 1000.0 / (moved / kMiB);
    }

private:
    benchmark::State& m_state;
    double m_cpu;
};

void BM_ReadFile256M(benchmark::State& state)
{
    KRAFileTransferAgent transfer(sharedNode());
    DoneHandler* handler = new DoneHandler;
    std::string out;
    // The destination's pages are touched once here, as the plain loop's
    // buffer is before its run: first-touch faults are the caller's memory,
    // not the transfer.
    out.assign(kTransferBytes, '\0');
    out.clear();
    Meter meter(state);
    for (auto _ : state) {
        out.clear();
        transfer.async(handler, nullptr);
        if (transfer.readFile("read.bin", static_cast<int>(kTransferBytes), &out) != 0)
            fail("read not sent");
        handler->wait();
        if (out.size() != kTransferBytes)
            fail("short read");
    }
    meter.finish(kTransferBytes);
    handler->destroy();
}

void BM_WriteFile256M(benchmark::State& state)
{
    KRAFileTransferAgent transfer(sharedNode());
    DoneHandler* handler = new DoneHandler;
    std::vector<char> data(kTransferBytes, 'y');
    Meter meter(state);
    for (auto _ : state) {
        int written = 0;
        transfer.async(handler, nullptr);
        if (transfer.writeFile("write.bin", 0, static_cast<int>(kTransferBytes), data.data(),
                               &written) != 0)
            fail("write not sent");
        handler->wait();
        if (written != static_cast<int>(kTransferBytes))
            fail("short write");
    }
    meter.finish(kTransferBytes);
    handler->destroy();
}

void BM_Upload1G(benchmark::State& state)
{
    TestHWNode* node = sharedNode();
    DirectorScript::StreamServing serving;
    serving.keep = false;
    node->script().serveStreams(serving);
    KRAFileManagerAgent filem(node, 0, "/", false);
    DoneHandler* handler = new DoneHandler;
    Meter meter(state);
    for (auto _ : state) {
        KRAUploadFromFile file(dataDir() + "/upload.bin", "/r/upload", 0644, handler);
        std::vector<KRAFileUploadInfo*> files = {&file};
        filem.async(handler, nullptr);
        if (filem.upload(&files) != 0)
            fail("upload not sent");
        handler->wait();
        if (file.sent != static_cast<long long>(kUploadBytes))
            fail("short upload");
    }
    meter.finish(kUploadBytes);
    handler->destroy();
}

void BM_Download1000x1M(benchmark::State& state)
{
    TestHWNode* node = sharedNode();
    auto stream = std::make_shared<std::string>();
    stream->reserve(kDownloadFiles * (kMiB + 4));
    std::string content(kMiB, 'z');
    for (int i = 0; i < kDownloadFiles; ++i) {
        const char length[4] = {0, 0x10, 0, 0}; // 1 MiB, big-endian
        stream->append(length, 4);
        stream->append(content);
    }
    kernelTouch(stream->data(), stream->size());
    DirectorScript::StreamServing serving;
    serving.download = stream;
    node->script().serveStreams(serving);
    KRAFileManagerAgent filem(node, 0, "/", false);
    DoneHandler* handler = new DoneHandler;
    std::string dir = dataDir() + "/downloads";
    ::mkdir(dir.c_str(), 0755);
    Meter meter(state);
    for (auto _ : state) {
        std::vector<std::unique_ptr<KRADownloadToFile>> owned;
        std::vector<KRAFileDownloadInfo*> files;
        for (int i = 0; i < kDownloadFiles; ++i) {
            owned.emplace_back(new KRADownloadToFile("/r/" + std::to_string(i),
                                                     dir + "/" + std::to_string(i), handler));
            files.push_back(owned.back().get());
        }
        filem.async(handler, nullptr);
        if (filem.download(&files) != 0)
            fail("download not sent");
        handler->wait();
        if (owned.back()->received != kMiB)
            fail("short download");
    }
    meter.finish(kDownloadFiles * kMiB);
    handler->destroy();
}

// ---- what a user writes by hand, and the floors ----

// Drains total bytes from fd in 64 KiB reads.
void drain(int fd, size_t total)
{
    std::vector<char> buffer(64 * 1024);
    for (size_t got = 0; got < total;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            fail("drain");
        got += static_cast<size_t>(n);
    }
}

// A blocking write loop of total bytes from memory over a socket pair, the
// other end read in a thread.
void BM_PlainLoop(benchmark::State& state)
{
    size_t total = static_cast<size_t>(state.range(0)) * kMiB;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        fail("socketpair");
    std::vector<char> data(kMiB, 'p');
    Meter meter(state);
    for (auto _ : state) {
        std::thread reader(drain, fds[1], total);
        for (size_t sent = 0; sent < total;) {
            ssize_t n = ::write(fds[0], data.data(), data.size());
            if (n <= 0)
                fail("write");
            sent += static_cast<size_t>(n);
        }
        reader.join();
    }
    meter.finish(total);
    ::close(fds[0]);
    ::close(fds[1]);
}

// The source file spliced into the socket pair through a pipe, no copy
// through user memory on the sending side.
void BM_SpliceFloor(benchmark::State& state)
{
    size_t total = static_cast<size_t>(state.range(0)) * kMiB;
    std::string path = dataDir() + (total <= kTransferBytes ? "/read.bin" : "/upload.bin");
    int fds[2];
    int pipeFds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || pipe(pipeFds) != 0)
        fail("socketpair");
    Meter meter(state);
    for (auto _ : state) {
        int file = ::open(path.c_str(), O_RDONLY);
        std::thread reader(drain, fds[1], total);
        for (size_t sent = 0; sent < total;) {
            ssize_t in = splice(file, nullptr, pipeFds[1], nullptr, 1 << 16, SPLICE_F_MOVE);
            if (in <= 0)
                fail("splice in");
            for (ssize_t left = in; left > 0;) {
                ssize_t out = splice(pipeFds[0], nullptr, fds[0], nullptr,
                                     static_cast<size_t>(left), SPLICE_F_MOVE);
                if (out <= 0)
                    fail("splice out");
                left -= out;
            }
            sent += static_cast<size_t>(in);
        }
        reader.join();
        ::close(file);
    }
    meter.finish(total);
    for (int fd : {fds[0], fds[1], pipeFds[0], pipeFds[1]})
        ::close(fd);
}

// The download's destination alone: the same 1000 files of 1 MiB written
// from memory with open, write and close, as the download writes them. On
// a file system whose page cache is slow to take new pages, this is the
// floor of the download, whatever the transfer costs.
void BM_WriteFilesFloor(benchmark::State& state)
{
    std::string content(kMiB, 'z');
    std::string dir = dataDir() + "/floor";
    ::mkdir(dir.c_str(), 0755);
    Meter meter(state);
    for (auto _ : state) {
        for (int i = 0; i < kDownloadFiles; ++i) {
            std::string path = dir + "/" + std::to_string(i);
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, content.data(), kMiB) != static_cast<ssize_t>(kMiB))
                fail("floor write");
            ::close(fd);
        }
    }
    meter.finish(kDownloadFiles * kMiB);
}

void BM_Memcpy(benchmark::State& state)
{
    size_t total = static_cast<size_t>(state.range(0)) * kMiB;
    std::vector<char> from(total, 'm');
    std::vector<char> to(total);
    Meter meter(state);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), total);
        benchmark::DoNotOptimize(to.data());
    }
    meter.finish(total);
}

} // namespace

BENCHMARK(BM_ReadFile256M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFile256M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Upload1G)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download1000x1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpliceFloor)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFilesFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

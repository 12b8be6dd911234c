// The node's VE cache file on a node tree, with the writer and its readers
// in separate processes as on the node: the first file and a stale one left
// by a killed writer, a reader waiting for the first list, removals only by
// a complete update, repair VEs, statuses changed in place, rewrites that
// leave "vecache" in place, and a writer killed in the middle of updates.
#include "sys/support/FakeKernel.h"
#include "sys/support/SysRoot.h"

#include "common/AgentPaths.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/ve/VECacheLinux.h"
#include "sys/ve/VECacheLinuxWrite.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;

namespace {

const int kExistence = 0x10;
const int kConfigs = 0x04;

// A body run in a process of its own, started at construction, for at most
// a minute; killed and reaped when the object goes before wait().
class Process {
public:
    explicit Process(const std::function<void()>& body)
    {
        fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            // A reader waiting for a list that never comes ends here
            // instead of holding the test.
            alarm(60);
            body();
            fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
    }
    ~Process()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            wait();
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The exit code, or 128 + the signal that ended it.
    int wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid;
};

// One process tells another it got somewhere.
class Gate {
public:
    Gate() { EXPECT_EQ(pipe(m_fds), 0); }
    ~Gate()
    {
        close(m_fds[0]);
        close(m_fds[1]);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void open() { EXPECT_EQ(write(m_fds[1], "x", 1), 1); }
    // True once opened, false after 30 seconds.
    bool pass()
    {
        char c;
        return kratest::pollReady(m_fds[0], POLLIN, 30000) && read(m_fds[0], &c, 1) == 1;
    }

private:
    int m_fds[2];
};

// A reader that counts its attachments to a file.
class CountingReader : public VECacheLinux {
public:
    KRAVMAccessBufs* getCacheAccessBufs() override
    {
        ++attaches;
        return VECacheLinux::getCacheAccessBufs();
    }
    int attaches = 0;
};

// A writer that shows whether it holds the head of a replaced file.
class TestWriter : public VECacheLinuxWrite {
public:
    bool holdsOldHead() const { return m_oldHead != nullptr; }
};

// The identifiers of reader's list; {-1} without one.
std::vector<int> idsOf(KRAVEAccess& reader)
{
    std::unique_ptr<KRAVEList> list(reader.getVEList());
    if (!list)
        return {-1};
    std::vector<int> ids;
    for (auto it = list->begin(1); it != list->end(); ++it)
        ids.push_back(it.entry()->veid());
    return ids;
}

// The list a new reader in another process sees, without waiting.
std::vector<int> idsOfAnotherProcess()
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Process reader([&] {
        close(fds[0]);
        KRAVECache::m_blocked = false;
        VECacheLinux cache;
        std::vector<int> ids = idsOf(cache);
        ssize_t bytes = static_cast<ssize_t>(ids.size() * sizeof(int));
        EXPECT_EQ(write(fds[1], ids.data(), size_t(bytes)), bytes);
    });
    close(fds[1]);
    std::vector<int> ids;
    int id = 0;
    while (read(fds[0], &id, sizeof id) == sizeof id)
        ids.push_back(id);
    close(fds[0]);
    EXPECT_EQ(reader.wait(), 0);
    return ids;
}

// The node tree with the agent's variable directory and a quiet kernel.
struct CacheNode {
    explicit CacheNode(SysRoot& root) : node(root)
    {
        mkdir((node.path() + "/var").c_str(), 0755);
        mkdir((node.path() + "/var/kragent").c_str(), 0755);
    }
    static std::string cache() { return VECacheLinuxWrite::cachePath(); }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    // The flags word of the head of the file open at fd.
    static uint32_t flagsAt(int fd)
    {
        uint32_t flags = 0;
        EXPECT_EQ(pread(fd, &flags, 4, 4), 4);
        return flags;
    }
    std::string configPath(int veid) const
    {
        return node.path() + krasys_paths::kKRScriptsDir + std::to_string(veid) + ".conf";
    }
    // Rewrites veid's file with a host name, dated second seconds ago so
    // that each version has a time of its own.
    void rewrite(int veid, const std::string& hostname, int second)
    {
        const std::string path = configPath(veid);
        std::string text = kratest::readFile(path);
        text = text.substr(0, text.find("HOSTNAME="));
        ASSERT_TRUE(kratest::writeFile(path, text + "HOSTNAME=\"" + hostname + "\"\n"));
        const time_t at = time(nullptr) - 1000 + second;
        struct timespec times[2] = {{at, 0}, {at, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    SysRoot& node;
    krasystest::FakeKernel kernel;
};

void inCacheNode(const std::function<void(CacheNode&)>& body)
{
    EXPECT_EQ(runInSysRoot([&](SysRoot& root) {
                  CacheNode node(root);
                  body(node);
              }),
              0);
}

TEST(VECacheLinux, FirstUpdateWithoutAnEarlierFile)
{
    inCacheNode([](CacheNode& n) {
        n.node.addVE(101);
        n.node.addVE(102);
        TestWriter writer;
        ASSERT_EQ(writer.updateKRConfig(0), 0);
        EXPECT_FALSE(writer.holdsOldHead());
        EXPECT_TRUE(CacheNode::exists(CacheNode::cache()));
        EXPECT_FALSE(CacheNode::exists(VECacheLinuxWrite::newCachePath()));
        ASSERT_EQ(writer.update(kExistence), 0);
        EXPECT_EQ(idsOfAnotherProcess(), (std::vector<int>{101, 102}));
    });
}

TEST(VECacheLinux, StaleFileOfAKilledWriterIsMarkedAndLeft)
{
    inCacheNode([](CacheNode& n) {
        n.node.addVE(101);
        Process killed([] {
            VECacheLinuxWrite writer;
            ASSERT_EQ(writer.update(kExistence), 0);
            raise(SIGKILL);
        });
        ASSERT_EQ(killed.wait(), 128 + SIGKILL);
        int stale = open(CacheNode::cache().c_str(), O_RDONLY);
        ASSERT_GE(stale, 0);

        Gate attached;
        Gate published;
        Process reader([&] {
            KRAVECache::m_blocked = false;
            CountingReader cache;
            EXPECT_EQ(idsOf(cache), (std::vector<int>{101}));
            attached.open();
            ASSERT_TRUE(published.pass());
            EXPECT_EQ(idsOf(cache), (std::vector<int>{101, 102})) << "moved to the new file";
            EXPECT_EQ(cache.attaches, 2);
        });
        ASSERT_TRUE(attached.pass());
        n.node.addVE(102);
        TestWriter writer;
        ASSERT_EQ(writer.updateKRConfig(0), 0);
        EXPECT_TRUE(writer.holdsOldHead());
        EXPECT_EQ(CacheNode::flagsAt(stale) & 1, 0u) << "marked only after a full update";
        ASSERT_EQ(writer.update(kExistence), 0);
        EXPECT_FALSE(writer.holdsOldHead());
        EXPECT_EQ(CacheNode::flagsAt(stale) & 1, 1u);
        close(stale);
        published.open();
        EXPECT_EQ(reader.wait(), 0);
    });
}

TEST(VECacheLinux, ReaderStartedBeforeTheWriterWaitsForTheFirstList)
{
    inCacheNode([](CacheNode& n) {
        n.node.addVE(101);
        Process reader([] {
            KRAVECache::m_blocked = true;
            VECacheLinux cache;
            EXPECT_EQ(idsOf(cache), (std::vector<int>{101}));
        });
        usleep(1500000);
        VECacheLinuxWrite writer;
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(writer.update(kExistence), 0);
        EXPECT_EQ(reader.wait(), 0);
        EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    });
}

TEST(VECacheLinux, OnlyACompleteUpdateRemovesAVE)
{
    inCacheNode([](CacheNode& n) {
        n.node.addVE(101);
        n.node.addVE(102);
        VECacheLinuxWrite writer;
        ASSERT_EQ(writer.update(kExistence), 0);
        ASSERT_EQ(unlink(n.configPath(102).c_str()), 0);
        IDRangeArray one;
        one.insert(102);
        ASSERT_EQ(writer.updateVEs(one, kExistence), 0);
        EXPECT_EQ(idsOfAnotherProcess(), (std::vector<int>{101, 102}));
        // The listing is forced: the directory may have changed within the
        // second of the last one.
        ASSERT_EQ(writer.update(kExistence | kConfigs), 0);
        EXPECT_EQ(idsOfAnotherProcess(), (std::vector<int>{101}));
    });
}

TEST(VECacheLinux, RepairVEsNeverStay)
{
    inCacheNode([](CacheNode& n) {
        n.node.addVE(101);
        n.node.addVE(150, "VE_TYPE=\"repair\"\n");
        VECacheLinuxWrite writer;
        for (int mask : {0x01, kExistence, 0x7f}) {
            ASSERT_EQ(writer.update(mask), 0) << mask;
            EXPECT_EQ(idsOfAnotherProcess(), (std::vector<int>{101})) << mask;
            IDRangeArray repair;
            repair.insert(150);
            // Without the complete bit: 150 is not all the node has.
            ASSERT_EQ(writer.updateVEs(repair, mask & ~0x20), 0) << mask;
            EXPECT_EQ(idsOfAnotherProcess(), (std::vector<int>{101})) << mask;
        }
    });
}

TEST(VECacheLinux, StatusChangeReachesAMappedReaderInPlace)
{
    inCacheNode([](CacheNode& n) {
        n.node.addVE(101);
        VECacheLinuxWrite writer;
        ASSERT_EQ(writer.update(kExistence), 0);
        Gate attached;
        Gate changed;
        Process reader([&] {
            CountingReader cache;
            std::unique_ptr<KRAVECore> before(cache.getVE(101));
            ASSERT_TRUE(before);
            EXPECT_EQ(before->state, 3);
            attached.open();
            ASSERT_TRUE(changed.pass());
            std::unique_ptr<KRAVECore> after(cache.getVE(101));
            ASSERT_TRUE(after);
            EXPECT_EQ(after->state, 5);
            EXPECT_EQ(cache.attaches, 1);
        });
        ASSERT_TRUE(attached.pass());
        n.node.addVeinfoLine("101 1 running");
        ASSERT_EQ(writer.update(kExistence), 0);
        changed.open();
        EXPECT_EQ(reader.wait(), 0);
    });
}

TEST(VECacheLinux, DestroyingTheWriterRemovesTheFile)
{
    inCacheNode([](CacheNode& n) {
        n.node.addVE(101);
        {
            VECacheLinuxWrite writer;
            ASSERT_EQ(writer.update(kExistence), 0);
            EXPECT_TRUE(CacheNode::exists(CacheNode::cache()));
        }
        EXPECT_FALSE(CacheNode::exists(CacheNode::cache()));
        // Selecting the reader removes a file as well.
        ASSERT_TRUE(kratest::writeFile(CacheNode::cache(), "left over"));
        ASSERT_EQ(KRAVEAccess::setDefaultAccess(typeid(VECacheLinux)), 0);
        EXPECT_FALSE(CacheNode::exists(CacheNode::cache()));
        EXPECT_NE(dynamic_cast<VECacheLinux*>(veaccess), nullptr);
    });
}

// Configuration changes free records until the writer rewrites its cache
// into a new file: the old one is marked, readers follow, and the new file
// stays under its name (the old buffer's release must not remove it).
TEST(VECacheLinux, RewriteLeavesTheNewFileInPlace)
{
    inCacheNode([](CacheNode& n) {
        n.node.addVE(101);
        VECacheLinuxWrite writer;
        writer.threshold = 300;
        ASSERT_EQ(writer.update(kExistence), 0);
        const ino_t first = kratest::inodeOf(CacheNode::cache());
        int old = open(CacheNode::cache().c_str(), O_RDONLY);
        ASSERT_GE(old, 0);
        Gate attached;
        Gate rewritten;
        Process reader([&] {
            CountingReader cache;
            EXPECT_EQ(idsOf(cache), (std::vector<int>{101}));
            attached.open();
            ASSERT_TRUE(rewritten.pass());
            std::unique_ptr<KRAVECore> ve(cache.getVE(101));
            ASSERT_TRUE(ve);
            EXPECT_STREQ(ve->getHostname(), "last");
            EXPECT_EQ(cache.attaches, 2);
        });
        ASSERT_TRUE(attached.pass());
        int round = 0;
        while (kratest::inodeOf(CacheNode::cache()) == first && round < 50) {
            n.rewrite(101, "host" + std::to_string(round), round);
            ASSERT_EQ(writer.update(kExistence), 0);
            ++round;
        }
        ASSERT_LT(round, 50) << "never rewritten";
        n.rewrite(101, "last", round);
        ASSERT_EQ(writer.update(kExistence), 0);
        EXPECT_EQ(CacheNode::flagsAt(old) & 1, 1u);
        close(old);
        EXPECT_TRUE(CacheNode::exists(CacheNode::cache()));
        EXPECT_EQ(idsOfAnotherProcess(), (std::vector<int>{101}));
        rewritten.open();
        EXPECT_EQ(reader.wait(), 0);
    });
}

// Readers walk the cache while a writer rewrites it at every update and is
// killed somewhere in the middle: under the sanitizers any read outside a
// mapping ends a reader, and every walk finds the list.
TEST(VECacheLinux, WriterKilledMidUpdateLeavesReadersAList)
{
    inCacheNode([](CacheNode& n) {
        for (int veid = 101; veid < 111; ++veid)
            n.node.addVE(veid);
        Gate first;
        Process writer([&] {
            VECacheLinuxWrite cache;
            cache.threshold = 0;
            ASSERT_EQ(cache.update(kExistence), 0);
            first.open();
            for (int round = 0;; ++round) {
                n.rewrite(101 + round % 10, "host" + std::to_string(round), round % 900);
                cache.update(kExistence);
            }
        });
        ASSERT_TRUE(first.pass());
        std::vector<std::unique_ptr<Process>> readers;
        for (int r = 0; r < 2; ++r) {
            readers.emplace_back(new Process([] {
                CountingReader cache;
                auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
                int walks = 0;
                while (std::chrono::steady_clock::now() < end) {
                    std::unique_ptr<KRAVEList> list(cache.getVEList());
                    ASSERT_TRUE(list);
                    size_t seen = 0;
                    size_t named = 0;
                    for (auto it = list->begin(); it != list->end(); ++it) {
                        seen += *it != nullptr;
                        const char* hostname = *it != nullptr ? (*it)->getHostname() : nullptr;
                        named += hostname != nullptr && hostname[0] == 'h';
                    }
                    EXPECT_EQ(seen, 10u);
                    EXPECT_LE(named, seen);
                    ++walks;
                }
                EXPECT_GT(walks, 0);
            }));
        }
        usleep(400000 + static_cast<useconds_t>(getpid() % 300) * 1000);
        kill(writer.pid(), SIGKILL);
        EXPECT_EQ(writer.wait(), 128 + SIGKILL);
        for (auto& reader : readers)
            EXPECT_EQ(reader->wait(), 0);
        EXPECT_EQ(idsOfAnotherProcess().size(), 10u);
    });
}

} // namespace

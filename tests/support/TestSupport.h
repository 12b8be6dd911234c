// Helpers for the test programs: running a check in a forked child, so that
// process-wide state (environment, signals, caches) never leaks, and temporary trees.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kratest {

// Runs body in a forked child and returns its exit code (0 when body returns
// normally and no gtest assertion failed in the child); 128 + signal when the
// child is killed by a signal.
int runInChild(const std::function<void()>& body);

// Runs the cases matching filter in a new copy of this test program, for
// checks of the state a process starts with, which cases run before in the
// same process may have changed. Each such case begins with
// "if (!kratest::enteredFreshProcess()) GTEST_SKIP();". Returns the copy's
// exit code like runInChild, and 126 when no case entered. Each entry of
// environment ("NAME=value") is set in the copy; a bare "NAME" is unset.
int runInFreshProcess(const std::string& filter,
                      const std::vector<std::string>& environment = {});
// True in a copy started by runInFreshProcess; notes that a case entered.
bool enteredFreshProcess();

// Where tests find the system programs they run by name (rm, cat, xmllint,
// ssh-keygen and the like): they set it as PATH, so that what is found, and the
// error when nothing is, never depends on the caller's PATH.
constexpr char kSystemPath[] = "/usr/bin:/bin";

// Sets PATH to kSystemPath while it lives, then puts the caller's back.
class SystemPath {
public:
    SystemPath();
    ~SystemPath();
    SystemPath(const SystemPath&) = delete;
    SystemPath& operator=(const SystemPath&) = delete;

private:
    bool m_hadPath;
    std::string m_savedPath;
};

// A temporary directory removed with its contents when the object goes.
class TempDir {
public:
    // Where it is made: in the user's temporary folder (TMPDIR, else /tmp),
    // whatever its path holds; or, for a fixture whose folder goes where a
    // path is limited, in /tmp itself, whatever TMPDIR is, so that its path
    // is short and plain: a socket address takes 107 characters (a two-node
    // test holds its root twice in one path, once below its Service VE's
    // root), and a mount point the library writes into the fstab holds no
    // blank.
    enum Place { kInTmpDir, kPlainPath };

    explicit TempDir(Place place = kInTmpDir);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Number of open descriptors of this process (entries of /proc/self/fd).
int countOpenFds();

// Raises the soft descriptor limit to at least wanted (up to the hard
// limit); false when the hard limit is lower. Inline, so that the
// benchmarks use it without linking the test library.
inline bool raiseDescriptorLimit(rlim_t wanted)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// ---- threads parked for a fork
// The parking of a thread at the fork gate (support/ForkGate.h), a late
// link: the gate, which every test program carries, fills the table as the
// program loads. Empty in the benchmarks, which do not carry it: there a
// Parked does nothing.
struct ParkingHooks {
    void (*park)() = nullptr;
    void (*unpark)() = nullptr;

    // The process-wide table.
    static ParkingHooks& table()
    {
        static ParkingHooks hooks;
        return hooks;
    }
};

// Marks the calling thread parked while it lives: another thread may fork
// meanwhile and go on running code in the child. Wrap only a blocking call
// that neither allocates nor takes a lock (poll, a futex wait, a sleep),
// entered holding no lock. Coming out waits for a fork under way.
class Parked {
public:
    Parked()
    {
        if (ParkingHooks::table().park)
            ParkingHooks::table().park();
    }
    ~Parked()
    {
        if (ParkingHooks::table().unpark)
            ParkingHooks::table().unpark();
    }
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;
};
// ---- end of threads parked for a fork

// True when fd is ready for events within milliseconds. A signal caught
// meanwhile does not end the wait: once a test of the program has run an
// event loop, the loop's SIGCHLD catcher stays, and any child of the
// process that ends (one of an earlier case too) interrupts a bare poll.
// The caller is parked while it waits. Inline, so that the benchmarks use
// it without linking the test library.
inline bool pollReady(int fd, short events, int milliseconds)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        struct pollfd wanted = {fd, events, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int ready;
        int error;
        {
            Parked parked;
            ready = poll(&wanted, 1, std::max(0, static_cast<int>(left.count())));
            error = errno;
        }
        if (ready >= 0 || error != EINTR)
            return ready == 1;
    }
}

// Two threads that start each round of a race together: wait() returns in
// each once both have called it for the round.
class TwoThreadStart {
public:
    void wait()
    {
        int round = m_round.load();
        if (m_arrived.fetch_add(1) == 1) {
            m_arrived.store(0);
            m_round.fetch_add(1);
            return;
        }
        while (m_round.load() == round)
            std::this_thread::yield();
    }

private:
    std::atomic<int> m_arrived{0};
    std::atomic<int> m_round{0};
};

// Runs rounds races: round i runs here(i) on this thread and there(i) on a
// second one, the two started together.
inline void raceInTwoThreads(int rounds, const std::function<void(int)>& here,
                             const std::function<void(int)>& there)
{
    TwoThreadStart start;
    std::thread other([&] {
        for (int round = 0; round < rounds; ++round) {
            start.wait();
            there(round);
        }
    });
    for (int round = 0; round < rounds; ++round) {
        start.wait();
        here(round);
    }
    other.join();
}

// Writes text into path with the given mode; returns true on success.
bool writeFile(const std::string& path, const std::string& text, int mode = 0644);
std::string readFile(const std::string& path);
// The lines of text, each without its line end.
std::vector<std::string> linesOf(const std::string& text);
// Whether something (a link too, even a dangling one) is at path.
bool pathExists(const std::string& path);
// The inode of the file at path (links followed); 0 when none is there.
ino_t inodeOf(const std::string& path);
// The names in a directory, without "." and "..", sorted; none when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& dir);
// The descriptors open in pid, from /proc, in order.
std::vector<int> openDescriptors(pid_t pid);
// The children of every thread of pid (zombies included), from /proc.
std::vector<pid_t> childrenOf(pid_t pid);

} // namespace kratest

// Asserts that the body, run in a child process, passes.
#define EXPECT_IN_CHILD(body) EXPECT_EQ(0, ::kratest::runInChild([&]() body))

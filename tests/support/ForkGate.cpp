#include "support/ForkGate.h"

#include "common/internal/ChildRunner.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace kratest {

namespace {

// How long a fork waits for the other threads to park: far beyond what a
// fixture does between two of its waits, so that only a thread that never
// parks (one of the case's own, or one blocked in a wait of the libraries
// for what only the fork would bring) makes it fail.
constexpr int kParkingSeconds = 60;
// How often the closer looks at the process's threads again: a thread that
// ends does not signal.
constexpr long kLookAgainNanoseconds = 50 * 1000 * 1000;
constexpr int kMostParked = 64;

// The threads parked now, by thread id (a thread parks once per wait it is
// in: an id may appear more than once). The closer holds the lock from the
// moment every other thread is parked until its fork is done, so a parked
// thread cannot come out meanwhile.
struct Gate {
    pthread_mutex_t lock;
    pthread_cond_t parkedMore; // a thread parked
    pid_t parked[kMostParked];
    int count;
};

Gate state;

// A fresh, open gate. Run as the program loads and in every forked child,
// which has one thread and may have inherited the lock held.
void resetGate()
{
    pthread_mutex_init(&state.lock, nullptr);
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&state.parkedMore, &monotonic);
    pthread_condattr_destroy(&monotonic);
    state.count = 0;
}

pid_t threadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void park()
{
    const pid_t self = threadId();
    pthread_mutex_lock(&state.lock);
    if (state.count < kMostParked)
        state.parked[state.count++] = self;
    pthread_cond_broadcast(&state.parkedMore);
    pthread_mutex_unlock(&state.lock);
}

void unpark()
{
    const pid_t self = threadId();
    pthread_mutex_lock(&state.lock); // waits out a fork under way
    pid_t* end = state.parked + state.count;
    pid_t* found = std::find(state.parked, end, self);
    if (found != end) {
        *found = end[-1];
        --state.count;
    }
    pthread_mutex_unlock(&state.lock);
}

// The threads of the process, the caller and the parked ones left out.
// Under the gate's lock.
std::vector<pid_t> runningOthers()
{
    const pid_t self = threadId();
    const pid_t* begin = state.parked;
    const pid_t* end = begin + state.count;
    std::vector<pid_t> running;
    for (const std::string& name : directoryEntries("/proc/self/task")) {
        const pid_t thread = static_cast<pid_t>(std::stol(name));
        if (thread != self && std::find(begin, end, thread) == end)
            running.push_back(thread);
    }
    return running;
}

// What thread is: its name and the system call it is in, or "running".
std::string described(pid_t thread)
{
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    std::string name = readFile(task + "/comm");
    name.erase(name.find_last_not_of('\n') + 1);
    std::string call = readFile(task + "/syscall");
    call = call.substr(0, call.find(' '));
    call.erase(call.find_last_not_of('\n') + 1);
    return "thread " + std::to_string(thread) + " (" + name + ", " +
           (call == "running" ? call : "in system call " + call) + ")";
}

timespec inOneStep()
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_nsec += kLookAgainNanoseconds;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    return at;
}

// The runner of every test program: a start that runs a function in the
// child forks only with the gate closed; a refused one fails as a fork
// that could not be made, which callers already handle.
class GatedRunner : public KRAChildRunner {
public:
    void install() { m_forking = KRAChildRunner::setRunner(this); }

    pid_t start(const KRAChildRequest& request, int* execError) override
    {
        if (!request.action)
            return m_forking->start(request, execError);
        ClosedGate gate;
        if (!gate.closed()) {
            *execError = 0;
            errno = EDEADLK;
            return KRAChildLauncher::kNoFork;
        }
        return m_forking->start(request, execError);
    }
    int wait(pid_t pid, bool block, int* status) override
    {
        return m_forking->wait(pid, block, status);
    }
    int signal(pid_t pid, int number) override { return m_forking->signal(pid, number); }

private:
    KRAChildRunner* m_forking = nullptr;
};

[[maybe_unused]] const bool installed = [] {
    resetGate();
    pthread_atfork(nullptr, nullptr, &resetGate);
    ParkingHooks::table() = ParkingHooks{&park, &unpark};
    static GatedRunner* runner = new GatedRunner; // lives until exit, used from any thread
    runner->install();
    return true;
}();

} // namespace

ClosedGate::ClosedGate()
{
    pthread_mutex_lock(&state.lock);
    timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    for (;;) {
        const std::vector<pid_t> running = runningOthers();
        if (running.empty()) {
            m_closer = getpid(); // the lock stays held until the fork is done
            return;
        }
        const timespec next = inOneStep();
        if (next.tv_sec - started.tv_sec > kParkingSeconds) {
            pthread_mutex_unlock(&state.lock);
            std::string who;
            for (pid_t thread : running)
                who += " " + described(thread);
            ADD_FAILURE() << "a child that runs this program's code was to be forked, but"
                          << who << " did not park within " << kParkingSeconds
                          << " s: a lock it held would stay held in the child for ever, so "
                             "the fork is refused";
            return;
        }
        pthread_cond_timedwait(&state.parkedMore, &state.lock, &next);
    }
}

ClosedGate::~ClosedGate()
{
    // The child of the fork has a fresh gate of its own.
    if (m_closer == getpid())
        pthread_mutex_unlock(&state.lock);
}

pid_t forkChild()
{
    ClosedGate gate;
    return gate.closed() ? fork() : -1;
}

} // namespace kratest

#include "runtime/core/internal/LinkProgramEnd.h"

#include "common/internal/ChildLauncher.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRATimeoutHandler.h"

#include <signal.h>

#include <list>
#include <memory>
#include <mutex>

namespace {

// One program's watch: a timer of its loop, held in the process-wide list
// below rather than by the loop, so that one whose loop ends first (a
// director that stops) stays reachable instead of leaking.
class ProgramWatch : public KRATimeoutHandler {
public:
    ProgramWatch(KRAEventLoop* loop, pid_t pid, int seconds)
        : m_loop(loop), m_pid(pid), m_left(seconds)
    {
        once = false;
        set(1, 0);
    }
    void timeoutEvent(long lateness, unsigned int missed) override;

private:
    void finish();

    KRAEventLoop* m_loop;
    pid_t m_pid;
    long m_left;
};

std::mutex& watchLock()
{
    static std::mutex lock;
    return lock;
}

std::list<std::unique_ptr<ProgramWatch>>& watches()
{
    static std::list<std::unique_ptr<ProgramWatch>> held;
    return held;
}

void ProgramWatch::timeoutEvent(long lateness, unsigned int missed)
{
    (void)lateness;
    int status = 0;
    // Ended (reaped here or by the loop), or no child of ours any more.
    if (KRAChildLauncher::wait(m_pid, 0, &status) != KRAChildLauncher::kRunning) {
        finish();
        return;
    }
    m_left -= 1 + long(missed);
    if (m_left <= 0)
        KRAChildLauncher::signal(m_pid, SIGKILL); // reaped on a later turn
}

// Runs inside this timer's own callback: the loop neither waits for it nor
// touches it again, and it is deleted last.
void ProgramWatch::finish()
{
    m_loop->delHandler(this);
    std::unique_ptr<ProgramWatch> gone;
    std::lock_guard<std::mutex> guard(watchLock());
    for (auto entry = watches().begin(); entry != watches().end(); ++entry) {
        if (entry->get() == this) {
            gone = std::move(*entry);
            watches().erase(entry);
            break;
        }
    }
}

} // namespace

namespace kra_remote {

void endLinkProgram(KRAEventLoop* loop, pid_t pid, int seconds)
{
    if (pid <= 0)
        return;
    if (!loop) {
        // Nobody would reap it later: killed and reaped now.
        int status = 0;
        KRAChildLauncher::end(pid, {SIGKILL}, KRAChildLauncher::kEndGraceMilliseconds, &status);
        return;
    }
    ProgramWatch* watch = new ProgramWatch(loop, pid, seconds);
    {
        std::lock_guard<std::mutex> guard(watchLock());
        watches().emplace_back(watch);
    }
    loop->addHandler(watch);
}

} // namespace kra_remote

#include "TerminalGroup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace kraagentd_terminal {

namespace {

// What take() took, read by the signal handler as well: plain integers.
volatile sig_atomic_t g_terminal = -1; // the controlling terminal while the foreground is ours
volatile sig_atomic_t g_cameFrom = 0;  // the foreground group before take()
// The process that took it: the operator processes are forked without exec
// and run the exit hooks and signal handlers too.
volatile sig_atomic_t g_owner = 0;

// The signals that end a process unless caught, but for a crash's (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS): code run after one
// cannot trust the state it finds. SIGIO stays as it is: the libraries'
// file notifications catch it and pass it on to the handler they found,
// which must not end the process. The real-time ones are added on use, as
// their range is the C library's to tell.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2,   SIGPIPE, SIGALRM,
                                  SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR};

sigset_t endingSignals()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : kEndingSignals)
        sigaddset(&ending, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&ending, signal);
    return ending;
}

// The ending signals and SIGTTOU, which tcsetpgrp raises in a group that is
// not the foreground one (and which would stop it).
sigset_t heldSignals()
{
    sigset_t held = endingSignals();
    sigaddset(&held, SIGTTOU);
    return held;
}

// Holds the ending signals and SIGTTOU off the calling thread while it
// lives; a signal that came meanwhile is delivered as it goes.
class HeldSignals {
public:
    HeldSignals()
    {
        const sigset_t held = heldSignals();
        pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t m_before;
};

// The terminal back to the group it came from, when this process took it
// and its group has it still. Safe in a signal handler; the caller holds
// SIGTTOU off.
void handBack()
{
    const int terminal = g_terminal;
    if (terminal >= 0 && getpid() == g_owner && tcgetpgrp(terminal) == getpgrp())
        tcsetpgrp(terminal, g_cameFrom); // a group that is gone refuses: nothing to do
}

// Gives the terminal back once, on the way out of the process that took it.
void giveBackHeld()
{
    const int terminal = g_terminal;
    if (terminal < 0 || getpid() != g_owner)
        return;
    HeldSignals held; // a signal's handler does not hand back meanwhile
    handBack();
    g_terminal = -1;
    close(terminal);
}

// The handler of an ending signal: the terminal goes back first, then the
// signal, at its default again, ends the process as it would have (the same
// status, a core dump where the signal makes one). raise() only marks it:
// the handler's mask holds it until the handler returns.
void giveBackAndEnd(int signal)
{
    handBack();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
}

// True when signal's disposition is the plain one given (SIG_DFL, SIG_IGN).
bool disposedAs(int signal, void (*disposition)(int))
{
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == disposition;
}

// Each ending signal still at its default gets the handler; one caught (the
// daemon's stop signals, on its loop) or ignored (nohup's SIGHUP) stays so.
void catchEndingSignals()
{
    const sigset_t ending = endingSignals();
    struct sigaction catcher {};
    catcher.sa_handler = giveBackAndEnd;
    catcher.sa_mask = heldSignals();
    catcher.sa_flags = SA_RESTART;
    for (int signal = 1; signal <= SIGRTMAX; ++signal)
        if (sigismember(&ending, signal) == 1 && disposedAs(signal, SIG_DFL))
            sigaction(signal, &catcher, nullptr);
}

// Makes the process's group the terminal's foreground group, recorded for
// the way back and with the ending signals caught. All of it happens with
// those signals held: one that comes meanwhile finds the terminal either not
// taken or taken and recorded. Ctrl-Z is ignored from the switch on.
bool switchForeground(int terminal, pid_t cameFrom)
{
    HeldSignals held;
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    struct sigaction stopBefore {};
    sigaction(SIGTSTP, &ignored, &stopBefore);
    g_owner = getpid();
    g_cameFrom = cameFrom;
    g_terminal = terminal;
    if (tcsetpgrp(terminal, getpgrp()) != 0) {
        g_terminal = -1;
        sigaction(SIGTSTP, &stopBefore, nullptr);
        return false;
    }
    catchEndingSignals();
    return true;
}

} // namespace

ForegroundGroup::ForegroundGroup() : m_startedInBackground(disposedAs(SIGINT, SIG_IGN))
{}

ForegroundGroup::~ForegroundGroup()
{
    giveBack();
}

void ForegroundGroup::take()
{
    const pid_t cameFrom = getpgrp();
    if (cameFrom == getpid())
        return; // a shell with job control made this process its job's leader
    setpgid(0, 0);
    if (m_startedInBackground)
        return;
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return;
    if (tcgetpgrp(terminal) != cameFrom || !switchForeground(terminal, cameFrom)) {
        close(terminal);
        return;
    }
    static const bool hooked = atexit(giveBackHeld) == 0;
    (void)hooked;
}

void ForegroundGroup::giveBack()
{
    giveBackHeld();
}

} // namespace kraagentd_terminal

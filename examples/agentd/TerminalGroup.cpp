#include "TerminalGroup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace kraagentd_terminal {

namespace {

// The holder the exit hook gives back, and the process it belongs to: the
// operator processes are forked without exec and run exit hooks too.
ForegroundGroup* g_held = nullptr;
pid_t g_owner = 0;

void giveBackAtExit()
{
    if (g_held && getpid() == g_owner)
        g_held->giveBack();
}

bool interruptIgnored()
{
    struct sigaction current {};
    return sigaction(SIGINT, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_IGN;
}

// A group that is not the foreground one gets SIGTTOU for tcsetpgrp, which
// would stop it: the signal is held off for the call.
bool setForeground(int terminal, pid_t group)
{
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    const bool set = tcsetpgrp(terminal, group) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return set;
}

} // namespace

ForegroundGroup::~ForegroundGroup()
{
    giveBack();
}

void ForegroundGroup::take()
{
    const pid_t cameFrom = getpgrp();
    if (cameFrom == getpid())
        return; // a shell with job control made this process its job's leader
    const bool background = interruptIgnored();
    setpgid(0, 0);
    if (background)
        return;
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return;
    if (tcgetpgrp(terminal) != cameFrom || !setForeground(terminal, getpgrp())) {
        close(terminal);
        return;
    }
    m_terminal = terminal;
    m_cameFrom = cameFrom;
    signal(SIGTSTP, SIG_IGN);
    g_held = this;
    g_owner = getpid();
    static const bool hooked = atexit(giveBackAtExit) == 0;
    (void)hooked;
}

void ForegroundGroup::giveBack()
{
    if (m_terminal < 0)
        return;
    if (tcgetpgrp(m_terminal) == getpgrp())
        setForeground(m_terminal, m_cameFrom); // a group that is gone refuses: nothing to do
    close(m_terminal);
    m_terminal = -1;
    if (g_held == this)
        g_held = nullptr;
}

} // namespace kraagentd_terminal

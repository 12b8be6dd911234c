#include "common/FileModEvent.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

FileModEvent FileModFlags[2];

namespace {

constexpr int kSignalOffset = 7;
constexpr unsigned kNotifyMask = DN_MODIFY | DN_CREATE | DN_DELETE | DN_RENAME | DN_MULTISHOT;

// SIGIO's action before the overflow handler took it, called on from there
// so that another user of SIGIO in the process still hears its signals.
struct sigaction previousSigio;
bool overflowHandlerInstalled = false;

void installHandler(int signal, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous)
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, previous);
}

// The notification signal and SIGIO, which stand in for each other.
sigset_t notificationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, FileModEvent::notifySignal());
    sigaddset(&set, SIGIO);
    return set;
}

} // namespace

FileModEvent::FileModEvent() : m_fd(-1), m_changed(1)
{}

FileModEvent::~FileModEvent()
{
    disarm();
}

void FileModEvent::disarm()
{
    if (m_fd < 0)
        return;
    close(m_fd);
    m_fd = -1;
    releaseOverflowHandler();
}

void FileModEvent::releaseOverflowHandler()
{
    if (!overflowHandlerInstalled || FileModFlags[0].m_fd >= 0 || FileModFlags[1].m_fd >= 0)
        return;
    sigaction(SIGIO, &previousSigio, nullptr);
    overflowHandlerInstalled = false;
}

int FileModEvent::notifySignal()
{
    return SIGRTMIN + kSignalOffset;
}

int FileModEvent::init(const char* path)
{
    disarm();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Both handlers must be in place before the first notification: either
    // signal without a handler ends the process.
    installHandler(notifySignal(), handler, nullptr);
    if (!overflowHandlerInstalled) {
        installHandler(SIGIO, overflowHandler, &previousSigio);
        overflowHandlerInstalled = true;
    }
    if (fcntl(fd, F_SETSIG, notifySignal()) < 0 || fcntl(fd, F_NOTIFY, kNotifyMask) < 0) {
        close(fd);
        releaseOverflowHandler();
        return -1;
    }
    // Reported as changed, so the caller reads the directory once at the start
    // (which also covers a notification before fd is stored).
    m_changed = 1;
    m_fd = fd;
    return 0;
}

int FileModEvent::get()
{
    sigset_t only = notificationSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &only, &previous);
    int changed = m_changed;
    m_changed = 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return changed;
}

void FileModEvent::setIf(int fd)
{
    if (fd >= 0 && fd == m_fd)
        m_changed = 1;
}

void FileModEvent::handler(int, siginfo_t* info, void*)
{
    FileModFlags[0].setIf(info->si_fd);
    FileModFlags[1].setIf(info->si_fd);
}

void FileModEvent::overflowHandler(int signal, siginfo_t* info, void* context)
{
    for (FileModEvent& slot : FileModFlags) {
        if (slot.m_fd >= 0)
            slot.m_changed = 1;
    }
    if (previousSigio.sa_flags & SA_SIGINFO) {
        if (previousSigio.sa_sigaction)
            previousSigio.sa_sigaction(signal, info, context);
    } else if (previousSigio.sa_handler != SIG_DFL && previousSigio.sa_handler != SIG_IGN) {
        previousSigio.sa_handler(signal);
    }
}

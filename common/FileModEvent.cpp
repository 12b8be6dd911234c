#include "common/FileModEvent.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

FileModEvent FileModFlags[2];

namespace {

constexpr int kSignalOffset = 7;
constexpr unsigned kNotifyMask = DN_MODIFY | DN_CREATE | DN_DELETE | DN_RENAME | DN_MULTISHOT;

void installHandler()
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = FileModEvent::handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(FileModEvent::notifySignal(), &action, nullptr);
}

} // namespace

FileModEvent::FileModEvent() : m_fd(-1), m_changed(1)
{}

FileModEvent::~FileModEvent()
{
    if (m_fd >= 0)
        close(m_fd);
}

int FileModEvent::notifySignal()
{
    return SIGRTMIN + kSignalOffset;
}

int FileModEvent::init(const char* path)
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The handler must be in place before the first notification: a real-time
    // signal without a handler ends the process.
    installHandler();
    if (fcntl(fd, F_SETSIG, notifySignal()) < 0 || fcntl(fd, F_NOTIFY, kNotifyMask) < 0) {
        close(fd);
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
    sigset_t only, previous;
    sigemptyset(&only);
    sigaddset(&only, notifySignal());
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

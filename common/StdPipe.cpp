/*
 * Each end is -1 when not held; close and take both reset it to -1, so the destructor closes only
 * the ends still owned.
 */
#include "common/StdPipe.h"

#include <unistd.h>

StdPipe::~StdPipe()
{
    close(0);
    close(1);
}

int StdPipe::pipe()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    m_fd[0] = fds[0];
    m_fd[1] = fds[1];
    return 0;
}

void StdPipe::close(int end)
{
    if (m_fd[end] >= 0) {
        ::close(m_fd[end]);
        m_fd[end] = -1;
    }
}

int StdPipe::take(int end)
{
    int fd = m_fd[end];
    m_fd[end] = -1;
    return fd;
}

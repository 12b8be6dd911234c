#include "runtime/director/KRADirectorListeners.h"

#include "runtime/director/KRADirector.h"

// The director answers 0 whatever became of the client: a refused or
// failed one is not a reason to stop accepting others.
int KRASshConListener::newClient(int fd)
{
    m_director->newSshClient(fd);
    return 0;
}

int KRANamedConListener::newClient(int fd)
{
    m_director->newPipeClient(fd);
    return 0;
}

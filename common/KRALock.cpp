/*
 * Recursive POSIX mutex: the thread that holds it may lock it again, and it is released after as
 * many unlocks.
 */
#include "common/KRALock.h"

KRALock::KRALock()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    // The attribute is only needed while the mutex is initialised.
    pthread_mutexattr_destroy(&attr);
}

KRALock::~KRALock()
{
    pthread_mutex_destroy(&m_mutex);
}

int KRALock::lock()
{
    return pthread_mutex_lock(&m_mutex);
}

int KRALock::unlock()
{
    return pthread_mutex_unlock(&m_mutex);
}

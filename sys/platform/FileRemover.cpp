/*
 * Unlinks the held name at destruction, leaving the caller's errno unchanged.
 */
#include "sys/platform/FileRemover.h"

#include <unistd.h>

#include <cerrno>

FileRemover::~FileRemover()
{
    if (m_name.empty())
        return;
    int saved = errno;
    unlink(m_name.c_str());
    errno = saved;
}

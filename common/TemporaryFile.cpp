/*
 * Creates the file with mkostemp and runs the stream over its descriptor; close writes the buffer
 * out before the descriptor goes.
 */
#include "common/TemporaryFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

TemporaryFile::TemporaryFile(const char* prefix, int remove)
    : std::iostream(nullptr), m_fd(-1), m_remove(0)
{
    makeTmpPath(prefix);
    if (m_fd < 0) {
        setstate(std::ios_base::failbit);
        return;
    }
    m_buffer.attach(m_fd, false);
    rdbuf(&m_buffer);
    // Set only after success, so a failed construction never unlinks a name it did not create.
    m_remove = remove;
}

TemporaryFile::~TemporaryFile()
{
    close();
    unlink();
}

char* TemporaryFile::makeTmpPath(const char* prefix)
{
    snprintf(m_path, sizeof(m_path), "%s.%s", prefix, "XXXXXX");
    m_fd = mkostemp(m_path, O_CLOEXEC);
    return m_path;
}

void TemporaryFile::close()
{
    if (m_buffer.detach() != 0)
        setstate(std::ios_base::badbit);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void TemporaryFile::unlink()
{
    if (m_remove)
        ::unlink(m_path);
}

const char* TemporaryFile::getpath() const
{
    return good() ? m_path : nullptr;
}

int TemporaryFile::generateTmpName(std::string& out, const char* prefix)
{
    // Its destructor at return closes and removes the file, which is why the name no longer exists
    // for the caller.
    TemporaryFile file(prefix, 1);
    if (file.fail())
        return -1;
    out = file.m_path;
    return 0;
}

/*
 * Reads a directory's entries one at a time: read advances to the next entry, and name, isDir and
 * isDots inspect that entry.
 */
#include "common/OpenDir.h"

#include <sys/stat.h>

#include <cstring>

OpenDir::OpenDir(const char* path, bool) : m_dir(opendir(path)), m_entry(nullptr), m_path(path)
{}

OpenDir::~OpenDir()
{
    close();
}

int OpenDir::read()
{
    m_entry = readdir(m_dir);
    return m_entry ? 1 : 0;
}

const char* OpenDir::name() const
{
    return m_entry ? m_entry->d_name : "";
}

int OpenDir::isDir() const
{
    struct stat info;
    std::string path = m_path + "/" + name();
    // lstat does not follow links, so a symbolic link to a directory does not count as a
    // directory.
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

int OpenDir::isDots() const
{
    return strcmp(name(), ".") == 0 || strcmp(name(), "..") == 0 ? 1 : 0;
}

void OpenDir::close()
{
    if (m_dir) {
        closedir(m_dir);
        m_dir = nullptr;
    }
}

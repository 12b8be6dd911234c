/*
 * Replaces a file through a temporary sibling that is synced and renamed over it.
 */
#include "lib/request/internal/ReplaceFile.h"

#include "common/TemporaryFile.h"

#include <stdio.h>
#include <unistd.h>

namespace {

// Removes its name when it goes unless the content was renamed into place.
class Replacement : public TemporaryFile {
public:
    explicit Replacement(const std::string& path) : TemporaryFile(path.c_str(), 1) {}
    const char* name() const { return m_path; }
    void keep() { m_remove = 0; }
};

} // namespace

int replaceFile(const std::string& path, const std::function<bool(std::ostream&)>& write)
{
    Replacement file(path);
    if (file.fail())
        return -1;
    bool written = write(file);
    // Flushed before good() and fsync so buffered bytes are on the descriptor.
    file.flush();
    written = written && file.good() && fsync(file.getfd()) == 0;
    file.close();
    if (!written || !file.good() || rename(file.name(), path.c_str()) != 0)
        return -1;
    // After the rename the temporary name is path itself, so removing it would delete the new
    // file.
    file.keep();
    return 0;
}

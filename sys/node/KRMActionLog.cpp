// Excerpts of the platform's action log: one file per period in the node's
// ACTIONLOGDIR, named by the second the period starts at, handed out whole or
// as their last lines.
#include "sys/node/KRM.h"

#include "common/Conversions.h"
#include "common/ErrorMessage.h"
#include "common/FdStreamBuf.h"
#include "common/FileUtils.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVEAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

// The range that selectFile accepts: scandir's filter gets only the entry, so getActionLog sets
// these before scanning, one pair per thread.
thread_local int KRM::selectFileStart = 0;
thread_local int KRM::selectFileEnd = 0;

namespace {

// Returned when the log directory is not configured or cannot be scanned.
const int kNoDirectory = -31;
// Returned after notCopied has set the error text, when a log file cannot be read or the copy
// cannot be opened.
const int kNotCopied = -32;
const int kNode = 0;
const off_t kMaxMapped = off_t(2) * 1024 * 1024 * 1024;
const unsigned kMaxTimeText = 31;
const mode_t kCopyMode = 0644;

struct Mapping {
    // The deleter keeps the mapped length, since munmap needs it.
    void operator()(const char* data) const { munmap(const_cast<char*>(data), length); }
    unsigned length;
};

int notCopied(const std::string& path, const char* destination)
{
    setErrorMessage("copy log %s -> %s : %s", path.c_str(), destination, strerror(errno));
    return kNotCopied;
}

// Keeps the last lines of one mapped file, newest first, until lines holds
// count of them.
void takeLastLines(const char* data, unsigned length, int count, std::vector<std::string>& lines)
{
    const char* end = data + length;
    while (end > data && int(lines.size()) < count) {
        const char* start = end;
        while (start > data && start[-1] != '\n')
            --start;
        if (start != end)
            lines.emplace_back(start, end);
        // Steps past the separator before this line. For "a\nb\n" the first pass finds nothing
        // after the last newline and keeps nothing, then keeps "b", then "a"; blank lines are
        // dropped too.
        end = start > data ? start - 1 : data;
    }
}

} // namespace

int KRM::selectFile(const struct dirent* entry)
{
    unsigned number = 0;
    int consumed = 0;
    // Accepts only a number followed by exactly ".log": "1700.log" gives 1700 with 8 characters
    // consumed and a NUL next, while "1700.log.old" stops at '.'.
    if (sscanf(entry->d_name, "%u.log%n", &number, &consumed) != 1 || consumed == 0 ||
        entry->d_name[consumed] != '\0')
        return 0;
    const int stamp = int(number);
    return stamp >= selectFileStart && stamp <= selectFileEnd;
}

char* KRM::mmapFile(const std::string& path, unsigned& length)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    void* data = MAP_FAILED;
    // Empty files and files of 2 GiB or more are not mapped, so length always fits unsigned; both
    // cases return null.
    if (fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size < kMaxMapped)
        data = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    // Keeps the error of open, fstat or mmap across close for the caller's message.
    int saved = errno;
    close(fd);
    errno = saved;
    if (data == MAP_FAILED)
        return nullptr;
    length = unsigned(info.st_size);
    return static_cast<char*>(data);
}

void KRM::freeArray(struct dirent** entries, int count)
{
    for (int i = 0; i < count; ++i)
        free(entries[i]);
    free(entries);
}

bool KRM::isTime(const char* text, unsigned n)
{
    const std::string head(text, strnlen(text, n < kMaxTimeText ? n : kMaxTimeText));
    return str2time(head.c_str()) != -1;
}

int KRM::getActionLog(int& from, int& to, std::ostream& out, int count, const char* destination)
{
    std::unique_ptr<KRAKRConfig> config(veaccess ? veaccess->getKRConfig() : nullptr);
    const char* dir = config ? config->getActionLogDir() : nullptr;
    if (!dir) {
        setErrorMessage("cannot read VE#%d config, parameter %s", kNode, "ACTIONLOGDIR");
        return kNoDirectory;
    }
    selectFileStart = from;
    selectFileEnd = to;
    struct dirent** entries = nullptr;
    // The names come sorted by alphasort; a negative count means the directory could not be read.
    int found = scandir(dir, &entries, selectFile, alphasort);
    if (found < 0) {
        setErrorMessage("read directory '%s' : %s", dir, strerror(errno));
        return kNoDirectory;
    }
    // Frees the scandir list on every return below.
    std::unique_ptr<struct dirent*, std::function<void(struct dirent**)>> scan(
        entries, [found](struct dirent** list) { freeArray(list, found); });
    std::vector<std::string> paths;
    for (int i = 0; i < found; ++i)
        paths.push_back(std::string(dir) + "/" + entries[i]->d_name);

    // A count below 1 copies each selected file whole, in name order, stopping at the first that
    // fails.
    if (count < 1) {
        for (const std::string& path : paths)
            if (appendFile(path.c_str(), out) != 0)
                return notCopied(path, destination);
        return 0;
    }
    std::vector<std::string> lines; // newest first
    // Walks back from the last name until count lines are gathered. With count 3, a last file
    // holding c and d gives d, c, and a file before it holding a and b adds only b.
    for (auto path = paths.rbegin(); path != paths.rend() && int(lines.size()) < count; ++path) {
        unsigned length = 0;
        // Cleared so that the error reported for this file is not one left from an earlier call.
        errno = 0;
        char* data = mmapFile(*path, length);
        if (!data) {
            struct stat info;
            // mmapFile also returns null for an empty file, which stat tells apart from a real
            // failure.
            if (stat(path->c_str(), &info) == 0 && info.st_size == 0)
                continue; // an empty file holds no line
            return notCopied(*path, destination);
        }
        std::unique_ptr<const char, Mapping> mapped(data, Mapping{length});
        takeLastLines(data, length, count, lines);
    }
    // Prints oldest first: b, c, d in the example above.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        out << *line << '\n';
    return 0;
}

int KRM::getActionLog(int& from, int& to, std::string* text, int count)
{
    std::ostringstream out;
    int result = getActionLog(from, to, out, count, "string");
    // text is left untouched on failure; "string" only names the destination in the error text.
    if (result == 0)
        *text = out.str();
    return result;
}

int KRM::copyActionLog(int& from, int& to, const std::string& dir, std::string& name, int count)
{
    // The copy is named by from, as the log files are.
    name = std::to_string(from) + ".log";
    const std::string path = dir + "/" + name;
    // Never through a link: the directory may be one a user can write to.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kCopyMode);
    if (fd < 0)
        return notCopied(name, path.c_str());
    FdOutStream out(fd);
    int result = getActionLog(from, to, out, count, name.c_str());
    // Pushes the buffered output to the descriptor before the result is returned.
    out.flush();
    return result;
}

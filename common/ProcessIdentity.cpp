#include "common/ProcessIdentity.h"

#include "common/AgentPaths.h"
#include "common/internal/PlatformPaths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

char* original_argv0 = nullptr;
int argv0_size = 0;

namespace {

constexpr int kTitleSize = 20;
constexpr char kTitlePrefix[] = "kra ";
constexpr int kTitlePrefixLength = sizeof(kTitlePrefix) - 1;
constexpr size_t kPidPathSize = 4096;

// The environment array built by set_original_argv0; kept here so that it
// stays reachable even after setenv has moved environ elsewhere.
char** movedEnvironment = nullptr;

struct StartArea {
    uintptr_t argStart = 0;
    uintptr_t envEnd = 0;
};

// Reads where the kernel put this process's argument and environment strings
// (fields 48 and 51 of the stat line, after the parenthesised command name).
bool readStartArea(StartArea* area)
{
    int fd = open(kracommon_paths::kProcSelfStat, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    ssize_t length = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (length <= 0)
        return false;
    text[length] = '\0';
    const char* fields = strrchr(text, ')');
    if (!fields)
        return false;
    std::vector<unsigned long long> values;
    char* end = nullptr;
    for (const char* cursor = fields + 1; *cursor;) {
        while (*cursor == ' ')
            ++cursor;
        if (!*cursor || *cursor == '\n')
            break;
        values.push_back(strtoull(cursor, &end, 10)); // the state letter reads as 0
        cursor = end == cursor ? cursor + 1 : end;
        while (*cursor && *cursor != ' ')
            ++cursor;
    }
    // values[0] is field 3 (the state).
    const size_t argStartIndex = 48 - 3, envEndIndex = 51 - 3;
    if (values.size() <= envEndIndex)
        return false;
    area->argStart = uintptr_t(values[argStartIndex]);
    area->envEnd = uintptr_t(values[envEndIndex]);
    return area->envEnd > area->argStart;
}

// Replaces environ by an array in which every string that lies in
// [begin, end) is a copy, so that area may be overwritten.
void moveEnvironmentOutOf(const char* begin, const char* end)
{
    size_t count = 0;
    while (environ && environ[count])
        ++count;
    char** moved = static_cast<char**>(calloc(count + 1, sizeof(char*)));
    if (!moved)
        return;
    for (size_t i = 0; i < count; ++i) {
        char* entry = environ[i];
        moved[i] = (entry >= begin && entry < end) ? strdup(entry) : entry;
        if (!moved[i])
            moved[i] = entry;
    }
    char** earlier = movedEnvironment; // from an earlier call; no longer needed
    environ = moved;
    movedEnvironment = moved;
    free(earlier);
}

} // namespace

void set_original_argv0(char* argv0)
{
    const char* root = getenv("KRA_TMPDIR");
    ConfigChangedRoot = root ? root : "";

    size_t ownLength = strlen(argv0);
    size_t areaSize = ownLength + 1;
    StartArea area;
    if (readStartArea(&area) && area.argStart == uintptr_t(argv0)) {
        areaSize = area.envEnd - area.argStart;
        moveEnvironmentOutOf(argv0, argv0 + areaSize);
    }
    argv0_size = int(std::min(areaSize, size_t(kTitleSize)));
    memset(argv0, 0, ownLength);
    original_argv0 = argv0;
}

void setproctitle(const char* format, ...)
{
    if (!original_argv0 || argv0_size <= 0)
        return;
    memset(original_argv0, 0, strnlen(original_argv0, size_t(argv0_size)));
    snprintf(original_argv0, size_t(argv0_size), "%s", kTitlePrefix);
    int room = argv0_size - kTitlePrefixLength;
    if (room <= 0)
        return;
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(original_argv0 + kTitlePrefixLength, size_t(room), format, arguments);
    va_end(arguments);
}

void set_pid_file(const char* name)
{
    std::string path = std::string(kracommon_paths::kRunDir) + name + kracommon_paths::kPidSuffix;
    if (path.size() >= kPidPathSize)
        return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char pid[32];
    int length = snprintf(pid, sizeof(pid), "%d", int(getpid()));
    ssize_t written = write(fd, pid, size_t(length));
    (void)written;
    close(fd);
}

#include "common/Logger.h"

#include "common/AgentPaths.h"
#include "common/internal/CLocale.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int debug_level = -1;
std::string debug_name;

namespace {

// Serialises the echo of every logger of the process on standard error.
KRALock commonOutLock;

const char* getLogLevelName(int level)
{
    static const char* const names[] = {
        "(undefined) ", "(error) ", "(warning) ", "(info) ", "(debug) ", "(packet) ", "(packets) ",
    };
    if (level < 0 || level >= int(sizeof(names) / sizeof(names[0])))
        return "(unknown) ";
    return names[level];
}

// Room for the usual echo on the stack; a longer one is built on the heap.
constexpr size_t kEchoBufferSize = 1024;

// The echo: the level's name, the text and a line feed, uncut, handed to
// standard error in one piece. Standard error is unbuffered, so each part
// written on its own would be a system call of its own (three per line),
// and another process's output could land between them.
void vdebug_print(int level, const char* format, va_list arguments) KRA_PRINTF(2, 0);
void vdebug_print(int level, const char* format, va_list arguments)
{
    const char* name = getLogLevelName(level);
    const size_t prefix = strlen(name);
    char buffer[kEchoBufferSize];
    std::string longer;
    memcpy(buffer, name, prefix);
    va_list again;
    va_copy(again, arguments);
    int text = vsnprintf(buffer + prefix, sizeof(buffer) - prefix, format, arguments);
    if (text < 0)
        text = 0;
    char* line = buffer;
    size_t length = prefix + size_t(text);
    if (length + 1 >= sizeof(buffer)) {
        longer.assign(name, prefix);
        longer.resize(length + 1);
        vsnprintf(&longer[prefix], size_t(text) + 1, format, again);
        line = &longer[0];
    }
    va_end(again);
    line[length++] = '\n';
    KRALockGuard guard(commonOutLock);
    fwrite(line, 1, length, stderr);
    fflush(stderr);
}

int dateKey(const struct tm& date)
{
    return (date.tm_year + 1900) * 10000 + (date.tm_mon + 1) * 100 + date.tm_mday;
}

} // namespace

Logger Log(getAgentLogPath(""));

Logger::Logger(const char* directory) : m_currentDate(0), m_directory(directory)
{}

Logger::~Logger() = default;

void Logger::put(int level, const char* format, ...)
{
    if (level > debug_level)
        return;
    va_list arguments;
    va_start(arguments, format);
    print(level, format, arguments);
    va_end(arguments);
}

void Logger::put(const char* format, ...)
{
    if (debug_level < 0)
        return;
    va_list arguments;
    va_start(arguments, format);
    print(KRA_LOG_UNDEFINED, format, arguments);
    va_end(arguments);
}

void Logger::print(int level, const char* format, va_list arguments)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    printAt(now, level, format, arguments);
}

std::string Logger::currentFile()
{
    KRALockGuard guard(m_lock);
    return m_currentFile;
}

// Names the file of date (the whole date: a new year or month with the same
// day of the month also starts a new file) and opens it for appending.
int Logger::openFileFor(const struct tm& date)
{
    KRALockGuard guard(m_lock);
    int key = dateKey(date);
    if (key != m_currentDate) {
        char name[256];
        snprintf(name, sizeof(name), "%04d.%02d.%02d-compat.log", date.tm_year + 1900,
                 date.tm_mon + 1, date.tm_mday);
        m_currentFile = std::string(m_directory) + name;
        m_currentDate = key;
    }
    return open(m_currentFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void Logger::printAt(const struct timeval& now, int level, const char* format, va_list arguments)
{
    // A log line reads the same whatever locale the program set.
    const kracommon_locale::CLocaleScope cText;
    va_list echoArguments;
    va_copy(echoArguments, arguments);
    vdebug_print(level, format, echoArguments);
    va_end(echoArguments);

    time_t seconds = now.tv_sec;
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return;
    int fd = openFileFor(local);
    if (fd < 0)
        return;

    // One write call per line: with O_APPEND, lines of other threads and
    // processes sharing the file never land inside this one.
    char line[kLineBufferSize];
    int prefix = snprintf(line, kLineBufferSize - 1,
                          "T=%4d.%02d.%02d %02d:%02d:%02d.%03d; L=%s; PID=%d; TID=%ld; ",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, int(now.tv_usec / 1000),
                          getLogLevelName(level), int(getpid()), long(pthread_self()));
    if (prefix > 0 && prefix < kTextLimit - 1) {
        int room = kTextLimit - prefix;
        int text = vsnprintf(line + prefix, size_t(room), format, arguments);
        int length = prefix + (text > 0 ? text : 0);
        if (text >= room) {
            length = kTextLimit - 1;
            memcpy(line + length, "...", 3);
            length += 3;
        }
        line[length++] = '\n';
        ssize_t written = write(fd, line, size_t(length));
        (void)written;
    }
    close(fd);
}

void debug(int level, const char* format, ...)
{
    if (level > debug_level)
        return;
    va_list arguments;
    va_start(arguments, format);
    Log.print(level, format, arguments);
    va_end(arguments);
}

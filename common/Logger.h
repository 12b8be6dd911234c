// The agent's diagnostic log: one shared file per local day under the log
// directory, one prefixed line per entry, every entry echoed to standard error.
#pragma once

#include "common/Compiler.h"
#include "common/KRALock.h"

#include <sys/time.h>

#include <cstdarg>
#include <string>

// Levels of a line; a line is written when its level is at most debug_level.
enum {
    KRA_LOG_UNDEFINED = 0,
    KRA_LOG_ERROR = 1,
    KRA_LOG_WARNING = 2,
    KRA_LOG_INFO = 3,
    KRA_LOG_DEBUG = 4,
    KRA_LOG_PACKET = 5,
    KRA_LOG_PACKETS = 6,
};

// Threshold of every logger of the process; -1 (nothing written) at load.
extern KRA_EXPORT int debug_level;
// Name the host program may keep for itself; nothing here reads it.
extern KRA_EXPORT std::string debug_name;

class KRA_EXPORT Logger {
public:
    // directory ends with a slash and must outlive the logger (it is not copied).
    explicit Logger(const char* directory);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Writes a line of level when level <= debug_level.
    void put(int level, const char* format, ...) KRA_PRINTF(3, 4);
    // Writes a line of level 0 when debug_level >= 0.
    void put(const char* format, ...) KRA_PRINTF(2, 3);

    // Echoes and writes one line whatever the threshold. Failures are silent:
    // a line that cannot be written is dropped (the echo still happens).
    void print(int level, const char* format, va_list arguments) KRA_PRINTF(3, 0);
    // As print, with the time the line carries given by the caller.
    void printAt(const struct timeval& now, int level, const char* format, va_list arguments)
        KRA_PRINTF(4, 0);

    // The file the latest line went to ("" before the first line).
    std::string currentFile();

    // Size of the line buffer, and the offset before which prefix and text
    // must end: a longer line keeps kTextLimit - 1 bytes and gets "...".
    static const int kLineBufferSize = 4224;
    static const int kTextLimit = 4212;

private:
    int openFileFor(const struct tm& date);

    KRALock m_lock;
    std::string m_currentFile;
    int m_currentDate; // year * 10000 + month * 100 + day of the file in use; 0 before
    const char* m_directory;
};

// The process's logger, on the agent's log directory.
extern KRA_EXPORT Logger Log;

// Writes a line of level through Log when level <= debug_level.
KRA_EXPORT void debug(int level, const char* format, ...) KRA_PRINTF(2, 3);

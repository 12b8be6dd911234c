// Telling a process, without polling, that the entries of a directory changed
// since it last looked: kernel directory notification sets a flag per watch.
// When the kernel cannot queue the real-time notification signal (the user's
// pending-signal limit is reached) it sends a plain SIGIO instead, naming no
// directory; while a slot is armed that SIGIO marks every armed slot changed,
// since a spurious change only costs a reread and a lost one is never seen.
#pragma once

#include "common/Compiler.h"

#include <signal.h>

// One watch slot. Only the two slots of FileModFlags are marked by the
// signal handler; the process has no others.
class KRA_EXPORT FileModEvent {
public:
    FileModEvent();
    ~FileModEvent();
    FileModEvent(const FileModEvent&) = delete;
    FileModEvent& operator=(const FileModEvent&) = delete;

    // Watches the directory at path (closing any previous watch): creation,
    // removal, renaming of entries and writes to files in it, not reads,
    // attribute changes or changes inside subdirectories. The handler is
    // installed with SA_RESTART, so most interrupted calls resume; select and
    // calls with a time-out still return EINTR and their callers retry.
    // 0, or -1 with the slot idle when the path cannot be opened or watched.
    int init(const char* path);
    // The changed flag as it was (1 as well before the first look); clears it.
    // A notification arriving meanwhile is kept for the next call.
    int get();
    // Clears the changed flag.
    void clear() { m_changed = 0; }
    // Marks the slot changed when fd is its watched directory.
    void setIf(int fd);

    // The notification signal's handler: marks the slot whose directory notified.
    static void handler(int signal, siginfo_t* info, void* context);
    // The real-time signal the notifications arrive as.
    static int notifySignal();

private:
    // The SIGIO handler of a notification queue overflow.
    static void overflowHandler(int signal, siginfo_t* info, void* context);
    // Puts back SIGIO's former action once neither slot is armed.
    static void releaseOverflowHandler();
    // Closes the watch; the slot is idle afterwards.
    void disarm();

    volatile sig_atomic_t m_fd;
    volatile sig_atomic_t m_changed;
};

// The process's two watch slots.
extern KRA_EXPORT FileModEvent FileModFlags[2];

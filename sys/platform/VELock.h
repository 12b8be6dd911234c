// The per-VE lock file: while the agent changes a VE in several steps, other
// agents and the platform's tools see that the VE is busy and what is being
// done to it. The file, "<LOCKDIR>/<veid>.lck", holds the owner's process id,
// a newline and the transition name; the VE status reads it too, so its name
// and contents are fixed. A lock whose owner no longer runs is stale and is
// taken over.
//
// The file appears only whole: its text is written under a unique temporary
// name beside it ("<veid>.lck.XXXXXX", never read as a lock) and linked to the
// lock name, which fails while a lock exists, so two processes never both
// create it. A stale lock is replaced under an exclusive flock of the lock
// directory, after reading it again.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRAVECore;

class KRA_EXPORT VELock {
public:
    // Takes no lock; the VE must outlive the lock.
    VELock(const KRAVECore& ve, int transition);
    // Unlocks while held.
    ~VELock();
    VELock(const VELock&) = delete;
    VELock& operator=(const VELock&) = delete;

    // 0 when this object now owns the lock; 1 when a living process owns it
    // (the caller's own process too: a lock belongs to a process id, so a
    // second lock of one process on a VE is refused, and a reused id keeps a
    // dead owner's lock alive); -1 on failure (no node configuration, no
    // LOCKDIR, the file not written), with nothing left behind.
    int lock();
    // Gives the lock up and removes the file: 0, or -1 with errno. A lock
    // this object does not hold is left alone (-1, ENOLCK): it is another's.
    int unlock();

    const KRAVECore& VE;
    std::string path; // the lock file, filled by lock
    bool held;        // from a successful lock until unlock
    int transition;   // the transition code written into the file
};

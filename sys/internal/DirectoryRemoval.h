// The removal of a directory tree without waiting for it, shared by
// removeDirectory and the undo stack: the tree is first renamed to a unique
// name beside it, so its place is free at once, and then handed to a
// detached "rm" that nobody waits for. Used inside this library only.
#pragma once

namespace krasys_files {

// How far a removal got; errno (or the last error text, for kStartFailed)
// tells why it stopped.
enum class RemovalStep {
    kStarted,      // renamed aside, "rm" started
    kRefused,      // nothing left of the path once its trailing "/" and "\" go
    kNoName,       // no unique name beside it
    kMissing,      // the rename found no such directory
    kRenameFailed, // the rename failed otherwise
    kStartFailed,  // renamed aside, but "rm" did not start
};

// The name is passed after "--", so a name that starts with "-" is no option.
RemovalStep moveAsideAndRemove(const char* path);

} // namespace krasys_files

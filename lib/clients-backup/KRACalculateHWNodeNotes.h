// What the calculation of a hardware-node configuration reports beside the
// configuration: warnings, and the paths it would leave out of a migration.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/KRAValueSerializer.h"

#include <string>
#include <vector>

// A path left out of the copy; discardable when losing it does no harm.
class KRA_EXPORT KRAExcludePath {
public:
    std::string path; // any bytes
    bool discardable = false;
};

class KRA_EXPORT KRACalculateHWNodeWarning {
public:
    // Kept for the calculating side; it never travels in a message.
    int level = 0;
    std::string message;
};

class KRA_EXPORT KRACalculateHWNodeNotes {
public:
    std::vector<KRACalculateHWNodeWarning> warnings;
    std::vector<KRAExcludePath> excludes;
};

// path (bytes) and discardable (0 or 1); reading needs path, and takes
// discardable as a boolean when present.
template <>
class KRA_EXPORT KRAValueSerializer<KRAExcludePath> {
public:
    int putValue(KRAMessageIterator* it, const KRAExcludePath& exclude);
    int getValue(KRAMessageIterator* it, KRAExcludePath* exclude);
};

// message; reading needs it.
template <>
class KRA_EXPORT KRAValueSerializer<KRACalculateHWNodeWarning> {
public:
    int putValue(KRAMessageIterator* it, const KRACalculateHWNodeWarning& warning);
    int getValue(KRAMessageIterator* it, KRACalculateHWNodeWarning* warning);
};

// warning{message} items, then exclude{path, discardable} items, directly in
// the element at the cursor. Reading appends to both lists, stops a list at
// its first unreadable item and still gives 0: notes are advice, and a bad
// one must not fail the answer they came with.
template <>
class KRA_EXPORT KRAValueSerializer<KRACalculateHWNodeNotes> {
public:
    int putValue(KRAMessageIterator* it, const KRACalculateHWNodeNotes& notes);
    int getValue(KRAMessageIterator* it, KRACalculateHWNodeNotes* notes);
};

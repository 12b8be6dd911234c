// The per-user directory of the ssh links (key pair, password scripts, known
// host keys) and the checked way of creating private files in it.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <string>

// The key directory with a trailing slash: ".kra" under HOME, else under
// TEMP, TMP or /tmp. Computed and created (mode 0700) on the first call.
KRA_EXPORT std::string getKRDir();

class KRA_EXPORT KeyDirectory {
public:
    // True when the key directory is a real directory (not a link) owned by
    // the effective user with no group or other permission bits. Otherwise
    // false with the last error set: nothing may then be kept in it.
    static bool isUsable();
    // True when path lies inside the key directory.
    static bool contains(const std::string& path);
    // Creates path for writing, failing when anything exists there already
    // (a link included), with mode; the descriptor (close-on-exec) or -1.
    static int createFile(const std::string& path, int mode);
    // text in single quotes for /bin/sh, each ' written as '\''.
    static std::string shellQuote(const std::string& text);
};

// The user and groups on whose behalf the file manager handles files, and
// the umask its new files get.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRANameID.h"

#include <vector>

class KRA_EXPORT KRAUserCredentials {
public:
    // Numeric user and group references, no further groups, umask 0.
    KRAUserCredentials(int uid = 0, int gid = 0);

    KRANameID user;
    KRANameID group; // the primary group
    std::vector<KRANameID> groups;
    int umask;
};

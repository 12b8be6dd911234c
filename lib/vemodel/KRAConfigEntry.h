// The reference of a VE list entry or cache head to a stored configuration.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAModTime.h"

#include <cstdint>

class KRA_EXPORT KRAConfigEntry {
public:
    KRAConfigEntry() : offset(-1) {}

    void clear()
    {
        offset = -1;
        mtime = KRAModTime();
    }

    // The stored configuration record in the entry's own space; -1 for none.
    int32_t offset;
    // Set from the configuration file's modification time when it is read.
    KRAModTime mtime;
};

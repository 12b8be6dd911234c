// The file manager that the functionality registry hands out for this node:
// the settings kept, every file operation answered with -1 (no text).
#pragma once

#include "common/Compiler.h"
#include "sys/content/DRAFileManagerSystem.h"

class KRA_EXPORT KRAFileManagerSystem : public DRAFileManagerSystem {
public:
    KRAFileManagerSystem() = default;
    ~KRAFileManagerSystem() override;

    // -1: this node reads no drives for a caller.
    int getDriveInfo(const std::vector<std::string>& paths, KRAFileList* list, int n) override;
};

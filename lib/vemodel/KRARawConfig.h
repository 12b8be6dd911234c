// Configuration keys without slots of their own: one record holding a list
// of name and value pairs.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRARawList.h"
#include "lib/vemodel/KRAVEConfigBase.h"

// Slot 0 holds the raw keys list. Never compares equal.
class KRA_EXPORT KRARawConfig : public KRAVEConfigBase {
public:
    static constexpr int kSlots = 1;

    KRARawConfig(KRAVMAccessBufs* bufs, int offset);
    KRARawConfig(const KRARawConfig& other);
    KRARawConfig& operator=(const KRARawConfig&) = delete;
    ~KRARawConfig() override = default;

    KRARawConfig* copy() const override;
    bool isModified() const override;
    int decodeAll(int* offsets, KRAVMBuf* buf) const override;
    // Releases the items of the list; both arguments are unused.
    void deallocate(KRAVMBuf* buf, int offset) override;
    bool operator==(const KRATOffsetItem& /*other*/) const override { return false; }

    KRARawList rawKeys;
};

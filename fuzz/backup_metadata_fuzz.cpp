// Raw bytes taken as a backup metadata blob, as a backup store hands it
// back: KRAVEBackupMetaData::set on a record that owns its configuration
// and on one that borrows the caller's. Invariants: nothing crashes or
// leaks, a borrowed configuration stays the caller's (the record neither
// replaces nor releases it), and a record that read a blob writes one
// again.
#include "lib/clients-backup/KRABackupMetaData.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    const std::string blob(reinterpret_cast<const char*>(data), size);

    KRAVEBackupMetaData owned;
    if (owned.set(blob) == 0) {
        std::string again;
        kfuzz::check(owned.get(&again) == 0, "a record that read a blob cannot write one");
    }

    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    if (!config)
        return 0;
    {
        KRAVEBackupMetaData borrowed(7, config.get(), true);
        borrowed.set(blob);
        kfuzz::check(borrowed.config() == config.get(), "a borrowed configuration was replaced");
        KRAVEBackupMetaData copy(borrowed);
        kfuzz::check(copy.config() != config.get(), "a copy shares the borrowed configuration");
    }
    // Still the caller's: a release by the record would make this a use
    // after free under the sanitizer.
    config->setHostname("after");
    return 0;
}

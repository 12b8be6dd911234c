// The node's VE cache writer without its file: the update operations that
// fill the cache from the direct access to the platform's files and the
// kernel, whatever space the subclass publishes the cache in.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"
#include "lib/vemodel/KRAVECacheWrite.h"

class KRAVEDirect;
class KRAVEList;

// The mask bits are those of VEDirectLinux::updateVEInList. Statuses of
// entries already stored are changed where they lie, so readers mapping the
// cache see them at once; a list that gains or loses entries is stored anew
// and its offset published in the head after the stamp. Every operation
// returns 0, or non-zero with the reason in the error text. Needs a selected
// direct access (KRAVEAccess::direct()).
class KRA_EXPORT KRAVECacheWriteSystem : public KRAVECacheWrite {
public:
    KRAVECacheWriteSystem() = default;
    ~KRAVECacheWriteSystem() override = default;

    // The node configuration, the list of configured VEs (listed again when
    // its directory changed or the mask has 0x04), then every configured VE
    // with the complete bit: VEs no longer configured leave the list. -1
    // when the configuration fails, the listing's code when it fails.
    virtual int update(int mask);
    // The VEs of ids (0x04 added: their changed files are read); the other
    // entries stay unless the mask has 0x20. Repair VEs never stay.
    virtual int updateVEs(const IDRangeArray& ids, int mask);
    // The node configuration, read again when its file changed; the
    // argument is not used. 0 also when nothing changed.
    virtual int updateKRConfig(int mask);

    // The configured VEs as last listed.
    const IDRangeArray& getIDs() const { return m_ids; }

protected:
    // updateAccessBufs(), then the selected direct access; null when the
    // first fails (its error wrapped as "updateAccessBufs failed : %s") or
    // no direct access is selected.
    KRAVEDirect* prepareCache();
    // Removes the entries of repair VEs from list, stamping it with now for
    // each; the VE type is read from the entry's stored configuration.
    static void removeRepairVEs(KRAVEList& list, long now);

    IDRangeArray m_ids;
};

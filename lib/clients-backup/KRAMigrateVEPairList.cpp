/*
 * Converts a migration's VE pairs to an id set, from an id set, and to text. The set form keeps no
 * pairing: {101,205} goes in as the ids 101 and 205 and comes back as the pairs {101,101} and
 * {205,205}.
 */
#include "lib/clients-backup/KRAMigrateVEPairList.h"

#include "common/IDRangeArray.h"

IDRangeArray KRAMigrateVEPairList::toIDRangeArray() const
{
    IDRangeArray set;
    for (const KRAMigrateVEPair& pair : *this) {
        set.insert(unsigned(pair.srcVeid));
        set.insert(unsigned(pair.dstVeid));
    }
    return set;
}

void KRAMigrateVEPairList::fromIDRangeArray(const IDRangeArray& set)
{
    clear();
    for (auto it = set.begin_perve(); it != set.end(); ++it)
        emplace_back(int(*it), int(*it));
}

KRAMigrateVEPairList::operator std::string() const
{
    std::string text;
    for (const KRAMigrateVEPair& pair : *this) {
        if (!text.empty())
            text += ',';
        text += std::to_string(pair.srcVeid);
        // Only a VE whose id changes shows its destination, so {101,101} prints as "101".
        if (pair.dstVeid != pair.srcVeid)
            text += ':' + std::to_string(pair.dstVeid);
    }
    return text;
}

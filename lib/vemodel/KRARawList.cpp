/*
 * Searches raw values one by one for an exact name. A null name, or an item without a name, never
 * matches.
 */
#include "lib/vemodel/KRARawList.h"

#include <cstring>

KRARawList::const_iterator KRARawList::find(const char* name) const
{
    const_iterator it = begin();
    while (it != end() &&
           !(name != nullptr && it->name != nullptr && std::strcmp(it->name, name) == 0))
        ++it;
    return it;
}

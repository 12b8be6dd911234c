/*
 * Finds a VE's QoS parameters by name through EqualName, and passes a vocabulary to the definition
 * map of its version so that its listed definitions get their indexes.
 */
#include "lib/vemodel/KRAQOSList.h"

#include "lib/request/KRAVOC.h"
#include "lib/vemodel/EqualName.h"
#include "lib/vemodel/KRAQOSDefinitionMap.h"

#include <algorithm>

KRAQOSList::iterator KRAQOSList::find(const char* name)
{
    return std::find_if(begin(), end(), EqualName(name));
}

KRAQOSList::const_iterator KRAQOSList::find(const char* name) const
{
    return std::find_if(begin(), end(), EqualName(name));
}

int KRAQOSList::initIndexMap(KRAVOC& voc)
{
    KRAQOSDefinitionMap* map = KRAQOSDefinitionMap::getQOSDefMap(voc.getVersion());
    // A version with no map, such as the empty version, gives -1.
    return map == nullptr ? -1 : map->initVoc(voc);
}

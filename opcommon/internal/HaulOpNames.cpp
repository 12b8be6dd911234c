/*
 * Maps an element name to its number in the protocol dictionary's text map, with 0 standing for an
 * unknown name.
 */
#include "opcommon/internal/HaulOpNames.h"

#include "msg/dictionary/ProtocolDictionary.h"

namespace kraopcommon_names {

int elementId(const std::string& name)
{
    const DictionaryTextMap& names = TextIDMap;
    DictionaryTextMap::const_iterator it = names.find(name);
    return it == names.end() ? 0 : it->second;
}

} // namespace kraopcommon_names

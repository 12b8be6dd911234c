// Small helpers of the client library tests: dictionary numbers by name and
// counted references held for a scope.
#pragma once

#include "msg/dictionary/ProtocolDictionary.h"

#include <memory>
#include <string>

namespace kralibtest {

// The dictionary number of an element name; 0 for an unknown name.
inline int idOf(const std::string& name)
{
    const DictionaryTextMap& names = TextIDMap;
    DictionaryTextMap::const_iterator it = names.find(name);
    return it == names.end() ? 0 : it->second;
}

// Gives up one reference (destroy()) at the end of the scope.
struct Destroyer {
    template <class T>
    void operator()(T* object) const
    {
        if (object)
            object->destroy();
    }
};
template <class T>
using Ref = std::unique_ptr<T, Destroyer>;

} // namespace kralibtest

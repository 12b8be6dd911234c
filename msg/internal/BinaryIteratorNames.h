// What the sources of the binary cursor share: the bits of its policy and the
// reading of the element names and paths its calls are given.
#pragma once

#include "common/Compiler.h"
#include "msg/internal/ElementNameIndex.h"

#include <cstddef>
#include <string>

namespace kramsg_detail {

// The bits of KRABinaryIterator::Policy, which each cursor copies.
enum PolicyFlag { ExpandEmbeddedXML = 1, ExpansionFailureFails = 2 };

// The last error text for a name the dictionary lacks, so that whoever gets
// the -1 of the cursor call learns why. Out of line: names that are found
// never pay for it.
KRA_COLD int unknownName(const char* kind, const char* name, size_t length);

// The number of an element name given to a cursor call, or -1 (with the
// reason in the last error text) when the name is no element name.
inline int elementID(const char* name, size_t length)
{
    int id = ElementNameIndex::idOf(name, length);
    return id >= 0 ? id : unknownName("element", name, length);
}

inline int elementID(const std::string& name)
{
    return elementID(name.data(), name.size());
}

// How a by-path operation goes: by id when the path is empty (id 0, the
// current node) or one element name (the first child of that id, created as
// the last child); by a walk when it has several names; not at all when its
// one name is no element name.
enum class PathRoute { ById, Walk, UnknownName };

inline PathRoute routeOf(const std::string& path, int* id)
{
    *id = 0;
    if (path.empty())
        return PathRoute::ById;
    if (path.find('/') != std::string::npos)
        return PathRoute::Walk;
    *id = elementID(path);
    return *id < 0 ? PathRoute::UnknownName : PathRoute::ById;
}

} // namespace kramsg_detail

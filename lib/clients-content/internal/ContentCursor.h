// Small cursor helpers shared by the content clients: empty marker elements,
// presence tests and texts written only when not empty.
#pragma once

#include "msg/KRAMessageIterator.h"

#include <string>

namespace kralib_content {

// Appends an empty child id and stays on the current element; the cursor's
// result.
inline int addMarker(KRAMessageIterator* it, int id)
{
    if (it->newChild(id, 0) != 0)
        return -1;
    return it->seekUp();
}

// True when the current element has a child id.
inline bool hasChild(KRAMessageIterator* it, int id)
{
    return it->seekPresence(id) == 0;
}

// Sets the child id to text only when text is not empty.
inline void putNonEmpty(KRAMessageIterator* it, int id, const std::string& text)
{
    if (!text.empty())
        it->putValue(text, id);
}

} // namespace kralib_content

// The list reader the mail and support answer parsers share: every child
// of one kind read into a fresh item appended to the caller's list.
#pragma once

#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

#include <vector>

namespace kralib_clients {

// Each child id read by read(cursor, item) into a fresh item appended to
// list, in document order; the first item that does not read ends the list
// with -1 (the items before it stay). No such child: 0.
template <class T, class Read>
int appendEach(KRAMessageIterator* it, int id, std::vector<T>& list, Read read)
{
    return forEachChild(it, id, [&] {
        T item;
        if (read(it, item) != 0)
            return -1;
        list.push_back(item);
        return 0;
    });
}

} // namespace kralib_clients

// Readers and writers of single values that the clients share: an integer
// that must read in full, empty marker elements, and walks over the children
// of the cursor's element.
#pragma once

#include "msg/KRAMessageIterator.h"

namespace kralib_clients {

// Reads the child id (0: the current element) as a decimal integer that
// fills the whole text and fits an int; 0, or -1 with *out untouched. A
// text such as "abc" or "12x" is refused instead of reading as a number.
int readWholeInt(KRAMessageIterator* it, int id, int* out);
// The same for a signed 64-bit value.
int readWholeInt64(KRAMessageIterator* it, int id, long long* out);

// Appends an empty child id without a namespace and leaves the cursor on
// the current element; the cursor's result.
int addMarker(KRAMessageIterator* it, int id);

// True when the current element has a child id.
bool hasChild(KRAMessageIterator* it, int id);

// Calls read with the cursor on each child id in order and returns to the
// current element; stops at the first failure (-1, the cursor then stays in
// that child). No such child: required decides between -1 and 0.
template <class Read>
int forEachChild(KRAMessageIterator* it, int id, bool required, Read read)
{
    if (it->firstChild(id) != 0)
        return required ? -1 : 0;
    do {
        if (read() != 0)
            return -1;
    } while (it->nextSibling(id) == 0);
    it->seekUp();
    return 0;
}

// The same where a missing child is no failure.
template <class Read>
int forEachChild(KRAMessageIterator* it, int id, Read read)
{
    return forEachChild(it, id, false, read);
}

// Runs read inside the child id and climbs back; -1 when there is no such
// child or read fails.
template <class Read>
int inChild(KRAMessageIterator* it, int id, Read read)
{
    if (it->seek(id) != 0 || read() != 0)
        return -1;
    it->seekUp();
    return 0;
}

} // namespace kralib_clients

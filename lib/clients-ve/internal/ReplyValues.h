// Readers and writers of single values that the clients of this folder
// share: an integer that must read in full, and empty marker elements.
#pragma once

class KRAMessageIterator;

namespace kraclients {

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

} // namespace kraclients

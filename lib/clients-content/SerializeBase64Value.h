// The list writer of byte texts: applied to every string of a collection
// (with std::for_each), it appends one like element per string holding it
// as a bytes value (Base64 in the text form), so texts that may hold any
// bytes travel unchanged.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRAMessageIterator;

class KRA_EXPORT SerializeBase64Value {
public:
    // elementId is the dictionary number of the element written per value.
    SerializeBase64Value(KRAMessageIterator& cursor, int id) : iterator(cursor), elementId(id) {}

    // Appends a child elementId holding value and moves back to the parent;
    // a value that cannot be written is left out.
    void operator()(const std::string& value);

private:
    KRAMessageIterator& iterator;
    int elementId;
};

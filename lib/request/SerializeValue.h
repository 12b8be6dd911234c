// The list writer of the clients: applied to every value of a collection
// (with std::for_each), it appends one like element per value under the
// cursor's element, so a list travels as repeated children in list order.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRAMessageIterator;

class KRA_EXPORT SerializeValue {
public:
    // id is the dictionary number of the element written per value.
    SerializeValue(KRAMessageIterator& cursor, int id) : m_cursor(cursor), m_id(id) {}

    // Appends a child id without a namespace holding value and moves back
    // to the parent. The cursor's results are not looked at: a value that
    // cannot be written is left out.
    void operator()(const std::string& value);
    void operator()(int value);

private:
    KRAMessageIterator& m_cursor;
    int m_id;
};

// Writers and readers of whole records in messages. A record type T gets a
// serializer KRAValueSerializer<T> that knows T's element form inside one
// element; kraMessagePutValue and kraMessageGetValue add the enclosing
// element around it (element id 0: the record lies at the cursor).
#pragma once

#include "msg/KRAMessageIterator.h"

#include <vector>

// No data and no bases; one is made on the stack per call. Each record type
// specialises it next to its own declaration.
template <class T>
class KRAValueSerializer {
public:
    // Writes value's element form inside the element at the cursor.
    int putValue(KRAMessageIterator* it, const T& value);
    // Reads the element at the cursor into *value; 0 or -1.
    int getValue(KRAMessageIterator* it, T* value);
};

// With a non-zero id the record goes into a new child id, and the cursor
// comes back to the parent. Always 0: what the serializer says is ignored.
template <class T, class S>
int kraMessagePutValueEx(KRAMessageIterator* it, const T& value, int id, S serializer)
{
    if (id != 0 && it->newChild(id, 0) != 0)
        return 0;
    serializer.putValue(it, value);
    if (id != 0)
        it->seekUp();
    return 0;
}

template <class T>
int kraMessagePutValue(KRAMessageIterator* it, const T& value, int id)
{
    return kraMessagePutValueEx(it, value, id, KRAValueSerializer<T>());
}

// With a non-zero id the record is read from the first child id (-1 when
// there is none, without calling the serializer). The serializer's result.
template <class T, class S>
int kraMessageGetValueEx(KRAMessageIterator* it, T* value, int id, S serializer)
{
    if (id != 0 && it->seek(id) != 0)
        return -1;
    int result = serializer.getValue(it, value);
    if (id != 0)
        it->seekUp();
    return result;
}

template <class T>
int kraMessageGetValue(KRAMessageIterator* it, T* value, int id)
{
    return kraMessageGetValueEx(it, value, id, KRAValueSerializer<T>());
}

// Writes each item of list into its own new child itemId, inside a new child
// listId when that is not 0 (an empty list then leaves an empty element).
// The cursor ends where it started. Always 0.
template <class T, class S>
int kraMessagePutVectorEx(KRAMessageIterator* it, const std::vector<T>& list, int itemId,
                          int listId)
{
    if (listId != 0 && it->newChild(listId, 0) != 0)
        return 0;
    S serializer;
    for (const T& item : list) {
        if (it->newChild(itemId, 0) != 0)
            break;
        serializer.putValue(it, item);
        it->seekUp();
    }
    if (listId != 0)
        it->seekUp();
    return 0;
}

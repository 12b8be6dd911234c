// Writers and readers of whole records in messages. A record type T gets a
// serializer KRAValueSerializer<T> that knows T's element form inside one
// element; kraMessagePutValue and kraMessageGetValue add the enclosing
// element around it (element id 0: the record lies at the cursor), and
// kraMessagePutVector and kraMessageGetVector repeat it over a list.
#pragma once

#include "msg/KRAMessageIterator.h"

#include <memory>
#include <string>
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

// A text is the value of the element at the cursor itself.
template <>
class KRAValueSerializer<std::string> {
public:
    int putValue(KRAMessageIterator* it, const std::string& value) { return it->putValue(value, 0); }
    int getValue(KRAMessageIterator* it, std::string* value) { return it->getValue(value, 0); }
};

// Texts that may hold any byte (paths): the element's value is bytes,
// Base64 in the text form of a message.
class KRABase64ValueSerializer {
public:
    int putValue(KRAMessageIterator* it, const std::string& value)
    {
        return it->putValueBase64(value, 0);
    }
    int getValue(KRAMessageIterator* it, std::string* value)
    {
        return it->getValueBase64(value, 0);
    }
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

// Appends to *list one item per child itemId, read with S, inside the first
// child listId when that is not 0. No such list element: 0 and the list as it
// was. An item that cannot be read stops the walk with -1; the items before
// it stay. The walk runs on a cursor of its own, so the caller's cursor stays
// where it was whatever a failing item's reader leaves behind. Item id 0
// reads the element itself as the one item.
template <class T, class S>
int kraMessageGetVectorEx(KRAMessageIterator* it, std::vector<T>* list, int itemId, int listId)
{
    KRAMessageIteratorPtr walk(it->newIterator());
    if (!walk)
        return -1;
    if (listId != 0 && walk->seek(listId) != 0)
        return 0;
    if (walk->firstChild(itemId) != 0)
        return 0;
    S serializer;
    do {
        T item;
        if (serializer.getValue(walk.get(), &item) != 0)
            return -1;
        list->push_back(std::move(item));
    } while (itemId != 0 && walk->nextSibling(itemId) == 0);
    return 0;
}

template <class T>
int kraMessagePutVector(KRAMessageIterator* it, const std::vector<T>& list, int itemId, int listId)
{
    return kraMessagePutVectorEx<T, KRAValueSerializer<T>>(it, list, itemId, listId);
}

template <class T>
int kraMessageGetVector(KRAMessageIterator* it, std::vector<T>* list, int itemId, int listId)
{
    return kraMessageGetVectorEx<T, KRAValueSerializer<T>>(it, list, itemId, listId);
}

template <class T>
int kraMessagePutVectorBase64(KRAMessageIterator* it, const std::vector<T>& list, int itemId,
                              int listId)
{
    return kraMessagePutVectorEx<T, KRABase64ValueSerializer>(it, list, itemId, listId);
}

template <class T>
int kraMessageGetVectorBase64(KRAMessageIterator* it, std::vector<T>* list, int itemId,
                              int listId)
{
    return kraMessageGetVectorEx<T, KRABase64ValueSerializer>(it, list, itemId, listId);
}

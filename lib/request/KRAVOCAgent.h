// The vocabulary of a node as received from its director: filled once from
// a reply or from the node's cached vocabulary file, then only read.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAVOCLocal.h"

class KRAMessageIterator;

// Never loaded on demand: the non-const reads give null, so its readers use
// the const forms. A new vocabulary replaces the object, never refills it.
class KRA_EXPORT KRAVOCAgent : public KRAVOCLocal {
public:
    KRAVOCAgent();
    ~KRAVOCAgent() override;

    // Holds a copy of the message the cursor stands in, converted to the
    // binary form when it is of another form; 0, or -1 (the held message
    // kept) when there is no message or the conversion fails. The caller
    // keeps its own message.
    int parseFromMessage(KRAMessageIterator* cursor);

    KRAVOCIterator* newIteratorWithInit() override;

    KRAVOCAgent* copy();
};

// Traffic counters: bytes and packets in one direction, both directions of
// one interface or traffic class, and the class record keyed by a name or
// a number.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <string>

class KRA_EXPORT KRANetTransferStat {
public:
    KRANetTransferStat() : bytes(0), packets(0) {}

    int64_t bytes;
    int64_t packets;
};

class KRA_EXPORT KRANetTransfer {
public:
    KRANetTransferStat input;
    KRANetTransferStat output;
};

// K is std::string (interface names, class names) or int (class numbers).
template <class K>
class KRA_EXPORT KRANetClass {
public:
    KRANetClass() : key(), transfer() {}

    K key;
    KRANetTransfer transfer;
};

extern template class KRANetClass<std::string>;
extern template class KRANetClass<int>;

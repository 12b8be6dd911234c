// The reader of traffic-class lists: a run of like elements (interfaces or
// traffic classes), each with its key and its transfer counters. It is an
// answer parser of its own and is also run by other parsers on their
// cursor. The two instances of the library are
//   KRANetClassListParser<int, KRANetClass<int> > and
//   KRANetClassListParser<std::string, KRANetClass<std::string> >;
// R may be any record derived from KRANetClass<K>.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRANetTransfer.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "msg/KRAMessageIterator.h"

#include <string>
#include <vector>

// Key readers of the two key types: the child id as text, or as a decimal
// integer that must fill the whole text; 0, or -1 with *key untouched.
KRA_EXPORT int kraReadNetClassKey(KRAMessageIterator* in, int id, std::string* key);
KRA_EXPORT int kraReadNetClassKey(KRAMessageIterator* in, int id, int* key);

// The dictionary numbers of the list elements whose key is the child
// "name" (interfaces) and of the key child of every other list.
enum KRANetClassElements {
    KRA_NETCLASS_IFACE = 1309,
    KRA_NETCLASS_NAME = 1026,
    KRA_NETCLASS_ID = 1010,
    KRA_NETCLASS_TRANSFER = 1071,
    KRA_NETCLASS_INPUT = 1054,
    KRA_NETCLASS_OUTPUT = 1057,
    KRA_NETCLASS_BYTES = 1055,
    KRA_NETCLASS_PACKETS = 1056,
};

template <class K, class R>
class KRA_EXPORT KRANetClassListParser : public KRARequestComplexAnswer {
public:
    typedef int (*KeyReader)(KRAMessageIterator*, R&, int);

    // Appends to list (not owned, never cleared) one record per child
    // elementId; with required set a list without such a child is broken.
    // keyReader may be null (the keys stay as constructed).
    KRANetClassListParser(std::vector<R>& list, int elementId, bool required, KeyReader keyReader)
        : m_list(list), m_elementId(elementId), m_required(required), m_keyReader(keyReader)
    {}

    // Items read before a failing one stay in the list. On success the
    // cursor is back on the element it started on.
    int parse(KRARequestContext*, KRAMessageIterator* in) override
    {
        if (in->firstChild(m_elementId) != 0)
            return m_required ? -1 : 0;
        do {
            R item;
            if (m_keyReader && m_keyReader(in, item, m_elementId) != 0)
                return -1;
            if (in->seek(KRA_NETCLASS_TRANSFER) != 0)
                return -1;
            if (parseTransfer(in, item.transfer) != 0)
                return -1;
            in->seekUp();
            m_list.push_back(item);
        } while (in->nextSibling(m_elementId) == 0);
        in->seekUp();
        return 0;
    }

    // The standard key reader: an interface is keyed by its "name", any
    // other item by its "id".
    static int parseInfo(KRAMessageIterator* in, R& item, int elementId)
    {
        int keyId = elementId == KRA_NETCLASS_IFACE ? KRA_NETCLASS_NAME : KRA_NETCLASS_ID;
        return kraReadNetClassKey(in, keyId, &item.key);
    }

    // "input" and "output", both required, each read by parseTransferStat.
    static int parseTransfer(KRAMessageIterator* in, KRANetTransfer& transfer)
    {
        if (readDirection(in, KRA_NETCLASS_INPUT, transfer.input) != 0)
            return -1;
        return readDirection(in, KRA_NETCLASS_OUTPUT, transfer.output);
    }

    // "bytes" is required; a missing "packets" leaves its counter alone.
    static int parseTransferStat(KRAMessageIterator* in, KRANetTransferStat& stat)
    {
        long long bytes = 0;
        if (in->getValueLongLong(&bytes, KRA_NETCLASS_BYTES) != 0)
            return -1;
        stat.bytes = bytes;
        long long packets = 0;
        if (in->getValueLongLong(&packets, KRA_NETCLASS_PACKETS) == 0)
            stat.packets = packets;
        return 0;
    }

private:
    static int readDirection(KRAMessageIterator* in, int id, KRANetTransferStat& stat)
    {
        if (in->seek(id) != 0)
            return -1;
        int result = parseTransferStat(in, stat);
        in->seekUp();
        return result;
    }

    std::vector<R>& m_list;
    int m_elementId;
    bool m_required;
    KeyReader m_keyReader;
};

extern template class KRANetClassListParser<int, KRANetClass<int>>;
extern template class KRANetClassListParser<std::string, KRANetClass<std::string>>;

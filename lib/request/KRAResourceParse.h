// IPv4 addresses and sets of VE identifiers or addresses in messages. An
// address travels as dotted text and is held as a host-order number, so
// consecutive addresses are consecutive numbers. A set is written as a
// range list under a container element: each maximal run, ascending, as a
// single-value element ("veid", "ip") or a range element ("ve_range",
// "ip_range") holding its start and end ("start_veid"/"end_veid",
// "start_ip"/"end_ip"). Reading adds to the set (single values first) and
// refuses a range that starts after it ends and, for VE identifiers, a
// negative identifier: the set holds unsigned numbers.
#pragma once

#include "common/Compiler.h"

#include <string>

class IDRangeArray;
class KRAMessageIterator;

class KRA_EXPORT KRAResourceParse {
public:
    // Dotted text as inet_aton reads it; 0, or -1 with *ip untouched.
    static int strToIp(const std::string& text, unsigned int* ip);
    static void ipToStr(const unsigned int& ip, std::string* text);
    static std::string ipToStr(const unsigned int& ip);

    // The value of the child name, or of the current element when name is
    // null. Reads: 0, or -1 when it is missing or does not convert. Writes:
    // the cursor's result (the child is made when missing).
    static int getIP(KRAMessageIterator* it, unsigned int* ip, const char* name);
    static int putIP(KRAMessageIterator* it, const unsigned int& ip, const char* name);
    static int getVEId(KRAMessageIterator* it, int* value, const char* name);
    static int putVEId(KRAMessageIterator* it, const int& value, const char* name);

    // Range lists under the current element, where the cursor is again
    // afterwards. Reads: 0, or -1 on a value that does not read or a range
    // that runs backwards (what was read before stays in the set).
    static int getVERangeList(KRAMessageIterator* it, IDRangeArray& ids);
    static int getIPRangeList(KRAMessageIterator* it, IDRangeArray& ips);
    static void putVERangeList(KRAMessageIterator* it, const IDRangeArray& ids);
    static void putIPRangeList(KRAMessageIterator* it, const IDRangeArray& ips);

    // The element names of one kind of list.
    struct RangeNames {
        const char* single;
        const char* range;
        const char* start;
        const char* end;
    };

    // The two list forms, for int (VE identifiers) and unsigned int
    // (addresses) values.
    template <class T>
    static int getRangeList(KRAMessageIterator* it, IDRangeArray& set,
                            int (*read)(KRAMessageIterator*, T*, const char*),
                            const RangeNames& names);
    template <class T>
    static void putRangeList(KRAMessageIterator* it, const IDRangeArray& set,
                             int (*write)(KRAMessageIterator*, const T&, const char*),
                             const RangeNames& names);
};

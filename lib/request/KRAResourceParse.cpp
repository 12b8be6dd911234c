/*
 * Message forms of IPv4 addresses and identifier sets. The single-value functions convert through
 * the common address conversions and the cursor's typed values. One pair of templates reads or
 * writes the range list for either kind: a RangeNames table picks the element names and a function
 * pointer does the per-value conversion. The VE and IP list functions only bind those two choices.
 */
#include "lib/request/KRAResourceParse.h"

#include "common/Conversions.h"
#include "common/IDRangeArray.h"
#include "msg/KRAMessageIterator.h"

namespace {

// The names in RangeNames order: single element, range element, range start, range end.
const KRAResourceParse::RangeNames kVENames = {"veid", "ve_range", "start_veid", "end_veid"};
const KRAResourceParse::RangeNames kIPNames = {"ip", "ip_range", "start_ip", "end_ip"};

std::string pathOf(const char* name)
{
    // Turns a null name into an empty std::string, since building a std::string from a null
    // pointer is undefined.
    return name ? std::string(name) : std::string();
}

// A VE identifier of a list: negative ones are refused, since the set
// would take them for huge unsigned ones.
int readListVEId(KRAMessageIterator* it, int* value, const char* name)
{
    int read;
    if (KRAResourceParse::getVEId(it, &read, name) != 0 || read < 0)
        return -1;
    *value = read;
    return 0;
}

} // namespace

int KRAResourceParse::strToIp(const std::string& text, unsigned int* ip)
{
    // Goes through a local, so *ip stays untouched when the conversion fails.
    unsigned address;
    if (::strToIp(text, &address) != 0)
        return -1;
    *ip = address;
    return 0;
}

void KRAResourceParse::ipToStr(const unsigned int& ip, std::string* text)
{
    ::ipToStr(ip, text);
}

std::string KRAResourceParse::ipToStr(const unsigned int& ip)
{
    return ::ipToStr(ip);
}

int KRAResourceParse::getIP(KRAMessageIterator* it, unsigned int* ip, const char* name)
{
    std::string text;
    // Two steps, each of which can give -1: the element's text, then its dotted-address
    // conversion.
    if (it->getValue(&text, pathOf(name)) != 0)
        return -1;
    return strToIp(text, ip);
}

int KRAResourceParse::putIP(KRAMessageIterator* it, const unsigned int& ip, const char* name)
{
    return it->putValue(ipToStr(ip), pathOf(name));
}

int KRAResourceParse::getVEId(KRAMessageIterator* it, int* value, const char* name)
{
    // Any non-zero result of the cursor becomes -1.
    return it->getValue(value, pathOf(name)) == 0 ? 0 : -1;
}

int KRAResourceParse::putVEId(KRAMessageIterator* it, const int& value, const char* name)
{
    return it->putValue(value, pathOf(name));
}

template <class T>
int KRAResourceParse::getRangeList(KRAMessageIterator* it, IDRangeArray& set,
                                   int (*read)(KRAMessageIterator*, T*, const char*),
                                   const RangeNames& names)
{
    // Single values come first: each is read from the current child (null name) and added as a
    // one-value run.
    if (it->firstChild(names.single) == 0) {
        do {
            T value;
            if (read(it, &value, nullptr) != 0) {
                // The cursor goes back up before returning, so the caller stays on the container
                // even on failure.
                it->seekUp();
                return -1;
            }
            set.insert(static_cast<unsigned>(value));
        } while (it->nextSibling(names.single) == 0);
        it->seekUp();
    }
    // Without range elements the single values are the whole result.
    if (it->firstChild(names.range) != 0)
        return 0;
    int result = 0;
    do {
        T start;
        T end;
        // Example: start 10 with end 5 fails here and leaves the values read before in the set;
        // start 5 with end 10 adds the run 5..10.
        if (read(it, &start, names.start) != 0 || read(it, &end, names.end) != 0 || start > end) {
            result = -1;
            break;
        }
        set.insert(static_cast<unsigned>(start), static_cast<unsigned>(end));
    } while (it->nextSibling(names.range) == 0);
    // The break still reaches this seekUp, so a failing range also leaves the cursor on the
    // container.
    it->seekUp();
    return result;
}

template <class T>
void KRAResourceParse::putRangeList(KRAMessageIterator* it, const IDRangeArray& set,
                                    int (*write)(KRAMessageIterator*, const T&, const char*),
                                    const RangeNames& names)
{
    // Each maximal run becomes one element. A run such as 7..7 is written as a single element, and
    // a run such as 3..9 as a range element with start 3 and end 9.
    for (IDRangeArrayRangeIterator run = set.begin_range(); run != set.end(); ++run) {
        T first = static_cast<T>(run->first);
        T last = static_cast<T>(run->last);
        if (first == last) {
            if (it->newChild(names.single, "") != 0)
                continue;
            write(it, first, nullptr);
        } else {
            if (it->newChild(names.range, "") != 0)
                continue;
            write(it, first, names.start);
            write(it, last, names.end);
        }
        it->seekUp();
    }
}

// Explicit instantiations for the two value types the list functions use, since the template
// bodies exist only in this file.
template int KRAResourceParse::getRangeList<int>(KRAMessageIterator*, IDRangeArray&,
                                                 int (*)(KRAMessageIterator*, int*, const char*),
                                                 const RangeNames&);
template int KRAResourceParse::getRangeList<unsigned int>(KRAMessageIterator*, IDRangeArray&,
                                                          int (*)(KRAMessageIterator*,
                                                                  unsigned int*, const char*),
                                                          const RangeNames&);
template void KRAResourceParse::putRangeList<int>(KRAMessageIterator*, const IDRangeArray&,
                                                  int (*)(KRAMessageIterator*, const int&,
                                                          const char*),
                                                  const RangeNames&);
template void KRAResourceParse::putRangeList<unsigned int>(
    KRAMessageIterator*, const IDRangeArray&,
    int (*)(KRAMessageIterator*, const unsigned int&, const char*), const RangeNames&);

int KRAResourceParse::getVERangeList(KRAMessageIterator* it, IDRangeArray& ids)
{
    // Uses readListVEId rather than getVEId, so a negative identifier fails the list instead of
    // being stored as a huge unsigned value.
    return getRangeList<int>(it, ids, readListVEId, kVENames);
}

int KRAResourceParse::getIPRangeList(KRAMessageIterator* it, IDRangeArray& ips)
{
    // Addresses are already host-order unsigned numbers, so consecutive addresses join into one
    // run.
    return getRangeList<unsigned int>(it, ips, getIP, kIPNames);
}

void KRAResourceParse::putVERangeList(KRAMessageIterator* it, const IDRangeArray& ids)
{
    putRangeList<int>(it, ids, putVEId, kVENames);
}

void KRAResourceParse::putIPRangeList(KRAMessageIterator* it, const IDRangeArray& ips)
{
    putRangeList<unsigned int>(it, ips, putIP, kIPNames);
}

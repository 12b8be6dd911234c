// The VE data of the VE list and VE cache benchmarks in every form they are
// measured in: a realistic VE configuration (host name, 3 addresses, 25 QoS
// values, 5 word lists of 2 words) for the data model, the same words in a
// standard-library record, and in Boost.Interprocess records with
// interprocess strings in a managed mapped file.
#pragma once

#include "lib/request/KRAVOCLocal.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRABinary.h"

#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/containers/string.hpp>
#include <boost/interprocess/containers/vector.hpp>
#include <boost/interprocess/managed_mapped_file.hpp>
#include <boost/interprocess/offset_ptr.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vebench {

namespace bip = boost::interprocess;

constexpr int kQoS = 25;

// The identifier and the state of the i-th VE.
inline int veid(int i)
{
    return 101 + 3 * i;
}

inline int stateOf(int i)
{
    return i % 3 == 0 ? 5 : 3;
}

// The words of one VE's configuration, shared by every form.
struct Words {
    std::string hostname;
    std::vector<std::string> ips;
    std::vector<std::string> lists[5];
};

inline Words wordsOf(int id)
{
    Words w;
    std::string n = std::to_string(id);
    w.hostname = "ve" + n + ".example.com";
    for (int a = 1; a <= 3; ++a)
        w.ips.push_back("10." + std::to_string(id % 250) + "." + std::to_string(a) + ".1");
    for (int l = 0; l < 5; ++l)
        for (int k = 0; k < 2; ++k)
            w.lists[l].push_back("word" + std::to_string(l) + "-" + std::to_string(k) + "." + n);
    return w;
}

inline const std::vector<std::string>& qosNames()
{
    static std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int q = 0; q < kQoS; ++q)
            v.push_back("QOSPARAM" + std::to_string(q));
        return v;
    }();
    return names;
}

// A vocabulary listing the 25 QoS parameters, so the values have
// definitions.
inline KRAVOCLocal* vocabulary()
{
    static KRAVOCLocal* voc = [] {
        std::string text = "<packet>\n<data>\n<system>\n<category><id>qos</id></category>\n"
                           "<parameter><id>vocversion</id><data>ve-bench</data></parameter>\n";
        for (const std::string& name : qosNames())
            text += "<parameter><id>" + name + "</id><category>qos</category></parameter>\n";
        text += "</system>\n</data>\n</packet>\n";
        auto* message = new KRABinary;
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        message->fromText(buffer.data(), nullptr);
        auto* v = new KRAVOCLocal;
        v->reset(message);
        KRAQOSList::initIndexMap(*v);
        return v;
    }();
    return voc;
}

// Fills a new configuration with the VE's words and QoS values.
inline void fillConfig(KRAVEConfig& config, int id)
{
    Words w = wordsOf(id);
    config.setHostname(w.hostname.c_str());
    for (const std::string& ip : w.ips)
        config.ipAddresses.push_back(KRAIPAddress(ip.c_str(), "255.255.255.0"));
    for (const std::string& name : qosNames())
        config.qos.push_back(KRAQOS(name.c_str(), vocabulary(), id, id * 2, 1));
    KRAOffsetArray<KRAVMString>* lists[5] = {&config.nameservers, &config.searchDomains,
                                             &config.offlineServices, &config.iptables,
                                             &config.caches};
    for (int l = 0; l < 5; ++l)
        for (const std::string& word : w.lists[l])
            lists[l]->push_back(KRAVMString(word.c_str()));
}

// What a user would write with the standard library.
struct Entry {
    int veid;
    int state;
    int transition;
    Words words;
    std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> qos;
    bool operator<(int id) const { return veid < id; }
};

inline Entry entryOf(int i)
{
    Entry e{veid(i), stateOf(i), 0, wordsOf(veid(i)), {}};
    for (const std::string& name : qosNames())
        e.qos.push_back({name, {e.veid, e.veid * 2}});
    return e;
}

// Boost.Interprocess: records with interprocess strings in a mapped file.
using Segment = bip::managed_mapped_file;
using CharAlloc = bip::allocator<char, Segment::segment_manager>;
using IPString = bip::basic_string<char, std::char_traits<char>, CharAlloc>;
using StringAlloc = bip::allocator<IPString, Segment::segment_manager>;
using IPStrings = bip::vector<IPString, StringAlloc>;
struct IPRecord {
    IPRecord(const CharAlloc& chars, const StringAlloc& strings)
        : veid(0), state(0), transition(0), hostname(chars), words(strings)
    {}
    int veid;
    int state;
    int transition;
    IPString hostname;
    // Addresses, QoS names with their values as text, and the word lists.
    IPStrings words;
};
using RecordPtr = bip::offset_ptr<IPRecord>;
using PtrAlloc = bip::allocator<RecordPtr, Segment::segment_manager>;
using IPRecords = bip::vector<RecordPtr, PtrAlloc>;

// The first count VEs as Boost.Interprocess records in segment.
inline IPRecords* buildSegment(Segment& segment, int count)
{
    CharAlloc chars(segment.get_segment_manager());
    StringAlloc strings(segment.get_segment_manager());
    auto* records = segment.construct<IPRecords>("list")(PtrAlloc(segment.get_segment_manager()));
    for (int i = 0; i < count; ++i) {
        Words w = wordsOf(veid(i));
        IPRecord* r = segment.construct<IPRecord>(bip::anonymous_instance)(chars, strings);
        r->veid = veid(i);
        r->state = stateOf(i);
        r->hostname = w.hostname.c_str();
        for (const std::string& ip : w.ips)
            r->words.emplace_back(ip.c_str(), chars);
        for (const std::string& name : qosNames())
            r->words.emplace_back((name + "=" + std::to_string(r->veid)).c_str(), chars);
        for (auto& list : w.lists)
            for (const std::string& word : list)
                r->words.emplace_back(word.c_str(), chars);
        records->push_back(RecordPtr(r));
    }
    return records;
}

} // namespace vebench

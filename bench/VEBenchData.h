// The VE data of the VE list, VE cache and VE configuration benchmarks in
// every form they are measured in: a realistic VE configuration (host name,
// 3 addresses, 25 QoS values, 5 word lists of 2 words) for the data model,
// the same words in a standard-library record, and in Boost.Interprocess
// records with interprocess strings in a managed mapped file; and the
// vocabulary and the link-less node they are read against.
#pragma once

#include "lib/VocabularyTestSupport.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRAVOCLocal.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "lib/vemodel/KRAVEList.h"

#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/containers/string.hpp>
#include <boost/interprocess/containers/vector.hpp>
#include <boost/interprocess/managed_mapped_file.hpp>
#include <boost/interprocess/offset_ptr.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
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
        std::string parameters;
        for (const std::string& name : qosNames())
            parameters += voctest::parameter(name, "<category>qos</category>");
        return voctest::registeredQoSVocabulary("ve-bench", parameters);
    }();
    return voc;
}

// A node without a link: it hands its writer (when set) to a VE cache
// reader and serves its vocabulary (when set).
class BenchNode : public KRAHWNodeGeneric {
public:
    BenchNode() : KRAHWNodeGeneric("bench") {}
    KRAPipe* createPipe() override { return nullptr; }
    int addTimeoutHandler(KRATimeoutHandler*) override { return -1; }
    int delTimeoutHandler(KRATimeoutHandler*) override { return -1; }
    std::string getAgentAddress() override { return std::string(); }
    const KRAVOC* getVocabulary() override
    {
        return voc == nullptr ? KRAHWNodeGeneric::getVocabulary() : voc->copy();
    }
    KRAVECacheWriteAgent* getCurrentCacheWriter() override
    {
        return writer == nullptr ? nullptr : writer->copy();
    }
    KRAVECacheWriteAgent* writer = nullptr;
    KRAVOC* voc = nullptr;
};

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

// Stores the first count VEs, each with its configuration and state, as a
// VE list in bufs; the list's offset.
inline int storeVEList(KRAVMAccessBufs* bufs, int count)
{
    KRAVEList list(bufs, -1, nullptr);
    for (int i = 0; i < count; ++i) {
        KRAVEConfig config(nullptr, bufs, -1);
        fillConfig(config, veid(i));
        KRAVEEntry* entry = list[veid(i)];
        entry->setConfigOffset(config.decode(nullptr));
        entry->setState(stateOf(i));
    }
    return list.decode(nullptr);
}

// count identifiers drawn from the first ves VEs, the same every run.
inline std::vector<int> randomVeids(int count, int ves)
{
    std::mt19937 random(7);
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(veid(int(random() % unsigned(ves))));
    return ids;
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

// The first count VEs in a std::map by identifier.
inline std::map<int, Entry> entryMap(int count)
{
    std::map<int, Entry> built;
    for (int i = 0; i < count; ++i)
        built.emplace(veid(i), entryOf(i));
    return built;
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

// The first count VEs as Boost.Interprocess records in a mapped file at
// path, removed again when done.
struct SharedSegment {
    SharedSegment(const std::string& file, int count) : path(file)
    {
        bip::file_mapping::remove(path.c_str());
        segment.reset(new Segment(bip::create_only, path.c_str(), 64u << 20));
        records = buildSegment(*segment, count);
    }
    ~SharedSegment()
    {
        segment.reset();
        bip::file_mapping::remove(path.c_str());
    }
    IPRecord* find(int id)
    {
        return std::lower_bound(records->begin(), records->end(), id,
                                [](const RecordPtr& r, int key) { return r->veid < key; })
            ->get();
    }
    std::string path;
    std::unique_ptr<Segment> segment;
    IPRecords* records = nullptr;
};

} // namespace vebench

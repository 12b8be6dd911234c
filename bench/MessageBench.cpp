// Building, sending, receiving and reading binary messages, with libxml2
// building and dumping the same trees as the reference.
#include "AllocationCounter.h"

#include "msg/KRABinary.h"
#include "msg/KRABinaryIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Element names of a VE configuration request, reused for its 60 parameters.
const char* const kParameterNames[] = {"name",     "value",   "size", "user", "shell",
                                       "home_dir", "comment", "type", "mode", "path"};
const int kParameters = 60;
const int kVEs = 1000;

IDRangeArray thousandVEs()
{
    IDRangeArray set;
    for (int i = 0; i < kVEs; ++i)
        set.insert(unsigned(101 + 2 * i)); // separate ids: one veid each
    return set;
}

// The same ids as a plain array, for the builds that write one element per
// id: walking the set's boundary tree would cost them as much as a third of
// the build, and is no part of building the tree.
std::vector<int> idsOf(const IDRangeArray& set)
{
    std::vector<int> ids;
    for (auto r = set.begin_range(); r != set.end(); ++r)
        ids.push_back(int(r->first));
    return ids;
}

// The VE list as a user writes it through the general cursor: one element
// and one value per VE id. With namesOnce the name strings are made once
// before the loop, as the library's own generic VE-list code does, instead
// of from literals at every call.
void putVEListByCursor(KRAMessageIterator* it, const std::vector<int>& ids, bool namesOnce)
{
    it->newChild("ve_list", "types");
    if (namesOnce) {
        const std::string veid("veid"), none;
        for (int id : ids) {
            it->newChild(veid, none);
            it->putValue(id, none);
            it->seekUp();
        }
    } else {
        for (int id : ids) {
            it->newChild("veid", "");
            it->putValue(id, "");
            it->seekUp();
        }
    }
    it->seekUp();
}

// The request: header, routing, data/vem/set with 60 parameters and a VE
// list, written by the dedicated VE-list writer or through the general cursor.
KRAMessage* buildRequest(const IDRangeArray& ves, const std::vector<int>* ids = nullptr,
                         bool namesOnce = false)
{
    KRAMessage* m = KRAMsgFactory::createNew();
    m->create("packet");
    KRAMessageIteratorPtr it(m->newIterator());
    it->putValue(KRA_PROTOCOL_VERSION, 101);
    it->putValue(std::string("1c4t2"), "origin");
    it->putValue(std::string("vem"), "target");
    it->newChild("data", "");
    it->newChild("vem", "");
    it->newChild("setconf", "");
    for (int i = 0; i < kParameters; ++i) {
        it->newChild("parameter", "");
        it->putValue(std::string(kParameterNames[i % 10]), "name");
        it->putValue(std::string("value-of-parameter-") + std::to_string(i), "value");
        it->seekUp();
    }
    if (ids)
        putVEListByCursor(it.get(), *ids, namesOnce);
    else
        it->putVEList(ves, false);
    return m;
}

// Arg 0: the dedicated VE-list writer; arg 1: newChild + putValue per VE id;
// arg 2: the same with the name strings made once.
void BM_BuildAndDecode(benchmark::State& state)
{
    IDRangeArray ves = thousandVEs();
    std::vector<int> ids = idsOf(ves);
    bool generalCursor = state.range(0) != 0;
    uint64_t before = krabench::allocationCount();
    for (auto _ : state) {
        KRAMessage* m = buildRequest(ves, generalCursor ? &ids : nullptr, state.range(0) == 2);
        char* bytes;
        int size;
        m->decode(&bytes, &size);
        benchmark::DoNotOptimize(bytes);
        free(bytes);
        m->destroy();
    }
    state.counters["allocs/msg"] = benchmark::Counter(double(krabench::allocationCount() - before),
                                                      benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BuildAndDecode)->Arg(0)->Arg(1)->Arg(2)->ArgName("general_cursor");

void BM_LibXml2BuildAndDump(benchmark::State& state)
{
    std::vector<int> ids = idsOf(thousandVEs());
    uint64_t before = krabench::allocationCount();
    for (auto _ : state) {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "packet");
        xmlDocSetRootElement(doc, root);
        xmlNewProp(root, BAD_CAST "version", BAD_CAST "3.0.3");
        xmlNewChild(root, nullptr, BAD_CAST "origin", BAD_CAST "1c4t2");
        xmlNewChild(root, nullptr, BAD_CAST "target", BAD_CAST "vem");
        xmlNodePtr data = xmlNewChild(root, nullptr, BAD_CAST "data", nullptr);
        xmlNodePtr vem = xmlNewChild(data, nullptr, BAD_CAST "vem", nullptr);
        xmlNodePtr set = xmlNewChild(vem, nullptr, BAD_CAST "setconf", nullptr);
        for (int i = 0; i < kParameters; ++i) {
            xmlNodePtr p = xmlNewChild(set, nullptr, BAD_CAST "parameter", nullptr);
            xmlNewChild(p, nullptr, BAD_CAST "name", BAD_CAST kParameterNames[i % 10]);
            std::string value = std::string("value-of-parameter-") + std::to_string(i);
            xmlNewChild(p, nullptr, BAD_CAST "value", BAD_CAST value.c_str());
        }
        xmlNodePtr list = xmlNewChild(set, nullptr, BAD_CAST "ve_list", nullptr);
        for (int veid : ids) {
            std::string id = std::to_string(veid);
            xmlNewChild(list, nullptr, BAD_CAST "veid", BAD_CAST id.c_str());
        }
        xmlChar* text;
        int size;
        xmlDocDumpMemory(doc, &text, &size);
        benchmark::DoNotOptimize(text);
        xmlFree(text);
        xmlFreeDoc(doc);
    }
    state.counters["allocs/msg"] = benchmark::Counter(double(krabench::allocationCount() - before),
                                                      benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LibXml2BuildAndDump);

// 1 MiB of request packets of 100 bytes to 8 KiB, as they arrive on a
// connection: header, routing, and parameters (name, value of 8 to 200 bytes).
std::vector<char> mixedStream()
{
    std::mt19937 random(42);
    std::uniform_int_distribution<int> sizes(100, 8192);
    std::uniform_int_distribution<int> valueSizes(8, 200);
    std::vector<char> stream;
    while (stream.size() < (1u << 20)) {
        KRAMessage* m = KRAMsgFactory::createNew();
        m->create("packet");
        m->setVersion(KRA_PROTOCOL_VERSION);
        m->setID("1c4t2");
        KRAMessageIteratorPtr it(m->newIterator());
        it->putValue(std::string("krclient1"), "origin");
        it->putValue(std::string("vem"), "target");
        it->newChild("data", "");
        it->newChild("vem", "");
        it->newChild("setconf", "");
        int target = sizes(random);
        KRABinary* binary = static_cast<KRABinary*>(m);
        for (int i = 0; binary->getInternals()->length < target; ++i) {
            it->newChild("parameter", "");
            it->putValue(std::string(kParameterNames[i % 10]), "name");
            it->putValue(std::string(size_t(valueSizes(random)), 'v'), "value");
            it->seekUp();
        }
        char* bytes;
        int size;
        m->decode(&bytes, &size);
        stream.insert(stream.end(), bytes, bytes + size);
        free(bytes);
        m->destroy();
    }
    return stream;
}

void BM_ReceiveStream(benchmark::State& state)
{
    std::vector<char> stream = mixedStream();
    int messages = 0;
    for (auto _ : state) {
        char* at = stream.data();
        int left = int(stream.size());
        int n;
        while ((n = KRAMessage::isComplete(at, left)) > 0) {
            KRAMessage* m = KRAMsgFactory::createNew(at, left);
            benchmark::DoNotOptimize(m);
            m->destroy();
            at += n;
            left -= n;
            ++messages;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["msgs/iter"] = benchmark::Counter(messages, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReceiveStream);

void BM_MemcpyFloor(benchmark::State& state)
{
    std::vector<char> stream = mixedStream();
    std::vector<char> copy(stream.size());
    for (auto _ : state) {
        memcpy(copy.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_MemcpyFloor);

// 200 nodes: 20 groups under data, each with 9 leaves; 50 reads by path.
void BM_CursorReads(benchmark::State& state)
{
    bool stampChange = state.range(0) != 0;
    KRAMessage* m = KRAMsgFactory::createNew();
    m->create("packet");
    KRAMessageIteratorPtr it(m->newIterator());
    it->newChild("data", "");
    const char* groups[] = {"alert",     "backup", "node",    "list",          "restore",
                            "server",    "client", "remove",  "prev",          "setconf",
                            "parameter", "value",  "getconf", "configuration", "timeouts",
                            "date",      "user",   "group",   "run",           "zombie"};
    const char* leaves[] = {"name",     "size",    "gid",  "uid", "shell",
                            "password", "comment", "mode", "path"};
    std::vector<std::string> paths;
    for (const char* g : groups) {
        it->newChild(g, "");
        for (const char* l : leaves) {
            it->putValue(std::string("v"), l);
            paths.push_back(std::string("/data/") + g + "/" + l);
        }
        it->seekUp();
    }
    KRAMessageIteratorPtr reader(m->newIterator());
    std::string value;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            if (stampChange)
                reader->invalidate();
            reader->getValue(&value, paths[size_t(i * 37) % paths.size()]);
            benchmark::DoNotOptimize(value.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 50);
    m->destroy();
}
BENCHMARK(BM_CursorReads)->Arg(0)->Arg(1)->ArgName("stamp_change");

} // namespace

BENCHMARK_MAIN();

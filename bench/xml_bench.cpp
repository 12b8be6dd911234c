// Benchmarks of the XML message form against plain libxml2: reading the
// header of a message with a 1 MB payload (deferred against complete parse),
// and writing an untouched message (received text) against re-serialising it.
#include "xml/KRAXML.h"
#include "xml/KRAXMLIterator.h"

#include "common/AutoDestroy.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <string>

namespace {

using Message = auto_destroy<KRAMessage>;

// A request whose data section holds about 1 MB of elements, with its NUL.
const std::string& bigRequest()
{
    static const std::string text = [] {
        std::string t = "<?xml version=\"1.0\"?>\n<packet id=\"1c4t2\" priority=\"2\" "
                        "version=\"3.0.3\"><origin>krclient3</origin><target>vem</target>"
                        "<session>s1</session><data><vem>";
        for (int i = 0; t.size() < (1u << 20); ++i)
            t += "<ve id=\"" + std::to_string(i) + "\"><name>ve " + std::to_string(i) +
                 "</name><state>running</state><ip>10.0.0." + std::to_string(i % 250) +
                 "</ip></ve>";
        t += "</vem></data><cookie>c1</cookie></packet>";
        t += '\0';
        return t;
    }();
    return text;
}

// init() only reads the received bytes: one buffer serves every iteration.
KRAXML* receive()
{
    static std::string wire = bigRequest();
    KRAXML* m = new KRAXML;
    if (m->init(&wire[0], static_cast<int>(wire.size())) != 0)
        abort();
    return m;
}

void readHeader(KRAMessage* m, benchmark::State& state)
{
    std::string id;
    int priority = 0;
    if (m->getID(&id) != 0 || m->getPriority(&priority) != 0 || m->getTarget() != "vem")
        state.SkipWithError("header not read");
    benchmark::DoNotOptimize(id);
}

void BM_Header_KRAXML_Deferred(benchmark::State& state)
{
    for (auto _ : state) {
        Message m(receive());
        readHeader(m.get(), state);
    }
    state.SetBytesProcessed(state.iterations() * bigRequest().size());
}
BENCHMARK(BM_Header_KRAXML_Deferred)->Unit(benchmark::kMicrosecond);

void BM_Header_KRAXML_CompleteParse(benchmark::State& state)
{
    for (auto _ : state) {
        Message m(receive());
        static_cast<KRAXML*>(m.get())->completeInit();
        readHeader(m.get(), state);
    }
    state.SetBytesProcessed(state.iterations() * bigRequest().size());
}
BENCHMARK(BM_Header_KRAXML_CompleteParse)->Unit(benchmark::kMicrosecond);

// What a program would do with libxml2 alone: parse, then read the header.
void BM_Header_libxml2(benchmark::State& state)
{
    const std::string& text = bigRequest();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size() - 1), nullptr,
                                      nullptr, XML_PARSE_NONET);
        xmlNodePtr root = xmlDocGetRootElement(doc);
        xmlChar* id = xmlGetProp(root, reinterpret_cast<const xmlChar*>("id"));
        xmlChar* priority = xmlGetProp(root, reinterpret_cast<const xmlChar*>("priority"));
        for (xmlNodePtr c = root->children; c; c = c->next)
            if (xmlStrEqual(c->name, reinterpret_cast<const xmlChar*>("target")))
                benchmark::DoNotOptimize(c->children);
        xmlFree(id);
        xmlFree(priority);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Header_libxml2)->Unit(benchmark::kMicrosecond);

void decodeLoop(KRAMessage* m, benchmark::State& state)
{
    for (auto _ : state) {
        char* text = nullptr;
        int length = 0;
        if (m->decode(&text, &length) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(text);
        free(text);
    }
    state.SetBytesProcessed(state.iterations() * bigRequest().size());
}

void BM_Decode_KRAXML_Untouched(benchmark::State& state)
{
    Message m(receive());
    decodeLoop(m.get(), state);
}
BENCHMARK(BM_Decode_KRAXML_Untouched)->Unit(benchmark::kMicrosecond);

void BM_Decode_KRAXML_Changed(benchmark::State& state)
{
    Message m(receive());
    m->setPriority(3); // the tree is printed again
    decodeLoop(m.get(), state);
}
BENCHMARK(BM_Decode_KRAXML_Changed)->Unit(benchmark::kMicrosecond);

void BM_Decode_libxml2_Dump(benchmark::State& state)
{
    const std::string& text = bigRequest();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size() - 1), nullptr, nullptr,
                                  XML_PARSE_NONET);
    for (auto _ : state) {
        xmlChar* out = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &out, &size);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Decode_libxml2_Dump)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

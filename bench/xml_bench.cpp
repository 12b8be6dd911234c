// Benchmarks of the XML message form against plain libxml2: reading the
// header of a message with a 1 MB payload (deferred against complete parse),
// writing an untouched message (received text) against re-serialising it,
// writing values (checked for text XML carries) against libxml2's text nodes
// as the form made them before it checked, and printing a whole message
// through a checked output buffer against xmlDocDumpMemory.
#include "xml/KRAXML.h"
#include "xml/KRAXMLIterator.h"
#include "xml/internal/XMLTextCheck.h"
#include "xml/internal/XMLTree.h"

#include "BenchSupport.h"
#include "common/AutoDestroy.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// ---- Writing values ----------------------------------------------------------

// Typical values: a short ASCII name, 200 bytes of ASCII text, 200 bytes of
// text with accents (one character in ten or so takes two bytes).
const std::string& valueOf(int kind)
{
    static const std::string values[] = {
        "krclient3",
        [] {
            std::string t;
            while (t.size() < 200)
                t += "The container was stopped by its owner. ";
            return t.substr(0, 200);
        }(),
        [] {
            std::string t;
            while (t.size() < 200)
                t += "Le conteneur a \xc3\xa9t\xc3\xa9 arr\xc3\xaat\xc3\xa9 par son "
                     "propri\xc3\xa9taire. ";
            t.resize(200);
            while ((static_cast<unsigned char>(t.back()) & 0xc0) == 0x80 ||
                   static_cast<unsigned char>(t.back()) >= 0xc0)
                t.pop_back(); // no character cut in two
            return t;
        }(),
    };
    return values[kind];
}

void valueKinds(benchmark::internal::Benchmark* b)
{
    b->ArgName("value");
    for (int kind = 0; kind < 3; ++kind)
        b->Arg(kind);
}

void countValueBytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * valueOf(static_cast<int>(state.range(0))).size());
}

const xmlChar* xmlText(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// What setNodeText did with an element before values were checked: a new
// libxml2 text node, the old children freed.
bool oldSetNodeText(xmlNodePtr node, const std::string& value)
{
    if (!node)
        return false;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        xmlNodeSetContentLen(node, xmlText(value), static_cast<int>(value.size()));
        return true;
    }
    if (node->type != XML_ELEMENT_NODE || value.size() > static_cast<size_t>(INT_MAX))
        return false;
    xmlNodePtr text = nullptr;
    if (!value.empty()) {
        text = xmlNewDocTextLen(node->doc, xmlText(value), static_cast<int>(value.size()));
        if (!text)
            return false;
    }
    while (xmlNodePtr child = node->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    if (text)
        xmlAddChild(node, text);
    return true;
}

// What putValue does at that step now: the check, then setNodeText.
bool newSetNodeText(xmlNodePtr node, const std::string& value)
{
    return kraxml_tree::isXMLText(value) && kraxml_tree::setNodeText(node, value);
}

// A document with one element "name" holding an older value.
struct ValueTree {
    ValueTree()
    {
        doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
        xmlNodePtr root =
            xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("packet"), nullptr);
        xmlDocSetRootElement(doc, root);
        element = xmlNewChild(root, nullptr, reinterpret_cast<const xmlChar*>("name"),
                              reinterpret_cast<const xmlChar*>("older"));
    }
    ~ValueTree() { xmlFreeDoc(doc); }
    ValueTree(const ValueTree&) = delete;
    ValueTree& operator=(const ValueTree&) = delete;
    xmlDocPtr doc;
    xmlNodePtr element;
};

// A value written again over the element's text, as a message is refilled.
template <bool (*Set)(xmlNodePtr, const std::string&)>
void BM_SetText_Again(benchmark::State& state)
{
    const std::string& value = valueOf(static_cast<int>(state.range(0)));
    ValueTree tree;
    for (auto _ : state) {
        if (!Set(tree.element, value))
            state.SkipWithError("not set");
        benchmark::DoNotOptimize(tree.element->children);
    }
    countValueBytes(state);
}
BENCHMARK_TEMPLATE(BM_SetText_Again, oldSetNodeText)->Apply(valueKinds);
BENCHMARK_TEMPLATE(BM_SetText_Again, newSetNodeText)->Apply(valueKinds);

// A value written into a new element, as a message is built (the element is
// made and freed in both rows alike).
template <bool (*Set)(xmlNodePtr, const std::string&)>
void BM_SetText_NewElement(benchmark::State& state)
{
    const std::string& value = valueOf(static_cast<int>(state.range(0)));
    ValueTree tree;
    for (auto _ : state) {
        xmlNodePtr element =
            xmlNewDocNode(tree.doc, nullptr, reinterpret_cast<const xmlChar*>("name"), nullptr);
        if (!element || !Set(element, value))
            state.SkipWithError("not set");
        benchmark::DoNotOptimize(element->children);
        xmlFreeNode(element);
    }
    countValueBytes(state);
}
BENCHMARK_TEMPLATE(BM_SetText_NewElement, oldSetNodeText)->Apply(valueKinds);
BENCHMARK_TEMPLATE(BM_SetText_NewElement, newSetNodeText)->Apply(valueKinds);

// The floors: the check alone, and copying the bytes.
void BM_Floor_Check(benchmark::State& state)
{
    const std::string& value = valueOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(value.data());
        benchmark::DoNotOptimize(kraxml_tree::isXMLText(value));
    }
    countValueBytes(state);
}
BENCHMARK(BM_Floor_Check)->Apply(valueKinds);

void BM_Floor_Memcpy(benchmark::State& state)
{
    const std::string& value = valueOf(static_cast<int>(state.range(0)));
    char copy[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(value.data());
        memcpy(copy, value.data(), value.size());
        benchmark::ClobberMemory();
    }
    countValueBytes(state);
}
BENCHMARK(BM_Floor_Memcpy)->Apply(valueKinds);

// Whole putValue calls through a cursor: again over the element's text, and
// into a new message.
void BM_PutValue_Again(benchmark::State& state)
{
    const std::string& value = valueOf(static_cast<int>(state.range(0)));
    Message m(KRAXML::newInstance());
    m->create("packet");
    KRAMessageIteratorPtr it(m->newIterator());
    for (auto _ : state)
        if (it->putValue(value, "name") != 0)
            state.SkipWithError("not put");
    countValueBytes(state);
}
BENCHMARK(BM_PutValue_Again)->Apply(valueKinds);

// Into an element that the call makes (removed again, in the same way for
// both builds).
void BM_PutValue_NewElement(benchmark::State& state)
{
    const std::string& value = valueOf(static_cast<int>(state.range(0)));
    Message m(KRAXML::newInstance());
    m->create("packet");
    KRAMessageIteratorPtr it(m->newIterator());
    for (auto _ : state)
        if (it->putValue(value, "name") != 0 || it->seek("name") != 0 || it->deleteFromChild() != 0)
            state.SkipWithError("not put");
    countValueBytes(state);
}
BENCHMARK(BM_PutValue_NewElement)->Apply(valueKinds);

void BM_PutValue_NewMessage(benchmark::State& state)
{
    const std::string& value = valueOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Message m(KRAXML::newInstance());
        m->create("packet");
        KRAMessageIteratorPtr it(m->newIterator());
        if (it->putValue(value, "name") != 0)
            state.SkipWithError("not put");
    }
    countValueBytes(state);
}
BENCHMARK(BM_PutValue_NewMessage)->Apply(valueKinds);

// ---- Printing a whole message -------------------------------------------------

// What printDocument did before it printed through a checked buffer.
char* oldPrintDocument(xmlDocPtr doc, int* length)
{
    xmlChar* dumped = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &dumped, &size);
    if (!dumped)
        return nullptr;
    char* text = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (text) {
        memcpy(text, dumped, static_cast<size_t>(size) + 1);
        *length = size;
    }
    xmlFree(dumped);
    return text;
}

// A request as a client sends it, about 400 bytes, and the 1 MB one.
const std::string& printedMessage(int kind)
{
    static const std::string small =
        "<packet id=\"1c4t2\" priority=\"2\" version=\"3.0.3\"><origin>krclient3</origin>"
        "<target>vem</target><session>s1</session><data><vem><set><ve_id>101</ve_id>"
        "<name>web front</name><description>" +
        valueOf(2) + "</description></set></vem></data></packet>";
    static const std::string big = bigRequest().substr(0, bigRequest().size() - 1);
    return kind == 0 ? small : big;
}

// Parsed as a message parses its text: a document nobody but the library
// has changed.
xmlDocPtr parsedMessage(int kind)
{
    const std::string& text = printedMessage(kind);
    return kraxml_tree::parseText(text.data(), text.size());
}

// A document handed out (KRAXML::document()), which anybody may have
// changed: its print walks the tree for text XML cannot carry first.
char* printHandedOut(xmlDocPtr doc, int* length)
{
    kraxml_tree::markHandedOut(doc);
    return kraxml_tree::printDocument(doc, length);
}

void messageKinds(benchmark::internal::Benchmark* b)
{
    b->ArgName("MB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
}

template <char* (*Print)(xmlDocPtr, int*)>
void BM_PrintDocument(benchmark::State& state)
{
    xmlDocPtr doc = parsedMessage(static_cast<int>(state.range(0)));
    int length = 0;
    for (auto _ : state) {
        char* text = Print(doc, &length);
        if (!text)
            state.SkipWithError("not printed");
        benchmark::DoNotOptimize(text);
        free(text);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK_TEMPLATE(BM_PrintDocument, oldPrintDocument)->Apply(messageKinds);
BENCHMARK_TEMPLATE(BM_PrintDocument, kraxml_tree::printDocument)->Apply(messageKinds);
BENCHMARK_TEMPLATE(BM_PrintDocument, printHandedOut)->Apply(messageKinds);

// The floor: copying the printed bytes.
void BM_PrintDocument_Memcpy(benchmark::State& state)
{
    xmlDocPtr doc = parsedMessage(static_cast<int>(state.range(0)));
    int length = 0;
    char* printed = oldPrintDocument(doc, &length);
    xmlFreeDoc(doc);
    for (auto _ : state) {
        char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        memcpy(copy, printed, static_cast<size_t>(length) + 1);
        benchmark::DoNotOptimize(copy);
        free(copy);
    }
    free(printed);
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_PrintDocument_Memcpy)->Apply(messageKinds);

// ---- Both sides do the same work ----------------------------------------------

std::string printedText(char* (*print)(xmlDocPtr, int*), xmlDocPtr doc)
{
    int length = 0;
    char* text = print(doc, &length);
    std::string result = text ? std::string(text, static_cast<size_t>(length)) : "<failed>";
    free(text);
    return result;
}

bool sameWork()
{
    bool same = true;
    for (int kind = 0; kind < 3; ++kind) {
        ValueTree before, after;
        same = same && kraxml_tree::isXMLText(valueOf(kind)) &&
               oldSetNodeText(before.element, valueOf(kind)) &&
               newSetNodeText(after.element, valueOf(kind)) &&
               printedText(oldPrintDocument, before.doc) ==
                   printedText(kraxml_tree::printDocument, after.doc);
    }
    for (int kind = 0; kind < 2; ++kind) {
        xmlDocPtr doc = parsedMessage(kind);
        same = same && doc &&
               printedText(oldPrintDocument, doc) == printedText(kraxml_tree::printDocument, doc) &&
               printedText(oldPrintDocument, doc) == printedText(printHandedOut, doc);
        xmlFreeDoc(doc);
    }
    if (!same)
        fprintf(stderr, "the old and the new code write or print different text\n");
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}

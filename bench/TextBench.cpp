// Benchmarks of the text form of binary packets: printing and parsing a
// vocabulary-sized message and a batch of small requests, each beside
// libxml2 parsing (xmlReadMemory) and dumping (xmlDocDumpMemory) the same text;
// and the doubles a message's text carries, printed and read as in the C
// locale whatever the program's locale, beside the locale-bound printf and
// strtod the forms used before and the floor of moving the text alone.
// The allocator's state carries over from one benchmark to the next (glibc
// adapts its mmap threshold to the large blocks freed so far, which can slow
// a later benchmark several times over); for figures to compare, run each
// benchmark in a process of its own with --benchmark_filter.

#include "common/internal/CLocale.h"
#include "msg/KRABinary.h"
#include "msg/KRABinaryIterator.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kVocabularyBytes = 100 * 1024;
constexpr int kRequestCount = 10000;

// A node vocabulary of about 100 KiB: features with parameters, categories
// and QoS formulas, three to five levels deep, with header attributes on the
// root and escaped text in the descriptions.
std::string vocabularyText()
{
    std::string text = "<packet version=\"4.0.0\" id=\"vocabulary\" priority=\"0\">\n<data>\n"
                       "<vocabulary>\n<features>\n";
    for (int i = 0; text.size() < kVocabularyBytes; ++i) {
        std::string n = std::to_string(i);
        text += "<feature>\n<name>feature_" + n + "</name>\n";
        text += "<description>Platform feature " + n +
                " &amp; its limits &lt;per VE&gt;</description>\n";
        text += "<category>\n<name>category_" + std::to_string(i % 17) + "</name>\n</category>\n";
        for (int p = 0; p < 3; ++p) {
            std::string pn = std::to_string(p);
            text += "<parameter>\n<name>param_" + n + "_" + pn +
                    "</name>\n<type>int</type>\n"
                    "<min>0</min>\n<max>" +
                    std::to_string(1000 * (p + 1)) +
                    "</max>\n"
                    "<default>" +
                    pn + "</default>\n</parameter>\n";
        }
        text += "<qos>\n<name>qos_" + n + "</name>\n<formula>cpus * 1024 + " + n +
                "</formula>\n</qos>\n</feature>\n";
    }
    text += "</features>\n</vocabulary>\n</data>\n</packet>\n";
    return text;
}

// Small requests as clients send them: header attributes, routing and one
// operator call.
std::vector<std::string> requestTexts()
{
    std::vector<std::string> texts;
    texts.reserve(kRequestCount);
    for (int i = 0; i < kRequestCount; ++i) {
        std::string n = std::to_string(i);
        texts.push_back("<packet version=\"3.0.3\" id=\"req-" + n +
                        "\" priority=\"0\" timeout=\"30\">\n<origin>client_" + n +
                        "</origin>\n<target>vem</target>\n<data>\n<vem>\n<get_info>\n<veid>" +
                        std::to_string(100 + i % 500) +
                        "</veid>\n</get_info>\n</vem>\n</data>\n"
                        "</packet>\n");
    }
    return texts;
}

struct ParsedText {
    std::vector<char> buffer;
    KRABinary* msg = nullptr;

    explicit ParsedText(const std::string& text) : buffer(text.begin(), text.end())
    {
        buffer.push_back('\0');
        msg = new KRABinary();
        if (msg->fromText(buffer.data(), nullptr) != 0)
            abort();
    }
    ~ParsedText() { msg->destroy(); }
    ParsedText(const ParsedText&) = delete;
    ParsedText& operator=(const ParsedText&) = delete;
};

xmlDocPtr readWithLibxml2(const std::string& text)
{
    xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc)
        abort();
    return doc;
}

void setBytes(benchmark::State& state, size_t bytesPerIteration)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytesPerIteration));
}

size_t totalSize(const std::vector<std::string>& texts)
{
    size_t total = 0;
    for (const std::string& text : texts)
        total += text.size();
    return total;
}

void BM_Vocabulary_FromText(benchmark::State& state)
{
    ParsedText parsed(vocabularyText());
    for (auto _ : state) {
        KRABinary* msg = new KRABinary();
        if (msg->fromText(parsed.buffer.data(), nullptr) != 0)
            abort();
        msg->destroy();
    }
    setBytes(state, parsed.buffer.size() - 1);
}

void BM_Vocabulary_Libxml2Read(benchmark::State& state)
{
    std::string text = vocabularyText();
    for (auto _ : state)
        xmlFreeDoc(readWithLibxml2(text));
    setBytes(state, text.size());
}

void BM_Vocabulary_ToText(benchmark::State& state)
{
    ParsedText parsed(vocabularyText());
    for (auto _ : state) {
        char* text = parsed.msg->toText(nullptr, false, std::string());
        benchmark::DoNotOptimize(text);
        free(text);
    }
    setBytes(state, parsed.buffer.size() - 1);
}

void BM_Vocabulary_Libxml2Dump(benchmark::State& state)
{
    std::string text = vocabularyText();
    xmlDocPtr doc = readWithLibxml2(text);
    for (auto _ : state) {
        xmlChar* out = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &out, &size);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    setBytes(state, text.size());
}

void BM_Requests_FromText(benchmark::State& state)
{
    std::vector<std::string> texts = requestTexts();
    std::vector<std::vector<char>> buffers;
    for (const std::string& text : texts) {
        buffers.emplace_back(text.begin(), text.end());
        buffers.back().push_back('\0');
    }
    for (auto _ : state) {
        for (std::vector<char>& buffer : buffers) {
            KRABinary* msg = new KRABinary();
            if (msg->fromText(buffer.data(), nullptr) != 0)
                abort();
            msg->destroy();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRequestCount);
    setBytes(state, totalSize(texts));
}

void BM_Requests_Libxml2Read(benchmark::State& state)
{
    std::vector<std::string> texts = requestTexts();
    for (auto _ : state) {
        for (const std::string& text : texts)
            xmlFreeDoc(readWithLibxml2(text));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRequestCount);
    setBytes(state, totalSize(texts));
}

void BM_Requests_ToText(benchmark::State& state)
{
    std::vector<std::string> texts = requestTexts();
    std::vector<std::unique_ptr<ParsedText>> parsed;
    for (const std::string& text : texts)
        parsed.push_back(std::make_unique<ParsedText>(text));
    for (auto _ : state) {
        for (auto& p : parsed) {
            char* text = p->msg->toText(nullptr, false, std::string());
            benchmark::DoNotOptimize(text);
            free(text);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRequestCount);
    setBytes(state, totalSize(texts));
}

void BM_Requests_Libxml2Dump(benchmark::State& state)
{
    std::vector<std::string> texts = requestTexts();
    std::vector<xmlDocPtr> docs;
    for (const std::string& text : texts)
        docs.push_back(readWithLibxml2(text));
    for (auto _ : state) {
        for (xmlDocPtr doc : docs) {
            xmlChar* out = nullptr;
            int size = 0;
            xmlDocDumpMemory(doc, &out, &size);
            benchmark::DoNotOptimize(out);
            xmlFree(out);
        }
    }
    for (xmlDocPtr doc : docs)
        xmlFreeDoc(doc);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRequestCount);
    setBytes(state, totalSize(texts));
}

// ---- doubles

constexpr int kDoubleCount = 1000;

// Figures as messages carry them: load averages and rates, large counters
// with a fraction, small shares, whole numbers and negative changes.
std::vector<double> figures()
{
    std::vector<double> values;
    for (int i = 0; i < kDoubleCount; ++i) {
        switch (i % 5) {
        case 0: values.push_back((i % 400) / 100.0); break;
        case 1: values.push_back(1e9 + i / 7.0); break;
        case 2: values.push_back(1.0 / (i + 3)); break;
        case 3: values.push_back(double(i * 1024)); break;
        default: values.push_back(-i * 0.37); break;
        }
    }
    return values;
}

// What the text form printed a double with before (toStr("%lf")):
// printf's "%lf", which follows the program's locale, into a buffer of 32
// bytes, printed again into a string of its size when longer.
std::string oldDoubleText(double value)
{
    char buffer[32];
    const int needed = snprintf(buffer, sizeof buffer, "%lf", value);
    if (size_t(needed) < sizeof buffer)
        return std::string(buffer, size_t(needed));
    std::string text(size_t(needed) + 1, '\0');
    snprintf(&text[0], text.size(), "%lf", value);
    text.resize(size_t(needed));
    return text;
}

std::vector<std::string> figureTexts()
{
    std::vector<std::string> texts;
    for (double value : figures())
        texts.push_back(kracommon_locale::fixedText(value));
    return texts;
}

void appendOld(std::string& out, double value)
{
    out += oldDoubleText(value);
}

// The figures appended to one text, as the text form prints a message.
template <void (*Append)(std::string&, double)>
void printDoubles(benchmark::State& state)
{
    const std::vector<double> values = figures();
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (double value : values)
            Append(out, value);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDoubleCount);
}

void BM_Doubles_PrintAsC(benchmark::State& state)
{
    printDoubles<kracommon_locale::appendFixed>(state);
}

void BM_Doubles_PrintOldPrintf(benchmark::State& state)
{
    printDoubles<appendOld>(state);
}

// The floor: the printed texts appended, with no conversion at all.
void BM_Doubles_PrintFloorCopy(benchmark::State& state)
{
    const std::vector<std::string> texts = figureTexts();
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (const std::string& text : texts)
            out += text;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDoubleCount);
}

template <double (*Read)(const char*, char**)>
void readDoubles(benchmark::State& state)
{
    const std::vector<std::string> texts = figureTexts();
    for (auto _ : state) {
        double sum = 0;
        for (const std::string& text : texts) {
            char* end = nullptr;
            sum += Read(text.c_str(), &end);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDoubleCount);
}

void BM_Doubles_ReadAsC(benchmark::State& state)
{
    readDoubles<kracommon_locale::readDouble>(state);
}

void BM_Doubles_ReadOldStrtod(benchmark::State& state)
{
    readDoubles<strtod>(state);
}

// The floor: each text's bytes looked at once.
void BM_Doubles_ReadFloorScan(benchmark::State& state)
{
    const std::vector<std::string> texts = figureTexts();
    for (auto _ : state) {
        size_t sum = 0;
        for (const std::string& text : texts)
            sum += strlen(text.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDoubleCount);
}

// The message's text of kDoubleCount values: "index" elements below data.
std::string doublesText()
{
    std::string text = "<packet>\n<data>\n";
    for (const std::string& figure : figureTexts())
        text += "<index>" + figure + "</index>\n";
    return text + "</data>\n</packet>\n";
}

// Calls visit on each value of the message's data, the cursor on it.
template <class Visit>
void eachValue(KRABinaryIterator* cursor, Visit visit)
{
    if (cursor->seekRoot() != 0 || cursor->seek("data") != 0 || cursor->firstChild() < 0)
        abort();
    do
        visit();
    while (cursor->nextSibling() >= 0);
}

// The same message with each value a double of the binary form.
ParsedText* doublesMessage()
{
    ParsedText* parsed = new ParsedText(doublesText());
    std::unique_ptr<KRABinaryIterator> cursor(
        static_cast<KRABinaryIterator*>(parsed->msg->newIterator()));
    const std::vector<double> values = figures();
    size_t next = 0;
    eachValue(cursor.get(), [&] {
        if (cursor->putValueDouble(values[next++], "") != 0)
            abort();
    });
    return parsed;
}

// The whole message's text, its doubles printed by the library.
void BM_Doubles_MessageToText(benchmark::State& state)
{
    std::unique_ptr<ParsedText> parsed(doublesMessage());
    for (auto _ : state) {
        char* text = parsed->msg->toText(nullptr, false, std::string());
        benchmark::DoNotOptimize(text);
        free(text);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDoubleCount);
}

// Every double of a message's text read back through its cursor.
void BM_Doubles_MessageGetValueDouble(benchmark::State& state)
{
    ParsedText parsed(doublesText());
    std::unique_ptr<KRABinaryIterator> cursor(
        static_cast<KRABinaryIterator*>(parsed.msg->newIterator()));
    for (auto _ : state) {
        double sum = 0;
        eachValue(cursor.get(), [&] {
            double value = 0;
            if (cursor->getValueDouble(&value, "") != 0)
                abort();
            sum += value;
        });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDoubleCount);
}

} // namespace

BENCHMARK(BM_Doubles_PrintAsC);
BENCHMARK(BM_Doubles_PrintOldPrintf);
BENCHMARK(BM_Doubles_PrintFloorCopy);
BENCHMARK(BM_Doubles_ReadAsC);
BENCHMARK(BM_Doubles_ReadOldStrtod);
BENCHMARK(BM_Doubles_ReadFloorScan);
BENCHMARK(BM_Doubles_MessageToText);
BENCHMARK(BM_Doubles_MessageGetValueDouble);
BENCHMARK(BM_Vocabulary_FromText);
BENCHMARK(BM_Vocabulary_Libxml2Read);
BENCHMARK(BM_Vocabulary_ToText);
BENCHMARK(BM_Vocabulary_Libxml2Dump);
BENCHMARK(BM_Requests_FromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Requests_Libxml2Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Requests_ToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Requests_Libxml2Dump)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    xmlInitParser();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    xmlCleanupParser();
    return 0;
}

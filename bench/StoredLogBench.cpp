// The last step of the file-based retrievals: reading the downloaded bytes.
// A stored log of 10^5 hw_cpu records in the text and the binary message
// form, and an operations file of 10^5 progress entries in both forms, each
// read into a fresh record list; time per record and the peak of the heap
// bytes held during one read. Beside them what a user would write for the
// text form, a libxml2 SAX reader filling the same records by hand, and the
// floor: decoding the bytes into a message alone.
#include "AllocationCounter.h"
#include "BenchSupport.h"

#include "lib/clients-monitor/KRADBMGetLogHandler.h"
#include "lib/clients-monitor/KRAStatsRecords.h"
#include "lib/clients-monitor/internal/StoredFiles.h"
#include "lib/request/KRARequestProgressData.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRecords = 100000;
constexpr long kFirstStart = 1577836810; // 2020-01-01T00:00:10Z

using krabench::decodeMessage;
using krabench::Message;

// A file's bytes in both forms.
struct FileForms {
    std::string text;
    std::string binary;
};

// The forms of a message packet/data/<section> whose children fill writes.
template <class Fill>
FileForms formsOf(const char* section, Fill fill)
{
    FileForms forms;
    Message message(KRAMsgFactory::createNew());
    if (!message || message->create("packet") != 0)
        return forms;
    KRAMessageIteratorPtr out(message->newIterator());
    if (!out || out->newChild("data", "") != 0)
        return forms;
    if (section != nullptr && out->newChild(section, "") != 0)
        return forms;
    fill(out.get());
    char* text = message->toText();
    if (text != nullptr)
        forms.text = text;
    free(text);
    char* bytes = nullptr;
    int length = 0;
    if (message->decode(&bytes, &length) == 0)
        forms.binary.assign(bytes, size_t(length));
    free(bytes);
    return forms;
}

// Record i's counters: distinct, so a reader that mixes them up is seen.
int64_t counter(int i, int which)
{
    return int64_t(i) * 4 + which;
}

FileForms& storedLog()
{
    static FileForms forms = formsOf("dbm", [](KRAMessageIterator* out) {
        const char* names[] = {"system", "user", "nice", "idle"};
        for (int i = 0; i < kRecords; ++i) {
            out->newChild("hw_cpu", "");
            out->newChild("cpu", "");
            for (int c = 0; c < 4; ++c)
                out->putValueLongLong(counter(i, c), names[c]);
            out->seekUp();
            out->newChild("interval", "");
            out->putValueTime(kFirstStart + 60L * i, "start_time");
            out->putValueTime(kFirstStart + 60L * (i + 1), "end_time");
            out->seekUp();
            out->seekUp();
        }
    });
    return forms;
}

FileForms& operationsFile()
{
    static FileForms forms = formsOf(nullptr, [](KRAMessageIterator* out) {
        for (int i = 0; i < kRecords; ++i) {
            out->newChild("progress", "");
            out->putValue("op-" + std::to_string(i), std::string("id"));
            out->putValue(std::string("ve_start"), std::string("op"));
            out->putValueBase64(std::string("starting the VE"), std::string("message"));
            out->putValue(i % 101, "percent");
            out->putValue(0, "status");
            out->putValueTime(kFirstStart + i, "time");
            out->seekUp();
        }
    });
    return forms;
}

// The bytes the readers take; they read them in place and leave them as
// they were.
std::string& formOf(FileForms& forms, bool text)
{
    return text ? forms.text : forms.binary;
}

const KRADBMGetLogHandler::KRADataFactory& cpuFactory()
{
    return *KRADBMGetLogHandler::m_dataCreator.find("hw_cpu")->second;
}

// Runs read (one whole file into fresh records; the records read) each
// iteration, and reports time per record and the peak of the heap bytes
// held above what was held before.
template <class Read>
void perRecord(benchmark::State& state, Read read)
{
    int64_t peak = 0;
    size_t records = 0;
    for (auto _ : state) {
        int64_t before = krabench::bytesHeld();
        krabench::resetPeak();
        records = read();
        peak = std::max(peak, krabench::peakBytes() - before);
        benchmark::DoNotOptimize(records);
    }
    if (records != size_t(kRecords))
        state.SkipWithError("not every record was read");
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
    state.counters["per_record"] =
        benchmark::Counter(double(state.iterations()) * kRecords,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_MB"] = double(peak) / 1e6;
}

// ---- The stored log (argument: 1 text, 0 binary)

void BM_StoredLog_Library(benchmark::State& state)
{
    std::string& bytes = formOf(storedLog(), state.range(0) != 0);
    perRecord(state, [&] {
        vptr_vector<KRAMonitorData> records;
        kralib_dbm::parseStoredLog(bytes, cpuFactory(), nullptr, records);
        return records.size();
    });
}
BENCHMARK(BM_StoredLog_Library)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_StoredLog_Floor(benchmark::State& state)
{
    std::string& bytes = formOf(storedLog(), state.range(0) != 0);
    perRecord(state, [&] {
        Message message = decodeMessage(bytes);
        return message ? size_t(kRecords) : 0;
    });
}
BENCHMARK(BM_StoredLog_Floor)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The SAX reader: the text of the innermost element goes to the field its
// name (and its parent's) selects; a record is appended at its end.
struct SaxReader {
    vptr_vector<KRAMonitorData>* out = nullptr;
    KRAHWCPUStats* record = nullptr;
    std::string text;
    bool inDbm = false;
    bool failed = false;

    // "2020-01-01T00:00:10+0000" as seconds since the epoch; -1 if not.
    static long parseTime(const std::string& value)
    {
        struct tm parts = {};
        char sign = '+';
        int zone = 0;
        if (sscanf(value.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%4d", &parts.tm_year, &parts.tm_mon,
                   &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &sign, &zone) != 8)
            return -1;
        parts.tm_year -= 1900;
        parts.tm_mon -= 1;
        long offset = (zone / 100) * 3600L + (zone % 100) * 60L;
        return long(timegm(&parts)) - (sign == '-' ? -offset : offset);
    }

    void start(const char* name)
    {
        text.clear();
        if (strcmp(name, "dbm") == 0)
            inDbm = true;
        else if (inDbm && record == nullptr && strcmp(name, "hw_cpu") == 0)
            record = new KRAHWCPUStats;
    }

    void end(const char* name)
    {
        if (record == nullptr)
            return;
        if (strcmp(name, "hw_cpu") == 0) {
            out->push_back(record);
            record = nullptr;
        } else if (strcmp(name, "system") == 0) {
            record->cpu.system = strtoll(text.c_str(), nullptr, 10);
        } else if (strcmp(name, "user") == 0) {
            record->cpu.user = strtoll(text.c_str(), nullptr, 10);
        } else if (strcmp(name, "nice") == 0) {
            record->cpu.nice = strtoll(text.c_str(), nullptr, 10);
        } else if (strcmp(name, "idle") == 0) {
            record->cpu.idle = strtoll(text.c_str(), nullptr, 10);
        } else if (strcmp(name, "start_time") == 0) {
            record->interval.start_time = parseTime(text);
        } else if (strcmp(name, "end_time") == 0) {
            record->interval.end_time = parseTime(text);
        }
        text.clear();
    }

    static void onStart(void* self, const xmlChar* name, const xmlChar**)
    {
        static_cast<SaxReader*>(self)->start(reinterpret_cast<const char*>(name));
    }
    static void onEnd(void* self, const xmlChar* name)
    {
        static_cast<SaxReader*>(self)->end(reinterpret_cast<const char*>(name));
    }
    static void onText(void* self, const xmlChar* chars, int length)
    {
        static_cast<SaxReader*>(self)->text.append(reinterpret_cast<const char*>(chars),
                                                   size_t(length));
    }
};

size_t readWithSax(const std::string& text, vptr_vector<KRAMonitorData>& records)
{
    xmlSAXHandler handler;
    memset(&handler, 0, sizeof handler);
    handler.startElement = SaxReader::onStart;
    handler.endElement = SaxReader::onEnd;
    handler.characters = SaxReader::onText;
    SaxReader reader;
    reader.out = &records;
    if (xmlSAXUserParseMemory(&handler, &reader, text.data(), int(text.size())) != 0)
        records.clear();
    delete reader.record;
    return records.size();
}

void BM_StoredLog_SaxByHand(benchmark::State& state)
{
    const std::string& text = storedLog().text;
    perRecord(state, [&] {
        vptr_vector<KRAMonitorData> records;
        return readWithSax(text, records);
    });
}
BENCHMARK(BM_StoredLog_SaxByHand)->Unit(benchmark::kMillisecond);

// ---- The operations file (argument: 1 text, 0 binary)

void BM_OperationsFile_Library(benchmark::State& state)
{
    std::string& bytes = formOf(operationsFile(), state.range(0) != 0);
    perRecord(state, [&] {
        std::vector<KRARequestProgressData> operations;
        kralib_dbm::parseOperationsFile(bytes, operations);
        return operations.size();
    });
}
BENCHMARK(BM_OperationsFile_Library)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_OperationsFile_Floor(benchmark::State& state)
{
    std::string& bytes = formOf(operationsFile(), state.range(0) != 0);
    perRecord(state, [&] {
        Message message = decodeMessage(bytes);
        return message ? size_t(kRecords) : 0;
    });
}
BENCHMARK(BM_OperationsFile_Floor)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ---- Both readers fill the same records

bool sameRecords()
{
    vptr_vector<KRAMonitorData> byLibrary;
    vptr_vector<KRAMonitorData> bySax;
    FileForms& log = storedLog();
    if (kralib_dbm::parseStoredLog(log.text, cpuFactory(), nullptr, byLibrary) != 0 ||
        readWithSax(log.text, bySax) != size_t(kRecords) || byLibrary.size() != bySax.size()) {
        fprintf(stderr, "the stored log reads differ in count\n");
        return false;
    }
    for (size_t i = 0; i < bySax.size(); ++i) {
        const auto* a = static_cast<const KRAHWCPUStats*>(byLibrary[i]);
        const auto* b = static_cast<const KRAHWCPUStats*>(bySax[i]);
        if (a->cpu.system != b->cpu.system || a->cpu.user != b->cpu.user ||
            a->cpu.nice != b->cpu.nice || a->cpu.idle != b->cpu.idle ||
            a->interval.start_time != b->interval.start_time ||
            a->interval.end_time != b->interval.end_time || b->cpu.idle != counter(int(i), 3) ||
            b->interval.start_time != kFirstStart + 60L * long(i)) {
            fprintf(stderr, "record %zu reads differently\n", i);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameRecords);
}

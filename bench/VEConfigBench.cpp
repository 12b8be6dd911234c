// VE configurations in messages: 5000 realistic configurations (host name,
// 3 addresses, 25 QoS values, 5 word lists of 2 words), each written into a
// message of its own with addVEConfig and encoded to the binary form, and
// each decoded and read back with parseVEConfig. Beside them what a user
// would write: the same elements put by hand through the cursor (a flat run
// of newChild/putValue by name, no filter, no vocabulary) and read by hand
// by path into the same record; and the floor, encoding the prebuilt
// messages and decoding their bytes alone.
#include "BenchSupport.h"
#include "VEBenchData.h"

#include "lib/clients-ve/KRAVEActionAgentParse.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vebench;

constexpr int kConfigs = 5000;

using krabench::decodeMessage;
using krabench::Message;

// The node the configurations are read against: it serves the vocabulary
// that defines the QoS values.
KRANode* node()
{
    static BenchNode* n = [] {
        auto* built = new BenchNode;
        built->voc = vocabulary();
        return built;
    }();
    return n;
}

// The configurations to write, in one space; they live as long as the
// process.
const std::vector<KRAVEConfig*>& configs()
{
    static std::vector<KRAVEConfig*> all = [] {
        KRAVMAccessBufs* bufs = newInMemoryAccessBufs();
        std::vector<KRAVEConfig*> built;
        for (int i = 0; i < kConfigs; ++i) {
            auto* config = new KRAVEConfig(nullptr, bufs, -1);
            fillConfig(*config, veid(i));
            built.push_back(config);
        }
        return built;
    }();
    return all;
}

// ---- Writing

typedef std::function<void(const KRAVEConfig&, KRAMessageIterator*)> WriteElements;

// The library: the configuration form, no filter, no vocabulary.
void writeByLibrary(const KRAVEConfig& config, KRAMessageIterator* out)
{
    KRAVEActionAgentParse::addVEConfig(config, out, nullptr, nullptr, false);
}

void putList(KRAMessageIterator* out, const KRAOffsetArray<KRAVMString>& list, const char* name)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        out->newChild(name, "");
        out->putValue(std::string(it->getText()), std::string());
        out->seekUp();
    }
}

// By hand: the elements the library writes for these configurations, in
// its order, put by name.
void writeByHand(const KRAVEConfig& config, KRAMessageIterator* out)
{
    for (auto it = config.qos.begin(); it != config.qos.end(); ++it) {
        out->newChild("qos", "");
        out->putValue(std::string(it->getName()), std::string("id"));
        out->putValueLongLong(it->getLimit(), "hard");
        out->seekUp();
    }
    out->putValue(std::string(config.getHostname()), std::string("hostname"));
    putList(out, config.nameservers, "nameserver");
    putList(out, config.searchDomains, "search_domain");
    putList(out, config.offlineServices, "offline_service");
    putList(out, config.iptables, "iptables");
    for (auto it = config.ipAddresses.begin(); it != config.ipAddresses.end(); ++it) {
        out->newChild("address", "types");
        out->putValue(std::string(it->ip), std::string("ip"));
        out->putValue(std::string(it->netmask), std::string("netmask"));
        out->seekUp();
        out->newChild("ip", "types");
        out->putValue(std::string(it->ip), std::string());
        out->seekUp();
    }
    putList(out, config.caches, "krcache");
}

// A new message packet/data/ve with the configuration written by write.
Message buildMessage(const KRAVEConfig& config, const WriteElements& write)
{
    Message message(KRAMsgFactory::createNew());
    if (!message || message->create("packet") != 0)
        return Message();
    KRAMessageIteratorPtr out(message->newIterator());
    if (!out || out->newChild("data", "") != 0 || out->newChild("ve", "") != 0)
        return Message();
    write(config, out.get());
    return message;
}

// The encoded bytes of message; empty when it cannot be encoded.
std::string encode(KRAMessage* message)
{
    char* bytes = nullptr;
    int length = 0;
    if (message->decode(&bytes, &length) != 0)
        return std::string();
    std::string out(bytes, size_t(length));
    free(bytes);
    return out;
}

std::string textOf(KRAMessage* message)
{
    char* text = message->toText();
    std::string out(text != nullptr ? text : "");
    free(text);
    return out;
}

void writeAll(benchmark::State& state, const WriteElements& write)
{
    const std::vector<KRAVEConfig*>& all = configs();
    for (auto _ : state) {
        size_t total = 0;
        for (const KRAVEConfig* config : all) {
            Message message = buildMessage(*config, write);
            total += encode(message.get()).size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kConfigs);
}

void BM_Write_Library(benchmark::State& state)
{
    writeAll(state, writeByLibrary);
}
BENCHMARK(BM_Write_Library)->Unit(benchmark::kMillisecond);

void BM_Write_ByHand(benchmark::State& state)
{
    writeAll(state, writeByHand);
}
BENCHMARK(BM_Write_ByHand)->Unit(benchmark::kMillisecond);

// The written messages, prebuilt, and their bytes.
struct Written {
    Written()
    {
        for (const KRAVEConfig* config : configs()) {
            messages.push_back(buildMessage(*config, writeByLibrary));
            bytes.push_back(encode(messages.back().get()));
        }
    }
    std::vector<Message> messages;
    std::vector<std::string> bytes;
};

Written& written()
{
    static Written w;
    return w;
}

// The floor of writing: encoding the prebuilt messages alone.
void BM_Write_Floor(benchmark::State& state)
{
    const Written& w = written();
    for (auto _ : state) {
        size_t total = 0;
        for (const Message& message : w.messages)
            total += encode(message.get()).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kConfigs);
}
BENCHMARK(BM_Write_Floor)->Unit(benchmark::kMillisecond);

// ---- Reading

typedef std::function<int(KRAMessageIterator*, KRAVEConfig&)> ReadElements;

int readByLibrary(KRAMessageIterator* in, KRAVEConfig& config)
{
    return KRAVEInfoAgent::parseVEConfig(in, config, node(), false, true);
}

void getList(KRAMessageIterator* in, KRAOffsetArray<KRAVMString>& list, const char* name)
{
    if (in->firstChild(name) != 0)
        return;
    do {
        std::string value;
        if (in->getValue(&value, std::string()) == 0)
            list.push_back(KRAVMString(value.c_str()));
    } while (in->nextSibling(name) == 0);
    in->seekUp();
}

// By hand: each element the configurations hold, read by path into the
// same record.
int readByHand(KRAMessageIterator* in, KRAVEConfig& config)
{
    const KRAVOC* voc = node()->getVocabulary();
    if (in->firstChild("qos") == 0) {
        do {
            std::string name;
            long long hard = 0;
            in->getValue(&name, std::string("id"));
            in->getValueLongLong(&hard, "hard");
            config.qos.insert(KRAQOS(name.c_str(), voc, hard, hard, 1));
        } while (in->nextSibling("qos") == 0);
        in->seekUp();
    }
    voc->destroy();
    std::string text;
    if (in->getValue(&text, std::string("hostname")) == 0)
        config.setHostname(text.c_str());
    getList(in, config.nameservers, "nameserver");
    getList(in, config.searchDomains, "search_domain");
    if (in->firstChild("address") == 0) {
        do {
            std::string ip;
            std::string netmask;
            in->getValue(&ip, std::string("ip"));
            in->getValue(&netmask, std::string("netmask"));
            config.ipAddresses.push_back(KRAIPAddress(ip.c_str(), netmask.c_str()));
        } while (in->nextSibling("address") == 0);
        in->seekUp();
    }
    getList(in, config.iptables, "iptables");
    getList(in, config.caches, "krcache");
    getList(in, config.offlineServices, "offline_service");
    return 0;
}

// Decodes each message's bytes and reads its configuration with read into
// a record of one space per run; the number of configurations read.
int readAll(const ReadElements& read, KRAVMAccessBufs* bufs)
{
    int count = 0;
    for (std::string& bytes : written().bytes) {
        Message message = decodeMessage(bytes);
        KRAMessageIteratorPtr in(message ? message->newIterator() : nullptr);
        if (!in || in->seek("data/ve") != 0)
            continue;
        KRAVEConfig config(nullptr, bufs, -1);
        if (read(in.get(), config) == 0)
            ++count;
    }
    return count;
}

void readAll(benchmark::State& state, const ReadElements& read)
{
    written();
    for (auto _ : state) {
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        benchmark::DoNotOptimize(readAll(read, bufs.get()));
    }
    state.SetItemsProcessed(state.iterations() * kConfigs);
}

void BM_Read_Library(benchmark::State& state)
{
    readAll(state, readByLibrary);
}
BENCHMARK(BM_Read_Library)->Unit(benchmark::kMillisecond);

void BM_Read_ByHand(benchmark::State& state)
{
    readAll(state, readByHand);
}
BENCHMARK(BM_Read_ByHand)->Unit(benchmark::kMillisecond);

// The floor of reading: decoding the bytes alone.
void BM_Read_Floor(benchmark::State& state)
{
    Written& w = written();
    for (auto _ : state) {
        int count = 0;
        for (std::string& bytes : w.bytes) {
            Message message = decodeMessage(bytes);
            count += message != nullptr;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kConfigs);
}
BENCHMARK(BM_Read_Floor)->Unit(benchmark::kMillisecond);

// ---- Both sides do the same work

// The text of what the library writes for config.
std::string libraryText(const KRAVEConfig& config)
{
    Message message = buildMessage(config, writeByLibrary);
    return message ? textOf(message.get()) : std::string();
}

// The hand-written code must write and read what the library does, or the
// comparison means nothing: checked on every configuration before timing.
bool sameWork()
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    for (const KRAVEConfig* config : configs()) {
        std::string expected = libraryText(*config);
        Message byHand = buildMessage(*config, writeByHand);
        if (!byHand || textOf(byHand.get()) != expected) {
            fprintf(stderr, "the hand-written writer differs:\n%s\n", expected.c_str());
            return false;
        }
        std::string bytes = encode(byHand.get());
        for (const ReadElements& read : {ReadElements(readByLibrary), ReadElements(readByHand)}) {
            Message message = decodeMessage(bytes);
            KRAMessageIteratorPtr in(message ? message->newIterator() : nullptr);
            KRAVEConfig back(nullptr, bufs.get(), -1);
            if (!in || in->seek("data/ve") != 0 || read(in.get(), back) != 0 ||
                libraryText(back) != expected) {
                fprintf(stderr, "a reader differs on:\n%s\nread back:\n%s\n", expected.c_str(),
                        libraryText(back).c_str());
                return false;
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}

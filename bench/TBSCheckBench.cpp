// The answer of a check of the support operator read into its record: the
// library's parser beside the same reads written by hand with element
// names, as a program without the parser would write them, and the floor,
// decoding the answer's bytes alone. The answer holds every section, with
// many network results, as a node with many VEs would report them.
#include "BenchSupport.h"
#include "lib/clients-services/KRATBSDataParser.h"
#include "lib/clients-services/KRATBSRecords.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

using krabench::decodeMessage;
using krabench::Message;

// Each of the four network lists (ip_unique, ping, arp, route) gets this many entries, so one
// answer carries 800 network results and every benchmark counts 200 * 4 = 800 items per iteration.
const int kResults = 200;

// Any failure to write aborts the run, so no benchmark ever times a half-built answer.
void put(KRAMessageIterator* it, const char* name, const std::string& value)
{
    if (it->putValue(value, std::string(name)) != 0)
        abort();
}

// Callers pair each enter with a later seekUp to come back to the parent, so the values written in
// between land inside the new child.
void enter(KRAMessageIterator* it, const char* name)
{
    if (it->newChild(name, "") != 0)
        abort();
}

void writeMessage(KRAMessageIterator* it, const char* section, const char* message)
{
    enter(it, section);
    it->putValueBase64(std::string(message), std::string("message"));
    it->seekUp();
}

// Writes a "network" section holding, in order, 200 ip_unique subtrees, 200 ping subtrees, 200 arp
// leaves and 200 route leaves.
void writeNetwork(KRAMessageIterator* it)
{
    enter(it, "network");
    for (int i = 0; i < kResults; ++i) {
        enter(it, "ip_unique");
        put(it, "ip", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
        // Odd entries carry a veid (i = 3 gives 103) and even ones a mac and iface instead;
        // readNetworkByHand accepts exactly these two shapes.
        if (i % 2)
            it->putValue(100 + i, std::string("veid"));
        else {
            // The mac ends in i % 100 in decimal, so i = 198 gives "00:16:3e:00:00:98".
            put(it, "mac", "00:16:3e:00:00:" + std::to_string(i % 100));
            put(it, "iface", "eth0");
        }
        it->seekUp();
    }
    for (int i = 0; i < kResults; ++i) {
        enter(it, "ping");
        put(it, "ip", "10.1.0." + std::to_string(i % 250));
        it->putValueBase64(std::string("no answer in 3 s"), std::string("message"));
        it->seekUp();
    }
    // arp and route are repeated leaves named alike directly under network, not subtrees, and are
    // read back by their own values.
    for (int i = 0; i < kResults; ++i)
        put(it, "arp", "10.2.0." + std::to_string(i % 250) + " incomplete");
    for (int i = 0; i < kResults; ++i)
        put(it, "route", "10.3." + std::to_string(i % 250) + ".0/24 unreachable");
    // Returns to the tbs level so that fs is written as a sibling of network.
    it->seekUp();
}

// The wire bytes of one full check answer.
std::string& answerBytes()
{
    // Built once on the first call; the benchmarks call answerBytes() before their timed loops so
    // that building the answer is never timed.
    static std::string bytes = [] {
        Message message(KRAMsgFactory::createNew());
        if (!message || message->create("packet") != 0)
            abort();
        message->setVersion(KRA_PROTOCOL_VERSION);
        KRAMessageIteratorPtr it(message->newIterator());
        // The path data/tbs written here is the one readOnce seeks before handing the iterator to
        // a reader.
        enter(it.get(), "data");
        enter(it.get(), "tbs");
        enter(it.get(), "ssh_config");
        put(it.get(), "permit_root", "1");
        // ssh_config carries veid 101, which both readers must report identically.
        it->putValue(101, std::string("veid"));
        it->seekUp();
        enter(it.get(), "diskquota");
        writeMessage(it.get(), "corruption", "quota file damaged");
        writeMessage(it.get(), "overusage", "over the soft limit");
        it->seekUp();
        writeNetwork(it.get());
        enter(it.get(), "fs");
        writeMessage(it.get(), "mount", "root mounted read-only");
        writeMessage(it.get(), "util", "disk 97% full");
        it->seekUp();
        // Every timed iteration decodes these finished wire bytes afresh.
        return krabench::binaryBytes(message.get());
    }();
    return bytes;
}

// The library parser gets the iterator already positioned on data/tbs.
int readByLibrary(KRAMessageIterator* it, KRATBSData& data)
{
    return KRATBSDataParser(data).parse(nullptr, it);
}

// Reads section/child/message as Base64 into *out when section/child is
// there; bit joins the mask.
int readMessageByHand(KRAMessageIterator* it, const std::string& path, std::string* out,
                      uint32_t* mask, uint32_t bit)
{
    // A missing section leaves the mask unchanged and is not an error; a section that is present
    // but has no message yields -1.
    if (it->seekPresence(path) != 0)
        return 0;
    if (it->getValueBase64(out, path + "/message") != 0)
        return -1;
    *mask |= bit;
    return 0;
}

// net is taken from it, so seeking into network here leaves it on tbs, where readByHand still
// reads fs with relative paths.
int readNetworkByHand(KRAMessageIterator* it, KRATBSData& data)
{
    KRAMessageIteratorPtr net(it->newIterator());
    // Without a network section all four lists stay empty and their bits stay unset.
    if (net->seek(std::string("network")) != 0)
        return 0;
    // each is reset from net before every list, so each firstChild starts again from the children
    // of network.
    KRAMessageIteratorPtr each(net->newIterator());
    for (int found = each->firstChild(std::string("ip_unique")); found == 0;
         found = each->nextSibling(std::string("ip_unique"))) {
        KRATBSData::IPInfo info;
        if (each->getValue(&info.ip, std::string("ip")) != 0)
            return -1;
        // An entry is accepted if it has a veid, or else both a mac and an iface; the && skips the
        // mac read when the veid is found (i = 1), while i = 0 reads mac and iface.
        if (each->getValue(&info.veid, std::string("veid")) != 0 &&
            (each->getValue(&info.mac, std::string("mac")) != 0 ||
             each->getValue(&info.iface, std::string("iface")) != 0))
            return -1;
        data.ip_unique.push_back(info);
        // Bits 0x200, 0x400, 0x800 and 0x1000 mark ip_unique, ping, arp and route, set only when
        // the list has at least one entry.
        data.mask |= 0x200;
    }
    each.reset(net->newIterator());
    for (int found = each->firstChild(std::string("ping")); found == 0;
         found = each->nextSibling(std::string("ping"))) {
        std::pair<std::string, std::string> ping;
        if (each->getValue(&ping.first, std::string("ip")) != 0 ||
            each->getValueBase64(&ping.second, std::string("message")) != 0)
            return -1;
        data.ping.push_back(ping);
        data.mask |= 0x400;
    }
    for (const char* name : {"arp", "route"}) {
        // The first letter tells the two names apart: 'a' selects arp, anything else route.
        std::vector<std::string>& list = name[0] == 'a' ? data.arp : data.route;
        each.reset(net->newIterator());
        for (int found = each->firstChild(std::string(name)); found == 0;
             found = each->nextSibling(std::string(name))) {
            std::string text;
            each->getValue(&text, std::string());
            list.push_back(text);
            data.mask |= name[0] == 'a' ? 0x800 : 0x1000;
        }
    }
    return 0;
}

int readByHand(KRAMessageIterator* it, KRATBSData& data)
{
    // permit_root is required once ssh_config is present, while veid is read without a check on
    // its result.
    if (it->seekPresence(std::string("ssh_config")) == 0) {
        if (it->getValue(&data.permit_root, std::string("ssh_config/permit_root")) != 0)
            return -1;
        it->getValue(&data.veid, std::string("ssh_config/veid"));
        data.mask |= 0x1;
    }
    // Sections are read in order and the first failure stops with -1; the bits 0x1, 0x4, 0x8, 0x10
    // and 0x20 plus the four network bits sum to 0x1E3D.
    if (readMessageByHand(it, "diskquota/corruption", &data.diskquota_corruption, &data.mask,
                          0x4) != 0 ||
        readMessageByHand(it, "diskquota/overusage", &data.diskquota_overusage, &data.mask, 0x8) !=
            0 ||
        readNetworkByHand(it, data) != 0 ||
        readMessageByHand(it, "fs/mount", &data.fs_mount, &data.mask, 0x10) != 0 ||
        readMessageByHand(it, "fs/util", &data.fs_util, &data.mask, 0x20) != 0)
        return -1;
    return 0;
}

typedef int (*Read)(KRAMessageIterator*, KRATBSData&);

// The decoding happens inside each call, so both readers pay the same decode as the floor
// benchmark does.
int readOnce(Read read, KRATBSData& data)
{
    Message message = decodeMessage(answerBytes());
    KRAMessageIteratorPtr in(message ? message->newIterator() : nullptr);
    if (!in || in->seek(std::string("data/tbs")) != 0)
        return -1;
    return read(in.get(), data);
}

// A fresh record each iteration keeps the vectors from growing across iterations.
void readAll(benchmark::State& state, Read read)
{
    answerBytes();
    for (auto _ : state) {
        KRATBSData data;
        benchmark::DoNotOptimize(readOnce(read, data));
    }
    state.SetItemsProcessed(state.iterations() * kResults * 4);
}

void BM_Check_Library(benchmark::State& state)
{
    readAll(state, readByLibrary);
}
BENCHMARK(BM_Check_Library)->Unit(benchmark::kMicrosecond);

void BM_Check_ByHand(benchmark::State& state)
{
    readAll(state, readByHand);
}
BENCHMARK(BM_Check_ByHand)->Unit(benchmark::kMicrosecond);

// The floor: decoding the answer's bytes alone.
void BM_Check_Floor(benchmark::State& state)
{
    // This is the same decode that readOnce performs, without the seek or the read, so the gap to
    // the other two benchmarks is the reading alone.
    answerBytes();
    for (auto _ : state) {
        Message message = decodeMessage(answerBytes());
        benchmark::DoNotOptimize(message.get());
    }
    state.SetItemsProcessed(state.iterations() * kResults * 4);
}
BENCHMARK(BM_Check_Floor)->Unit(benchmark::kMicrosecond);

// The hand-written reader must fill the record as the library does.
bool sameWork()
{
    // The check requires the exact mask 0x1E3D, so a reader that skips a whole section fails even
    // if both readers agree.
    KRATBSData library;
    KRATBSData byHand;
    if (readOnce(readByLibrary, library) != 0 || readOnce(readByHand, byHand) != 0) {
        fprintf(stderr, "a reader refused the answer\n");
        return false;
    }
    // Only the sizes and the last ip_unique entry are compared for ip_unique, whereas ping, arp
    // and route are compared whole.
    bool same = library.mask == byHand.mask && library.mask == 0x1E3D &&
                library.veid == byHand.veid && library.permit_root == byHand.permit_root &&
                library.ip_unique.size() == byHand.ip_unique.size() &&
                library.ip_unique.back().mac == byHand.ip_unique.back().mac &&
                library.ip_unique.back().veid == byHand.ip_unique.back().veid &&
                library.ping == byHand.ping && library.arp == byHand.arp &&
                library.route == byHand.route && library.fs_util == byHand.fs_util &&
                library.diskquota_overusage == byHand.diskquota_overusage;
    if (!same)
        fprintf(stderr, "the readers differ: masks %x and %x\n", library.mask, byHand.mask);
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}

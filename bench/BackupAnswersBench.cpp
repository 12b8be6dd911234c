// A list answer of 10,000 backups (binary form) read into backup records:
// the client's KRABackupVEsParser beside a hand-written cursor loop that
// fills the same records, and beside the floor of the same walk over the
// backup elements reading no field. The message is decoded once; each run
// reads it from a fresh cursor on the operator element.
#include "BenchSupport.h"
#include "lib/clients-backup/KRABackupAgent.h"
#include "lib/clients-backup/KRABackupParse.h"
#include "lib/clients-backup/KRABackupRecords.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using krabench::Message;

// Element ids the hand-written loop reads. sameWork compares its records with the parser's field
// by field, so an id that differs from what KRABackupParse::putBackup writes stops the program
// before any row runs.
const int kBackups = 10000;
const int kBackup = 1006;
const int kType = 1007;
const int kNode = 1008;
const int kId = 1010;
const int kVeid = 1002;
const int kDate = 1023;
const int kSize = 1024;
const int kCount = 1259;

// The reply as it comes off the wire: data/backm holding every backup.
Message listAnswer()
{
    // A "packet" with data/backm is built in the library's own writer, then turned into wire bytes
    // and decoded again, so every row reads a reply in the form a client receives.
    Message message(KRAMsgFactory::createNew());
    if (!message || message->create("packet") != 0)
        abort();
    message->setVersion(KRA_PROTOCOL_VERSION);
    KRAMessageIteratorPtr it(message->newIterator());
    if (it->newChild("data", "") != 0 || it->newChild("backm", "") != 0)
        abort();
    // Values vary with the index: veid cycles over 50 numbers, every seventh backup is full and
    // the rest incremental, and count runs 1 to 7. For example, i = 7 gives veid 107, a full
    // backup and count 1, so both type forms are read.
    for (int i = 0; i < kBackups; ++i) {
        KRAVEBackup backup;
        backup.veid = 100 + i % 50;
        backup.id = "2026-12-13T10:00:00-" + std::to_string(i);
        backup.date = 1765620000 + i;
        backup.size = 1048576LL * (i + 1);
        backup.type = i % 7 == 0 ? KRA_BACKUP_FULL : KRA_BACKUP_INCREMENTAL;
        backup.nodeId = "node-3f2a";
        backup.count = i % 7 + 1;
        KRABackupParse::putBackup(it.get(), backup, kBackup);
    }
    // The writing cursor is dropped before the message is encoded.
    it.reset();
    std::string bytes = krabench::binaryBytes(message.get());
    return krabench::decodeMessage(bytes);
}

// Aborts when data/backm is missing. Returns a new cursor on that element that the caller owns;
// each reader wraps it again, so every run starts from a fresh position.
KRAMessageIterator* operatorElement(KRAMessage* message)
{
    KRAMessageIteratorPtr it(message->newIterator());
    if (!it || it->seek("data/backm") != 0)
        abort();
    return it.release();
}

int libraryRead(KRAMessage* message, std::vector<KRAVEBackup>* list)
{
    KRAMessageIteratorPtr it(operatorElement(message));
    KRABackupVEsParser parser(list);
    // The result is the parser's status, which sameWork requires to be 0.
    return parser.parse(nullptr, it.get());
}

// What a user would write: one cursor walk, the typed getters.
int handRead(KRAMessage* message, std::vector<KRAVEBackup>* list)
{
    KRAMessageIteratorPtr it(operatorElement(message));
    // A reply with no backup element counts as an empty list: 0 is returned and nothing is pushed.
    if (it->firstChild(kBackup) != 0)
        return 0;
    do {
        KRAVEBackup backup;
        // Only the id is required. Without it the whole read fails with -1, and the records pushed
        // so far stay in list; any other missing field keeps its KRAVEBackup default.
        if (it->getValue(&backup.id, kId) != 0)
            return -1;
        std::string type;
        if (it->getValue(&type, kType) == 0)
            backup.type = type == "full"   ? KRA_BACKUP_FULL
                          : type == "base" ? KRA_BACKUP_BASE
                                           : KRA_BACKUP_INCREMENTAL;
        it->getValue(&backup.veid, kVeid);
        long long size = 0;
        if (it->getValueLongLong(&size, kSize) == 0)
            backup.size = size;
        long date = 0;
        if (it->getValueTime(&date, kDate) == 0)
            backup.date = int32_t(date);
        it->getValue(&backup.count, kCount);
        // The node is a nested element. seek steps into it to read its id, and seekUp steps back
        // to the backup, so nextSibling goes on among the backups; seekUp runs only when the seek
        // succeeded.
        if (it->seek(kNode) == 0) {
            it->getValue(&backup.nodeId, kId);
            it->seekUp();
        }
        list->push_back(backup);
    } while (it->nextSibling(kBackup) == 0);
    return 0;
}

// The walk alone: every backup element visited, nothing read.
int walkFloor(KRAMessage* message)
{
    KRAMessageIteratorPtr it(operatorElement(message));
    // The count gives DoNotOptimize a result that depends on the walk, and lets sameWork check
    // that all kBackups elements were reached.
    int seen = 0;
    if (it->firstChild(kBackup) != 0)
        return 0;
    do
        ++seen;
    while (it->nextSibling(kBackup) == 0);
    return seen;
}

void BM_LibraryParser(benchmark::State& state)
{
    // The reply is built outside the timed loop, so only the read is measured; a fresh vector each
    // run puts its growth into the figure.
    Message message = listAnswer();
    for (auto _ : state) {
        std::vector<KRAVEBackup> list;
        benchmark::DoNotOptimize(libraryRead(message.get(), &list));
    }
    // Items are backups, so the three rows compare per backup.
    state.SetItemsProcessed(int64_t(state.iterations()) * kBackups);
}

void BM_HandLoop(benchmark::State& state)
{
    Message message = listAnswer();
    for (auto _ : state) {
        std::vector<KRAVEBackup> list;
        benchmark::DoNotOptimize(handRead(message.get(), &list));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBackups);
}

void BM_WalkFloor(benchmark::State& state)
{
    Message message = listAnswer();
    for (auto _ : state)
        benchmark::DoNotOptimize(walkFloor(message.get()));
    state.SetItemsProcessed(int64_t(state.iterations()) * kBackups);
}

BENCHMARK(BM_LibraryParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkFloor)->Unit(benchmark::kMillisecond);

bool sameRecord(const KRAVEBackup& a, const KRAVEBackup& b)
{
    return a.id == b.id && a.veid == b.veid && a.date == b.date && a.size == b.size &&
           a.type == b.type && a.nodeId == b.nodeId && a.count == b.count;
}

// runComparison runs this before any row. Both readers must return 0 and give kBackups records
// that are equal in order, field by field, and the floor must visit as many elements.
bool sameWork()
{
    Message message = listAnswer();
    std::vector<KRAVEBackup> library;
    std::vector<KRAVEBackup> hand;
    bool same = libraryRead(message.get(), &library) == 0 && handRead(message.get(), &hand) == 0 &&
                library.size() == size_t(kBackups) && hand.size() == library.size() &&
                walkFloor(message.get()) == kBackups;
    for (size_t i = 0; same && i < library.size(); ++i)
        same = sameRecord(library[i], hand[i]);
    if (!same)
        fprintf(stderr, "the parser and the hand-written loop read different backups\n");
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}

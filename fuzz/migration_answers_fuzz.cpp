// Bytes from a director taken as an answer of the migration operator, or as
// a message holding migration records, read with the cursor on the reply's
// operator element (the first child of data): the calc_hwconf parser into
// fresh and pre-filled outputs, the three options records and the three
// haul parameter records, and the record lists of services, excluded
// paths, warnings and Base64 texts. Invariants: nothing crashes or leaks,
// every list only grows, and the readers leave the cursor where it was.
//
// Input: byte 0 seeds how many entries the lists start with (bits 0-1);
// byte 1 chooses the element the records are read from (bit 0: "options",
// else the operator element itself); the rest is the reply packet.
#include "FuzzSupport.h"
#include "lib/clients-backup/KRACalculateHWNodeNotes.h"
#include "lib/clients-backup/KRAMigrateOptions.h"
#include "lib/clients-backup/KRAMigrateParams.h"
#include "lib/clients-backup/KRAMigratorHWNodeConfigParser.h"
#include "lib/clients-content/KRAValueSerializer.h"
#include "lib/clients-ve/KRAService.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

const int kOptions = 1260;
const int kService = 1100;
const int kExclude = 1346;
const int kWarning = 1480;
const int kPath = 1156;

void readConfiguration(KRAMessage* reply, uint8_t seed)
{
    for (int prefilled = 0; prefilled < 2; ++prefilled) {
        std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
        if (!config)
            return;
        KRACalculateHWNodeNotes notes;
        if (prefilled) {
            config->setHostname("before");
            notes.warnings.resize(seed & 3);
            notes.excludes.resize(seed & 3);
        }
        size_t warnings = notes.warnings.size();
        size_t excludes = notes.excludes.size();
        KRAMessageIteratorPtr at(operatorElement(reply));
        if (!at)
            return;
        KRAMigratorHWNodeConfigParser(config.get(), &notes, nullptr).parse(nullptr, at.get());
        check(notes.warnings.size() >= warnings, "the warnings shrank");
        check(notes.excludes.size() >= excludes, "the exclusions shrank");
    }
}

// A record read from the element id (0: the cursor's own); the cursor
// must be back on the operator element.
template <class T>
void readRecord(KRAMessage* reply, int id)
{
    KRAMessageIteratorPtr at(operatorElement(reply));
    if (!at)
        return;
    std::string before = at->curName();
    T record;
    kraMessageGetValue(at.get(), &record, id);
    check(at->curName() == before, "a record reader moved the cursor");
}

template <class T, class Read>
void readList(KRAMessage* reply, uint8_t seed, Read read)
{
    KRAMessageIteratorPtr at(operatorElement(reply));
    if (!at)
        return;
    std::string before = at->curName();
    std::vector<T> list(seed & 3);
    size_t count = list.size();
    read(at.get(), &list);
    check(list.size() >= count, "a record list shrank");
    check(at->curName() == before, "a list reader moved the cursor");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* reply = kfuzz::messageFromBytes(data, size, 2);
    if (!reply)
        return 0;
    uint8_t seed = data[0];
    int element = (data[1] & 1) ? kOptions : 0;
    readConfiguration(reply, seed);
    readRecord<KRAV2VMigrateOptions>(reply, element);
    readRecord<KRAP2VMigrateOptions>(reply, element);
    readRecord<KRAMigrateV2VSerializerParams>(reply, element);
    readRecord<KRAMigrateP2VSerializerParams>(reply, element);
    readRecord<KRAMigrateV2PSerializerParams>(reply, element);
    readList<KRAService>(reply, seed, [](KRAMessageIterator* it, std::vector<KRAService>* list) {
        kraMessageGetVector(it, list, kService, 0);
    });
    readList<KRAExcludePath>(reply, seed,
                             [](KRAMessageIterator* it, std::vector<KRAExcludePath>* list) {
                                 kraMessageGetVector(it, list, kExclude, 0);
                             });
    readList<KRACalculateHWNodeWarning>(
        reply, seed, [](KRAMessageIterator* it, std::vector<KRACalculateHWNodeWarning>* list) {
            kraMessageGetVector(it, list, kWarning, 0);
        });
    readList<std::string>(reply, seed, [](KRAMessageIterator* it, std::vector<std::string>* list) {
        kraMessageGetVectorBase64(it, list, kPath, kExclude);
    });
    reply->destroy();
    return 0;
}

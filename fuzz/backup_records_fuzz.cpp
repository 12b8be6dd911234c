// Bytes from a director taken as a message holding backup records, read
// with the cursor on the reply's operator element (the first child of data):
// every KRABackupParse reader, the selective-restore options, the restore,
// selective-restore and backup haul parameters (with and without a backup
// list), the metadata element and the get_conf answer. Invariants: nothing
// crashes or leaks, every list only grows, and the readers leave the cursor
// where it was.
//
// Input: byte 0 seeds how many entries the lists start with (bits 0-1);
// byte 1 chooses the element the records are read from (bit 0: "options",
// else the operator element itself); the rest is the reply packet.
#include "FuzzSupport.h"
#include "lib/clients-backup/KRABackupParse.h"
#include "lib/clients-backup/KRABackupStorageAgent.h"
#include "lib/clients-backup/KRABackupStorageConfig.h"
#include "lib/clients-backup/StorageConfigParser.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

const int kOptions = 1260;
const int kBackup = 1006;

// Runs read with a cursor on the operator element, or on its first child
// element when that is given; the cursor must stay where it was.
void atElement(KRAMessage* reply, int element, const std::function<void(KRAMessageIterator*)>& read)
{
    KRAMessageIteratorPtr at(operatorElement(reply));
    if (!at || (element != 0 && at->seek(element) != 0))
        return;
    std::string before = at->curName();
    read(at.get());
    check(at->curName() == before, "a reader moved the cursor");
}

void readRecords(KRAMessage* reply, int element)
{
    atElement(reply, element, [](KRAMessageIterator* it) {
        KRABackupType type = 0;
        KRABackupParse::getBackupType(it, &type);
        KRABackupOptions options;
        KRABackupParse::getBackupOptions(it, &options);
        KRABackupNodeInfo node;
        KRABackupParse::getClientNode(it, &node);
        KRAVEBackup backup;
        KRABackupParse::getBackup(it, backup, 0);
        KRABackupParse::getBackup(it, backup, kBackup);
        KRASelectiveRestoreOptions selective;
        kraMessageGetValue(it, &selective, kOptions);
        KRAVERestoreSerializerParams restore;
        KRABackupParse::deserializeRestoreParams(it, &restore);
        KRAVEBackupMetaData metadata;
        KRABackupStorageAgent::deserializeMetaData(it, &metadata, 0);
        KRABackupStorageAgent::deserializeMetaData(it, &metadata, kBackup);
        KRABackupStorageConfig config;
        StorageConfigParser(config).parse(nullptr, it);
    });
}

void readLists(KRAMessage* reply, int element, uint8_t seed)
{
    atElement(reply, element, [seed](KRAMessageIterator* it) {
        KRAVESelectiveRestoreSerializerParams selective;
        selective.paths.resize(seed & 3);
        size_t paths = selective.paths.size();
        KRABackupParse::deserializeSelectiveRestoreParams(it, &selective);
        check(selective.paths.size() >= paths, "the path list shrank");

        std::vector<KRAVEBackup> backups(seed & 3);
        size_t count = backups.size();
        KRAVEBackupSerializerParams listed(0, KRABackupOptions(), &backups);
        KRABackupParse::deserializeBackupParams(it, &listed);
        check(backups.size() >= count, "the backup list shrank");
        KRAVEBackupSerializerParams unlisted;
        KRABackupParse::deserializeBackupParams(it, &unlisted);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* reply = kfuzz::messageFromBytes(data, size, 2);
    if (!reply)
        return 0;
    int element = (data[1] & 1) ? kOptions : 0;
    readRecords(reply, element);
    readLists(reply, element, data[0]);
    reply->destroy();
    return 0;
}

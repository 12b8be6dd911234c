// The backup records in their element forms: kinds, options, client nodes,
// backup records, the restore and selective-restore parameters, the backup
// metadata and the backup haul parameters; the list filter and the backup
// URIs.
#include "lib/clients-backup/BackupTestSupport.h"
#include "lib/clients-backup/KRABackupMetaData.h"
#include "lib/clients-backup/KRABackupParse.h"
#include "lib/clients-backup/KRABackupStorageAgent.h"
#include "lib/clients-backup/KRAURIBackup.h"
#include "lib/clients-backup/KRAVEBackupListFilter.h"
#include "lib/vemodel/KRAVEConfig.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// Every record built here shares the date 1700000000 and node id "n1", so the rows differ only in
// id, veid, size and kind; count keeps its default unless a test sets it.
KRAVEBackup backupOf(const std::string& id, int veid, int64_t size, KRABackupType type)
{
    KRAVEBackup backup;
    backup.id = id;
    backup.veid = veid;
    backup.size = size;
    backup.type = type;
    backup.date = 1700000000;
    backup.nodeId = "n1";
    return backup;
}

// Compares each field the record form carries, count included; callers adjust `want.type` first
// where the reader rewrites the kind.
void expectSameBackup(const KRAVEBackup& want, const KRAVEBackup& got)
{
    EXPECT_EQ(want.id, got.id);
    EXPECT_EQ(want.veid, got.veid);
    EXPECT_EQ(want.size, got.size);
    EXPECT_EQ(want.type, got.type);
    EXPECT_EQ(want.date, got.date);
    EXPECT_EQ(want.nodeId, got.nodeId);
    EXPECT_EQ(want.count, got.count);
}

// A node whose agent sits at a given address.
class AddressedNode : public TestHWNode {
public:
    // The base node gets an empty string; only `getAgentAddress` is overridden, so the node-form
    // `putClientNode` sees exactly the address given here.
    explicit AddressedNode(const std::string& address) : TestHWNode(""), m_address(address) {}
    std::string getAgentAddress() override { return m_address; }

private:
    std::string m_address;
};

// Metadata whose blob is given (null: the blob cannot be made).
class FixedMetaData : public KRABackupMetaData {
public:
    // Keeps the pointer, not a copy, so the blob must outlive the object; `get` fails with -1 and
    // leaves `out` untouched when the pointer is null, while `set` always succeeds and stores what
    // it was handed.
    explicit FixedMetaData(const std::string* blob) : m_blob(blob) {}
    int get(std::string* out) const override
    {
        if (!m_blob)
            return -1;
        *out = *m_blob;
        return 0;
    }
    int set(const std::string& blob) override
    {
        taken = blob;
        return 0;
    }
    // The last blob passed to `set`; it stays empty until then, so a test can see whether
    // deserialization reached `set`.
    std::string taken;

private:
    const std::string* m_blob;
};

// Times render without their value in the binary form.
const std::string kDate = "date";

} // namespace

// ---- Records -----------------------------------------------------------------

TEST(BackupRecordsTest, BackupRecordsWrittenAndReadBack)
{
    // A count of 3 on an incremental record checks that count is written after the node element
    // and read back.
    KRAVEBackup counted = backupOf("b4", 7, 5, KRA_BACKUP_INCREMENTAL);
    counted.count = 3;
    // `data` is the expected tree text, `readType` the kind `getBackup` yields (differing from the
    // written one for kind 0), and `wide` marks a size above INT32_MAX.
    struct Row {
        const char* name;
        KRAVEBackup written;
        std::string data;
        KRABackupType readType;
        bool wide; // size as a 64-bit element
    } rows[] = {
        {"32-bit size", backupOf("b1", 101, INT32_MAX, KRA_BACKUP_FULL),
         "data{backup{id=b1,type=full,veid=101,size=2147483647," + kDate + ",node{id=n1}}}",
         KRA_BACKUP_FULL, false},
        {"64-bit size", backupOf("b2", 101, int64_t(INT32_MAX) + 1, KRA_BACKUP_BASE),
         "data{backup{id=b2,type=base,veid=101,size=2147483648," + kDate + ",node{id=n1}}}",
         KRA_BACKUP_BASE, true},
        {"kind 0 reads as full", backupOf("b3", 5, 0, KRA_BACKUP_NOT_SPECIFIED),
         "data{backup{id=b3,veid=5,size=0," + kDate + ",node{id=n1}}}", KRA_BACKUP_FULL, false},
        {"incremental with a count", counted,
         "data{backup{id=b4,type=inc,veid=7,size=5," + kDate + ",node{id=n1},count=3}}",
         KRA_BACKUP_INCREMENTAL, false},
    };
    // Each row writes into a "backup" child, reads it back from the same child, and checks that
    // the cursor returns to "data" after both calls so later elements can still be reached.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordMessage m;
        KRABackupParse::putBackup(m.it(), row.written, idOf("backup"));
        EXPECT_EQ("data", m.cursor->curName());
        EXPECT_EQ(row.data, m.data());
        KRAVEBackup read;
        ASSERT_EQ(0, KRABackupParse::getBackup(m.it(), read, idOf("backup")));
        EXPECT_EQ("data", m.cursor->curName());
        KRAVEBackup want = row.written;
        // Kind 0 writes no type element (see the third row's data), and a missing type reads back
        // as full.
        want.type = row.readType;
        expectSameBackup(want, read);
        int narrow = 0;
        ASSERT_EQ(0, m.cursor->seek(idOf("backup")));
        // Reading the size into an int fails only when it was stored as a 64-bit element:
        // 2147483647 fits and reads back with 0, while 2147483648 (INT32_MAX + 1) gives -1.
        EXPECT_EQ(row.wide ? -1 : 0, m.cursor->getValue(&narrow, idOf("size")));
    }

    // An empty node id still writes node{id}; a record without id does not
    // read and keeps its fields.
    RecordMessage m;
    KRAVEBackup empty;
    empty.id = "e";
    // With id 0 the fields go straight under the cursor rather than into a child element.
    KRABackupParse::putBackup(m.it(), empty, 0);
    EXPECT_EQ("data{id=e,veid=0,size=0,date,node{id}}", m.data());
    RecordMessage noId("data{backup{veid=9}}");
    KRAVEBackup kept = backupOf("k", 1, 2, KRA_BACKUP_BASE);
    // The record has a veid but no id, so reading fails; the second call fails because no "remove"
    // child exists at all.
    EXPECT_EQ(-1, KRABackupParse::getBackup(noId.it(), kept, idOf("backup")));
    EXPECT_EQ(-1, KRABackupParse::getBackup(noId.it(), kept, idOf("remove")));
    EXPECT_EQ("data", noId.cursor->curName());
    // Neither failed read touched the target, so a caller's record survives a bad message intact.
    expectSameBackup(backupOf("k", 1, 2, KRA_BACKUP_BASE), kept);
}

TEST(BackupRecordsTest, KindsOnTheWireAndByName)
{
    struct Row {
        const char* tree;
        int result;
        KRABackupType type;
    } rows[] = {
        {"data{type=full}", 0, KRA_BACKUP_FULL},
        {"data{type=base}", 0, KRA_BACKUP_BASE},
        {"data{type=inc}", 0, KRA_BACKUP_INCREMENTAL},
        {"data{type=incremental}", 0, KRA_BACKUP_FULL},
        {"data{type=x}", 0, KRA_BACKUP_FULL},
        {"data", -1, KRA_BACKUP_FULL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tree);
        RecordMessage m(row.tree);
        // Starting from base makes every row show that the out value was written, even on the -1
        // row, where it becomes full.
        KRABackupType type = KRA_BACKUP_BASE;
        // Only a missing type element fails; any other name, including the long word
        // "incremental", reads as full with result 0.
        EXPECT_EQ(row.result, KRABackupParse::getBackupType(m.it(), &type));
        EXPECT_EQ(row.type, type);
    }
    RecordMessage m("data{type=full}");
    // A null out pointer is refused with -1 even though the message is well formed.
    EXPECT_EQ(-1, KRABackupParse::getBackupType(m.it(), nullptr));

    // Values 3, -1 and 8 have no name here: nothing is written and the string is "not-specified".
    for (int kind : {3, -1, 8}) {
        RecordMessage out;
        KRABackupParse::putBackupType(out.it(), kind);
        EXPECT_EQ("data", out.data());
        EXPECT_STREQ("not-specified", KRABackupParse::getBackupTypeString(kind));
    }
    EXPECT_STREQ("incremental", KRABackupParse::getBackupTypeString(4));
    EXPECT_STREQ("base", KRABackupParse::getBackupTypeString(2));
    EXPECT_STREQ("full", KRABackupParse::getBackupTypeString(1));
    EXPECT_STREQ("not-specified", KRABackupParse::getBackupTypeString(0));
}

TEST(BackupRecordsTest, OptionsWrittenAndReadBack)
{
    // Policy 3 writes both named flags, ignore_error and ignore_unexistent; stop is a bare
    // element.
    KRABackupOptions both;
    both.type = KRA_BACKUP_BASE;
    both.stop = true;
    both.policy = 3;
    // Remove with an empty previous record is written as a bare remove element.
    KRABackupOptions emptyRemove;
    emptyRemove.remove = true;
    KRABackupOptions withPrevious;
    withPrevious.type = KRA_BACKUP_FULL;
    withPrevious.remove = true;
    // Kind 0 on the previous record means its nested backup element carries no type.
    withPrevious.previous = backupOf("p", 101, 1, KRA_BACKUP_NOT_SPECIFIED);
    struct Row {
        const char* name;
        KRABackupOptions written;
        std::string data;
    } rows[] = {
        {"policy 3 and stop", both, "data{type=base,stop,policy{ignore_error,ignore_unexistent}}"},
        {"policy 0 writes no policy", KRABackupOptions(), "data"},
        {"remove with an empty previous backup", emptyRemove, "data{remove}"},
        {"remove with its previous backup", withPrevious,
         "data{type=full,remove{backup{id=p,veid=101,size=1," + kDate + ",node{id=n1}}}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordMessage m;
        KRABackupParse::putBackupOptions(m.it(), row.written);
        EXPECT_EQ(row.data, m.data());
        KRABackupOptions read;
        // The "stale" id shows the previous record is replaced only when a remove element is
        // present.
        read.previous.id = "stale";
        EXPECT_EQ(0, KRABackupParse::getBackupOptions(m.it(), &read));
        EXPECT_EQ("data", m.cursor->curName());
        // Kind 0 is not written, so it reads back as full, just like `getBackupType` on a missing
        // element.
        EXPECT_EQ(row.written.type == 0 ? KRA_BACKUP_FULL : row.written.type, read.type);
        EXPECT_EQ(row.written.stop, read.stop);
        EXPECT_EQ(row.written.policy, read.policy);
        EXPECT_EQ(row.written.remove, read.remove);
        EXPECT_EQ(row.written.remove ? row.written.previous.id : "stale", read.previous.id);
    }

    // Policy bits already set stay set; an absent remove leaves the field.
    RecordMessage m("data{policy{ignore_error}}");
    KRABackupOptions read;
    read.policy = 2;
    read.remove = true;
    EXPECT_EQ(0, KRABackupParse::getBackupOptions(m.it(), &read));
    // Bits are added to what is already set rather than replacing it: 2 already set plus
    // ignore_error read from the message gives 3.
    EXPECT_EQ(3, read.policy);
    // An absent remove element leaves the field as it was instead of clearing it.
    EXPECT_TRUE(read.remove);
    EXPECT_EQ(-1, KRABackupParse::getBackupOptions(m.it(), nullptr));
}

TEST(BackupRecordsTest, ClientNodeInRecordForm)
{
    // Builds a node from its three fields; the rows below vary which of them are filled.
    auto nodeOf = [](const char* address, const char* id, bool global) {
        KRABackupNodeInfo node;
        node.address = address;
        node.id = id;
        node.global = global;
        return node;
    };
    struct Row {
        const char* name;
        KRABackupNodeInfo written;
        std::string data;
        int result;
        // Reads start from "old" for address and id, so an untouched field stays "old".
        std::string address; // read back, from "old"
        std::string id;      // read back, from "old"
    } rows[] = {
        {"global only", nodeOf("", "", true), "data{global}", 0, "old", "old"},
        {"address and global", nodeOf("10.0.0.1", "", true), "data{node{address=10.0.0.1}}", 0,
         "10.0.0.1", "old"},
        {"id and address: the address wins", nodeOf("10.0.0.1", "n1", false),
         "data{node{id=n1,address=10.0.0.1}}", 0, "10.0.0.1", "old"},
        {"id only", nodeOf("", "n1", true), "data{node{id=n1},global}", 0, "old", "n1"},
        {"nothing", nodeOf("", "", false), "data", 0, "old", "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordMessage m;
        KRABackupParse::putClientNode(m.it(), row.written);
        EXPECT_EQ(row.data, m.data());
        // The starting global flag is the opposite of the written one, so every row shows whether
        // the reader set or cleared it.
        KRABackupNodeInfo read = nodeOf("old", "old", !row.written.global);
        EXPECT_EQ(row.result, KRABackupParse::getClientNode(m.it(), &read));
        EXPECT_EQ("data", m.cursor->curName());
        EXPECT_EQ(row.address, read.address);
        EXPECT_EQ(row.id, read.id);
        // Global comes back true only when it was written and no address was: an address drops the
        // global element, as the second row's data shows.
        EXPECT_EQ(row.written.global && row.written.address.empty(), read.global);
    }
    // A node element with neither id nor address fails, yet the cursor is still restored to
    // "data".
    RecordMessage neither("data{node}");
    KRABackupNodeInfo read;
    EXPECT_EQ(-1, KRABackupParse::getClientNode(neither.it(), &read));
    EXPECT_EQ("data", neither.cursor->curName());
    EXPECT_EQ(-1, KRABackupParse::getClientNode(neither.it(), nullptr));

    // Equality is by id alone; the flag does not make a node.
    EXPECT_TRUE(nodeOf("a", "x", false) == nodeOf("b", "x", true));
    EXPECT_TRUE(nodeOf("a", "x", false) != nodeOf("a", "y", false));
    // A node with only the global flag still counts as empty, while an address alone makes it
    // non-empty.
    EXPECT_TRUE(nodeOf("", "", true).empty());
    EXPECT_FALSE(nodeOf("a", "", false).empty());
}

TEST(BackupRecordsTest, ClientNodeInNodeForm)
{
    // `request` and `same` share an agent address, which lets a row show that a client on the
    // request node's own agent writes nothing.
    Ref<AddressedNode> request(new AddressedNode("127.0.0.1"));
    Ref<AddressedNode> same(new AddressedNode("127.0.0.1"));
    Ref<AddressedNode> other(new AddressedNode("127.0.0.2"));
    Ref<AddressedNode> unaddressed(new AddressedNode(""));
    struct Row {
        const char* name;
        KRANode* client;
        KRANodeGeneric* request;
        std::string data;
    } rows[] = {
        {"another agent", other.get(), request.get(), "data{node{address=127.0.0.2}}"},
        {"no request node", same.get(), nullptr, "data{node{address=127.0.0.1}}"},
        {"the request node's own agent", same.get(), request.get(), "data"},
        {"no client", nullptr, request.get(), "data"},
        {"no agent address", unaddressed.get(), request.get(), "data"},
    };
    // The client's agent address is written unless there is no client, the agent address is empty,
    // or it equals the request node's agent address; with no request node to compare against, it
    // is written.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordMessage m;
        KRABackupParse::putClientNode(m.it(), row.client, row.request);
        EXPECT_EQ(row.data, m.data());
    }
}

TEST(BackupRecordsTest, RestoreParametersAndOptions)
{
    // The length is given explicitly so the embedded NUL and the 0xff byte stay in the path.
    const std::string odd("etc/\0\xff", 6);
    KRAVESelectiveRestoreSerializerParams selective;
    selective.veid = 101;
    selective.id = "b1";
    RecordMessage none;
    // With no paths, only veid and id are written.
    EXPECT_EQ(0, KRABackupParse::serializeSelectiveRestoreParams(&selective, none.it()));
    EXPECT_EQ("data{veid=101,id=b1}", none.data());
    KRAVESelectiveRestoreSerializerParams read;
    EXPECT_EQ(0, KRABackupParse::deserializeSelectiveRestoreParams(none.it(), &read));
    EXPECT_EQ(101, read.veid);
    EXPECT_EQ("b1", read.id);
    EXPECT_TRUE(read.paths.empty());

    selective.paths = {"a", odd};
    RecordMessage two;
    KRABackupParse::serializeSelectiveRestoreParams(&selective, two.it());
    EXPECT_EQ(0, KRABackupParse::deserializeSelectiveRestoreParams(two.it(), &read));
    // Both paths come back byte for byte, in order.
    EXPECT_EQ(selective.paths, read.paths);

    // Both veid and id must be present and veid must be numeric, for plain and selective restore
    // parameters alike.
    struct Row {
        const char* tree;
        int result;
    } rows[] = {
        {"data{veid=1}", -1},
        {"data{id=b}", -1},
        {"data{veid=x,id=b}", -1},
        {"data{veid=1,id=b}", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tree);
        RecordMessage m(row.tree);
        KRAVERestoreSerializerParams params;
        EXPECT_EQ(row.result, KRABackupParse::deserializeRestoreParams(m.it(), &params));
        // `read` is reused across rows; only the result code is checked here.
        EXPECT_EQ(row.result, KRABackupParse::deserializeSelectiveRestoreParams(m.it(), &read));
    }

    for (bool skip : {true, false}) {
        KRASelectiveRestoreOptions options;
        options.skip_locked = skip;
        RecordMessage m;
        // The skip flag is written as 1 or 0 under the "options" child.
        kraMessagePutValue(m.it(), options, idOf("options"));
        EXPECT_EQ(skip ? "data{options{skip_locked=1}}" : "data{options{skip_locked=0}}", m.data());
        KRASelectiveRestoreOptions back;
        // `back` starts with the opposite value, so a match proves the flag was read.
        back.skip_locked = !skip;
        EXPECT_EQ(0, kraMessageGetValue(m.it(), &back, idOf("options")));
        EXPECT_EQ(skip, back.skip_locked);
    }
    RecordMessage absent("data{options}");
    KRASelectiveRestoreOptions kept;
    kept.skip_locked = true;
    // An options element without skip_locked still succeeds and keeps the caller's value.
    EXPECT_EQ(0, kraMessageGetValue(absent.it(), &kept, idOf("options")));
    EXPECT_TRUE(kept.skip_locked);
}

// ---- Metadata ----------------------------------------------------------------

namespace {

class BackupMetaDataTest : public ::testing::Test {
protected:
    // `start` is taken before the fixture's own configuration exists, so it is part of every
    // count; the hostname and the address make copies recognisable.
    BackupMetaDataTest() : start(CountedVEConfig::live()), config(CountedVEConfig::create())
    {
        config->setHostname("web1");
        config->ipAddresses.push_back(KRAIPAddress("10.0.0.5", "255.0.0.0"));
    }
    ~BackupMetaDataTest() override
    {
        // The fixture's configuration is released first so the live count can return to `start`; a
        // configuration that is never released shows up as a mismatch.
        config.reset();
        EXPECT_EQ(start, CountedVEConfig::live());
    }

    int start;
    std::unique_ptr<CountedVEConfig> config;
};

// Returns the first address's ip text, or an empty string when the list is empty or that ip
// pointer is null.
std::string firstAddress(const KRAVEConfig& config)
{
    auto it = config.ipAddresses.begin();
    return it == config.ipAddresses.end() || !it->ip ? std::string() : std::string(it->ip);
}

} // namespace

TEST_F(BackupMetaDataTest, BlobRoundTrip)
{
    // A third argument of true borrows the configuration; the ownership test shows `borrowed()`
    // reports it.
    KRAVEBackupMetaData written(101, config.get(), true);
    written.node.id = "n1";
    written.node.address = "10.1.1.1";
    std::string blob;
    ASSERT_EQ(0, written.get(&blob));
    // `isComplete` reports the whole length, so the blob is exactly one complete message with
    // nothing trailing.
    EXPECT_EQ(blob.size(), size_t(KRAMessage::isComplete(&blob[0], int(blob.size()))));

    KRAVEBackupMetaData read;
    // A default-constructed record still accepts the blob and ends with its own configuration
    // holding the hostname and the address.
    ASSERT_EQ(0, read.set(blob));
    EXPECT_EQ(101, read.veid);
    EXPECT_STREQ("web1", read.config()->getHostname());
    EXPECT_EQ("10.0.0.5", firstAddress(*read.config()));
    // The node element carries the address; the id stays as it was.
    EXPECT_EQ("10.1.1.1", read.node.address);
    EXPECT_EQ("", read.node.id);

    // A borrowed configuration is written in place.
    std::unique_ptr<CountedVEConfig> target(CountedVEConfig::create());
    // When borrowed, `set` fills the caller's configuration in place and keeps the same pointer
    // rather than replacing it.
    KRAVEBackupMetaData borrowed(0, target.get(), true);
    ASSERT_EQ(0, borrowed.set(blob));
    EXPECT_EQ(target.get(), borrowed.config());
    EXPECT_STREQ("web1", target->getHostname());
}

TEST_F(BackupMetaDataTest, SetOnBadBytes)
{
    // false gives the record its own copy of the configuration, so the checks below read the copy.
    KRAVEBackupMetaData record(7, config.get(), false);
    record.node.id = "n";
    for (const std::string& bytes : {std::string(), std::string("\x01\x02\x03", 3),
                                     std::string("<packet"), std::string(64, '\xa5')}) {
        // Empty, short, textual and patterned bytes are all refused, and veid, node id and
        // configuration are left as they were.
        EXPECT_EQ(-1, record.set(bytes));
        EXPECT_EQ(7, record.veid);
        EXPECT_EQ("n", record.node.id);
        EXPECT_STREQ("web1", record.config()->getHostname());
    }

    // Without ve_config: the veid read before the failure stays taken.
    OwnedMessage message(treeMessage(""));
    // The message built here holds only a veid, so `set` reads that and then fails for want of a
    // configuration element.
    ASSERT_TRUE(message);
    KRAMessageIteratorPtr it(message->newIterator());
    ASSERT_EQ(0, it->putValue(55, idOf("veid")));
    char* bytes = nullptr;
    int length = 0;
    ASSERT_EQ(0, message->decode(&bytes, &length));
    std::string blob(bytes, size_t(length));
    // The encoded buffer is copied into a string and released with `free`.
    free(bytes);
    EXPECT_EQ(-1, record.set(blob));
    // The failure does not roll back the veid already read: 55 replaces 7.
    EXPECT_EQ(55, record.veid);
}

TEST_F(BackupMetaDataTest, OwnershipCopiesAndAssignment)
{
    {
        // Borrowing adds no configuration to the count.
        KRAVEBackupMetaData borrowed(1, config.get(), true);
        EXPECT_EQ(config.get(), borrowed.config());
        EXPECT_TRUE(borrowed.borrowed());
        // Owning copies the fixture's configuration: the count reaches start + 2 (the fixture's
        // plus this copy).
        KRAVEBackupMetaData owned(2, config.get(), false);
        EXPECT_NE(config.get(), owned.config());
        EXPECT_FALSE(owned.borrowed());
        EXPECT_EQ(start + 2, CountedVEConfig::live());

        // Copying a borrowing record makes an owning one with its own copy: start + 3.
        KRAVEBackupMetaData copyOfBorrowed(borrowed);
        EXPECT_FALSE(copyOfBorrowed.borrowed());
        EXPECT_NE(config.get(), copyOfBorrowed.config());
        EXPECT_STREQ("web1", copyOfBorrowed.config()->getHostname());
        EXPECT_EQ(start + 3, CountedVEConfig::live());

        // The copy made here replaces the one released, so the count stays at start + 3.
        owned = borrowed; // releases its own, takes a copy
        EXPECT_FALSE(owned.borrowed());
        EXPECT_EQ(1, owned.veid);
        EXPECT_EQ(start + 3, CountedVEConfig::live());
        // Self-assignment neither releases nor copies.
        owned = owned;
        EXPECT_EQ(start + 3, CountedVEConfig::live());

        // A null configuration makes the record create one of its own; that one is not a counted
        // configuration.
        KRAVEBackupMetaData fresh(3, nullptr, true); // null: owned, not counted
        EXPECT_FALSE(fresh.borrowed());
        EXPECT_NE(nullptr, fresh.config());
        // `borrowed` now owns a copy of an uncounted configuration, so the count is unchanged.
        borrowed = fresh;
        EXPECT_FALSE(borrowed.borrowed());
        EXPECT_EQ(start + 3, CountedVEConfig::live());

        KRAVEBackupSerializerParams params;
        // Assigning metadata into the parameters copies its configuration (start + 4), and copying
        // the parameters copies it again (start + 5).
        params.metadata = copyOfBorrowed;
        KRAVEBackupSerializerParams copied(params);
        EXPECT_NE(params.metadata.config(), copied.metadata.config());
        EXPECT_EQ(start + 5, CountedVEConfig::live());
    }
    // The caller's configuration is alive and alone again.
    EXPECT_EQ(start + 1, CountedVEConfig::live());
    EXPECT_STREQ("web1", config->getHostname());
}

TEST(BackupMetaDataElementTest, DataElementAtTheCursorOrInAChild)
{
    const std::string blob("a\0b\0c", 5);
    FixedMetaData fixed(&blob);
    for (int id : {0, idOf("backup")}) {
        SCOPED_TRACE(id);
        RecordMessage m;
        // With id 0 the data element goes under the cursor; with a child id it is wrapped in that
        // child; either way the cursor ends at "data".
        EXPECT_EQ(0, KRABackupStorageAgent::serializeMetaData(fixed, m.it(), id));
        EXPECT_EQ("data", m.cursor->curName());
        EXPECT_EQ(id ? "data{backup{data}}" : "data{data}", m.data());
        FixedMetaData read(nullptr);
        EXPECT_EQ(0, KRABackupStorageAgent::deserializeMetaData(m.it(), &read, id));
        EXPECT_EQ("data", m.cursor->curName());
        // The blob's embedded NULs survive the trip.
        EXPECT_EQ(blob, read.taken);
    }
    FixedMetaData broken(nullptr);
    RecordMessage m;
    // When the blob cannot be made, the call fails and nothing is written.
    EXPECT_EQ(-1, KRABackupStorageAgent::serializeMetaData(broken, m.it(), 0));
    EXPECT_EQ("data", m.data());
    FixedMetaData read(nullptr);
    // With no data element, both the direct and the child form fail, and a null target fails as
    // well.
    EXPECT_EQ(-1, KRABackupStorageAgent::deserializeMetaData(m.it(), &read, 0));
    EXPECT_EQ(-1, KRABackupStorageAgent::deserializeMetaData(m.it(), &read, idOf("backup")));
    EXPECT_EQ(-1, KRABackupStorageAgent::deserializeMetaData(m.it(), nullptr, 0));
}

// ---- Backup haul parameters --------------------------------------------------

TEST_F(BackupMetaDataTest, BackupHaulParameters)
{
    // The second size, 2^40, needs a 64-bit size element.
    std::vector<KRAVEBackup> made = {backupOf("b1", 101, 10, KRA_BACKUP_FULL),
                                     backupOf("b2", 101, int64_t(1) << 40, KRA_BACKUP_BASE)};
    KRABackupOptions options;
    options.type = KRA_BACKUP_BASE;
    options.policy = 1;
    // The parameters keep a pointer to `made`, the list of records to write.
    KRAVEBackupSerializerParams written(101, options, &made);
    // The borrowed configuration is the fixture's, so its hostname is what the reader must find.
    written.metadata = KRAVEBackupMetaData(101, config.get(), true);
    written.metadata.node.address = "10.1.1.1";
    RecordMessage m;
    ASSERT_EQ(0, KRABackupParse::serializeBackupParams(&written, m.it()));
    EXPECT_EQ("data", m.cursor->curName());

    // The reader appends to the list it is given: "earlier" stays at index 0 and the two read
    // records follow, giving 3.
    std::vector<KRAVEBackup> received = {backupOf("earlier", 1, 1, KRA_BACKUP_FULL)};
    KRAVEBackupSerializerParams read(0, KRABackupOptions(), &received);
    ASSERT_EQ(0, KRABackupParse::deserializeBackupParams(m.it(), &read));
    EXPECT_EQ(101, read.veid);
    EXPECT_EQ(KRA_BACKUP_BASE, read.options.type);
    EXPECT_EQ(1, read.options.policy);
    ASSERT_EQ(3u, received.size());
    expectSameBackup(made[0], received[1]);
    expectSameBackup(made[1], received[2]);
    EXPECT_EQ(101, read.metadata.veid);
    EXPECT_STREQ("web1", read.metadata.config()->getHostname());
    EXPECT_EQ("10.1.1.1", read.metadata.node.address);

    // No list: the backups are checked and dropped.
    KRAVEBackupSerializerParams unlisted;
    // Metadata is still read when there is no list to fill.
    EXPECT_EQ(0, KRABackupParse::deserializeBackupParams(m.it(), &unlisted));
    EXPECT_EQ(101, unlisted.metadata.veid);

    // Nothing listed to write: no backup element.
    KRAVEBackupSerializerParams bare;
    // Default parameters still serialize successfully.
    RecordMessage out;
    ASSERT_EQ(0, KRABackupParse::serializeBackupParams(&bare, out.it()));
    // Finds the metadata's data element, climbs back to the top, and confirms that no backup child
    // was written.
    EXPECT_EQ(0, out.cursor->seek(idOf("data")));
    out.cursor->seekUp();
    EXPECT_NE(0, out.cursor->seek(idOf("backup")));
}

TEST(BackupHaulParametersTest, BrokenParameters)
{
    struct Row {
        const char* name;
        std::string tree;
        // Records are appended as they are read, so a failure partway leaves the earlier ones in
        // the caller's list.
        size_t listed; // appended before the failure
    } rows[] = {
        {"a backup without id", "data{veid=1,backup{id=a},backup{veid=3},backup{id=c}}", 1},
        {"no veid", "data{backup{id=a}}", 0},
        {"no metadata", "data{veid=1,backup{id=a}}", 1},
        {"metadata that is no message", "data{veid=1,data=eHh4}", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordMessage m(row.tree);
        std::vector<KRAVEBackup> list;
        KRAVEBackupSerializerParams listed(0, KRABackupOptions(), &list);
        EXPECT_EQ(-1, KRABackupParse::deserializeBackupParams(m.it(), &listed));
        EXPECT_EQ(row.listed, list.size());
        // Even on failure, the cursor is restored to "data".
        EXPECT_EQ("data", m.cursor->curName());
        KRAVEBackupSerializerParams unlisted;
        // Parameters without a list fail on the same input, so records are checked even when they
        // are dropped.
        EXPECT_EQ(-1, KRABackupParse::deserializeBackupParams(m.it(), &unlisted));
    }
    RecordMessage m("data{veid=1}");
    // Null parameters are refused.
    EXPECT_EQ(-1, KRABackupParse::deserializeBackupParams(m.it(), nullptr));
}

// ---- List filter -------------------------------------------------------------

TEST(BackupListFilterTest, TruthTable)
{
    // web has two addresses so the ip filter must look beyond the first; bare has no hostname and
    // no address.
    std::unique_ptr<KRAVEConfig> web(KRAVEAccess::newVEConfig());
    web->setHostname("web1");
    web->ipAddresses.push_back(KRAIPAddress("192.168.1.1", "255.255.255.0"));
    web->ipAddresses.push_back(KRAIPAddress("10.0.0.5", "255.0.0.0"));
    std::unique_ptr<KRAVEConfig> bare(KRAVEAccess::newVEConfig());
    auto metadata = [](int veid, KRAVEConfig* config, const char* nodeId) {
        // Each metadata record borrows its configuration, so `web` and `bare` must outlive them.
        KRAVEBackupMetaData md(veid, config, true);
        md.node.id = nodeId;
        return md;
    };
    KRAVEBackupMetaData ve101 = metadata(101, web.get(), "");
    KRAVEBackupMetaData ve102 = metadata(102, bare.get(), "n2");

    auto filter = [](std::function<void(KRAVEBackupListFilter&)> set) {
        KRAVEBackupListFilter f;
        set(f);
        return f;
    };
    // `metaDataRequired` is what `isMetaDataRequired` must report; the two match columns are
    // `checkMetaData` on ve101 and ve102.
    struct Row {
        const char* name;
        KRAVEBackupListFilter filter;
        bool metaDataRequired;
        bool match101; // web1: 192.168.1.1, 10.0.0.5; no node id
        bool match102; // no hostname, no addresses; node id n2
    } rows[] = {
        {"new filter", KRAVEBackupListFilter(), false, true, true},
        {"101..101", filter([](auto& f) { f.start_veid = f.end_veid = 101; }), true, true, false},
        {"from 102", filter([](auto& f) { f.start_veid = 102; }), true, false, true},
        {"up to 101, start off", filter([](auto& f) {
             // A start of INT_MAX together with an end of 101 still lets 101 through and keeps 102
             // out, as this row shows.
             f.end_veid = 101;
             f.start_veid = INT_MAX;
         }),
         true, true, false},
        {"node with an address only", filter([](auto& f) { f.node.address = "10.1.1.1"; }), true,
         true, false},
        {"node id n2", filter([](auto& f) { f.node.id = "n2"; }), true, false, true},
        {"hostname web*", filter([](auto& f) { f.hostname = "web*"; }), true, true, false},
        {"hostname WEB*", filter([](auto& f) { f.hostname = "WEB*"; }), true, false, false},
        {"ip 10.0.* on the second address", filter([](auto& f) { f.ip = "10.0.*"; }), true, true,
         false},
        {"ip 172.*", filter([](auto& f) { f.ip = "172.*"; }), true, false, false},
    };
    // Setting any veid, node, hostname or ip field makes metadata required; none of them needs
    // backup info.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Node filters compare by id, as == does, so the address-only filter (empty id) matches
        // 101, whose id is empty, and not n2.
        EXPECT_EQ(row.metaDataRequired, row.filter.isMetaDataRequired());
        EXPECT_FALSE(row.filter.isBackupInfoRequired());
        // Hostname patterns are case-sensitive: "web*" matches web1 but "WEB*" matches nothing,
        // and "10.0.*" matches through 101's second address.
        EXPECT_EQ(row.match101, row.filter.checkMetaData(ve101));
        EXPECT_EQ(row.match102, row.filter.checkMetaData(ve102));
    }

    KRABackupInfo info;
    // One date, 1000, tried against several ranges.
    info.date = 1000;
    struct DateRow {
        int32_t start, end;
        // Both bounds are inclusive and 0 leaves a bound open: 1000..1000 matches, 1001.. and
        // ..999 do not, and a start of -5 still matches.
        bool match;
    } dates[] = {
        {0, 0, true},    {1000, 0, true},    {1001, 0, false}, {0, 1000, true},
        {0, 999, false}, {1000, 1000, true}, {-5, 0, true},
    };
    for (const DateRow& row : dates) {
        SCOPED_TRACE(testing::Message() << row.start << ".." << row.end);
        KRAVEBackupListFilter f;
        f.start_date = row.start;
        f.end_date = row.end;
        // Backup info is needed only when a date bound is set; date bounds never make metadata
        // required.
        EXPECT_EQ(row.start != 0 || row.end != 0, f.isBackupInfoRequired());
        EXPECT_EQ(row.match, f.checkBackupInfo(info));
        EXPECT_FALSE(f.isMetaDataRequired());
    }
}

TEST(BackupListFilterTest, BackupFilledFromReportAndMetadata)
{
    KRAVEBackup backup = backupOf("old", 5, 9, KRA_BACKUP_FULL);
    backup.count = 2;
    KRABackupInfo info;
    info.id = "b7";
    info.date = 42;
    info.size = int64_t(1) << 33;
    info.type = KRA_BACKUP_INCREMENTAL;
    // `assign(info)` replaces id, date, size and kind, and keeps veid, node id and count (2).
    backup.assign(info);
    KRAVEBackup want = backupOf("b7", 5, info.size, KRA_BACKUP_INCREMENTAL);
    want.date = 42;
    want.count = 2;
    expectSameBackup(want, backup);

    KRAVEBackupMetaData md(301, nullptr, false);
    md.node.id = "n9";
    // `assign(md)` takes the veid and the node id from the metadata and leaves the report fields.
    backup.assign(md);
    want.veid = 301;
    want.nodeId = "n9";
    expectSameBackup(want, backup);

    // After clear the record reports empty yet still holds veid 301.
    backup.clear();
    EXPECT_TRUE(backup.isempty());
    EXPECT_EQ(301, backup.veid);
}

// ---- URIs --------------------------------------------------------------------

TEST(BackupURITest, ParsedAndPrinted)
{
    struct Row {
        std::string text;
        // A rejected text leaves type and path empty.
        std::string type, path; // of the base
        std::string id, inside; // of the backup name
        std::string printed;    // getUri of a KRAURI
    } rows[] = {
        {"file:///etc/hosts", "file", "/etc/hosts", "", "etc/hosts", "file:///etc/hosts"},
        {"ab://", "ab", "", "", "", "ab://"},
        {"x://y", "", "", "", "", ""},
        {"d://dir", "", "", "", "", ""},
        {"://y", "", "", "", "", ""},
        {"ab://c://d", "ab", "c://d", "c:", "/d", "ab://c://d"},
        {"a://b://c", "", "", "", "", ""},
        {"/var/tmp", "", "", "", "", ""},
        {"relative/dir", "", "", "", "", ""},
        {"backup://42/etc/hosts", "backup", "42/etc/hosts", "42", "etc/hosts",
         "backup://42/etc/hosts"},
        {"backup://42/", "backup", "42/", "42", "", "backup://42/"},
        {"backup://42", "backup", "42", "", "", "backup://42"},
        {"backup:///etc", "backup", "/etc", "", "etc", "backup:///etc"},
        {"file://42/x", "file", "42/x", "42", "x", "file://42/x"},
        {"backup://42/a..b", "backup", "42/a..b", "42", "a..b", "backup://42/a..b"},
        {"backup://42/..a/b..", "backup", "42/..a/b..", "42", "..a/b..", "backup://42/..a/b.."},
        // Refused beyond the grammar: nothing is left.
        {"backup://42/a\nb", "", "", "", "", ""},
        {std::string("backup://42/a\0b", 15), "", "", "", "", ""},
        {"backup://42/a\x7f", "", "", "", "", ""},
        {"backup://4\t2", "", "", "", "", ""},
        {"backup://../x", "", "", "", "", ""},
        {"backup://./x", "", "", "", "", ""},
        {"backup://42/a/../b", "", "", "", "", ""},
        {"backup://42/..", "", "", "", "", ""},
        {"backup://42/../", "", "", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        KRAURI plain;
        plain.setUri(row.text);
        // For rejected rows an empty string is expected instead of calling `getUri` on the plain
        // URI.
        EXPECT_EQ(row.printed, row.type.empty() ? std::string() : plain.getUri());

        KRAURIBackup uri;
        // A valid name is set first, so each rejected row shows nothing of it is left behind.
        uri.setUri("backup://1/held"); // a valid name before
        uri.setUri(row.text);
        EXPECT_EQ(row.type, uri.getUriType());
        EXPECT_EQ(row.path, uri.getUriPath());
        bool valid = row.text.find("://") != std::string::npos && !row.type.empty() &&
                     row.path.find('/') != std::string::npos;
        EXPECT_EQ(valid && !row.id.empty(), uri.isValid());
        EXPECT_EQ(valid ? row.id : "", uri.getBackupId());
        EXPECT_EQ(valid ? row.inside : "", uri.getBackupPath());
    }

    KRAURIBackup moved;
    moved.setUri("file://42/x");
    EXPECT_EQ("backup://42/x", moved.getUri());
    EXPECT_EQ("backup", moved.getUriType());
    EXPECT_EQ("42/x", moved.getUriPath());
    KRAURIBackup noId;
    // A path without an id prints with an empty id section and is not valid.
    noId.setBackupPath("a");
    EXPECT_EQ("backup:///a", noId.getUri());
    EXPECT_FALSE(noId.isValid());
    EXPECT_STREQ("backup", KRAURIBackup::uriTypeStr);
}

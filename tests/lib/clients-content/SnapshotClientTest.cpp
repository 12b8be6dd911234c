// The snapshot client: the commands it sends, the snapshot and identifier
// writers and readers, and the answers read through the director.
#include "lib/clients-content/ContentTestSupport.h"

#include "lib/clients-content/DRAPackageRpm.h"
#include "lib/clients-content/DRASnapshotInfo.h"
#include "lib/clients-content/KRASnapshotAgent.h"
#include "lib/clients-content/KRASnapshotParser.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kralibtest;

namespace {

// Fixture that answers all four snapshot commands with only ok, so the rows show each call's
// result against an empty answer.
class SnapshotClientTest : public ClientFixture<KRASnapshotAgent> {
protected:
    SnapshotClientTest() : snapshotm(client)
    {
        for (const char* command : {"list", "create", "remove", "update"})
            node->script().set("snapshotm", command, ContentAnswers::ok("snapshotm"));
    }

    KRASnapshotAgent& snapshotm;
};

// One full snapshot with id a and a krtemplate package whose bare os child reads back as set.
const std::string kSnapshotA = "snapshot{id=a,package{name=www,type=krtemplate,os}}";

} // namespace

TEST_F(SnapshotClientTest, CommandsAndAnswers)
{
    vptr_vector<DRAPackage> packages;
    packages.push_back(new DRAPackageKRTemplate);
    packages[0]->name = "www";
    std::vector<DRASnapshotInfo> out;
    struct Row {
        const char* name;
        std::function<int()> call;
        int result; // against an answer holding only ok
        std::string sent;
    } rows[] = {
        {"remove two",
         [&] {
             return snapshotm.remove({"a", "b"});
         },
         0, "data{snapshotm{remove{id=a,id=b}}}"},
        {"remove none", [&] { return snapshotm.remove({}); }, 0, "data{snapshotm{remove}}"},
        {"update", [&] { return snapshotm.update({"a"}); }, 0, "data{snapshotm{update{id=a}}}"},
        {"list: none is fine", [&] { return snapshotm.list(&out); }, 0, "data{snapshotm{list}}"},
        {"list into null", [&] { return snapshotm.list(nullptr); }, 0, "data{snapshotm{list}}"},
        {"create: none is broken", [&] { return snapshotm.create(packages, &out); }, -1,
         "data{snapshotm{create{package{name=www,type=krtemplate,os}}}}"},
    };
    // Against an ok-only answer, list accepts no snapshots but create fails with -1. remove sends
    // each id as its own child, and remove with none sends an empty remove. out stays empty
    // through every row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, row.call());
        EXPECT_EQ(row.sent, lastSent().data);
    }
    EXPECT_EQ(0u, out.size());

    // The second snapshot has neither id nor os, and the checks show both read as empty and false.
    node->script().set(
        "snapshotm", "create",
        ContentAnswers::of("snapshotm", {kSnapshotA, "snapshot{package{type=krtemplate}}"}));
    ASSERT_EQ(0, snapshotm.create(packages, &out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("a", out[0].id);
    EXPECT_EQ("www", out[0].package.name);
    EXPECT_TRUE(out[0].package.os);
    EXPECT_EQ("", out[1].id);
    EXPECT_FALSE(out[1].package.os);
}

// Each tree is parsed twice: with true, as list reads it, and with false, as create reads it. list
// accepts zero snapshots while create needs at least one, and a null destination accepts every
// tree.
TEST(SnapshotElementTest, ReadingEdgeCases)
{
    struct Row {
        const char* name;
        std::string tree;
        int list, create;
        size_t size; // appended by list
    } rows[] = {
        {"no snapshot", "ok", 0, -1, 0},
        {"one", kSnapshotA, 0, 0, 1},
        {"without id", "snapshot{package{name=p,type=krtemplate}}", 0, 0, 1},
        {"second holds an rpm",
         kSnapshotA + ",snapshot{id=b,package{name=r,type=rpm}}," + kSnapshotA, -1, -1, 1},
        {"without package", "snapshot{id=a}", -1, -1, 0},
        {"package without type", "snapshot{id=a,package{name=p}}", -1, -1, 0},
    };
    // In the rpm row, list appends the first snapshot before failing on the second, so size is 1
    // with -1. A snapshot without id is accepted; one without package, or with a package without
    // type, is refused before anything is appended.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<DRASnapshotInfo> listed;
        EXPECT_EQ(row.list, parseAt("snapshotm", row.tree, KRASnapshotParser(&listed, true)));
        EXPECT_EQ(row.size, listed.size());
        std::vector<DRASnapshotInfo> created;
        EXPECT_EQ(row.create, parseAt("snapshotm", row.tree, KRASnapshotParser(&created, false)));
        EXPECT_EQ(0, parseAt("snapshotm", row.tree, KRASnapshotParser(nullptr, false)));
    }

    // Written: id only when set; os without cached.
    OwnedMessage message = treeMessage("data");
    KRAMessageIteratorPtr cursor(message->newIterator());
    ASSERT_EQ(0, cursor->seek("data"));
    // The second snapshot is left default: its empty name shows bare, and it is still written as
    // krtemplate with os.
    std::vector<DRASnapshotInfo> snapshots(2);
    snapshots[0].id = "s1";
    snapshots[0].package.name = "www";
    EXPECT_EQ(0, KRASnapshotAgent::writeParams(cursor.get(), snapshots));
    // The ids are written after the snapshots, as id children of the same element.
    EXPECT_EQ(0, KRASnapshotAgent::writeIds(cursor.get(), {"x", "y"}));
    EXPECT_EQ("data{snapshot{id=s1,package{name=www,type=krtemplate,os}},"
              "snapshot{package{name,type=krtemplate,os}},id=x,id=y}",
              TreeBuilder::render(cursor.get()));
    std::vector<DRASnapshotInfo> read;
    ASSERT_EQ(0, KRASnapshotAgent::readParams(cursor.get(), read, false));
    ASSERT_EQ(2u, read.size());
    EXPECT_EQ("s1", read[0].id);
    // readIds appends to the vector, so "old" stays first, followed by x and y.
    std::vector<std::string> ids = {"old"};
    ASSERT_EQ(0, KRASnapshotAgent::readIds(cursor.get(), ids));
    EXPECT_EQ((std::vector<std::string>{"old", "x", "y"}), ids);
    // After both reads the cursor is back on data.
    EXPECT_EQ("data", cursor->curName());

    OwnedMessage empty = treeMessage("data{ok}");
    KRAMessageIteratorPtr at(empty->newIterator());
    ASSERT_EQ(0, at->seek("data"));
    // With no id child, readIds returns -1 and the vector keeps its three entries.
    EXPECT_EQ(-1, KRASnapshotAgent::readIds(at.get(), ids));
    EXPECT_EQ(3u, ids.size());
}

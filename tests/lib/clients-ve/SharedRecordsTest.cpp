// The records and writers the clients share: the list writer, the value
// serializer frame, the package and address records, and the traffic-class
// list reader in both of its instances.
#include "lib/clients-ve/ClientTestSupport.h"

#include "lib/clients-content/DRAPackage.h"
#include "lib/clients-content/DRAPackageManagerOptions.h"
#include "lib/clients-monitor/KRANetClassListParser.h"
#include "lib/clients-ve/AllocateResources.h"
#include "lib/request/SerializeValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace kralibtest;

namespace {

// The same list reader instantiated with an int key and with a text key; NetClassListTest runs
// every row through both.
typedef KRANetClassListParser<int, KRANetClass<int>> IntClasses;
typedef KRANetClassListParser<std::string, KRANetClass<std::string>> TextClasses;

// Sets all four counters, so an item carrying it passes the transfer checks.
const std::string kTransfer = "transfer{input{bytes=10,packets=2},output{bytes=30,packets=4}}";

// Runs a parser of list element `element` over data{tree}; the result, and
// the cursor must be back on data after a success.
template <class Parser, class R>
int readClasses(const std::string& tree, const char* element, bool required, std::vector<R>& out)
{
    OwnedMessage reply = treeMessage("data{" + tree + "}");
    KRAMessageIteratorPtr cursor(reply->newIterator());
    EXPECT_EQ(0, cursor->seek("data"));
    // The parser appends to out, reads items named element, and with required set fails when there
    // is none.
    Parser parser(out, idOf(element), required, &Parser::parseInfo);
    int result = parser.parse(nullptr, cursor.get());
    if (result == 0) {
        // After a success the parser must have returned the cursor to data, where it started.
        EXPECT_EQ("data", cursor->curName());
    }
    return result;
}

} // namespace

TEST(SerializeValueTest, OneElementPerValueInListOrder)
{
    OwnedMessage out = treeMessage("data");
    KRAMessageIteratorPtr cursor(out->newIterator());
    ASSERT_EQ(0, cursor->seek("data"));
    std::vector<std::string> names = {"a", "b", "a"};
    // The functor writes one element per value under the given name, in list order with duplicates
    // kept; the second pass appends after the first.
    std::for_each(names.begin(), names.end(), SerializeValue(*cursor, idOf("name")));
    std::vector<int> ids = {3, 1};
    std::for_each(ids.begin(), ids.end(), SerializeValue(*cursor, idOf("veid")));
    EXPECT_EQ("data{name=a,name=b,name=a,veid=3,veid=1}", TreeBuilder::render(cursor.get()));
}

TEST(RecordDefaultsTest, PackagesOptionsAndAddresses)
{
    DRAPackage rpm("rpm");
    rpm.name = "bash";
    rpm.description = "shell";
    // A copy keeps type, name and description, and the fields never set stay empty.
    DRAPackage copy(rpm);
    EXPECT_EQ("rpm", copy.type);
    EXPECT_EQ("bash", copy.name);
    EXPECT_EQ("shell", copy.description);
    EXPECT_TRUE(copy.summary.empty() && copy.platform.empty());

    // The template package sets its own type and defaults os to true and cached to false.
    std::unique_ptr<DRAPackage> tmpl(new DRAPackageKRTemplate);
    EXPECT_EQ("krtemplate", tmpl->type);
    auto* kr = dynamic_cast<DRAPackageKRTemplate*>(tmpl.get());
    ASSERT_NE(nullptr, kr);
    EXPECT_TRUE(kr->os);
    EXPECT_FALSE(kr->cached);
    EXPECT_TRUE(kr->distributive.empty() && kr->configPath.empty());

    // Options default to flags 0; the one-argument constructor stores the given flags.
    EXPECT_EQ(0, DRAPackageManagerOptions().flags);
    EXPECT_EQ(5, DRAPackageManagerOptions(5).flags);
    EXPECT_FALSE(AllocateIPResource().fixed);
    EXPECT_TRUE(AllocateResources().ips.empty());
    // A fresh class has key 0 and all four counters 0.
    KRANetClass<int> fresh;
    EXPECT_EQ(0, fresh.key);
    EXPECT_EQ(0, fresh.transfer.input.bytes + fresh.transfer.input.packets +
                     fresh.transfer.output.bytes + fresh.transfer.output.packets);
}

TEST(NetClassListTest, BothInstances)
{
    struct Row {
        const char* name;
        std::string tree;
        const char* element;
        bool required;
        int result;
        // The list starts with one item, so the expected size is 1 plus the items appended by the
        // parse.
        size_t items; // appended to one item already in the list
    } rows[] = {
        {"required, none", "ok", "class", true, -1, 0},
        {"optional, none", "ok", "class", false, 0, 0},
        {"two classes", "class{id=1," + kTransfer + "},class{id=2," + kTransfer + "}", "class",
         true, 0, 2},
        {"item without transfer", "class{id=1," + kTransfer + "},class{id=2}", "class", false, -1,
         1},
        {"transfer without output", "class{id=1,transfer{input{bytes=1}}}", "class", false, -1, 0},
        {"input without bytes", "class{id=1,transfer{input{packets=1},output{bytes=1}}}", "class",
         false, -1, 0},
        {"item without key", "class{" + kTransfer + "}", "class", false, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<KRANetClass<int>> ints(1);
        EXPECT_EQ(row.result, readClasses<IntClasses>(row.tree, row.element, row.required, ints));
        EXPECT_EQ(1 + row.items, ints.size());
        std::vector<KRANetClass<std::string>> texts(1);
        EXPECT_EQ(row.result, readClasses<TextClasses>(row.tree, row.element, row.required, texts));
        EXPECT_EQ(1 + row.items, texts.size());
    }
}

TEST(NetClassListTest, KeysAndCounters)
{
    std::vector<KRANetClass<std::string>> ifaces;
    // With both name and id present, the text instance keys the interface by name, eth0; a missing
    // packets counter reads as 0.
    ASSERT_EQ(0, readClasses<TextClasses>(
                     "iface{name=eth0,id=7,transfer{input{bytes=5},output{bytes=6,packets=3}}}",
                     "iface", true, ifaces));
    ASSERT_EQ(1u, ifaces.size());
    EXPECT_EQ("eth0", ifaces[0].key);
    EXPECT_EQ(5, ifaces[0].transfer.input.bytes);
    EXPECT_EQ(0, ifaces[0].transfer.input.packets);
    EXPECT_EQ(6, ifaces[0].transfer.output.bytes);
    EXPECT_EQ(3, ifaces[0].transfer.output.packets);

    std::vector<KRANetClass<int>> classes;
    ASSERT_EQ(0, readClasses<IntClasses>("class{name=x,id=12," + kTransfer + "}", "class", true,
                                         classes));
    ASSERT_EQ(1u, classes.size());
    // The int instance keys the same kind of item by id, 12, ignoring name=x.
    EXPECT_EQ(12, classes[0].key);
    EXPECT_EQ(10, classes[0].transfer.input.bytes);
    EXPECT_EQ(4, classes[0].transfer.output.packets);

    // An int key must read as a whole number; a text key takes it as is.
    for (const char* key : {"abc", "12x", "99999999999"}) {
        SCOPED_TRACE(key);
        std::string tree = std::string("class{id=") + key + "," + kTransfer + "}";
        std::vector<KRANetClass<int>> bad;
        EXPECT_EQ(-1, readClasses<IntClasses>(tree, "class", true, bad));
        EXPECT_TRUE(bad.empty());
        std::vector<KRANetClass<std::string>> text;
        EXPECT_EQ(0, readClasses<TextClasses>(tree, "class", true, text));
        ASSERT_EQ(1u, text.size());
        EXPECT_EQ(key, text[0].key);
    }
}

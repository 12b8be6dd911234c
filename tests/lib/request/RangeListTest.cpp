// Range lists of VE identifiers and IPv4 addresses in messages, and the
// address conversions they stand on.
#include "lib/TreeBuilder.h"

#include "common/AutoDestroy.h"
#include "common/IDRangeArray.h"
#include "lib/request/KRAResourceParse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// A message holding tree under its root, with a cursor on "/data/list".
struct ListFixture {
    // Wraps the given text into data{list...}, so an empty string gives a bare "list" element; it
    // stays null when the packet cannot be built, and the EXPECT names the input.
    explicit ListFixture(const std::string& list)
        : message(TreeBuilder::packet("data{list" + list + "}")),
          it(message.get() ? message->newIterator() : nullptr)
    {
        EXPECT_TRUE(it && it->seek("/data/list") == 0) << list;
    }
    // Prints the element under the cursor, children included.
    std::string rendered() { return TreeBuilder::render(it.get()); }

    auto_destroy<KRAMessage> message;
    KRAMessageIteratorPtr it;
};

// Builds a set from inclusive ranges; a pair with equal ends adds a single value.
IDRangeArray setOf(const std::vector<std::pair<unsigned, unsigned>>& ranges)
{
    IDRangeArray set;
    for (const auto& range : ranges)
        set.insert(range.first, range.second);
    return set;
}

} // namespace

TEST(RangeListTest, WritesOneElementPerRunInAscendingOrder)
{
    struct Row {
        std::vector<std::pair<unsigned, unsigned>> set;
        std::string written;
    } rows[] = {
        {{{1, 1}, {3, 5}, {7, 7}}, "list{veid=1,ve_range{start_veid=3,end_veid=5},veid=7}"},
        {{{5, 6}}, "list{ve_range{start_veid=5,end_veid=6}}"},
        {{{4, 4}, {5, 5}}, "list{ve_range{start_veid=4,end_veid=5}}"},
        {{}, "list"},
    };
    for (const Row& row : rows) {
        ListFixture list("");
        KRAResourceParse::putVERangeList(list.it.get(), setOf(row.set));
        EXPECT_EQ(row.written, list.rendered());
        IDRangeArray back;
        EXPECT_EQ(0, KRAResourceParse::getVERangeList(list.it.get(), back));
        // The sets are compared through their string form; reading the written list gives back the
        // same set.
        EXPECT_EQ(std::string(setOf(row.set)), std::string(back));
        EXPECT_EQ("list", list.it->curName()); // back on the container
    }
}

TEST(RangeListTest, AddressListsRoundTripAsDottedText)
{
    unsigned first = 0;
    unsigned last = 0;
    ASSERT_EQ(0, KRAResourceParse::strToIp("10.0.0.1", &first));
    ASSERT_EQ(0, KRAResourceParse::strToIp("10.0.0.3", &last));
    EXPECT_EQ(0x0a000001u, first);
    IDRangeArray ips;
    ips.insert(first, last);
    ips.insert(0xc0a80001u);
    ListFixture list("");
    KRAResourceParse::putIPRangeList(list.it.get(), ips);
    // A range is written as ip_range and a single address as ip, both in dotted text.
    EXPECT_EQ("list{ip_range{start_ip=10.0.0.1,end_ip=10.0.0.3},ip=192.168.0.1}", list.rendered());
    IDRangeArray back;
    back.insert(7); // reading adds to what the set holds
    EXPECT_EQ(0, KRAResourceParse::getIPRangeList(list.it.get(), back));
    // The expected set gets the 7 as well, since reading added to it.
    ips.insert(7);
    EXPECT_EQ(std::string(ips), std::string(back));
}

TEST(RangeListTest, BrokenListsAreRefused)
{
    struct Row {
        const char* list;
        bool ve;
        int result;
    } rows[] = {
        {"{ve_range{start_veid=9,end_veid=3}}", true, -1},
        {"{veid=-5}", true, -1},
        {"{ve_range{start_veid=-5,end_veid=5}}", true, -1},
        {"{ve_range{start_veid=5,end_veid=-1}}", true, -1},
        {"{ve_range{start_veid=5}}", true, -1},
        {"{ve_range{start_veid=7,end_veid=7},veid=2}", true, 0},
        {"{ip=10.0.0.x}", false, -1},
        {"{ip_range{start_ip=10.0.0.9,end_ip=10.0.0.1}}", false, -1},
        {"{ip_range{start_ip=1.2.3.4,end_ip=1.2.3.4}}", false, 0},
    };
    for (const Row& row : rows) {
        ListFixture list(row.list);
        IDRangeArray set;
        int result = row.ve ? KRAResourceParse::getVERangeList(list.it.get(), set)
                            : KRAResourceParse::getIPRangeList(list.it.get(), set);
        EXPECT_EQ(row.result, result) << row.list;
        // The cursor goes back to the list element whether the read succeeded or not.
        EXPECT_EQ("list", list.it->curName()) << row.list;
        if (result != 0) {
            EXPECT_FALSE(set.contain(0xfffffffbu)) << row.list; // -5 never lands
        }
    }
}

TEST(RangeListTest, AddressTextFollowsInetAton)
{
    struct Row {
        const char* text;
        int result;
        unsigned ip;
    } rows[] = {
        {"192.168.1.2", 0, 0xc0a80102u}, {"10.1", 0, 0x0a000001u}, {"0x7f.1", 0, 0x7f000001u},
        {"256.1.1.1", -1, 12345u},       {"", -1, 12345u},         {"::1", -1, 12345u},
    };
    for (const Row& row : rows) {
        unsigned ip = 12345u; // untouched on failure
        EXPECT_EQ(row.result, KRAResourceParse::strToIp(row.text, &ip)) << row.text;
        EXPECT_EQ(row.ip, ip) << row.text;
    }
    EXPECT_EQ("192.168.1.2", KRAResourceParse::ipToStr(0xc0a80102u));

    ListFixture list("{address=10.0.0.7,host=10.x}");
    unsigned ip = 0;
    EXPECT_EQ(0, KRAResourceParse::getIP(list.it.get(), &ip, "address"));
    EXPECT_EQ(0x0a000007u, ip);
    // An element whose text is not an address and an element that is absent both give -1.
    EXPECT_EQ(-1, KRAResourceParse::getIP(list.it.get(), &ip, "host"));
    EXPECT_EQ(-1, KRAResourceParse::getIP(list.it.get(), &ip, "name"));
    EXPECT_EQ(0, KRAResourceParse::putIP(list.it.get(), 0x01020304u, "address"));
    ASSERT_EQ(0, list.it->seek("address"));
    // With a null name, getIP reads the element the cursor stands on.
    EXPECT_EQ(0, KRAResourceParse::getIP(list.it.get(), &ip, nullptr));
    EXPECT_EQ(0x01020304u, ip);
}

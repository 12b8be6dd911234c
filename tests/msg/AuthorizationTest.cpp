// VE lists in messages and the sender's VE rights read from "auth".
#include "MessageTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace msgtest;

namespace {

// Builds an IDRangeArray from inclusive (start, end) pairs.
IDRangeArray setOf(std::initializer_list<std::pair<unsigned, unsigned>> ranges)
{
    IDRangeArray set;
    for (auto& r : ranges)
        set.insert(r.first, r.second);
    return set;
}

// A message whose root holds "auth" built by fill (cursor on "auth").
KRABinary* withAuth(const std::function<void(KRAMessageIterator*)>& fill)
{
    // The caller owns the returned packet. newChild leaves the cursor on the new "auth" node,
    // which is where fill writes.
    KRABinary* m = newPacket();
    Cursor it = cursorOf(m);
    it->newChild("auth", "");
    fill(it.get());
    return m;
}

// Writes one ve_range under the cursor's node, with either bound optionally left out. seekUp
// returns to the parent, so repeated calls make sibling ranges.
void addRange(KRAMessageIterator* it, int start, int end, bool hasStart = true, bool hasEnd = true)
{
    it->newChild("ve_range", "");
    if (hasStart)
        it->putValue(start, "start_veid");
    if (hasEnd)
        it->putValue(end, "end_veid");
    it->seekUp();
}

TEST(VEList, RoundTripInRangeOrder)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    IDRangeArray set = setOf({{5, 5}, {7, 9}, {20, 20}});
    // Single ids become "veid" children and ranges become "ve_range" children, in ascending order.
    // Both putVEList and getVEList leave the cursor where it started.
    ASSERT_EQ(0, it->putVEList(set, false));
    EXPECT_EQ("packet", it->curName());
    ASSERT_EQ(0, it->seek("ve_list"));
    std::vector<std::string> names;
    for (int rc = it->firstChild(); rc == 0; rc = it->nextSibling())
        names.push_back(it->curName());
    EXPECT_EQ((std::vector<std::string>{"veid", "ve_range", "veid"}), names);
    it->seekRoot();
    IDRangeArray read;
    ASSERT_EQ(0, it->getVEList(read, false));
    EXPECT_EQ(std::string(set), std::string(read));
    EXPECT_EQ("packet", it->curName());
}

// A missing end opens the range up to 2147483647, and a missing start begins it at 1. No bounds at
// all, a start above the end, or any negative bound make getVEList fail with -1.
TEST(VEList, RangeBoundsTable)
{
    struct Case {
        bool hasStart, hasEnd;
        int start, end, rc;
        const char* set;
    } cases[] = {
        {true, false, 100, 0, 0, "100-2147483647"},
        {false, true, 0, 10, 0, "1-10"},
        {false, false, 0, 0, -1, ""},
        {true, true, 9, 3, -1, ""},
        {true, true, -5, 3, -1, ""},
        {true, true, 3, -1, -1, ""},
        {true, false, -1, 0, -1, ""},
    };
    for (const Case& c : cases) {
        Message m(newPacket());
        Cursor it = cursorOf(m.get());
        it->newChild("ve_list", "types");
        addRange(it.get(), c.start, c.end, c.hasStart, c.hasEnd);
        it->seekRoot();
        IDRangeArray read;
        EXPECT_EQ(c.rc, it->getVEList(read, false)) << c.start << ".." << c.end;
        if (c.rc == 0) {
            EXPECT_EQ(c.set, std::string(read));
        }
    }
}

TEST(VEList, CheckedReadsAndSingleIds)
{
    Message all(newPacket());
    Cursor it = cursorOf(all.get());
    it->putVEList(setOf({{1, 1000}}), false);
    IDRangeArray read;
    // With no "auth", the checked read passes even for 1-1000.
    EXPECT_EQ(0, it->getVEList(read, true));

    Message limited(withAuth([](KRAMessageIterator* a) {
        a->putVEList(setOf({{101, 101}}), false);
    }));
    Cursor l = cursorOf(limited.get());
    l->putVEList(setOf({{101, 102}}), false);
    read.clear();
    // With rights for 101 alone, reading 101-102 gives -2. getVE gives -2 for 102 yet still stores
    // it, 0 for 101, and -1 when the child is missing.
    EXPECT_EQ(-2, l->getVEList(read, true));
    l->seekRoot();
    l->putVE(102, "veid", false);
    int veid = 0;
    EXPECT_EQ(-2, l->getVE(&veid, "veid"));
    EXPECT_EQ(102, veid);
    l->putVE(101, "name", false);
    EXPECT_EQ(0, l->getVE(&veid, "name"));
    EXPECT_EQ(-1, l->getVE(&veid, "data"));
}

TEST(VEList, PutVEGrants)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // A packet without rights has root access. putVE with true grants the id, after which access
    // is limited to it.
    EXPECT_TRUE(it->checkRootAccess());
    ASSERT_EQ(0, it->putVE(101, "veid", true));
    EXPECT_TRUE(it->checkAccess(101));
    EXPECT_FALSE(it->checkRootAccess());
    EXPECT_FALSE(it->checkAccess(102));
}

struct Rights {
    const char* what;
    std::function<void(KRAMessageIterator*)> fill; // null: no "auth" at all
};

// The rights table: per message shape, access to single ids, ranges and
// read access for given receiver rights.
TEST(Authorization, RightsTable)
{
    // Shapes of the "auth" node, where a null fill means no "auth" at all. The unreadable shape
    // holds a "data" child instead of a VE list.
    Rights shapes[] = {
        {"no auth", nullptr},
        {"veid 0", [](KRAMessageIterator* a) { a->putVE(0, "veid", false); }},
        {"list 101, 200-210",
         [](KRAMessageIterator* a) {
             a->putVEList(setOf({{101, 101}, {200, 210}}), false);
         }},
        {"empty ve_list", [](KRAMessageIterator* a) { a->putVEList(IDRangeArray(), false); }},
        {"unreadable",
         [](KRAMessageIterator* a) {
             a->newChild("data", "");
             a->seekUp();
         }},
    };
    // One row per shape, in the same order. The columns test single ids 101, 205 and 102, ranges
    // 200-210 and 200-211, read access for 100-300, for 101, for 0 and for the empty set, and the
    // text of getAccessList.
    struct Expect {
        bool id101, id205, id102, range200_210, range200_211;
        bool readWide, readSingle, readRoot, readEmpty;
        const char* list;
    } expected[] = {
        {true, true, true, true, true, true, true, true, true, ""},
        {true, true, true, true, true, false, false, true, false, "0"},
        {true, true, false, true, false, true, false, true, false, "101,200-210"},
        {false, false, false, false, false, true, true, true, true, ""},
        {false, false, false, false, false, false, false, true, false, ""},
    };
    for (size_t i = 0; i < std::size(shapes); ++i) {
        SCOPED_TRACE(shapes[i].what);
        // Each shape gets a fresh packet, so rights read for one shape never carry into the next.
        Message m(shapes[i].fill ? withAuth(shapes[i].fill) : newPacket());
        KRAAuthorization& a = m->authorization;
        const Expect& e = expected[i];
        EXPECT_EQ(e.id101, a.checkAccess(101));
        EXPECT_EQ(e.id205, a.checkAccess(205));
        EXPECT_EQ(e.id102, a.checkAccess(102));
        EXPECT_EQ(e.range200_210, a.checkAccess(200, 210));
        EXPECT_EQ(e.range200_211, a.checkAccess(200, 211));
        EXPECT_EQ(e.readWide, a.checkReadAccess(setOf({{100, 300}})));
        EXPECT_EQ(e.readSingle, a.checkReadAccess(setOf({{101, 101}})));
        EXPECT_EQ(e.readRoot, a.checkReadAccess(setOf({{0, 0}})));
        EXPECT_EQ(e.readEmpty, a.checkReadAccess(IDRangeArray()));
        EXPECT_EQ(e.list, std::string(a.getAccessList()));
    }
}

TEST(Authorization, AddingWithoutAuthAndEncoding)
{
    Message m(newPacket());
    // addVE on a packet without "auth" limits access to the added id. Encoding writes it as an
    // "auth" ve_list, so the packet rebuilt from those bytes by createNew reads the same rights.
    m->authorization.addVE(5);
    EXPECT_TRUE(m->authorization.checkAccess(5));
    EXPECT_FALSE(m->authorization.checkAccess(6));
    std::vector<unsigned char> bytes = bytesOf(m.get());
    Message received(
        KRAMsgFactory::createNew(reinterpret_cast<char*>(bytes.data()), int(bytes.size())));
    Cursor it = cursorOf(received.get());
    IDRangeArray list;
    ASSERT_EQ(0, it->seek("auth"));
    ASSERT_EQ(0, it->getVEList(list, false));
    EXPECT_EQ("5", std::string(list));
    EXPECT_FALSE(received->authorization.checkAccess(6));

    Message empty(newPacket());
    // Adding an empty list still makes the packet restricted, so even id 1 is refused.
    empty->authorization.addVEList(IDRangeArray());
    EXPECT_FALSE(empty->authorization.checkAccess(1));
}

// Adding 0 (all VEs) grants all access at once, in memory as in the packet.
TEST(Authorization, AddingRootGrantsAllAccess)
{
    Message m(newPacket());
    m->authorization.addVE(5);
    // After 0 the rights cover every id. The encoded list is then just "0", with 5 no longer
    // named.
    m->authorization.addVE(0);
    EXPECT_TRUE(m->authorization.checkAccess(7));
    std::vector<unsigned char> bytes = bytesOf(m.get());
    Message received(
        KRAMsgFactory::createNew(reinterpret_cast<char*>(bytes.data()), int(bytes.size())));
    EXPECT_TRUE(received->authorization.checkAccess(7));
    EXPECT_EQ("0", std::string(received->authorization.getAccessList()));
}

// Additions merge with the rights the packet carried, and saving replaces the
// list instead of adding a second one that no reader sees.
TEST(Authorization, AdditionsMergeWithPacketRights)
{
    Message m(withAuth([](KRAMessageIterator* a) { a->putVEList(setOf({{101, 101}}), false); }));
    m->authorization.addVE(102);
    EXPECT_TRUE(m->authorization.checkAccess(101));
    EXPECT_TRUE(m->authorization.checkAccess(102));
    // saveChanges merges the added 102 with the packet's 101 into one ve_list, "101-102", and
    // leaves the authorization clean.
    ASSERT_EQ(0, m->saveChanges());
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->seek("auth"));
    ASSERT_EQ(0, it->firstChild());
    // "auth" must have exactly one child.
    EXPECT_EQ(-1, it->nextSibling()) << "one ve_list";
    it->seekUp();
    IDRangeArray list;
    ASSERT_EQ(0, it->getVEList(list, false));
    EXPECT_EQ("101-102", std::string(list));
    EXPECT_FALSE(m->authorization.isDirty());
}

TEST(Authorization, DecodeWithCursorFollowsNodeMovedBySaving)
{
    Message m(withAuth([](KRAMessageIterator* a) { a->putVE(7, "veid", false); }));
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->putValue(std::string("behind"), "origin"));
    ASSERT_EQ(0, it->seek("origin"));
    // These rights are written into "auth" at encode time. "auth" was made before "origin" and so
    // lies in front of it; rewriting it shifts origin, and the cursor given to bytesOf must still
    // stand on it afterwards.
    m->authorization.addVEList(setOf({{1, 1}, {3, 3}, {5, 5}, {9, 20}}));
    std::vector<unsigned char> bytes = bytesOf(m.get(), it.get());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(1337, get32(bytes, 8));
    EXPECT_EQ("origin", it->curName());
}

TEST(Authorization, ResetAndCopyState)
{
    Message m(newPacket());
    m->authorization.addVE(3);
    KRAAuthorization other(m.get());
    // Assignment copies both the rights and the dirty flag. reset returns to unrestricted access
    // with nothing to save.
    other = m->authorization;
    EXPECT_FALSE(other.checkAccess(4));
    EXPECT_TRUE(other.isDirty());
    other.reset();
    EXPECT_TRUE(other.checkAccess(4));
    EXPECT_FALSE(other.isDirty());
}

} // namespace

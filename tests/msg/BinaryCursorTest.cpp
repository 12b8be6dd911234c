// The binary cursor: paths of (id, offset), re-walks after other cursors'
// edits, the path syntax and the typed value conversions.
#include "MessageTestSupport.h"

#include "common/Conversions.h"
#include "common/ErrorMessage.h"
#include "msg/dictionary/ProtocolDictionary.h"
#include "msg/internal/BinaryPacket.h"

#include <gtest/gtest.h>

#include <functional>

using namespace msgtest;

namespace {

// Returns the cursor's path as (id, offset) pairs. validateStamp runs first, so the pairs reflect
// the current bytes even after other cursors' edits.
std::vector<std::pair<int, int>> pathOf(KRABinaryIterator* it)
{
    // Reach the path through a copy: the copy constructor takes it whole.
    struct Peek : KRABinaryIterator {
        using KRABinaryIterator::KRABinaryIterator;
        std::vector<std::pair<int, int>> entries()
        {
            validateStamp();
            std::vector<std::pair<int, int>> out;
            for (const BinaryPath::Entry& e : m_path)
                out.push_back({e.id, e.offset});
            return out;
        }
    };
    // Peek is built from the cursor's pointer through the inherited constructor, which takes over
    // the whole path.
    Peek peek(it);
    return peek.entries();
}

using Path = std::vector<std::pair<int, int>>;

TEST(BinaryCursor, WorkedExamplePathsAndOffsets)
{
    Message m(newPacket());
    KRABinary* b = static_cast<KRABinary*>(m.get());
    Cursor it = cursorOf(b);
    // The root is node 1398 at offset 8. After the int child 107 the packet is 48 bytes long, and
    // each new empty child takes the 16 bytes at the old end: 1307 at 48, 1044 at 64, giving
    // lengths 64 and 80.
    EXPECT_EQ((Path{{1398, 8}}), pathOf(it.get()));
    ASSERT_EQ(0, it->putValue(30, 107));
    EXPECT_EQ(48, b->getInternals()->length);
    ASSERT_EQ(0, it->newChild(1307, 0));
    EXPECT_EQ((Path{{1398, 8}, {1307, 48}}), pathOf(it.get()));
    EXPECT_EQ(64, b->getInternals()->length);
    ASSERT_EQ(0, it->newChild(1044, 0));
    EXPECT_EQ((Path{{1398, 8}, {1307, 48}, {1044, 64}}), pathOf(it.get()));
    EXPECT_EQ(80, b->getInternals()->length);
    EXPECT_EQ("system", it->curName());

    Cursor other = cursorOf(b);
    ASSERT_EQ(0, other->seek("/data/system"));
    // other reaches the same (id, offset) path by name, so 1307 and 1044 are data and system.
    EXPECT_EQ(pathOf(it.get()), pathOf(other.get()));
    Cursor onTimeout = cursorOf(b);
    ASSERT_EQ(0, onTimeout->seek(107));

    // Deleting system restores length 64 and raises the stamp by exactly one. That is what makes
    // the other cursors re-walk their paths.
    int stamp = b->getInternals()->stamp;
    ASSERT_EQ(0, it->deleteFromChild());
    EXPECT_EQ((Path{{1398, 8}, {1307, 48}}), pathOf(it.get()));
    EXPECT_EQ(64, b->getInternals()->length);
    EXPECT_EQ(stamp + 1, b->getInternals()->stamp);
    EXPECT_EQ(-1, it->firstChild());
    int timeout = 0;
    // onTimeout stands on a node in front of the deleted one, so its path still holds and it reads
    // 30.
    EXPECT_EQ(0, onTimeout->getValue(&timeout, 0));
    EXPECT_EQ(30, timeout);
    EXPECT_EQ(-1, other->seek(0)); // stood on the deleted node
    EXPECT_EQ(0, other->seekUp()); // its parent matches again
    EXPECT_EQ(0, other->seek(0));
}

TEST(BinaryCursor, SecondCursorAfterGrowthAndAfterEarlierDeletion)
{
    Message m(newPacket());
    Cursor a = cursorOf(m.get());
    ASSERT_EQ(0, a->putValue(std::string("me"), "origin"));
    ASSERT_EQ(0, a->newChild("data", ""));
    ASSERT_EQ(0, a->putValue(std::string("x"), "name"));
    // b starts on the same data node as a, in the same message.
    Cursor b(static_cast<KRABinaryIterator*>(a->newIterator()));
    a->seekRoot();
    std::string big(10000, 'q');
    ASSERT_EQ(0, a->putValue(big, "cookie")); // grows (and moves) the buffer
    std::string name;
    EXPECT_EQ(0, b->getValue(&name, "name"));
    EXPECT_EQ("x", name);
    ASSERT_EQ(0, a->seek("origin"));
    ASSERT_EQ(0, a->deleteFromChild()); // in front of b's node
    // Once origin is removed from in front of b's node, b's path no longer matches the bytes, and
    // b refuses both reads and edits.
    EXPECT_EQ(-1, b->getValue(&name, "name"));
    EXPECT_EQ(-1, b->newChild("ok", ""));
}

TEST(BinaryCursor, PathSyntax)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->newChild("data", ""));
    ASSERT_EQ(0, it->newChild("system", ""));
    ASSERT_EQ(0, it->newChild("ok", ""));
    it->seekRoot();
    ASSERT_EQ(0, it->seek("data"));
    const std::string longName(300, 'a');
    // Each case starts from /data, and a failure leaves the cursor on data. Relative names, a
    // leading "/" for the root, and a trailing "/" all work, while the empty path stays put.
    // "/data//ok" returns 0 but leaves the cursor on data. "..", a namespace prefix, names not
    // valid there, and a 300-character name all fail.
    struct Case {
        const char* path;
        int rc;
        const char* name; // where the cursor stands afterwards
    } cases[] = {
        {"", 0, "data"},
        {"/", 0, "packet"},
        {"/data/", 0, "data"},
        {"system", 0, "system"},
        {"/data/system/ok", 0, "ok"},
        {"/data//ok", 0, "data"},
        {"system/missing_element_name", -1, "data"},
        {"system/target", -1, "data"},
        {"types:system", -1, "data"},
        {"/data/system/ok/../ok", -1, "data"},
        {longName.c_str(), -1, "data"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, it->seek("/data"));
        EXPECT_EQ(c.rc, it->seek(std::string(c.path))) << c.path;
        EXPECT_EQ(c.name, it->curName()) << c.path;
    }
    // seek(0) re-finds the current node. At the root there is no parent and no plain next sibling,
    // yet nextSibling(0) returns 0 and stays on packet.
    EXPECT_EQ(0, it->seek(0));
    it->seekRoot();
    EXPECT_EQ(-1, it->seekUp());
    EXPECT_EQ(-1, it->nextSibling());
    EXPECT_EQ(0, it->nextSibling(0));
    EXPECT_EQ("packet", it->curName());
}

TEST(BinaryCursor, SiblingsOfSameId)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // Builds target, origin, target, origin under the root, with the two targets holding 1 and
    // then 2.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(0, it->newChild("target", ""));
        ASSERT_EQ(0, it->putValue(i, 0));
        it->seekUp();
        ASSERT_EQ(0, it->newChild("origin", ""));
        it->seekUp();
    }
    int value = 0;
    ASSERT_EQ(0, it->seek(1401));
    ASSERT_EQ(0, it->getValue(&value, 0));
    EXPECT_EQ(1, value);
    // With an id, nextSibling skips the origin between the two targets. Without one it takes the
    // next node of any id. Both fail after the last node.
    ASSERT_EQ(0, it->nextSibling(1401));
    ASSERT_EQ(0, it->getValue(&value, 0));
    EXPECT_EQ(2, value);
    EXPECT_EQ(0, it->nextSibling());
    EXPECT_EQ("origin", it->curName());
    EXPECT_EQ(-1, it->nextSibling());
    EXPECT_EQ(-1, it->nextSibling(1401));
}

// Several numbers in one walk: the first of any, then each further one in
// order, others stepped over; nothing below a value or past the last.
TEST(BinaryCursor, ChildrenOfSeveralNumbersInOneWalk)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    for (const char* name : {"origin", "data", "target", "src", "target"}) {
        ASSERT_EQ(0, it->newChild(name, ""));
        it->seekUp();
    }
    KRABinaryIterator* binary = it.get();
    const int ids[] = {1401, 1649};
    std::vector<int> found;
    // Each step returns the id it stopped on, or -1 when no listed id is left among the remaining
    // children.
    for (int id = binary->firstChildOf(ids, 2); id > 0; id = binary->nextSiblingOf(ids, 2))
        found.push_back(id);
    EXPECT_EQ((std::vector<int>{1401, 1649, 1401}), found);
    EXPECT_EQ(1401, binary->curID()) << "the cursor stays on the last one found";
    it->seekRoot();
    const int none[] = {1068};
    EXPECT_EQ(-1, binary->firstChildOf(none, 1));
    ASSERT_EQ(0, it->seek(1337));
    EXPECT_EQ(-1, binary->firstChildOf(ids, 2)) << "an empty element has no children";
    ASSERT_EQ(0, it->putValue(std::string("x"), 0));
    EXPECT_EQ(-1, binary->firstChildOf(ids, 2)) << "nor has a value";
}

// holdsValue is true exactly where putValue would write the same bytes.
TEST(BinaryCursor, HoldsValueOnlyWhatPutValueWrites)
{
    Message m(newPacket());
    KRABinary* b = static_cast<KRABinary*>(m.get());
    Cursor it = cursorOf(b);
    KRABinaryIterator* binary = it.get();
    ASSERT_EQ(0, it->newChild("origin", ""));
    EXPECT_FALSE(binary->holdsValue(std::string())) << "an empty element is no empty text";
    for (const std::string text : {"", "c0", "client", "a text of some length"}) {
        ASSERT_EQ(0, it->putValue(text, 0));
        EXPECT_TRUE(binary->holdsValue(text)) << text;
        EXPECT_FALSE(binary->holdsValue(text + "x")) << text;
        EXPECT_FALSE(binary->holdsValue(5)) << text;
    }
    ASSERT_EQ(0, it->putValue(std::string("5"), 0));
    EXPECT_FALSE(binary->holdsValue(5)) << "a number as text";
    ASSERT_EQ(0, it->putValue(5, 0));
    EXPECT_TRUE(binary->holdsValue(5));
    EXPECT_FALSE(binary->holdsValue(6));
    EXPECT_FALSE(binary->holdsValue(std::string("5")));
    // Another namespace, or a stale byte behind the text, is no match.
    ASSERT_EQ(0, it->putValue(std::string("c0"), 0));
    // The root's first child, at offset 24, the same spot read as data + 24 further down.
    char* node = b->getInternals()->data + BinaryPacket::HeaderSize + 16;
    // Tagging the same text with namespace 3 breaks the match; restoring the plain String type
    // restores it.
    BinaryNode::setTypeWord(node, BinaryNode::makeTypeWord(3, BinaryNode::String));
    EXPECT_FALSE(binary->holdsValue(std::string("c0")));
    BinaryNode::setTypeWord(node, BinaryNode::String);
    ASSERT_TRUE(binary->holdsValue(std::string("c0")));
    node[BinaryNode::size(node) - 1] = 'x';
    EXPECT_FALSE(binary->holdsValue(std::string("c0")));
}

// Every stored type read through every getter: which succeed, with what.
TEST(BinaryCursor, ConversionMatrix)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    KRABinary* b = static_cast<KRABinary*>(m.get());
    // Each row puts one form under child 1018 of the root. Raw nodes of type 0 are inserted
    // directly with insertID; the other rows use typed setters, a container holding 1026, or
    // embedded XML.
    struct Stored {
        const char* what;
        std::function<void()> put;
    } stored[] = {
        {"raw 42abc",
         [&] {
             BinaryPath p;
             p.push_back(1398, 8);
             // The length 6 counts the zero that ends "42abc".
             b->insertID(p, 1018, 0, "42abc", 6);
         }},
        {"raw empty",
         [&] {
             BinaryPath p;
             p.push_back(1398, 8);
             b->insertID(p, 1018, 0, nullptr, 0);
         }},
        {"string 7.5", [&] { it->putValue(std::string("7.5"), 1018); }},
        {"int 9", [&] { it->putValue(9, 1018); }},
        {"int64", [&] { it->putValueLongLong(1LL << 40, 1018); }},
        {"double", [&] { it->putValueDouble(2.5, 1018); }},
        {"binary", [&] { it->putValueBase64(std::string("\1\2\3", 3), 1018); }},
        {"time", [&] { it->putValueTime(86400, 1018); }},
        {"container",
         [&] {
             it->newChild(1018, 0);
             it->newChild(1026, 0);
             it->seekRoot();
         }},
        {"xml", [&] { it->putValueXML("<a>b</a>", 1018); }},
    };
    // Expected text results per getter, "-" for failure.
    const char* expected[][9] = {
        // string  int   longlong  double    time  base64      attr   xml  whole
        {"42abc", "42", "42", "42", "-", "-", "42abc", "-", "-"},
        {"", "-", "-", "-", "-", "", "", "-", "-"},
        {"7.5", "7", "7", "7.5", "-", "-", "7.5", "-", "-"},
        {"9", "9", "9", "-", "-", "-", "-", "-", "9"},
        {"1099511627776", "-", "1099511627776", "-", "-", "-", "-", "-", "1099511627776"},
        {"2.500000", "-", "-", "2.5", "-", "-", "-", "-", "-"},
        {"-", "-", "-", "-", "-", "\1\2\3", "-", "-", "-"},
        {"-", "-", "-", "-", "86400", "-", "-", "-", "-"},
        {"-", "-", "-", "-", "-", "-", "-", "-", "-"},
        {"-", "-", "-", "-", "-", "-", "-", "<a>b</a>", "-"},
    };
    // Any 1018 left by the previous row is deleted first, so each stored form is read on its own.
    for (size_t row = 0; row < std::size(stored); ++row) {
        it->seekRoot();
        if (it->seek(1018) == 0)
            it->deleteFromChild();
        stored[row].put();
        it->seekRoot();
        std::string results[9];
        std::string s;
        int i = 0;
        long long ll = 0;
        double d = 0;
        long t = 0;
        // A failed getter shows as "-", whatever it left in its output.
        auto text = [](int rc, const std::string& value) {
            return rc == 0 ? value : std::string("-");
        };
        int rc = it->getValue(&s, 1018);
        results[0] = text(rc, s);
        rc = it->getValue(&i, 1018);
        results[1] = text(rc, std::to_string(i));
        rc = it->getValueLongLong(&ll, 1018);
        results[2] = text(rc, std::to_string(ll));
        rc = it->getValueDouble(&d, 1018);
        // %g prints 2.5 and 7.5 as written, while the string getter renders the stored double as
        // "2.500000".
        results[3] = text(rc, toStr("%g", d));
        rc = it->getValueTime(&t, 1018);
        results[4] = text(rc, std::to_string(t));
        rc = it->getValueBase64(&s, 1018);
        results[5] = text(rc, s);
        rc = it->getAttr(&s, 1018);
        results[6] = text(rc, s);
        rc = it->getValueXML(&s, 1018);
        results[7] = text(rc, s);
        // ll is reset so that the whole-number column cannot show a value left by
        // getValueLongLong.
        ll = 0;
        rc = it->getValueWholeLongLong(&ll, 1018);
        results[8] = text(rc, std::to_string(ll));
        // The node read in place gives what the value's text gives.
        long long viaText = 0;
        // The base class version goes through the value's text. It must agree in both rc and value
        // with the binary cursor's in-place read.
        EXPECT_EQ(rc, it->KRAMessageIterator::getValueWholeLongLong(&viaText, 1018))
            << stored[row].what;
        EXPECT_EQ(ll, viaText) << stored[row].what;
        for (int col = 0; col < 9; ++col)
            EXPECT_EQ(expected[row][col], results[col]) << stored[row].what << " getter " << col;
        EXPECT_EQ("packet", it->curName()) << "getters return to the start node";
    }
}

TEST(BinaryCursor, TextNumbersSaturateToIntRange)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    struct {
        const char* text;
        int value;
    } cases[] = {
        {"4294967397", INT32_MAX}, {"-99999999999", INT32_MIN}, {"  -12x", -12}, {"abc", 0}};
    // Text read as int clamps to the int range, skips leading spaces, stops at the first non-digit
    // and gives 0 for no digits, always with rc 0. Only the 64-bit read below refuses blank text,
    // and it leaves its output untouched.
    for (auto& c : cases) {
        ASSERT_EQ(0, it->putValue(std::string(c.text), 1018));
        int value = 1;
        EXPECT_EQ(0, it->getValue(&value, 1018));
        EXPECT_EQ(c.value, value) << c.text;
    }
    long long ll = 5;
    ASSERT_EQ(0, it->putValue(std::string("   "), 1018));
    EXPECT_EQ(-1, it->getValueLongLong(&ll, 1018));
    EXPECT_EQ(5, ll);
}

// The strict read takes a text only when the number fills it all and fits,
// in place exactly as through the value's text; a refusal leaves the output.
TEST(BinaryCursor, WholeNumbersFillTheirText)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // Leading spaces and a plus sign are accepted. Trailing characters, an empty or sign-only
    // text, and anything past INT64_MAX are refused, while INT64_MIN itself fits.
    const struct {
        const char* text;
        int rc;
        long long value;
    } cases[] = {
        {"42", 0, 42},
        {"-9223372036854775808", 0, INT64_MIN},
        {"9223372036854775808", -1, 5},
        {"12x", -1, 5},
        {"abc", -1, 5},
        {"-", -1, 5},
        {"", -1, 5},
        {" 12", 0, 12},
        {"+7", 0, 7},
        {"7 ", -1, 5},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, it->putValue(std::string(c.text), 1018));
        long long value = 5;
        long long viaText = 5;
        EXPECT_EQ(c.rc, it->getValueWholeLongLong(&value, 1018)) << '"' << c.text << '"';
        EXPECT_EQ(c.value, value) << '"' << c.text << '"';
        EXPECT_EQ(c.rc, it->KRAMessageIterator::getValueWholeLongLong(&viaText, 1018)) << c.text;
        EXPECT_EQ(c.value, viaText) << '"' << c.text << '"';
    }
    long long value = 5;
    EXPECT_EQ(-1, it->getValueWholeLongLong(&value, 1026)) << "no such child";
    EXPECT_EQ(5, value);
}

TEST(BinaryCursor, SettersReplaceInPlaceAndClearNamespace)
{
    Message m(newPacket());
    KRABinary* b = static_cast<KRABinary*>(m.get());
    Cursor it = cursorOf(b);
    // The child is made with namespace 246. putValue replaces that node's contents with an Int32
    // of namespace 0, and writing the same value again keeps the packet at 48 bytes.
    ASSERT_EQ(0, it->newChild(1018, 246));
    it->seekUp();
    ASSERT_EQ(0, it->putValue(5, 1018));
    ASSERT_EQ(0, it->putValue(5, 1018));
    EXPECT_EQ(48, b->getInternals()->length);
    ASSERT_EQ(0, it->seek(1018));
    const char* node = b->getInternals()->data + 24;
    EXPECT_EQ(BinaryNode::Int32, BinaryNode::type(node));
    EXPECT_EQ(0, BinaryNode::nsid(node));
    // With id 0 the setter writes the cursor's own node, turning its type into String without
    // moving it.
    ASSERT_EQ(0, it->putValue(std::string("text"), 0));
    EXPECT_EQ(BinaryNode::String, BinaryNode::type(b->getInternals()->data + 24));
    EXPECT_EQ(1018, it->curID()) << "setter with id 0 stays";
    it->seekUp();
    // A container takes no value.
    ASSERT_EQ(0, it->newChild(1307, 0));
    ASSERT_EQ(0, it->newChild(1044, 0));
    // Deleting the grandchild returns the cursor to 1307, now without children. It still takes no
    // value.
    ASSERT_EQ(0, it->deleteFromChild());
    EXPECT_EQ(-1, it->putValue(1, 0));
    EXPECT_EQ(-1, it->firstChild());
}

TEST(BinaryCursor, SettersByPath)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // Path setters do not create missing elements: with no data, both the write and the seek fail.
    EXPECT_EQ(-1, it->putValue(1, "data/system"));
    EXPECT_EQ(-1, it->seek("/data"));
    ASSERT_EQ(0, it->newChild("data", ""));
    ASSERT_EQ(0, it->newChild("system", ""));
    it->seekRoot();
    // A write by path returns the cursor to where it started.
    ASSERT_EQ(0, it->putValue(std::string("v"), "data/system"));
    EXPECT_EQ("packet", it->curName());
    std::string text;
    ASSERT_EQ(0, it->getValue(&text, "/data/system"));
    EXPECT_EQ("v", text);
    ASSERT_EQ(0, it->seek("data"));
    EXPECT_EQ(-1, it->putValue(std::string("here"), "")) << "a container takes no value";
    ASSERT_EQ(0, it->putValue(std::string("here"), "system"));
    // A name missing under data fails, and the cursor stays on data.
    EXPECT_EQ(-1, it->putValue(std::string("no"), "missing_element_name"));
    EXPECT_EQ("data", it->curName());
}

// A write by absolute path in front of the cursor's node moves that node;
// the cursor still ends on it.
TEST(BinaryCursor, WriteInFrontKeepsCursorOnItsNode)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // origin, written first, lies in front of data/system. Growing it to 100 bytes and later
    // shrinking it to one both shift system.
    ASSERT_EQ(0, it->putValue(std::string("a"), "origin"));
    ASSERT_EQ(0, it->newChild("data", ""));
    ASSERT_EQ(0, it->newChild("system", ""));
    ASSERT_EQ(0, it->putValue(std::string(100, 'x'), "/origin"));
    EXPECT_EQ("system", it->curName());
    EXPECT_EQ(-1, it->putValue(7, "/target")) << "creates only single names";
    ASSERT_EQ(0, it->putValue(std::string("z"), "/origin")); // shrinks in front
    EXPECT_EQ(0, it->putValue(std::string("ok"), ""));
    std::string text;
    EXPECT_EQ(0, it->getValue(&text, "/data/system"));
    EXPECT_EQ("ok", text);
}

TEST(BinaryCursor, Base64RoundTrip)
{
    Message m(newPacket());
    KRABinary* b = static_cast<KRABinary*>(m.get());
    Cursor it = cursorOf(b);
    ASSERT_EQ(0, it->putValueBase64(std::string("\0\1\2", 3), 1018));
    ASSERT_EQ(0, it->seek(1018));
    // The three bytes are stored as bytes, not as base64 text; the node's length is 4.
    EXPECT_EQ(4, BinaryNode::length(b->getInternals()->data + 24));
    it->seekUp();
    std::string data;
    ASSERT_EQ(0, it->getValueBase64(&data, 1018));
    EXPECT_EQ(std::string("\0\1\2", 3), data);
    BinaryPath p;
    p.push_back(1398, 8);
    p.push_back(1018, 24);
    // Replaces the value with the text "AAEC" and its terminating zero. getValueBase64 decodes
    // that to the same three bytes.
    ASSERT_EQ(0, b->insertValue(p, 0, "AAEC", 5)); // as the text form brings it back
    ASSERT_EQ(0, it->getValueBase64(&data, 1018));
    EXPECT_EQ(std::string("\0\1\2", 3), data);
}

TEST(BinaryCursor, CursorBeforePacketAndNames)
{
    Message m(new KRABinary);
    Cursor it = cursorOf(m.get());
    // A KRABinary has no root before create, so seek fails and the name is empty.
    EXPECT_EQ(-1, it->seek(0));
    EXPECT_EQ("", it->curName());
    ASSERT_EQ(0, m->create("packet"));
    EXPECT_EQ(0, it->seek(0));
    EXPECT_EQ("packet", it->curName());
    ASSERT_EQ(0, it->putValueXML("<zz/>", 0 + 1018));
    ASSERT_EQ(0, it->putValue(3, 107));
    ASSERT_EQ(0, it->seek(107));
    // Id 107 has no name to report.
    EXPECT_EQ("", it->curName());
    it->seekUp();
    EXPECT_EQ(-1, it->newChild("no_such_element", ""));
    EXPECT_EQ(-1, it->newChild("data", "no_such_namespace"));
    ASSERT_EQ(0, it->newChild("data", "types"));
    // The new child at offset 72 carries namespace 246, which "types" maps to.
    EXPECT_EQ(246, BinaryNode::nsid(it->getBinaryMessage()->getInternals()->data + 72));
}

// A call that fails because a name is not in the dictionary says why in the
// last error text; a known name that is merely missing leaves the text alone.
TEST(BinaryCursor, UnknownNamesAreNamedInTheLastError)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->newChild("data", ""));
    it->seekRoot();
    std::string text;
    const std::string unknown = "unknown element name 'nosuchelement'";
    const struct {
        const char* call;
        std::function<int()> run;
        std::string error;
    } cases[] = {
        {"newChild", [&] { return it->newChild("nosuchelement", ""); }, unknown},
        {"newChild namespace", [&] { return it->newChild("data", "nosuchns"); },
         "unknown namespace name 'nosuchns'"},
        {"firstChild", [&] { return it->firstChild("nosuchelement"); }, unknown},
        {"nextSibling", [&] { return it->nextSibling("nosuchelement"); }, unknown},
        {"seek", [&] { return it->seek("/data/nosuchelement/system"); }, unknown},
        {"getValue", [&] { return it->getValue(&text, "nosuchelement"); }, unknown},
        {"putValue", [&] { return it->putValue(1, "nosuchelement"); }, unknown},
        {"putValue path", [&] { return it->putValue(1, "data/nosuchelement"); }, unknown},
        {"missing child", [&] { return it->firstChild("system"); }, ""},
        {"missing path", [&] { return it->putValue(1, "data/system"); }, ""},
    };
    for (const auto& c : cases) {
        // The error text is cleared before each call. Every call must return -1 and leave the
        // cursor on the root.
        setErrorMessage("%s", "");
        EXPECT_EQ(-1, c.run()) << c.call;
        EXPECT_EQ(c.error, getErrorMessage()) << c.call;
        EXPECT_EQ("packet", it->curName()) << c.call;
    }
}

// newChild remembers the last name it looked up: names of the same length,
// an unknown name between two known ones and names too long to remember
// must each still reach their own element.
TEST(BinaryCursor, NewChildNamesInAnyOrderReachTheirElements)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->newChild("data", ""));
    const char* names[] = {"veid",
                           "veid",
                           "size",
                           "veid",
                           "nosuchname",
                           "veid",
                           "vei",
                           "veidx",
                           "default_log_period",
                           "default_log_period",
                           "password_crypted",
                           "password_crypted",
                           "time"};
    std::vector<std::string> added;
    for (const char* name : names) {
        if (std::string(name) == "nosuchname") {
            EXPECT_EQ(-1, it->newChild(name, ""));
            continue;
        }
        // The expected result comes from TextIDMap, so a short or lengthened name fails only if
        // the dictionary lacks it. Only the names that were added are expected back, in the order
        // they were added.
        int expected = TextIDMap.find(name) == TextIDMap.end() ? -1 : 0;
        ASSERT_EQ(expected, it->newChild(name, "")) << name;
        if (expected == 0) {
            added.push_back(name);
            it->seekUp();
        }
    }
    std::vector<std::string> found;
    ASSERT_EQ(0, it->firstChild());
    do {
        found.push_back(it->curName());
    } while (it->nextSibling() == 0);
    EXPECT_EQ(added, found);
}

// Values of every length written fresh, and written over values of other
// sizes and types, give the same bytes: the payload and the padding behind
// it leave nothing of what stood there before.
TEST(BinaryCursor, ValuesOfEveryLengthOverwriteWithoutStaleBytes)
{
    // Lengths 0 to 40 cover every padding remainder several times.
    for (int length = 0; length <= 40; ++length) {
        SCOPED_TRACE(length);
        const std::string value(size_t(length), 'y');
        Message fresh(newPacket());
        Cursor a = cursorOf(fresh.get());
        ASSERT_EQ(0, a->putValue(value, "name"));
        ASSERT_EQ(0, a->putValue(7, "size"));

        Message rewritten(newPacket());
        Cursor b = cursorOf(rewritten.get());
        // Before the final values, the rewritten packet stores longer, other-typed and then
        // shorter values in the same two children. Both packets must then match byte for byte.
        ASSERT_EQ(0, b->putValue(std::string(50, 'z'), "name"));
        ASSERT_EQ(0, b->putValue(std::string(17, 'w'), "size"));
        ASSERT_EQ(0, b->putValueLongLong(-1, "name"));
        ASSERT_EQ(0, b->putValue(-1, "name"));
        ASSERT_EQ(0, b->putValue(std::string(size_t(length) + 9, 'q'), "name"));
        ASSERT_EQ(0, b->putValue(value, "name"));
        ASSERT_EQ(0, b->putValueDouble(-1.5, "size"));
        ASSERT_EQ(0, b->putValue(7, "size"));
        EXPECT_EQ(bufferOf(static_cast<KRABinary*>(fresh.get())),
                  bufferOf(static_cast<KRABinary*>(rewritten.get())));
    }
}

// Steps of a build, each step's result recorded.
using BuildSteps = std::function<void(KRAMessageIterator*, std::vector<int>&)>;

// Runs the steps from /data of a new packet twice: once with /data ending the
// packet, where newChild and putValue append in place, and once with an
// element behind /data, which sends every edit down the general path (the
// element is deleted at the end). Results and whole buffers must match. With
// shared, each message has a copy taken before the steps, which must keep
// its bytes while the steps write.
void expectSameBytesBothWays(const BuildSteps& steps, bool shared)
{
    std::vector<unsigned char> bytes[2];
    std::vector<int> results[2];
    // general 0 runs with /data at the packet's end; general 1 runs with comment behind it.
    for (int general = 0; general < 2; ++general) {
        Message m(newPacket());
        Cursor it = cursorOf(m.get());
        ASSERT_EQ(0, it->newChild("data", ""));
        if (general) {
            ASSERT_EQ(0, it->seekRoot());
            ASSERT_EQ(0, it->newChild("comment", ""));
            ASSERT_EQ(0, it->putValue(std::string("behind"), ""));
            ASSERT_EQ(0, it->seek("/data"));
        }
        Message copy(shared ? m->copy() : nullptr);
        // The bytes taken here are what the copy must still hold once the steps are done.
        std::vector<unsigned char> before = bufferOf(static_cast<KRABinary*>(m.get()));
        KRAMessageIterator* base = it.get();
        steps(base, results[general]);
        if (general) {
            // Deleting comment makes the two packets comparable byte for byte.
            ASSERT_EQ(0, it->seek("/comment"));
            ASSERT_EQ(0, it->deleteFromChild());
        }
        if (shared) {
            EXPECT_EQ(before, bufferOf(static_cast<KRABinary*>(copy.get())));
        }
        bytes[general] = bufferOf(static_cast<KRABinary*>(m.get()));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(bytes[0], bytes[1]);
}

// newChild and putValue of an int in place at the packet's end write the
// bytes of the general edit path, in every case that path serves.
TEST(BinaryCursor, InPlaceAppendWritesTheBytesOfTheGeneralPath)
{
    const std::pair<const char*, BuildSteps> cases[] = {
        {"nested list across buffer growth",
         [](KRAMessageIterator* it, std::vector<int>& rc) {
             // 400 children grow the buffer several times. Every fifth child carries the types
             // namespace, and every seventh is start_veid.
             rc.push_back(it->newChild("vem", ""));
             rc.push_back(it->newChild("setconf", ""));
             rc.push_back(it->newChild("ve_list", "types"));
             for (int i = 0; i < 400; ++i) {
                 rc.push_back(it->newChild(i % 7 ? "veid" : "start_veid", i % 5 ? "" : "types"));
                 rc.push_back(it->putValue(100 + i, ""));
                 rc.push_back(it->seekUp());
             }
         }},
        {"int over values of lengths 0 to 40 and of other types",
         [](KRAMessageIterator* it, std::vector<int>& rc) {
             for (int length = 0; length <= 40; ++length) {
                 rc.push_back(it->newChild("name", ""));
                 rc.push_back(it->putValue(std::string(size_t(length), 'v'), ""));
                 rc.push_back(it->putValue(-length, ""));
                 rc.push_back(it->seekUp());
             }
             rc.push_back(it->newChild("size", ""));
             rc.push_back(it->putValueDouble(-1.5, ""));
             rc.push_back(it->putValue(3, ""));
             rc.push_back(it->putValueLongLong(-2, ""));
             rc.push_back(it->putValue(4, ""));
             rc.push_back(it->putValue(5, ""));
         }},
        {"elements that already have children or a value",
         [](KRAMessageIterator* it, std::vector<int>& rc) {
             rc.push_back(it->newChild("parameter", ""));
             rc.push_back(it->newChild("name", ""));
             rc.push_back(it->seekUp());
             rc.push_back(it->putValue(5, "")); // a container takes no value
             rc.push_back(it->newChild("value", ""));
             rc.push_back(it->putValue(9, ""));
             rc.push_back(it->seekUp());
             rc.push_back(it->putValue(6, "size"));
             rc.push_back(it->seekUp());
             rc.push_back(it->newChild("parameter", ""));
             rc.push_back(it->putValue(std::string("text"), ""));
             rc.push_back(it->newChild("name", "")); // the text gives way
             rc.push_back(it->putValue(1, ""));
             rc.push_back(it->seekUp());
             // Unknown names must fail with the same result on both paths and leave the bytes
             // alike.
             rc.push_back(it->newChild("no_such_element", ""));
             rc.push_back(it->newChild("name", "no_such_namespace"));
             // The std::string overloads must give the same bytes as the C-string calls.
             rc.push_back(it->newChild(std::string("name"), std::string()));
             rc.push_back(it->putValue(2, std::string()));
         }},
    };
    for (const auto& c : cases) {
        for (bool shared : {false, true}) {
            SCOPED_TRACE(std::string(c.first) + (shared ? ", shared" : ""));
            expectSameBytesBothWays(c.second, shared);
        }
    }
}

TEST(BinaryCursor, AttributesOnRoot)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // Attributes 101, 103 and 104 on the root hold text, an int and a time. Each is read back only
    // by its own type.
    ASSERT_EQ(0, it->putAttr(std::string("3.0.3"), 101));
    ASSERT_EQ(0, it->putAttr(12, 103));
    ASSERT_EQ(0, it->putAttrTime(60, 104));
    std::string text;
    int value = 0;
    long t = 0;
    EXPECT_EQ(0, it->getAttr(&text, 101));
    EXPECT_EQ("3.0.3", text);
    EXPECT_EQ(0, it->getAttr(&value, 103));
    EXPECT_EQ(12, value);
    EXPECT_EQ(-1, it->getAttr(&text, 103)) << "no number conversion";
    EXPECT_EQ(0, it->getAttrTime(&t, 104));
    EXPECT_EQ(60, t);
}

TEST(BinaryCursor, SubtreeCopiesBetweenMessages)
{
    Message a(newPacket());
    Cursor ia = cursorOf(a.get());
    ASSERT_EQ(0, ia->newChild("cookie", ""));
    ASSERT_EQ(0, ia->putValue(std::string("c"), "name"));
    char* bytes = nullptr;
    int size = 0;
    // decodeFromChild returns a buffer holding the cookie subtree. It is released with free once
    // encodeToChild has placed the subtree under data; the cursor stays on data.
    ASSERT_EQ(0, ia->decodeFromChild(&bytes, &size));
    Message b(newPacket());
    Cursor ib = cursorOf(b.get());
    ASSERT_EQ(0, ib->newChild("data", ""));
    ASSERT_EQ(0, ib->encodeToChild(bytes, size));
    free(bytes);
    EXPECT_EQ("data", ib->curName());
    std::string text;
    EXPECT_EQ(0, ib->getValue(&text, "cookie/name"));
    EXPECT_EQ("c", text);
}

} // namespace

namespace {

// A root holding origin, one embedded-XML child of id 0 and target.
KRABinary* withEmbedded(const char* xml)
{
    KRABinary* m = newPacket();
    Cursor it = cursorOf(m);
    it->putValue(std::string("o"), "origin");
    BinaryPath path;
    path.push_back(1398, 8);
    // The XML node has id 0, its length counts the terminating zero, and it sits between origin
    // and target.
    m->insertID(path, 0, BinaryNode::XML, xml, int(strlen(xml)) + 1);
    it->putValue(std::string("t"), "target");
    return m;
}

std::vector<std::string> childNames(KRAMessage* m)
{
    std::vector<std::string> names;
    // Policy is set before each cursor is made. It is zeroed here so the listing shows the stored
    // nodes, with an id-0 node shown as "#xml".
    KRABinaryIterator::Policy = 0;
    Cursor plain = cursorOf(m);
    for (int rc = plain->firstChild(); rc == 0; rc = plain->nextSibling())
        names.push_back(plain->curID() == 0 ? "#xml" : plain->curName());
    return names;
}

TEST(BinaryCursor, EmbeddedXMLExpandsUnderPolicy)
{
    Message m(withEmbedded("<data><system/></data>"));
    KRABinaryIterator::Policy = 1;
    Cursor it = cursorOf(m.get());
    // Under Policy 1 the first step expands the XML into the message. The plain listing afterwards
    // shows data behind target and no id-0 node left.
    ASSERT_EQ(0, it->firstChild());
    EXPECT_EQ((std::vector<std::string>{"origin", "target", "data"}), childNames(m.get()));
    // childNames zeroed Policy, so it is set again before the next cursor. The final reset keeps
    // later tests on the plain walk.
    KRABinaryIterator::Policy = 1;
    Cursor again = cursorOf(m.get());
    EXPECT_EQ(0, again->seek("/data/system"));
    KRABinaryIterator::Policy = 0;
}

TEST(BinaryCursor, EmbeddedXMLThatDoesNotParseOrStaysUnknown)
{
    for (const char* xml : {"<data><", "<no_such_element_name/>"}) {
        Message m(withEmbedded(xml));
        // Kept to show that neither policy rewrites the message when the XML does not parse or
        // names an unknown element.
        std::vector<unsigned char> before = bufferOf(static_cast<KRABinary*>(m.get()));
        KRABinaryIterator::Policy = 1;
        Cursor lenient = cursorOf(m.get());
        EXPECT_EQ(0, lenient->firstChild()) << xml;
        KRABinaryIterator::Policy = 3;
        Cursor strict = cursorOf(m.get());
        // Policy 3 fails the walk only for XML that does not parse. The unknown element, and
        // Policy 1 in both cases, still step onto a child.
        EXPECT_EQ(xml[1] == 'd' ? -1 : 0, strict->firstChild()) << xml;
        EXPECT_EQ(before, bufferOf(static_cast<KRABinary*>(m.get()))) << xml;
        KRABinaryIterator::Policy = 0;
    }
}

} // namespace

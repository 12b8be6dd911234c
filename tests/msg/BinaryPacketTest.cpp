// The binary packet: golden bytes, framing, buffer growth and the editing
// primitives that every cursor operation is built on.
#include "msg/internal/BinaryPacket.h"
#include "MessageTestSupport.h"

#include <gtest/gtest.h>

using namespace msgtest;

namespace {

// Expected bytes of a freshly built packet. The first test compares only its first 20 bytes; the
// header tests copy it and overwrite single words with put32.
const std::vector<unsigned char> kEmptyPacket = {
    0x98, 0xBA, 0xDC, 0xFE, 0, 0, 0, 0, 0x76, 0x05, 0, 0, 0x32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Building with newPacket and building with create(1398) on a bare KRABinary must give
// byte-identical encodings, so both paths yield the same empty packet.
TEST(BinaryPacket, EmptyPacketIsTwentyFourBytes)
{
    Message m(newPacket());
    std::vector<unsigned char> bytes = bytesOf(m.get());
    ASSERT_EQ(24u, bytes.size());
    // bytes 20..23 are unused: compare the defined ones
    EXPECT_TRUE(std::equal(kEmptyPacket.begin(), kEmptyPacket.begin() + 20, bytes.begin()));
    Message byId(new KRABinary);
    ASSERT_EQ(0, static_cast<KRABinary*>(byId.get())->create(1398));
    EXPECT_EQ(bytes, bytesOf(byId.get()));
}

// setTimeout on an empty packet adds one attribute, growing the buffer from 24 to 48 bytes. The
// expected head pins the first 40 of those, and isComplete must frame all 48 as one packet.
TEST(BinaryPacket, TimeoutWorkedExample)
{
    Message m(newPacket());
    ASSERT_EQ(0, m->setTimeout(30));
    // bufferOf reads the internal buffer directly, while bytesOf goes through decode; the
    // second-word test shows where the two differ.
    std::vector<unsigned char> bytes = bufferOf(static_cast<KRABinary*>(m.get()));
    ASSERT_EQ(48u, bytes.size());
    const unsigned char head[] = {0x98, 0xBA, 0xDC, 0xFE, 0, 0, 0, 0, 0x76, 0x05, 0,    0, 0x32, 0,
                                  0,    0,    0x18, 0,    0, 0, 0, 0, 0,    0,    0x6B, 0, 0,    0,
                                  1,    0,    0,    0,    4, 0, 0, 0, 0x1E, 0,    0,    0};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), bytes.begin()));
    EXPECT_EQ(48, KRABinary::isComplete(reinterpret_cast<char*>(bytes.data()), 48));
}

} // namespace

namespace {

// Builds a char vector from a std::string, so an embedded NUL survives when the string is
// constructed with an explicit length.
std::vector<char> chars(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

// isComplete returns the byte count of the first whole packet, or 0 when more bytes are needed. A
// 24-byte packet padded to 30 still frames as 24, since the trailing bytes are left for the next
// read. Lengths of 23 or 19 give 0, as do three magic bytes and a length of 0. The seven-byte text
// with an embedded NUL frames as 4, while "abc" without one gives 0.
TEST(BinaryPacket, FramingTable)
{
    Message m(newPacket());
    std::vector<unsigned char> packet = bytesOf(m.get());
    std::vector<char> bytes(packet.begin(), packet.end());
    // The 'x' padding lets the table pass lengths past the end of the packet without reading
    // outside the vector.
    bytes.resize(30, 'x');
    struct Case {
        std::vector<char> bytes;
        int length;
        int expected;
    } cases[] = {
        {bytes, 24, 24},
        {bytes, 23, 0},
        {bytes, 30, 24},
        {bytes, 19, 0},
        {{'\x98', '\xBA', '\xDC'}, 3, 0},
        {chars(std::string("abc\0def", 7)), 7, 4},
        {chars("abc"), 3, 0},
        {chars("a"), 0, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.expected, KRABinary::isComplete(c.bytes.data(), c.length)) << c.length;
}

// isBroken separates a length word that can never describe a packet from one whose bytes have
// simply not all arrived. -8 and a value whose size sum overflows int are both broken. A length of
// 8 is only incomplete, and 3 bytes are too few to judge. KRAMessage::isBroken gives the same
// answer for binary input.
TEST(BinaryPacket, BrokenHeaderIsToldFromIncomplete)
{
    std::vector<unsigned char> bytes = kEmptyPacket;
    put32(bytes, 16, -8);
    char* data = reinterpret_cast<char*>(bytes.data());
    EXPECT_EQ(0, KRABinary::isComplete(data, 24));
    EXPECT_TRUE(KRABinary::isBroken(data, 24));
    EXPECT_TRUE(KRAMessage::isBroken(data, 24));
    put32(bytes, 16, INT32_MAX - 3); // size formula overflows the int range
    EXPECT_EQ(0, KRABinary::isComplete(data, 24));
    EXPECT_TRUE(KRABinary::isBroken(data, 24));
    put32(bytes, 16, 8);
    EXPECT_FALSE(KRABinary::isBroken(data, 24)); // merely incomplete
    EXPECT_FALSE(KRABinary::isBroken(data, 3));
}

// Growth rule shown by the table: capacity stays unchanged while length plus request fits.
// Otherwise it becomes the larger of double the old capacity and the need rounded up to 4096.
// Worked case: 8000+9000=17000, and doubling 8192 gives only 16384, so the result is 20480, five
// pages.
TEST(BinaryPacket, ExpandTable)
{
    struct Case {
        int capacity, length, request, expectedCapacity;
    } cases[] = {
        {0, 0, 4096, 4096},      {0, 0, 10000, 12288}, {4096, 4000, 100, 8192},
        {4096, 3995, 100, 4096}, {4096, 0, 0, 4096},   {8192, 8000, 9000, 20480},
    };
    for (const Case& c : cases) {
        KRABinaryInternals in;
        if (c.capacity) {
            ASSERT_TRUE(in.expand(c.capacity));
        }
        in.length = c.length;
        // The stamp must rise by exactly one when the capacity changes and stay put when it does
        // not.
        int stamp = in.stamp;
        ASSERT_TRUE(in.expand(c.request));
        EXPECT_EQ(c.expectedCapacity, in.capacity) << c.capacity << "+" << c.request;
        EXPECT_EQ(stamp + (c.expectedCapacity != c.capacity ? 1 : 0), in.stamp);
    }
}

// Each pass adds one empty child under the root and climbs back up, so the length rises steadily.
// The recorded capacities show the first page followed by doublings.
TEST(BinaryPacket, GrowsByDoublingPastFirstPage)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    KRABinaryInternals* in = static_cast<KRABinary*>(m.get())->getInternals();
    std::vector<int> capacities;
    while (in->length < 12000) {
        ASSERT_EQ(0, it->newChild(1307, 0));
        it->seekUp();
        if (capacities.empty() || capacities.back() != in->capacity)
            capacities.push_back(in->capacity);
    }
    EXPECT_EQ((std::vector<int>{4096, 8192, 16384}), capacities);
}

// The path pairs each node's id with its byte offset: root at 8, data at 24, system at 40, id at
// 56. Replacing the 24-byte int node with a 20-byte string makes a 40-byte node. Every ancestor's
// length word then grows by 16, and the following name node moves from 80 to 96.
TEST(BinaryPacket, InsertValueGrowsAndShrinksAncestors)
{
    Message m(newPacket());
    KRABinary* b = static_cast<KRABinary*>(m.get());
    Cursor it = cursorOf(b);
    ASSERT_EQ(0, it->newChild(1307, 0)); // data
    ASSERT_EQ(0, it->newChild(1044, 0)); // system
    ASSERT_EQ(0, it->putValue(7, 1010)); // id = 7 (24 bytes)
    ASSERT_EQ(0, it->newChild(1026, 0)); // name, behind id
    it->seekUp();
    int before = b->getInternals()->length;
    BinaryPath path;
    path.push_back(1398, 8);
    path.push_back(1307, 24);
    path.push_back(1044, 40);
    path.push_back(1010, 56);
    const char value[20] = "nineteen characters";
    ASSERT_EQ(0, b->insertValue(path, BinaryNode::String, value, 20));
    std::vector<unsigned char> bytes = bufferOf(b);
    EXPECT_EQ(before + 16, int(bytes.size()));
    EXPECT_EQ(40, BinaryNode::size(reinterpret_cast<char*>(&bytes[56])));
    // The expected sums are data and system headers (16 each), the 40-byte id node and the 16-byte
    // name node.
    EXPECT_EQ(16 + 16 + 40 + 16, get32(bytes, 16)); // root length
    EXPECT_EQ(16 + 40 + 16, get32(bytes, 32));      // data
    EXPECT_EQ(40 + 16, get32(bytes, 48));           // system
    EXPECT_EQ(1026, get32(bytes, 96));              // name moved behind
    int32_t four = 4;
    // Writing an Int32 back shrinks the node to 24 bytes, so the total returns exactly to the
    // earlier length.
    ASSERT_EQ(0, b->insertValue(path, BinaryNode::Int32, &four, 4));
    EXPECT_EQ(before, b->getInternals()->length);
    EXPECT_EQ(24 + 16, get32(bufferOf(b), 48));
    EXPECT_EQ(0, it->seek("/data/system/name")) << "cursor re-walks after the moves";
}

// insertID under a node holding a typed value fails with -1 and must leave the buffer
// byte-identical.
TEST(BinaryPacket, InsertIDUnderValues)
{
    Message m(newPacket());
    KRABinary* b = static_cast<KRABinary*>(m.get());
    Cursor it = cursorOf(b);
    ASSERT_EQ(0, it->putValue(5, 1010));
    std::vector<unsigned char> before = bufferOf(b);
    BinaryPath path;
    path.push_back(1398, 8);
    path.push_back(1010, 24);
    EXPECT_EQ(-1, b->insertID(path, 1026, 0, nullptr, 0));
    EXPECT_EQ(before, bufferOf(b));

    // Raw text "abcd" (length 5, 24 bytes) becomes a container of one child.
    ASSERT_EQ(0, it->newChild(1307, 0));
    BinaryPath raw;
    raw.push_back(1398, 8);
    raw.push_back(1307, 48);
    ASSERT_EQ(0, b->insertValue(raw, 0, "abcd", 5));
    int size = b->getInternals()->length;
    // Turning the raw text node into a container drops its 8 bytes of text and adds a 16-byte
    // child. The new child's length 16 and id 1026 follow the container header, and insertID
    // extends the path by that child, giving three entries.
    ASSERT_EQ(0, b->insertID(raw, 1026, 0, nullptr, 0));
    EXPECT_EQ(size + 16 - 8, b->getInternals()->length);
    std::vector<unsigned char> after = bufferOf(b);
    EXPECT_EQ(50, get32(after, 52) & 0xffff);
    EXPECT_EQ(16, get32(after, 56));
    EXPECT_EQ(1026, get32(after, 64));
    EXPECT_EQ(2, raw.size() - 1);
}

// Deleting the only child restores the 24-byte packet with a zero root length and bumps the stamp
// once. Deleting again removes the root itself, leaving 8 bytes, after which decode, seek and
// newChild all return -1.
TEST(BinaryPacket, DeleteIDOfOnlyChildAndOfRoot)
{
    Message m(newPacket());
    KRABinary* b = static_cast<KRABinary*>(m.get());
    Cursor it = cursorOf(b);
    ASSERT_EQ(0, it->newChild(1307, 0));
    int stamp = b->getInternals()->stamp;
    ASSERT_EQ(0, it->deleteFromChild());
    EXPECT_EQ(24, b->getInternals()->length);
    EXPECT_EQ(0, get32(bufferOf(b), 16));
    EXPECT_EQ(stamp + 1, b->getInternals()->stamp);
    ASSERT_EQ(0, it->deleteFromChild()); // the root
    EXPECT_EQ(8, b->getInternals()->length);
    char* out = nullptr;
    int size = 0;
    EXPECT_EQ(-1, b->decode(&out, &size));
    EXPECT_EQ(-1, it->seek("/data"));
    EXPECT_EQ(-1, it->newChild(1307, 0));
}

// init copies the incoming bytes verbatim, so the internal word at offset 4 keeps 0x1234, while
// decode output carries 0 there.
TEST(BinaryPacket, EncodeKeepsSecondWordAndDecodeClearsIt)
{
    std::vector<unsigned char> bytes = kEmptyPacket;
    put32(bytes, 4, 0x1234);
    Message m(new KRABinary);
    ASSERT_EQ(0, m->init(reinterpret_cast<char*>(bytes.data()), 24));
    EXPECT_EQ(0x1234, get32(bufferOf(static_cast<KRABinary*>(m.get())), 4));
    EXPECT_EQ(0, get32(bytesOf(m.get()), 4));
}

// encode with a cursor appends the given packet's root beneath the cursor's node, and the cursor
// stays on data (1307). The appended root is then found as "packet", and its timeout attribute 107
// reads 30.
TEST(BinaryPacket, EncodeWithCursorAppendsRoot)
{
    Message source(newPacket());
    source->setTimeout(30);
    std::vector<unsigned char> packet = bytesOf(source.get());
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->newChild(1307, 0));
    ASSERT_EQ(0, m->encode(reinterpret_cast<char*>(packet.data()), int(packet.size()), it.get()));
    EXPECT_EQ(1307, it->curID());
    ASSERT_EQ(0, it->seek("packet"));
    int timeout = 0;
    EXPECT_EQ(0, it->getValue(&timeout, 107));
    EXPECT_EQ(30, timeout);
}

// Decoding at a leaf yields a standalone packet: an 8-byte prefix with the magic, then the 24-byte
// leaf with id 1337 at offset 8. Re-initialising from those bytes makes the leaf the root, so
// reading at the root gives its text.
TEST(BinaryPacket, DecodeOfLeafIsPacketOfItsOwn)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->putValue(std::string("krclient3"), "origin"));
    ASSERT_EQ(0, it->seek("origin"));
    std::vector<unsigned char> bytes = bytesOf(m.get(), it.get());
    ASSERT_EQ(8u + 24u, bytes.size());
    EXPECT_EQ(int32_t(BinaryPacket::Magic), get32(bytes, 0));
    EXPECT_EQ(1337, get32(bytes, 8));
    Message leaf(new KRABinary);
    ASSERT_EQ(0, leaf->init(reinterpret_cast<char*>(bytes.data()), int(bytes.size())));
    std::string text;
    Cursor lit = cursorOf(leaf.get());
    EXPECT_EQ(0, lit->getValue(&text, 0));
    EXPECT_EQ("krclient3", text);
}

// With no packet created or loaded, every accessor returns -1 and leaves its output untouched, so
// value keeps 7.
TEST(BinaryPacket, MessageWithoutPacket)
{
    Message m(new KRABinary);
    char* out = nullptr;
    int size = 0, value = 7;
    EXPECT_EQ(-1, m->decode(&out, &size));
    EXPECT_EQ(-1, m->getTimeout(&value));
    EXPECT_EQ(-1, m->setTimeout(3));
    EXPECT_EQ(7, value);
    EXPECT_EQ(-1, static_cast<KRABinary*>(m.get())->copyInternals());
    EXPECT_EQ(-1, m->create("no_such_element"));
}

// A failed create must keep both the current buffer and the authorization set up before it;
// checkAccess(6) stays false.
TEST(BinaryPacket, CreateWithUnknownNameKeepsPacketAndRights)
{
    Message m(newPacket());
    m->authorization.addVE(5);
    std::vector<unsigned char> before = bufferOf(static_cast<KRABinary*>(m.get()));
    EXPECT_EQ(-1, m->create("no_such_element"));
    EXPECT_EQ(before, bufferOf(static_cast<KRABinary*>(m.get())));
    EXPECT_FALSE(m->authorization.checkAccess(6));
}

// setVersion stores the version as a string attribute at offset 24. Its length of 6 covers "30003"
// plus the terminating NUL.
TEST(BinaryPacket, HeaderAttributes)
{
    Message m(newPacket());
    KRABinary* b = static_cast<KRABinary*>(m.get());
    ASSERT_EQ(0, m->setVersion(30003));
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->seek(101));
    EXPECT_EQ(BinaryNode::String, BinaryNode::type(b->getInternals()->data + 24));
    EXPECT_EQ(6, BinaryNode::length(b->getInternals()->data + 24));
    int version = 0;
    ASSERT_EQ(0, m->getVersion(&version));
    EXPECT_EQ(30003, version);
    // getVersion folds version text into an int, as the worked cases show. Empty text gives 0, and
    // too many digits saturate at INT32_MAX instead of wrapping. A plain integer value is returned
    // as is.
    it->seekRoot();
    struct {
        const char* text;
        int expected;
    } folds[] = {{"3.1", 301},
                 {"", 0},
                 {"3.0.3 ", 3000300},
                 {"99999999999", INT32_MAX},
                 {"9.99999999999.9", INT32_MAX}};
    for (auto& f : folds) {
        ASSERT_EQ(0, it->putValue(std::string(f.text), 101));
        ASSERT_EQ(0, m->getVersion(&version));
        EXPECT_EQ(f.expected, version) << f.text;
    }
    ASSERT_EQ(0, it->putValue(30003, 101));
    ASSERT_EQ(0, m->getVersion(&version));
    EXPECT_EQ(30003, version);

    // setProgress(5) reads back as 1. A text value such as "ON" makes getProgress fail and leave
    // its output at 9.
    int on = -1;
    ASSERT_EQ(0, m->setProgress(5));
    ASSERT_EQ(0, m->getProgress(&on));
    EXPECT_EQ(1, on);
    ASSERT_EQ(0, it->putValue(std::string("ON"), 106));
    on = 9;
    EXPECT_EQ(-1, m->getProgress(&on));
    EXPECT_EQ(9, on);

    // The second setTimeout overwrites the first attribute instead of adding another, so the
    // length grows by only one 24-byte node.
    int length = b->getInternals()->length;
    ASSERT_EQ(0, m->setTimeout(30));
    ASSERT_EQ(0, m->setTimeout(40));
    EXPECT_EQ(length + 24, b->getInternals()->length);
    std::string id;
    ASSERT_EQ(0, m->setID("1c4t2"));
    ASSERT_EQ(0, m->getID(&id));
    EXPECT_EQ("1c4t2", id);
    long t = 0;
    ASSERT_EQ(0, m->setTime(1000000000));
    ASSERT_EQ(0, m->getTime(&t));
    EXPECT_EQ(1000000000, t);
}

} // namespace

// Packets from peers are untrusted: every structural fault is refused before
// anything of the packet is kept, without any read outside the bytes given.
#include "MessageTestSupport.h"
#include "msg/internal/BinaryPacket.h"

#include <gtest/gtest.h>

using namespace msgtest;

namespace {

// Builds packets node by node: node(id, type, length) writes a header and
// leaves room for the payload, rounded to the node size rule.
struct PacketWriter {
    // The packet starts with an 8-byte prefix whose first four bytes are a fixed marker, so the
    // root node written first always sits at offset 8.
    std::vector<unsigned char> bytes{0x98, 0xBA, 0xDC, 0xFE, 0, 0, 0, 0};

    // Returns the offset of the node's header. put32 grows the vector to hold each field, so the
    // header's 12 bytes exist before the resize to the node's full size.
    size_t node(int32_t id, int32_t type, int32_t length, const void* payload = nullptr)
    {
        size_t at = bytes.size();
        put32(bytes, at, id);
        put32(bytes, at + 4, type);
        put32(bytes, at + 8, length);
        // a container's children follow its 16-byte header
        int size = type != 50 && length >= 0 && length < 1 << 20 ? BinaryNode::sizeFor(length) : 16;
        // A container, or a length outside 0 to 2^20, reserves only the 16-byte header. Corrupt
        // lengths therefore never make the writer allocate a negative or huge block, and a
        // container's children are appended by further node() calls.
        bytes.resize(at + size_t(size));
        // The payload goes where BinaryNode places it for this type and length, and exactly length
        // bytes are read from the pointer, so it must hold that many.
        if (payload)
            memcpy(&bytes[at + BinaryNode::payloadOffset(length, type)], payload, size_t(length));
        return at;
    }
    char* data() { return reinterpret_cast<char*>(bytes.data()); }
    int size() const { return int(bytes.size()); }
};

// A root container holding one child of the given shape.
PacketWriter withChild(int32_t type, int32_t length, const void* payload)
{
    PacketWriter w;
    // The root claims the child's full node size, so it holds exactly one child. For an
    // out-of-range child length it claims one header, which matches what node() reserves.
    int childSize = length >= 0 && length < 1 << 20 ? BinaryNode::sizeFor(length) : 16;
    w.node(1398, 50, childSize);
    w.node(1307, type, length, payload);
    return w;
}

void expectRefused(PacketWriter& w, const char* what)
{
    SCOPED_TRACE(what);
    // isComplete may report 0 (not yet complete) or a frame length, but never more than the bytes
    // given and never a negative value, even for a corrupt header.
    int complete = KRABinary::isComplete(w.data(), w.size());
    EXPECT_LE(complete, w.size());
    EXPECT_GE(complete, 0);
    EXPECT_EQ(nullptr, KRAMsgFactory::createNew(w.data(), w.size()));
    Message m(newPacket());
    // Snapshot of the live buffer before both refused encode calls, the whole-message form and the
    // form at a cursor; the comparison at the end shows that a refusal changes nothing in the
    // message.
    std::vector<unsigned char> before = bufferOf(static_cast<KRABinary*>(m.get()));
    EXPECT_EQ(-1, m->encode(w.data(), w.size()));
    Cursor it = cursorOf(m.get());
    EXPECT_EQ(-1, m->encode(w.data(), w.size(), it.get()));
    EXPECT_EQ(before, bufferOf(static_cast<KRABinary*>(m.get())));
}

TEST(MalformedPacket, StructuralFaultsAreRefused)
{
    const char noNul[4] = {'a', 'b', 'c', 'd'};
    const char text[4] = "abc";
    {
        PacketWriter w;
        w.node(1398, 50, -16);
        expectRefused(w, "negative root length");
    }
    {
        PacketWriter w = withChild(0, 4, text);
        // Offset 16 is the root's length field (8-byte prefix, then id and type). Setting it to 8
        // makes the root shorter than its child's node, and the resize to 32 also cuts the child
        // short.
        put32(w.bytes, 16, 8); // the root claims less than its child needs
        w.bytes.resize(32);
        expectRefused(w, "child overruns its parent");
    }
    {
        PacketWriter w = withChild(2, 4, noNul);
        expectRefused(w, "string without NUL");
    }
    {
        // Two payload bytes cannot hold a double, so the length alone makes this node invalid.
        PacketWriter w = withChild(4, 2, text);
        expectRefused(w, "double of length 2");
    }
    {
        PacketWriter w = withChild(1, 8, "12345678");
        expectRefused(w, "integer of length 8");
    }
    {
        PacketWriter w = withChild(7, 0, nullptr);
        expectRefused(w, "unknown type");
    }
    {
        PacketWriter w = withChild(5, 0, nullptr);
        expectRefused(w, "binary without its NUL");
    }
    {
        PacketWriter w = withChild(0, -4, nullptr);
        expectRefused(w, "negative child length");
    }
    {
        PacketWriter w;
        // The resize leaves 16 bytes after the root header, more than the 12 claimed, so the
        // refusal comes from the length itself and not from a lack of bytes.
        w.node(1398, 50, 12); // children cannot fill 12 bytes exactly
        w.bytes.resize(8 + 32);
        expectRefused(w, "container length not a sum of nodes");
    }
    {
        PacketWriter w;
        // Adding an offset to a length this close to INT32_MAX brings int arithmetic near
        // overflow. Only 64 bytes actually exist.
        w.node(1398, 50, INT32_MAX - 40);
        w.bytes.resize(64);
        expectRefused(w, "root length near INT_MAX");
    }
}

// depth empty-ended containers, each the only child of the one before.
PacketWriter nestedContainers(int depth)
{
    PacketWriter w;
    // Each level is a bare 16-byte header. Level k claims (depth-k-1)*16 bytes, exactly the
    // headers after it, so the innermost container is empty. For depth 3 the lengths are 32, 16
    // and 0.
    w.bytes.resize(8 + size_t(depth) * 16);
    for (int level = 0; level < depth; ++level) {
        size_t at = 8 + size_t(level) * 16;
        put32(w.bytes, at, 1307);
        put32(w.bytes, at + 4, 50);
        put32(w.bytes, at + 8, (depth - level - 1) * 16);
    }
    return w;
}

TEST(MalformedPacket, DeepNestingIsRefused)
{
    const int depth = 100000;
    PacketWriter w = nestedContainers(depth);
    // Framing accepts the whole buffer as one frame, so the refusal that follows must come from
    // the depth limit and not from the size.
    EXPECT_EQ(w.size(), KRABinary::isComplete(w.data(), w.size()));
    expectRefused(w, "nesting 100000 deep");
}

TEST(MalformedPacket, NestingUpToTheLimitIsAccepted)
{
    // Both sides of the limit are checked: MaxDepth levels are well-formed, and one more is not.
    for (int depth : {BinaryPacket::MaxDepth, BinaryPacket::MaxDepth + 1}) {
        PacketWriter w = nestedContainers(depth);
        EXPECT_EQ(depth <= BinaryPacket::MaxDepth, BinaryPacket::isWellFormed(w.data(), w.size()))
            << depth;
    }
}

TEST(MalformedPacket, CopyRefusesSizeBeyondGivenLength)
{
    PacketWriter w = withChild(0, 4, "abc");
    KRABinaryInternals in;
    // With 8 bytes fewer than the packet declares, copy fails and leaves length at 0. Given every
    // byte, it keeps all of them.
    EXPECT_EQ(nullptr, in.copy(w.data(), w.size() - 8));
    EXPECT_EQ(0, in.length);
    EXPECT_NE(nullptr, in.copy(w.data(), w.size()));
    EXPECT_EQ(w.size(), in.length);
}

TEST(MalformedPacket, WellFormedPacketsOfEveryTypeAreAccepted)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->putValue(std::string("s"), 1010));
    ASSERT_EQ(0, it->putValue(1, 1011));
    ASSERT_EQ(0, it->putValueLongLong(1, 1012));
    ASSERT_EQ(0, it->putValueDouble(1.5, 1013));
    ASSERT_EQ(0, it->putValueBase64(std::string("\0\1", 2), 1014));
    ASSERT_EQ(0, it->putValueTime(0, 1015));
    ASSERT_EQ(0, it->putValueXML("<x/>", 1016));
    ASSERT_EQ(0, it->newChild(1017, 246));
    // One child of each put variant plus a nested child; parsing these bytes again must succeed
    // and encode back to the identical bytes.
    std::vector<unsigned char> bytes = bytesOf(m.get());
    Message copy(
        KRAMsgFactory::createNew(reinterpret_cast<char*>(bytes.data()), int(bytes.size())));
    ASSERT_NE(nullptr, copy.get());
    EXPECT_EQ(bytes, bytesOf(copy.get()));
}

} // namespace

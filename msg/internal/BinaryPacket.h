// Byte layout of binary packets: node geometry, the framing rule and the
// structural check that every packet received from a peer must pass.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <cstring>

// A packet: magic (98 BA DC FE), a second word, then the root node at offset
// 8. A node: id (int32), type word (namespace << 16 | type), length (int32),
// payload at 16 when the length is 8 or the node is a container, else at 12;
// its size is the smallest multiple of 8 above length + 12. All fields are
// little-endian 32-bit values, read and written through memcpy.
struct BinaryNode {
    enum Type : uint16_t {
        Raw = 0,       // text with NUL, printed unchanged
        Int32 = 1,
        String = 2,    // text with NUL, printed escaped
        Int64 = 3,
        Double = 4,
        Binary = 5,    // bytes followed by one NUL
        Time = 6,      // UTC time text with NUL
        Container = 50,
        XML = 51,      // an unknown element kept as its text, with NUL
    };

    static int32_t read32(const char* p)
    {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    static void write32(char* p, int32_t v) { memcpy(p, &v, 4); }

    static int32_t id(const char* node) { return read32(node); }
    static uint32_t typeWord(const char* node) { return uint32_t(read32(node + 4)); }
    static int type(const char* node) { return int(typeWord(node) & 0xffff); }
    static int nsid(const char* node) { return int(typeWord(node) >> 16); }
    static int32_t length(const char* node) { return read32(node + 8); }

    static int payloadOffset(int32_t length, int type)
    {
        return (length == 8 || type == Container) ? 16 : 12;
    }
    static const char* payload(const char* node)
    {
        return node + payloadOffset(length(node), type(node));
    }
    static char* payload(char* node) { return node + payloadOffset(length(node), type(node)); }

    // Node size for a payload length (valid lengths only: 0 .. INT32_MAX - 20).
    static int32_t sizeFor(int32_t length) { return ((length + 12) & ~7) + 8; }
    static int64_t sizeFor64(int64_t length) { return ((length + 12) & ~int64_t(7)) + 8; }
    static int32_t size(const char* node) { return sizeFor(length(node)); }
    static char* end(char* node) { return node + size(node); }
    static const char* end(const char* node) { return node + size(node); }
};

class BinaryPacket {
public:
    static const uint32_t Magic = 0xfedcba98u;
    static const int HeaderSize = 8;
    static const int MinimumSize = 24;
    // Deepest nesting of nodes that a received packet may have.
    static const int MaxDepth = 256;

    static bool hasMagic(const char* bytes, int length)
    {
        return length >= 4 && uint32_t(BinaryNode::read32(bytes)) == Magic;
    }

    // Size of the packet whose header starts bytes (which start with the
    // magic): 0 while fewer than 20 bytes are there, -1 when the root length
    // is negative or the size exceeds the int range (a broken stream).
    static int64_t declaredSize(const char* bytes, int length);

    // Checks a packet of exactly size bytes: every node lies within its
    // parent, a container's children fill it exactly, lengths are not
    // negative, types are known with their fixed lengths, text payloads end in
    // NUL and nesting stays within MaxDepth. Readers rely on it.
    static bool isWellFormed(const char* packet, int size);
};

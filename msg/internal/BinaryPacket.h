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
        Raw = 0, // text with NUL, printed unchanged
        Int32 = 1,
        String = 2, // text with NUL, printed escaped
        Int64 = 3,
        Double = 4,
        Binary = 5, // bytes followed by one NUL
        Time = 6,   // UTC time text with NUL
        Container = 50,
        XML = 51, // an unknown element kept as its text, with NUL
    };

    // Where the fields lie within a node.
    static constexpr int IdAt = 0;
    static constexpr int TypeWordAt = 4;
    static constexpr int LengthAt = 8;
    // Most payloads follow the length directly; 8-byte payloads and a
    // container's children start one word later, on an 8-byte boundary, so
    // 64-bit values and child nodes stay aligned. The word in between is unused.
    static constexpr int PayloadAt = 12;
    static constexpr int AlignedPayloadAt = 16;
    // The smallest node: a payload of 0 to 3 bytes. Every node is at least this long.
    static constexpr int MinimumSize = 16;

    static int32_t read32(const char* p)
    {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    static void write32(char* p, int32_t v) { memcpy(p, &v, 4); }

    // The type word: the namespace in the high half, the type in the low one.
    static uint32_t makeTypeWord(int nsid, int type)
    {
        return uint32_t(nsid) << 16 | uint32_t(type);
    }
    static int typeOf(uint32_t word) { return int(word & 0xffff); }
    static int nsidOf(uint32_t word) { return int(word >> 16); }

    static int32_t id(const char* node) { return read32(node + IdAt); }
    static uint32_t typeWord(const char* node) { return uint32_t(read32(node + TypeWordAt)); }
    static int type(const char* node) { return typeOf(typeWord(node)); }
    static int nsid(const char* node) { return nsidOf(typeWord(node)); }
    static int32_t length(const char* node) { return read32(node + LengthAt); }

    static void setId(char* node, int32_t id) { write32(node + IdAt, id); }
    static void setTypeWord(char* node, uint32_t word)
    {
        write32(node + TypeWordAt, int32_t(word));
    }
    static void setLength(char* node, int32_t length) { write32(node + LengthAt, length); }

    static int payloadOffset(int32_t length, int type)
    {
        return (length == 8 || type == Container) ? AlignedPayloadAt : PayloadAt;
    }
    static const char* payload(const char* node)
    {
        return node + payloadOffset(length(node), type(node));
    }
    static char* payload(char* node) { return node + payloadOffset(length(node), type(node)); }
    // Where a container's first child starts (its end when it has none).
    static char* children(char* container) { return container + AlignedPayloadAt; }
    static const char* children(const char* container) { return container + AlignedPayloadAt; }

    // Node size for a payload length (valid lengths only: 0 .. INT32_MAX - 20).
    static int32_t sizeFor(int32_t length) { return ((length + PayloadAt) & ~7) + 8; }
    static int64_t sizeFor64(int64_t length) { return ((length + PayloadAt) & ~int64_t(7)) + 8; }
    static int32_t size(const char* node) { return sizeFor(length(node)); }
    static char* end(char* node) { return node + size(node); }
    static const char* end(const char* node) { return node + size(node); }
};

class BinaryPacket {
public:
    static const uint32_t Magic = 0xfedcba98u;
    // The magic, then a second word that this code writes as 0 and never reads.
    static const int SecondWordAt = 4;
    // The root node follows the header.
    static const int HeaderSize = 8;
    static const int MinimumSize = HeaderSize + BinaryNode::MinimumSize;
    // Deepest nesting of nodes that a received packet may have.
    static const int MaxDepth = 256;

    static bool hasMagic(const char* bytes, int length)
    {
        return length >= 4 && uint32_t(BinaryNode::read32(bytes)) == Magic;
    }
    // Writes the header of a packet whose root node starts at packet + HeaderSize.
    static void writeHeader(char* packet)
    {
        BinaryNode::write32(packet, int32_t(Magic));
        BinaryNode::write32(packet + SecondWordAt, 0);
    }
    static char* root(char* packet) { return packet + HeaderSize; }
    static const char* root(const char* packet) { return packet + HeaderSize; }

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

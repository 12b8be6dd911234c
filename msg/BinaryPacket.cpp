#include "msg/BinaryPacket.h"

#include <climits>

int64_t BinaryPacket::declaredSize(const char* bytes, int length)
{
    if (length < 20)
        return 0;
    int64_t rootLength = BinaryNode::read32(bytes + 16);
    if (rootLength < 0)
        return -1;
    int64_t size = BinaryNode::sizeFor64(rootLength) + HeaderSize;
    return size > INT_MAX ? -1 : size;
}

namespace {

// Checks one node that is not a container: known type, fixed lengths of the
// numbers, text payloads closed by NUL.
bool leafIsWellFormed(const char* node, int type, int32_t length)
{
    switch (type) {
    case BinaryNode::Int32:
        return length == 4;
    case BinaryNode::Int64:
    case BinaryNode::Double:
        return length == 8;
    case BinaryNode::Binary:
        return length > 0 && BinaryNode::payload(node)[length - 1] == '\0';
    case BinaryNode::Raw:
    case BinaryNode::String:
    case BinaryNode::Time:
    case BinaryNode::XML:
        return length == 0 || BinaryNode::payload(node)[length - 1] == '\0';
    default:
        return false;
    }
}

} // namespace

// One pass over the nodes in document order, with the ends of the open
// containers on a stack of MaxDepth entries: no recursion, no reads beyond
// the container a node claims to lie in.
bool BinaryPacket::isWellFormed(const char* packet, int size)
{
    if (size < MinimumSize || !hasMagic(packet, size) || declaredSize(packet, size) != size)
        return false;
    const char* ends[MaxDepth + 1];
    int depth = 0;
    ends[depth++] = packet + size;
    const char* node = packet + HeaderSize;
    while (depth > 0) {
        const char* end = ends[depth - 1];
        if (node == end) {
            --depth;
            continue;
        }
        if (end - node < 16 || depth > MaxDepth)
            return false;
        int32_t length = BinaryNode::length(node);
        if (length < 0 || BinaryNode::sizeFor64(length) > end - node)
            return false;
        int type = BinaryNode::type(node);
        if (type == BinaryNode::Container) {
            if (length % 8 != 0)
                return false;
            ends[depth++] = node + 16 + length;
            node += 16;
            continue;
        }
        if (!leafIsWellFormed(node, type, length))
            return false;
        node += BinaryNode::sizeFor(length);
    }
    return true;
}

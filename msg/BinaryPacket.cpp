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

bool isTextType(int type)
{
    return type == BinaryNode::Raw || type == BinaryNode::String || type == BinaryNode::Time ||
           type == BinaryNode::XML || type == BinaryNode::Binary;
}

// Checks the node at node, which must end no later than limit.
bool nodeIsWellFormed(const char* node, const char* limit, int depth)
{
    if (depth > BinaryPacket::MaxDepth || limit - node < 16)
        return false;
    int64_t length = BinaryNode::length(node);
    if (length < 0 || BinaryNode::sizeFor64(length) > limit - node)
        return false;
    int type = BinaryNode::type(node);
    switch (type) {
    case BinaryNode::Int32:
        return length == 4;
    case BinaryNode::Int64:
    case BinaryNode::Double:
        return length == 8;
    case BinaryNode::Container: {
        if (length % 8 != 0)
            return false;
        const char* child = node + 16;
        const char* end = child + length;
        while (child < end) {
            if (!nodeIsWellFormed(child, end, depth + 1))
                return false;
            child += BinaryNode::size(child);
        }
        return true;
    }
    default:
        if (!isTextType(type))
            return false;
        if (length == 0)
            return type != BinaryNode::Binary;
        return BinaryNode::payload(node)[length - 1] == '\0';
    }
}

} // namespace

bool BinaryPacket::isWellFormed(const char* packet, int size)
{
    if (size < MinimumSize || !hasMagic(packet, size) || declaredSize(packet, size) != size)
        return false;
    return nodeIsWellFormed(packet + HeaderSize, packet + size, 1);
}

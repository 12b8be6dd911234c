#include "msg/internal/BinaryPacket.h"

#include <climits>
#include <cstddef>

int64_t BinaryPacket::declaredSize(const char* bytes, int length)
{
    // The root's length word must be in.
    if (length < HeaderSize + BinaryNode::LengthAt + 4)
        return 0;
    int64_t rootLength = BinaryNode::length(root(bytes));
    if (rootLength < 0)
        return -1;
    int64_t size = BinaryNode::sizeFor64(rootLength) + HeaderSize;
    return size > INT_MAX ? -1 : size;
}

namespace {

// What a node of each type must hold. Text: the last payload byte is NUL
// (Binary also needs that byte); numbers have fixed lengths.
enum NodeRule : uint8_t { Unknown, Text, NonEmptyText, Fixed4, Fixed8, Container };

struct NodeRules {
    NodeRule byType[BinaryNode::XML + 1];

    constexpr NodeRules() : byType()
    {
        byType[BinaryNode::Raw] = Text;
        byType[BinaryNode::Int32] = Fixed4;
        byType[BinaryNode::String] = Text;
        byType[BinaryNode::Int64] = Fixed8;
        byType[BinaryNode::Double] = Fixed8;
        byType[BinaryNode::Binary] = NonEmptyText;
        byType[BinaryNode::Time] = Text;
        byType[BinaryNode::Container] = Container;
        byType[BinaryNode::XML] = Text;
    }
    NodeRule of(unsigned type) const { return type < sizeof byType ? byType[type] : Unknown; }
};

constexpr NodeRules kNodeRules;

// True when a text payload of length bytes is empty or closed by NUL; a
// payload of 8 bytes is aligned like every 8-byte payload, others are not.
// Length 0 reads the top byte of the length word itself, which is then 0.
inline bool textIsClosed(const char* node, uint32_t length)
{
    if (__builtin_expect(length == 8, 0))
        return node[BinaryNode::AlignedPayloadAt + 7] == '\0';
    return node[BinaryNode::PayloadAt + length - 1] == '\0';
}

} // namespace

// One pass over the nodes in document order, with the ends of the enclosing
// containers on a stack of MaxDepth entries: no recursion, no allocation, no
// reads beyond the container a node claims to lie in. A node at nesting level
// MaxDepth + 1 (the root being level 1) is refused.
//
// The walk resumes behind a container at the end its header gave, not where
// the walk of its children stopped (they are equal once the children check):
// the next sibling then does not wait for every child to be read, and the
// children of successive containers are checked side by side.
bool BinaryPacket::isWellFormed(const char* packet, int size)
{
    if (size < MinimumSize || !hasMagic(packet, size) || declaredSize(packet, size) != size)
        return false;
    const char* enclosing[MaxDepth];
    const char** open = enclosing; // ends of the containers around node
    const char** const deepest = enclosing + MaxDepth - 1;
    const char* end = packet + size;
    const char* node = root(packet);
    for (;;) {
        // Offsets are multiples of 8, so the room left is 0 (the container
        // is done), 8 (too short for a node) or enough for a node header.
        ptrdiff_t room = end - node;
        if (room < BinaryNode::MinimumSize) {
            if (room != 0)
                return false;
            if (open == enclosing)
                return true;
            node = end;
            end = *--open;
            continue;
        }
        // A negative length, read unsigned, gives a size beyond any room.
        uint32_t length = uint32_t(BinaryNode::length(node));
        int64_t nodeSize = BinaryNode::sizeFor64(length);
        if (nodeSize > room)
            return false;
        NodeRule rule = kNodeRules.of(unsigned(BinaryNode::type(node)));
        if (rule == Text) {
            if (!textIsClosed(node, length))
                return false;
        } else if (rule == Container) {
            // Below the deepest level only an empty container may open.
            if (length % 8 != 0 || (open == deepest && length != 0))
                return false;
            *open++ = end;
            end = node + nodeSize;
            node = BinaryNode::children(node);
            continue;
        } else if (rule == Fixed4) {
            if (length != 4)
                return false;
        } else if (rule == Fixed8) {
            if (length != 8)
                return false;
        } else if (rule != NonEmptyText || length == 0 || !textIsClosed(node, length)) {
            return false;
        }
        node += nodeSize;
    }
}

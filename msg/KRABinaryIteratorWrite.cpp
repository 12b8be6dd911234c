// The binary cursor's edits: new and deleted elements, VE lists, embedded XML, typed writes.
#include "msg/KRABinaryIterator.h"

#include "common/Conversions.h"
#include "msg/KRABinary.h"
#include "msg/dictionary/ProtocolDictionary.h"
#include "msg/internal/BinaryIteratorNames.h"
#include "msg/internal/BinaryPacket.h"
#include "msg/internal/ElementNameIndex.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// ---- Creating and removing ---------------------------------------------------

namespace {

// Adds delta to the length of every node of the path in [from, to): the
// ancestors of an element that grew or shrank by delta bytes.
inline void addToLengths(char* packet, const BinaryPath::Entry* from, const BinaryPath::Entry* to,
                         int delta)
{
    for (; from != to; ++from) {
        char* ancestor = packet + from->offset;
        BinaryNode::setLength(ancestor, BinaryNode::length(ancestor) + delta);
    }
}

// The empty element that newChild writes, appended as the last child of the
// path's last node when that node ends the packet and the buffer has room:
// a message built front to back. Nothing moves, so the stamp stays and no
// saved path needs moving. The bytes are those KRABinary::insertNode writes
// (an empty raw node: id, type word, length 0, one zero word; a childless
// raw parent becomes a container of its namespace). False, with nothing
// changed, in every other case; the general path then does the work.
inline bool appendEmptyChild(KRABinaryInternals* in, BinaryPath& path, int id, uint32_t typeWord)
{
    const int size = BinaryNode::MinimumSize;
    char* packet = in->data;
    int parentAt = path.back().offset;
    char* parent = packet + parentAt;
    int parentType = BinaryNode::type(parent);
    bool emptyRaw = parentType == BinaryNode::Raw && BinaryNode::length(parent) == 0;
    if (!emptyRaw && parentType != BinaryNode::Container)
        return false;
    int at = parentAt + BinaryNode::size(parent);
    if (at != in->length || int64_t(in->capacity) <= int64_t(at) + size)
        return false;
    if (emptyRaw)
        BinaryNode::setTypeWord(
            parent, BinaryNode::makeTypeWord(BinaryNode::nsid(parent), BinaryNode::Container));
    char* node = packet + at;
    BinaryNode::setId(node, id);
    BinaryNode::setTypeWord(node, typeWord);
    BinaryNode::setLength(node, 0);
    BinaryNode::write32(node + BinaryNode::PayloadAt, 0);
    in->length = at + size;
    addToLengths(packet, path.begin(), path.end(), size);
    path.push_back(id, at);
    return true;
}

// A 4-byte value (Int32) written over the path's last node when that node
// is no container, ends the packet and the buffer has room: the value of an
// element just made by newChild. The bytes are those KRABinary::replaceValue
// writes (payload at 12, the padding word behind it zeroed); nothing behind
// the node moves, so the stamp stays. False, with nothing changed, otherwise.
inline bool replaceLastWith4(KRABinaryInternals* in, BinaryPath& path, uint32_t typeWord,
                             const void* payload)
{
    const int newSize = BinaryNode::sizeFor(4);
    char* packet = in->data;
    int at = path.back().offset;
    char* node = packet + at;
    if (BinaryNode::type(node) == BinaryNode::Container)
        return false;
    int oldSize = BinaryNode::size(node);
    int delta = newSize - oldSize;
    if (at + oldSize != in->length || int64_t(in->capacity) <= int64_t(in->length) + delta)
        return false;
    BinaryNode::setTypeWord(node, typeWord);
    BinaryNode::setLength(node, 4);
    memcpy(node + BinaryNode::PayloadAt, payload, 4);
    const uint64_t zero = 0;
    memcpy(node + newSize - 8, &zero, 8);
    in->length += delta;
    addToLengths(packet, path.begin(), path.end() - 1, delta);
    return true;
}

} // namespace

int KRABinaryIterator::newChild(int id, int ns)
{
    if (validateInternals() != 0)
        return -1;
    // A message built front to back appends at its end: nothing moves. The
    // general path stays out of line, so this one needs no stack frame.
    KRABinaryInternals* in = static_cast<KRABinary*>(m_message)->m_internals;
    if (!m_savedActive &&
        appendEmptyChild(in, m_path, id, BinaryNode::makeTypeWord(ns, BinaryNode::Raw)))
        return 0;
    return insertChild(id, ns);
}

__attribute__((noinline)) int KRABinaryIterator::insertChild(int id, int ns)
{
    int shiftPoint = int(BinaryNode::end(currentNode()) - m_packet);
    KRABinary* message = static_cast<KRABinary*>(m_message);
    int oldLength = message->m_internals->length;
    int rc = message->insertNode(m_path, id, BinaryNode::makeTypeWord(ns, BinaryNode::Raw), nullptr,
                                 0, false);
    editDone(shiftPoint, oldLength, -1);
    return rc;
}

int KRABinaryIterator::newChildID(const char* name, size_t length)
{
    int id = kramsg_detail::elementID(name, length);
    if (id >= 0 && length <= sizeof m_lastName) {
        memcpy(m_lastName, name, length);
        m_lastNameLength = uint8_t(length);
        m_lastNameID = id;
    }
    return id;
}

int KRABinaryIterator::newChildNamed(const char* name, size_t length, const char* ns,
                                     size_t nsLength)
{
    // The name newChild was given last costs a compare; others a lookup.
    int id = length == m_lastNameLength && length != 0 &&
                     ElementNameIndex::sameBytes(m_lastName, name, length)
                 ? m_lastNameID
                 : newChildID(name, length);
    if (id < 0)
        return -1;
    int nsid = 0;
    if (nsLength != 0) {
        auto found = TextNSIDMap.find(std::string(ns, nsLength));
        if (found == TextNSIDMap.end())
            return kramsg_detail::unknownName("namespace", ns, nsLength);
        nsid = found->second;
    }
    return newChild(id, nsid);
}

int KRABinaryIterator::newChild(const std::string& name, const std::string& ns)
{
    return newChildNamed(name.data(), name.size(), ns.data(), ns.size());
}

int KRABinaryIterator::deleteFromChild()
{
    if (validateInternals() != 0)
        return -1;
    int start = m_path.back().offset;
    int shiftPoint = int(BinaryNode::end(currentNode()) - m_packet);
    KRABinary* message = getBinaryMessage();
    int oldLength = message->m_internals->length;
    message->deleteID(m_path);
    editDone(shiftPoint, oldLength, start);
    return 0;
}

int KRABinaryIterator::decodeFromChild(char** data, int* size)
{
    return getBinaryMessage()->decode(data, size, this);
}

int KRABinaryIterator::decode(char** data, int* size)
{
    return getBinaryMessage()->decode(data, size, nullptr);
}

int KRABinaryIterator::encodeToChild(char* data, int size)
{
    if (validateInternals() != 0)
        return -1;
    return getBinaryMessage()->encode(data, size, this);
}

char* KRABinaryIterator::toTextFromChild()
{
    return getBinaryMessage()->toText(this, false, std::string());
}

int KRABinaryIterator::fromTextToChild(char* text)
{
    if (validateInternals() != 0)
        return -1;
    return getBinaryMessage()->fromText(text, this);
}

// ---- VE lists ---------------------------------------------------------------------

namespace {

int nameToID(const std::string& name)
{
    return ElementNameIndex::idOf(name.data(), name.size());
}

// Element ids and namespace of a written VE list, looked up once.
struct VEListNames {
    int list, veid, range, start, end, nsid;

    VEListNames()
        : list(nameToID("ve_list")), veid(nameToID("veid")), range(nameToID("ve_range")),
          start(nameToID("start_veid")), end(nameToID("end_veid")), nsid(-1)
    {
        auto found = TextNSIDMap.find("types");
        if (found != TextNSIDMap.end())
            nsid = found->second;
    }
    bool known() const
    {
        return list >= 0 && veid >= 0 && range >= 0 && start >= 0 && end >= 0 && nsid >= 0;
    }
};

const int kIntNodeSize = BinaryNode::sizeFor(4);
const int kRangeNodeSize = BinaryNode::AlignedPayloadAt + 2 * kIntNodeSize;

// An int node, padding zeroed; returns the place behind it.
char* writeIntNode(char* at, int id, int value)
{
    memset(at, 0, size_t(kIntNodeSize));
    BinaryNode::setId(at, id);
    BinaryNode::setTypeWord(at, BinaryNode::Int32);
    BinaryNode::setLength(at, 4);
    BinaryNode::write32(at + BinaryNode::PayloadAt, value);
    return at + kIntNodeSize;
}

} // namespace

// The list is laid out in a scratch buffer and inserted as one container:
// the bytes are those of the node-by-node form (a "veid" holds an int, a
// "ve_range" a container of two ints; an empty list stays an empty raw
// node), without walking the path and moving the packet tail per node.
int KRABinaryIterator::appendVEList(const IDRangeArray& set)
{
    static const VEListNames names;
    if (!names.known())
        return KRAMessageIterator::appendVEList(set);
    if (validateInternals() != 0)
        return -1;
    // Every range has two boundaries; a list that cannot fit in a packet
    // fails in insertNode.
    int64_t bound = int64_t(set.size() / 2) * kRangeNodeSize;
    if (bound > INT_MAX)
        return -1;
    char* children = static_cast<char*>(malloc(size_t(bound > 0 ? bound : 1)));
    if (!children)
        return -1;
    char* at = children;
    for (auto range = set.begin_range(); range != set.end(); ++range) {
        int first = int(range->first), last = int(range->last);
        if (first == last) {
            at = writeIntNode(at, names.veid, first);
            continue;
        }
        BinaryNode::setId(at, names.range);
        BinaryNode::setTypeWord(at, BinaryNode::Container);
        BinaryNode::setLength(at, kRangeNodeSize - BinaryNode::AlignedPayloadAt);
        BinaryNode::write32(at + BinaryNode::PayloadAt, 0); // the unused word
        at = writeIntNode(writeIntNode(BinaryNode::children(at), names.start, first), names.end,
                          last);
    }
    int length = int(at - children);
    uint32_t typeWord =
        BinaryNode::makeTypeWord(names.nsid, length ? BinaryNode::Container : BinaryNode::Raw);
    int shiftPoint = int(BinaryNode::end(currentNode()) - m_packet);
    KRABinary* message = getBinaryMessage();
    int oldLength = message->m_internals->length;
    int rc = message->insertNode(m_path, names.list, typeWord, children, length, false);
    free(children);
    if (rc == 0)
        m_path.pop_back();
    editDone(shiftPoint, oldLength, -1);
    return rc;
}

// ---- Embedded XML ---------------------------------------------------------------

int KRABinaryIterator::parseUnknown()
{
    KRABinary* message = getBinaryMessage();
    for (;;) {
        if (validateStamp() != 0)
            return -1;
        char* node = currentNode();
        if (BinaryNode::type(node) != BinaryNode::Container)
            return -1;
        char* child = findID(0, BinaryNode::children(node), BinaryNode::end(node));
        // Only embedded XML is expanded; anything else stops the expansion.
        if (!child || BinaryNode::type(child) != BinaryNode::XML || BinaryNode::length(child) == 0)
            return 0;
        std::string text(BinaryNode::payload(child));
        KRABinary parsed;
        if (!parsed.isConstructed() || parsed.encode(&text[0], int(text.size()) + 1, nullptr) != 0)
            return (m_flags & kramsg_detail::ExpansionFailureFails) ? -1 : 0;
        const char* parsedPacket = parsed.m_internals->data;
        // A root that is again unknown would be expanded forever.
        if (BinaryNode::id(parsedPacket + BinaryPacket::HeaderSize) == 0)
            return 0;
        if (validateInternals() != 0)
            return -1;
        node = currentNode();
        child = findID(0, BinaryNode::children(node), BinaryNode::end(node));
        m_path.push_back(0, int(child - m_packet));
        if (deleteFromChild() != 0 || message->encodeAppend(parsedPacket, this) != 0)
            return -1;
    }
}

// ---- Typed writes ----------------------------------------------------------------------

int KRABinaryIterator::writeChild(int id, uint32_t typeWord, const void* payload, int length,
                                  bool addNul)
{
    if (validateInternals() != 0)
        return -1;
    KRABinary* message = static_cast<KRABinary*>(m_message);
    int oldLength = message->m_internals->length;
    // The current element (id 0) is where validateInternals left the path;
    // only the embedded-XML policy makes seek do more there.
    bool found = (id == 0 && !(m_flags & kramsg_detail::ExpandEmbeddedXML)) || seek(id) == 0;
    if (found) {
        int shiftPoint = int(BinaryNode::end(currentNode()) - m_packet);
        int rc = message->replaceValue(m_path, typeWord, payload, length, addNul);
        editDone(shiftPoint, oldLength, -1);
        if (id != 0)
            seekUp();
        return rc;
    }
    if (id == 0 || validateStamp() != 0)
        return -1;
    int shiftPoint = int(BinaryNode::end(currentNode()) - m_packet);
    int rc = message->insertNode(m_path, id, typeWord, payload, length, addNul);
    editDone(shiftPoint, oldLength, -1);
    if (rc == 0)
        seekUp();
    return rc;
}

int KRABinaryIterator::writePath(const std::string& path, uint32_t typeWord, const void* payload,
                                 int length, bool addNul)
{
    if (path.empty()) // the current element itself, the common case
        return writeChild(0, typeWord, payload, length, addNul);
    int id;
    kramsg_detail::PathRoute route = kramsg_detail::routeOf(path, &id);
    if (route == kramsg_detail::PathRoute::ById)
        return writeChild(id, typeWord, payload, length, addNul);
    if (route == kramsg_detail::PathRoute::UnknownName)
        return -1;
    // Only a single name is created when missing (writeChild above): a path
    // of several names must lead to an existing element.
    savePath();
    if (seekPathUnrestored(path) != 0) {
        restorePath();
        return -1;
    }
    int rc = writeChild(0, typeWord, payload, length, addNul);
    restorePath();
    return rc;
}

int KRABinaryIterator::writeTime(int id, long seconds)
{
    char text[32];
    time2str(seconds, text);
    return writeChild(id, BinaryNode::Time, text, int(strlen(text)), true);
}

int KRABinaryIterator::putValue(const char* text, int size, int id)
{
    return writeChild(id, BinaryNode::String, text, size, true);
}

int KRABinaryIterator::putValueBase64(const char* data, int size, int id)
{
    return writeChild(id, BinaryNode::Binary, data, size, true);
}

int KRABinaryIterator::putValue(const std::string& text, int id)
{
    return putValue(text.data(), int(text.size()), id);
}

int KRABinaryIterator::putValueBase64(const std::string& data, int id)
{
    return putValueBase64(data.data(), int(data.size()), id);
}

int KRABinaryIterator::putValueXML(const std::string& xml, int id)
{
    return writeChild(id, BinaryNode::XML, xml.data(), int(xml.size()), true);
}

int KRABinaryIterator::putValue(int value, int id)
{
    return writeChild(id, BinaryNode::Int32, &value, 4, false);
}

int KRABinaryIterator::putValueLongLong(long long value, int id)
{
    return writeChild(id, BinaryNode::Int64, &value, 8, false);
}

int KRABinaryIterator::putValueDouble(double value, int id)
{
    return writeChild(id, BinaryNode::Double, &value, 8, false);
}

int KRABinaryIterator::putValueTime(long seconds, int id)
{
    return writeTime(id, seconds);
}

int KRABinaryIterator::putAttr(const std::string& text, int id)
{
    return putValue(text, id);
}
int KRABinaryIterator::putAttr(int value, int id)
{
    return putValue(value, id);
}
int KRABinaryIterator::putAttrTime(long seconds, int id)
{
    return writeTime(id, seconds);
}

int KRABinaryIterator::putValue(const std::string& text, const std::string& path)
{
    return writePath(path, BinaryNode::String, text.data(), int(text.size()), true);
}

int KRABinaryIterator::putValueBase64(const std::string& data, const std::string& path)
{
    return writePath(path, BinaryNode::Binary, data.data(), int(data.size()), true);
}

int KRABinaryIterator::putValue(int value, const std::string& path)
{
    if (path.empty())
        return putValueHere(value);
    return writePath(path, BinaryNode::Int32, &value, 4, false);
}

int KRABinaryIterator::putValueHere(int value)
{
    // The value of the current element, when it ends the packet (an element
    // just made by newChild): written in place, without the general path.
    // The embedded-XML policy and a running by-path operation take that path.
    if (!(m_flags & kramsg_detail::ExpandEmbeddedXML) && !m_savedActive) {
        if (validateInternals() != 0)
            return -1;
        if (replaceLastWith4(static_cast<KRABinary*>(m_message)->m_internals, m_path,
                             BinaryNode::Int32, &value))
            return 0;
    }
    return putValueHereGeneral(value);
}

__attribute__((noinline)) int KRABinaryIterator::putValueHereGeneral(int value)
{
    return writeChild(0, BinaryNode::Int32, &value, 4, false);
}

int KRABinaryIterator::putValueLongLong(long long value, const std::string& path)
{
    return writePath(path, BinaryNode::Int64, &value, 8, false);
}

int KRABinaryIterator::putValueDouble(double value, const std::string& path)
{
    return writePath(path, BinaryNode::Double, &value, 8, false);
}

int KRABinaryIterator::putValueTime(long seconds, const std::string& path)
{
    char text[32];
    time2str(seconds, text);
    return writePath(path, BinaryNode::Time, text, int(strlen(text)), true);
}

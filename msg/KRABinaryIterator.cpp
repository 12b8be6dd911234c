#include "msg/KRABinaryIterator.h"

#include "common/Base64.h"
#include "common/Conversions.h"
#include "common/ErrorMessage.h"
#include "msg/KRABinary.h"
#include "msg/dictionary/ProtocolDictionary.h"
#include "msg/internal/BinaryPacket.h"
#include "msg/internal/ElementNameIndex.h"
#include "msg/internal/WholeNumber.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

int KRABinaryIterator::Policy = 0;

namespace {

enum PolicyFlag { ExpandEmbeddedXML = 1, ExpansionFailureFails = 2 };

// Text of a raw, string, time or embedded-XML node ("" for length 0).
const char* nodeText(const char* node)
{
    return BinaryNode::length(node) ? BinaryNode::payload(node) : "";
}

bool isTextNode(int type)
{
    return type == BinaryNode::Raw || type == BinaryNode::String;
}

// The leading decimal number as strtol reads it, saturated to the int range
// as on the 32-bit platform the protocol comes from.
int textToInt(const char* text)
{
    long long value = strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

bool textToLongLong(const char* text, long long* out)
{
    char* end;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text)
        return false;
    *out = value;
    return true;
}

bool textToDouble(const char* text, double* out)
{
    char* end;
    double value = strtod(text, &end);
    if (end == text)
        return false;
    *out = value;
    return true;
}

int nameToID(const std::string& name)
{
    return ElementNameIndex::idOf(name.data(), name.size());
}

// The last error text for a name the dictionary lacks, so that whoever gets
// the -1 of the cursor call learns why. Out of line: names that are found
// never pay for it.
KRA_COLD int unknownName(const char* kind, const char* name, size_t length)
{
    int shown = int(std::min(length, size_t(INT_MAX)));
    setErrorMessage("unknown %s name '%.*s'", kind, shown, name);
    return -1;
}

// The number of an element name given to a cursor call, or -1 (with the
// reason in the last error text) when the name is no element name.
int elementID(const char* name, size_t length)
{
    int id = ElementNameIndex::idOf(name, length);
    return id >= 0 ? id : unknownName("element", name, length);
}

int elementID(const std::string& name)
{
    return elementID(name.data(), name.size());
}

} // namespace

KRABinaryIterator::KRABinaryIterator(KRABinary* message)
    : KRAMessageIterator(message), m_flags(Policy), m_packet(nullptr), m_stamp(-1),
      m_saved(BinaryPath::Unallocated()), m_savedActive(false)
{
    KRABinaryInternals* in = message->m_internals;
    if (!in)
        return;
    m_packet = in->data;
    m_stamp = in->stamp;
    if (in->hasPacket())
        m_path.push_back(BinaryNode::id(in->data + BinaryPacket::HeaderSize),
                         BinaryPacket::HeaderSize);
}

KRABinaryIterator::KRABinaryIterator(KRABinaryIterator* other)
    : KRAMessageIterator(other), m_flags(other->m_flags), m_packet(other->m_packet),
      m_stamp(other->m_stamp), m_path(other->m_path), m_saved(BinaryPath::Unallocated()),
      m_savedActive(false)
{}

KRABinaryIterator::~KRABinaryIterator()
{}

KRABinary* KRABinaryIterator::getBinaryMessage()
{
    return static_cast<KRABinary*>(m_message);
}

KRAMessageIterator* KRABinaryIterator::newIterator()
{
    return new (std::nothrow) KRABinaryIterator(this);
}

void KRABinaryIterator::invalidate()
{
    m_stamp = -1;
}

// ---- Validation -----------------------------------------------------------

int KRABinaryIterator::revalidate()
{
    KRABinaryInternals* in = getBinaryMessage()->m_internals;
    if (!in)
        return -1;
    if (m_stamp == in->stamp)
        return m_path.empty() ? -1 : 0;
    if (!in->hasPacket())
        return -1;
    m_packet = in->data;
    const char* root = m_packet + BinaryPacket::HeaderSize;
    if (m_path.empty()) {
        m_path.push_back(BinaryNode::id(root), BinaryPacket::HeaderSize);
        m_stamp = in->stamp;
        return 0;
    }
    // Re-walk: each entry must still start at its offset with its id.
    const char* from = root;
    const char* to = BinaryNode::end(root);
    int count = m_path.size();
    for (int i = 0; i < count; ++i) {
        const BinaryPath::Entry& entry = *m_path[i];
        if (entry.offset < BinaryPacket::HeaderSize || entry.offset >= in->length)
            return -1;
        const char* target = m_packet + entry.offset;
        const char* node = from;
        while (node < to && node < target)
            node += BinaryNode::size(node);
        if (node != target || node >= to || BinaryNode::id(node) != entry.id)
            return -1;
        if (BinaryNode::type(node) != BinaryNode::Container) {
            // A value node ends the walk; entries below it would lie outside it.
            if (i != count - 1)
                return -1;
            break;
        }
        from = BinaryNode::children(node);
        to = BinaryNode::end(node);
    }
    m_stamp = in->stamp;
    return 0;
}

void KRABinaryIterator::moveSavedPath(int shiftPoint, int delta, int deletedFrom)
{
    for (BinaryPath::Entry& entry : m_saved) {
        if (entry.offset < 0)
            continue;
        if (deletedFrom >= 0 && entry.offset >= deletedFrom && entry.offset < shiftPoint)
            entry.offset = -1; // its node is gone
        else if (entry.offset >= shiftPoint)
            entry.offset += delta;
    }
}

void KRABinaryIterator::savePath()
{
    m_saved = m_path;
    m_savedActive = true;
}

void KRABinaryIterator::restorePath()
{
    m_path = m_saved;
    m_savedActive = false;
    // A node of the saved path that the operation deleted keeps the path
    // from validating, as for any cursor whose node went away.
    for (const BinaryPath::Entry& entry : m_path) {
        if (entry.offset < 0) {
            m_stamp = -1;
            break;
        }
    }
}

char* KRABinaryIterator::findID(int id, char* from, char* to)
{
    for (char* node = from; node < to; node += BinaryNode::size(node)) {
        if (BinaryNode::id(node) == id)
            return node;
    }
    return nullptr;
}

namespace {

// First node in [from, to) whose id is one of ids; null if none.
char* findAmong(const int* ids, int count, char* from, char* to)
{
    for (char* node = from; node < to; node += BinaryNode::size(node)) {
        const int32_t id = BinaryNode::id(node);
        for (int i = 0; i < count; ++i) {
            if (ids[i] == id)
                return node;
        }
    }
    return nullptr;
}

} // namespace

int KRABinaryIterator::rememberPlace(std::vector<int>& ordinals)
{
    ordinals.clear();
    for (int i = 1; i < m_path.size(); ++i) {
        char* parent = m_packet + m_path[i - 1]->offset;
        char* target = m_packet + m_path[i]->offset;
        int ordinal = 0;
        for (char* node = BinaryNode::children(parent); node < target;
             node += BinaryNode::size(node))
            ++ordinal;
        ordinals.push_back(ordinal);
    }
    return 0;
}

int KRABinaryIterator::returnToPlace(const std::vector<int>& ordinals)
{
    if (m_path.empty())
        return -1;
    BinaryPath old = m_path;
    m_path.resize(0);
    m_stamp = -1;
    if (validateStamp() != 0 || m_path[0]->id != old[0]->id)
        return -1;
    for (size_t i = 0; i < ordinals.size(); ++i) {
        char* node = currentNode();
        if (BinaryNode::type(node) != BinaryNode::Container)
            return -1;
        char* child = BinaryNode::children(node);
        char* end = BinaryNode::end(node);
        for (int n = 0; n < ordinals[i] && child < end; ++n)
            child += BinaryNode::size(child);
        if (child >= end || BinaryNode::id(child) != old[int(i) + 1]->id)
            return -1;
        m_path.push_back(BinaryNode::id(child), int(child - m_packet));
    }
    return 0;
}

// ---- Stepping ---------------------------------------------------------------

int KRABinaryIterator::seek(int id)
{
    if (m_flags & ExpandEmbeddedXML)
        parseUnknown();
    if (validateStamp() != 0)
        return -1;
    if (id == 0)
        return 0;
    char* node = currentNode();
    if (BinaryNode::type(node) != BinaryNode::Container)
        return -1;
    char* child = findID(id, BinaryNode::children(node), BinaryNode::end(node));
    if (!child)
        return -1;
    m_path.push_back(id, int(child - m_packet));
    return 0;
}

int KRABinaryIterator::firstChild(int id)
{
    return seek(id);
}

int KRABinaryIterator::firstChildOf(const int* ids, int count)
{
    if (m_flags & ExpandEmbeddedXML)
        parseUnknown();
    if (validateStamp() != 0)
        return -1;
    char* node = currentNode();
    if (BinaryNode::type(node) != BinaryNode::Container)
        return -1;
    char* child = findAmong(ids, count, BinaryNode::children(node), BinaryNode::end(node));
    if (!child)
        return -1;
    const int id = BinaryNode::id(child);
    m_path.push_back(id, int(child - m_packet));
    return id;
}

int KRABinaryIterator::nextSiblingOf(const int* ids, int count)
{
    if (validateStamp() != 0 || m_path.size() < 2)
        return -1;
    char* parent = m_packet + m_path[m_path.size() - 2]->offset;
    char* found = findAmong(ids, count, BinaryNode::end(currentNode()), BinaryNode::end(parent));
    if (!found)
        return -1;
    const int id = BinaryNode::id(found);
    m_path.back() = {id, int32_t(found - m_packet)};
    return id;
}

namespace {

// True when node is the node writeChild makes of typeWord and the payload
// (with one NUL behind it when addNul): the same header, the same bytes and
// zeroes where writeNodeBody writes zeroes.
bool nodeHolds(const char* node, uint32_t typeWord, const void* payload, int length, bool addNul)
{
    const int32_t total = length + (addNul ? 1 : 0);
    if (BinaryNode::typeWord(node) != typeWord || BinaryNode::length(node) != total)
        return false;
    const int offset = BinaryNode::payloadOffset(total, BinaryNode::typeOf(typeWord));
    if (offset == BinaryNode::AlignedPayloadAt && BinaryNode::read32(node + BinaryNode::PayloadAt))
        return false;
    const char* at = node + offset;
    if (memcmp(at, payload, size_t(length)) != 0)
        return false;
    for (const char* rest = at + length; rest < BinaryNode::end(node); ++rest) {
        if (*rest != 0)
            return false;
    }
    return true;
}

} // namespace

bool KRABinaryIterator::holdsValue(const std::string& text)
{
    if (text.size() > size_t(INT_MAX - 64) || validateStamp() != 0)
        return false;
    return nodeHolds(currentNode(), BinaryNode::String, text.data(), int(text.size()), true);
}

bool KRABinaryIterator::holdsValue(int value)
{
    return validateStamp() == 0 && nodeHolds(currentNode(), BinaryNode::Int32, &value, 4, false);
}

int KRABinaryIterator::firstChild(const std::string& name)
{
    int id = elementID(name);
    return id < 0 ? -1 : seek(id);
}

int KRABinaryIterator::firstChild()
{
    if ((m_flags & ExpandEmbeddedXML) && parseUnknown() != 0)
        return -1;
    if (validateStamp() != 0)
        return -1;
    char* node = currentNode();
    if (BinaryNode::type(node) != BinaryNode::Container || BinaryNode::length(node) == 0)
        return -1;
    char* child = BinaryNode::children(node);
    m_path.push_back(BinaryNode::id(child), int(child - m_packet));
    return 0;
}

int KRABinaryIterator::nextSibling()
{
    if (validateStamp() != 0 || m_path.size() < 2)
        return -1;
    char* next = BinaryNode::end(currentNode());
    char* parent = m_packet + m_path[m_path.size() - 2]->offset;
    if (next >= BinaryNode::end(parent))
        return -1;
    m_path.back() = {BinaryNode::id(next), int32_t(next - m_packet)};
    return 0;
}

int KRABinaryIterator::nextSibling(int id)
{
    if (validateStamp() != 0)
        return -1;
    if (id == 0)
        return 0;
    if (m_path.size() < 2)
        return -1;
    char* parent = m_packet + m_path[m_path.size() - 2]->offset;
    char* found = findID(id, BinaryNode::end(currentNode()), BinaryNode::end(parent));
    if (!found)
        return -1;
    m_path.back() = {id, int32_t(found - m_packet)};
    return 0;
}

int KRABinaryIterator::nextSibling(const std::string& name)
{
    int id = elementID(name);
    return id < 0 ? -1 : nextSibling(id);
}

int KRABinaryIterator::seekRoot()
{
    if (validateStamp() != 0)
        return -1;
    m_path.resize(1);
    return 0;
}

int KRABinaryIterator::seekUp()
{
    if (m_path.size() < 2)
        return -1;
    m_path.pop_back();
    return 0;
}

int KRABinaryIterator::seekPathUnrestored(const std::string& path)
{
    size_t pos = 0;
    if (!path.empty() && path[0] == '/') {
        if (seekRoot() != 0)
            return -1;
        pos = 1;
    } else if (seek(0) != 0) {
        return -1;
    }
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        size_t end = slash == std::string::npos ? path.size() : slash;
        if (end == pos)
            break; // an empty component ends the walk where it stands
        int id = elementID(path.data() + pos, end - pos);
        if (id < 0 || seek(id) != 0)
            return -1;
        pos = end + 1;
    }
    return 0;
}

int KRABinaryIterator::seek(const std::string& path)
{
    savePath();
    int rc = seekPathUnrestored(path);
    if (rc != 0)
        restorePath();
    m_savedActive = false;
    return rc;
}

int KRABinaryIterator::curID()
{
    return m_path.empty() ? 0 : m_path.back().id;
}

std::string KRABinaryIterator::curName()
{
    if (m_path.empty())
        return std::string();
    auto found = IDTextMap.find(m_path.back().id);
    return found == IDTextMap.end() ? std::string() : found->second;
}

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
    int id = elementID(name, length);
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
            return unknownName("namespace", ns, nsLength);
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
            return (m_flags & ExpansionFailureFails) ? -1 : 0;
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

// ---- Typed reads ---------------------------------------------------------------------

template <class Reader>
int KRABinaryIterator::readChild(int id, Reader read)
{
    if (seek(id) != 0)
        return -1;
    int rc = read(static_cast<const char*>(currentNode()));
    if (id != 0)
        seekUp();
    return rc;
}

namespace {

// How a by-path operation goes: by id when the path is empty (id 0, the
// current node) or one element name (the first child of that id, created as
// the last child); by a walk when it has several names; not at all when its
// one name is no element name.
enum class PathRoute { ById, Walk, UnknownName };

PathRoute routeOf(const std::string& path, int* id)
{
    *id = 0;
    if (path.empty())
        return PathRoute::ById;
    if (path.find('/') != std::string::npos)
        return PathRoute::Walk;
    *id = elementID(path);
    return *id < 0 ? PathRoute::UnknownName : PathRoute::ById;
}

} // namespace

template <class Reader>
int KRABinaryIterator::readPath(const std::string& path, Reader read)
{
    int id;
    PathRoute route = routeOf(path, &id);
    if (route == PathRoute::ById)
        return readChild(id, read);
    if (route == PathRoute::UnknownName)
        return -1;
    savePath();
    int rc = seekPathUnrestored(path);
    if (rc == 0)
        rc = readChild(0, read);
    restorePath();
    return rc;
}

namespace {

struct StringReader {
    std::string* out;
    int operator()(const char* node) const
    {
        int length = BinaryNode::length(node);
        switch (BinaryNode::type(node)) {
        case BinaryNode::Raw: out->assign(nodeText(node)); return 0;
        case BinaryNode::String:
            if (length == 0)
                return -1;
            out->assign(BinaryNode::payload(node));
            return 0;
        case BinaryNode::Int32:
            *out = intToStr(BinaryNode::read32(BinaryNode::payload(node)));
            return 0;
        case BinaryNode::Int64: {
            long long value;
            memcpy(&value, BinaryNode::payload(node), 8);
            *out = longlongToStr(value);
            return 0;
        }
        case BinaryNode::Double: {
            double value;
            memcpy(&value, BinaryNode::payload(node), 8);
            *out = doubleToStr(value);
            return 0;
        }
        default: return -1;
        }
    }
};

struct IntReader {
    int* out;
    int operator()(const char* node) const
    {
        int type = BinaryNode::type(node);
        if (BinaryNode::length(node) == 0)
            return -1;
        if (isTextNode(type))
            *out = textToInt(BinaryNode::payload(node));
        else if (type == BinaryNode::Int32)
            *out = BinaryNode::read32(BinaryNode::payload(node));
        else
            return -1;
        return 0;
    }
};

struct LongLongReader {
    long long* out;
    int operator()(const char* node) const
    {
        int type = BinaryNode::type(node);
        if (BinaryNode::length(node) == 0)
            return -1;
        if (isTextNode(type))
            return textToLongLong(BinaryNode::payload(node), out) ? 0 : -1;
        if (type == BinaryNode::Int32)
            *out = BinaryNode::read32(BinaryNode::payload(node));
        else if (type == BinaryNode::Int64)
            memcpy(out, BinaryNode::payload(node), 8);
        else
            return -1;
        return 0;
    }
};

// What getValue of a text would give, read as a whole integer: a stored
// double prints with a fraction ("%lf") and never reads as one.
struct WholeReader {
    long long* out;
    int operator()(const char* node) const
    {
        int length = BinaryNode::length(node);
        switch (BinaryNode::type(node)) {
        case BinaryNode::Raw:
        case BinaryNode::String: {
            if (length == 0)
                return -1;
            const char* text = BinaryNode::payload(node);
            return kramsg_detail::wholeLongLong(text, text + strlen(text), out);
        }
        case BinaryNode::Int32: *out = BinaryNode::read32(BinaryNode::payload(node)); return 0;
        case BinaryNode::Int64: memcpy(out, BinaryNode::payload(node), 8); return 0;
        default: return -1;
        }
    }
};

struct DoubleReader {
    double* out;
    int operator()(const char* node) const
    {
        int type = BinaryNode::type(node);
        if (BinaryNode::length(node) == 0)
            return -1;
        if (isTextNode(type))
            return textToDouble(BinaryNode::payload(node), out) ? 0 : -1;
        if (type != BinaryNode::Double)
            return -1;
        memcpy(out, BinaryNode::payload(node), 8);
        return 0;
    }
};

struct TimeReader {
    long* out;
    int operator()(const char* node) const
    {
        int type = BinaryNode::type(node);
        if (BinaryNode::length(node) == 0 || !(isTextNode(type) || type == BinaryNode::Time))
            return -1;
        long seconds = str2time(BinaryNode::payload(node));
        if (seconds == -1)
            return -1;
        *out = seconds;
        return 0;
    }
};

struct Base64Reader {
    std::string* out;
    int operator()(const char* node) const
    {
        int length = BinaryNode::length(node);
        switch (BinaryNode::type(node)) {
        case BinaryNode::Raw:
            if (length == 0) {
                out->clear();
                return 0;
            }
            return Base64::decode(BinaryNode::payload(node), length - 1, out);
        case BinaryNode::Binary:
            if (length == 0)
                return -1;
            out->assign(BinaryNode::payload(node), size_t(length - 1));
            return 0;
        default: return -1;
        }
    }
};

struct XMLReader {
    std::string* out;
    int operator()(const char* node) const
    {
        if (BinaryNode::type(node) != BinaryNode::XML || BinaryNode::length(node) == 0)
            return -1;
        out->assign(BinaryNode::payload(node));
        return 0;
    }
};

struct AttrReader {
    std::string* out;
    int operator()(const char* node) const
    {
        if (!isTextNode(BinaryNode::type(node)))
            return -1;
        out->assign(nodeText(node));
        return 0;
    }
};

} // namespace

int KRABinaryIterator::getValue(std::string* out, int id)
{
    return readChild(id, StringReader{out});
}
int KRABinaryIterator::getValue(int* out, int id)
{
    return readChild(id, IntReader{out});
}
int KRABinaryIterator::getValueLongLong(long long* out, int id)
{
    return readChild(id, LongLongReader{out});
}
int KRABinaryIterator::getValueWholeLongLong(long long* out, int id)
{
    return readChild(id, WholeReader{out});
}
int KRABinaryIterator::getValueDouble(double* out, int id)
{
    return readChild(id, DoubleReader{out});
}
int KRABinaryIterator::getValueTime(long* out, int id)
{
    return readChild(id, TimeReader{out});
}
int KRABinaryIterator::getValueBase64(std::string* out, int id)
{
    return readChild(id, Base64Reader{out});
}
int KRABinaryIterator::getValueXML(std::string* out, int id)
{
    return readChild(id, XMLReader{out});
}
int KRABinaryIterator::getAttr(std::string* out, int id)
{
    return readChild(id, AttrReader{out});
}
int KRABinaryIterator::getAttr(int* out, int id)
{
    return getValue(out, id);
}
int KRABinaryIterator::getAttrTime(long* out, int id)
{
    return getValueTime(out, id);
}

int KRABinaryIterator::getValue(std::string* out, const std::string& path)
{
    return readPath(path, StringReader{out});
}
int KRABinaryIterator::getValue(int* out, const std::string& path)
{
    return readPath(path, IntReader{out});
}
int KRABinaryIterator::getValueLongLong(long long* out, const std::string& path)
{
    return readPath(path, LongLongReader{out});
}
int KRABinaryIterator::getValueDouble(double* out, const std::string& path)
{
    return readPath(path, DoubleReader{out});
}
int KRABinaryIterator::getValueTime(long* out, const std::string& path)
{
    return readPath(path, TimeReader{out});
}
int KRABinaryIterator::getValueBase64(std::string* out, const std::string& path)
{
    return readPath(path, Base64Reader{out});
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
    bool found = (id == 0 && !(m_flags & ExpandEmbeddedXML)) || seek(id) == 0;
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
    PathRoute route = routeOf(path, &id);
    if (route == PathRoute::ById)
        return writeChild(id, typeWord, payload, length, addNul);
    if (route == PathRoute::UnknownName)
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
    if (!(m_flags & ExpandEmbeddedXML) && !m_savedActive) {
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

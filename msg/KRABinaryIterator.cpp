// The binary cursor's construction, its path's validation and its steps over the packet.
#include "msg/KRABinaryIterator.h"

#include "common/ErrorMessage.h"
#include "msg/KRABinary.h"
#include "msg/dictionary/ProtocolDictionary.h"
#include "msg/internal/BinaryIteratorNames.h"
#include "msg/internal/BinaryPacket.h"

#include <algorithm>
#include <climits>
#include <cstring>

// The binary cursor keeps a path of (id, offset) entries from the packet's root node down to its
// current node, along with the packet pointer and the buffer stamp it last saw. Most steps first
// check the stamp through validateStamp. When the message's stamp has moved, revalidate re-walks
// every entry and refuses if a node no longer sits at its offset with its id. Steps then search
// the current node's children or the siblings after it inside the parent, pushing or replacing the
// last entry. Saved paths, offset shifting and child ordinals let a path survive failed seeks and
// edits. Policy supplies each new cursor's flags.
int KRABinaryIterator::Policy = 0;

namespace kramsg_detail {

// The name is clamped to INT_MAX characters because %.*s takes an int precision. It always returns
// -1, so callers can return its result directly.
KRA_COLD int unknownName(const char* kind, const char* name, size_t length)
{
    int shown = int(std::min(length, size_t(INT_MAX)));
    setErrorMessage("unknown %s name '%.*s'", kind, shown, name);
    return -1;
}

} // namespace kramsg_detail

// With a packet, the cursor starts on the root node that follows the header. Without internals the
// stamp stays -1 and every validated step fails. With internals but no packet the path stays empty
// until revalidate sees a packet under a newer stamp.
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

// The copy takes the path, packet and stamp, but not the other cursor's saved path.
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

// Stamps start at 0 and only rise, so -1 makes the next check re-walk the path.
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
    // An unchanged stamp means no node moved. An empty path still fails, since there is no node to
    // stand on.
    if (m_stamp == in->stamp)
        return m_path.empty() ? -1 : 0;
    if (!in->hasPacket())
        return -1;
    m_packet = in->data;
    const char* root = m_packet + BinaryPacket::HeaderSize;
    // A path left empty, such as one built before the packet existed, simply starts at the root.
    if (m_path.empty()) {
        m_path.push_back(BinaryNode::id(root), BinaryPacket::HeaderSize);
        m_stamp = in->stamp;
        return 0;
    }
    // Re-walk: each entry must still start at its offset with its id.
    const char* from = root;
    const char* to = BinaryNode::end(root);
    int count = m_path.size();
    // Each level scans its parent's children by size until it reaches or passes the entry's
    // offset. For example, with children of 16 and 24 bytes starting at offset 40, an entry at 56
    // is found but one at 60 lands between nodes and fails.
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

// Entries at or past shiftPoint move by delta. With deletedFrom >= 0, entries inside [deletedFrom,
// shiftPoint) become -1. Example: deleting a 32-byte node at 100 (deletedFrom 100, shiftPoint 132,
// delta -32) turns 140 into 108 and 116 into -1.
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
    // Any restored entry whose offset is -1 makes the stamp check fail.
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

// Each ordinal counts the siblings in front of an entry's node. Example: a path through the root's
// third child gives {2}. Unlike offsets, ordinals stay meaningful after bytes in front of the node
// change size.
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

// Clearing the path and stamp makes revalidation start again from the root. The descent then
// follows the ordinals and checks each id against the old path. On failure the path stays as far
// as it got.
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
    // The result of parseUnknown is not checked here, whereas the argument-less firstChild fails
    // on it.
    if (m_flags & kramsg_detail::ExpandEmbeddedXML)
        parseUnknown();
    if (validateStamp() != 0)
        return -1;
    // Id 0 leaves the cursor where it stands after validation. seekPathUnrestored uses this to
    // begin a relative path.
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

// Returns the id found: the first child in packet order whose id is in the list, not the first id
// in the list that has a match.
int KRABinaryIterator::firstChildOf(const int* ids, int count)
{
    if (m_flags & kramsg_detail::ExpandEmbeddedXML)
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
    // The search starts right after the current node and stops at the parent's end.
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
    // A match needs the same type word and length, and a zero padding word when the payload sits
    // at the aligned offset. The payload bytes must be equal, and every byte after them to the
    // node's end must be zero.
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
    // The size limit keeps the payload length plus the NUL, and the node size built from it,
    // within int.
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
    int id = kramsg_detail::elementID(name);
    return id < 0 ? -1 : seek(id);
}

int KRABinaryIterator::firstChild()
{
    if ((m_flags & kramsg_detail::ExpandEmbeddedXML) && parseUnknown() != 0)
        return -1;
    if (validateStamp() != 0)
        return -1;
    char* node = currentNode();
    // A container of length 0 has no children.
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
    int id = kramsg_detail::elementID(name);
    return id < 0 ? -1 : nextSibling(id);
}

int KRABinaryIterator::seekRoot()
{
    if (validateStamp() != 0)
        return -1;
    // Keeps only the root entry.
    m_path.resize(1);
    return 0;
}

int KRABinaryIterator::seekUp()
{
    // The root cannot be left. No stamp check is made, so this works on a stale path too.
    if (m_path.size() < 2)
        return -1;
    m_path.pop_back();
    return 0;
}

int KRABinaryIterator::seekPathUnrestored(const std::string& path)
{
    size_t pos = 0;
    // A leading slash starts from the root, otherwise the walk starts from the current node. In
    // "a//b" the walk stops after "a" and returns 0.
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
        int id = kramsg_detail::elementID(path.data() + pos, end - pos);
        if (id < 0 || seek(id) != 0)
            return -1;
        pos = end + 1;
    }
    return 0;
}

int KRABinaryIterator::seek(const std::string& path)
{
    // The path is saved first so a failed component puts the cursor back where it was. On success
    // the new path stays.
    savePath();
    int rc = seekPathUnrestored(path);
    if (rc != 0)
        restorePath();
    m_savedActive = false;
    return rc;
}

int KRABinaryIterator::curID()
{
    // 0 when the cursor has no node.
    return m_path.empty() ? 0 : m_path.back().id;
}

std::string KRABinaryIterator::curName()
{
    if (m_path.empty())
        return std::string();
    // An id without a dictionary name gives an empty string.
    auto found = IDTextMap.find(m_path.back().id);
    return found == IDTextMap.end() ? std::string() : found->second;
}

/*
 * Implements the binary message form: a packet buffer held in a KRABinaryInternals that several
 * messages may share, with the attribute tables, factory registration, input checks and in-place
 * editing. Input passes isComplete and isWellFormed before encode copies it into a buffer of this
 * message's own; decode copies the node under a cursor behind a fresh header. The editing
 * primitives insert, replace and delete nodes by moving the bytes behind them and adding the size
 * change to every ancestor on the path, and raise the buffer's stamp when nodes move, so cursors
 * holding offsets walk again. Header attributes and routing children go through a short-lived
 * iterator on the root.
 */
#include "msg/KRABinary.h"

#include "common/Conversions.h"
#include "common/internal/VersionText.h"
#include "msg/KRABinaryIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/dictionary/ProtocolDictionary.h"
#include "msg/internal/BinaryPacket.h"
#include "msg/internal/ProtocolIDs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// Load order of this file's objects: the header attribute tables, then the
// factory (which registers the form and makes it the default), then the
// selection of the binary form by type. They are destroyed in reverse.
HashMap<std::string, int>::MapElem Map_AttrIDMap_Array[] = {
    {"version", KRA_ATTR_VERSION},
    {"id", KRA_ATTR_ID},
    {"priority", KRA_ATTR_PRIORITY},
    {"time", KRA_ATTR_TIME},
    {"type", KRA_ATTR_TYPE},
    {"progress", KRA_ATTR_PROGRESS},
    {"log", KRA_ATTR_LOG},
    {"timeout", KRA_ATTR_TIMEOUT},
    {"timeout_limit", KRA_ATTR_TIMEOUT_LIMIT},
    {"uid", KRA_ATTR_UID},
};
// Ten is the number of entries in the array above; the reverse map below holds the same pairs the
// other way round.
HashMap<std::string, int> AttrIDMap(Map_AttrIDMap_Array, 10);

HashMap<int, std::string>::MapElem Map_IDAttrMap_Array[] = {
    {KRA_ATTR_VERSION, "version"},
    {KRA_ATTR_ID, "id"},
    {KRA_ATTR_PRIORITY, "priority"},
    {KRA_ATTR_TIME, "time"},
    {KRA_ATTR_TYPE, "type"},
    {KRA_ATTR_PROGRESS, "progress"},
    {KRA_ATTR_LOG, "log"},
    {KRA_ATTR_TIMEOUT, "timeout"},
    {KRA_ATTR_TIMEOUT_LIMIT, "timeout_limit"},
    {KRA_ATTR_UID, "uid"},
};
HashMap<int, std::string> IDAttrMap(Map_IDAttrMap_Array, 10);

KRAMessageFactory<KRABinary> factoryKRABinary;

// The library that carries the binary form makes it the default form again,
// by type, once its global objects are constructed.
int KRAMessage::initialize()
{
    // 1 when the factory took the type, 0 otherwise.
    return KRAMsgFactory::setDefaultProtocol(typeid(KRABinary)) == 0 ? 1 : 0;
}

void initKRAMessage()
{
    KRAMessage::initialize();
}

namespace {
// Runs during static initialization, after factoryKRABinary above, since objects in one file are
// constructed in order of definition.
const bool binaryFormSelected = (initKRAMessage(), true);
}

int KRABinary::Policy = 0;
const char* const KRABinary::MessageType = "KRABinary";

// Policy is copied here, so a later change to the static applies only to messages made afterwards.
KRABinary::KRABinary() : m_policy(Policy), m_internals(new (std::nothrow) KRABinaryInternals)
{
    if (!m_internals) {
        delete m_refCount;
        m_refCount = nullptr; // not constructed: the factory gives null
    }
}

KRABinary::~KRABinary()
{
    delete m_internals;
}

// Without a cursor, encode replaces the whole content.
int KRABinary::init(char* bytes, int length)
{
    return encode(bytes, length, nullptr);
}

int KRABinary::create(const char* rootName)
{
    if (!rootName)
        return -1;
    auto found = TextIDMap.find(rootName);
    if (found == TextIDMap.end())
        return -1;
    return create(found->second);
}

int KRABinary::create(int rootId)
{
    // Detaching first leaves any message sharing the buffer untouched.
    if (detachForReplace() != 0)
        return -1;
    m_internals->clear();
    authorization.reset();
    // 4096 bytes are reserved up front; the new packet is only the header and an empty root
    // container, MinimumSize bytes.
    char* data = m_internals->expand(4096);
    if (!data)
        return -1;
    BinaryPacket::writeHeader(data);
    char* root = BinaryPacket::root(data);
    BinaryNode::setId(root, rootId);
    BinaryNode::setTypeWord(root, BinaryNode::Container);
    BinaryNode::setLength(root, 0);
    m_internals->length = BinaryPacket::MinimumSize;
    return 0;
}

// Gives this message a buffer nobody else holds, without copying, since the caller replaces the
// content anyway: a sole holder keeps its buffer, a message without internals gets new ones, and a
// shared one gets a fresh count and empty internals while the old buffer stays with the others.
int KRABinary::detachForReplace()
{
    if (m_internals && !multiReference())
        return 0;
    if (!m_internals) {
        m_internals = new (std::nothrow) KRABinaryInternals;
        return m_internals ? 0 : -1;
    }
    HolderCount* count = new (std::nothrow) HolderCount(1);
    KRABinaryInternals* own = new (std::nothrow) KRABinaryInternals;
    if (!count || !own) {
        delete count;
        delete own;
        return -1;
    }
    KRABinaryInternals* shared = m_internals;
    own->stamp = shared->stamp + 1; // cursors of the shared buffer re-walk
    m_internals = own;
    if (leaveGroup(count))
        delete shared; // the other holders left since multiReference()
    return 0;
}

int KRABinary::isComplete(char* bytes, int length)
{
    // The byte count of the first complete message in bytes, or 0 while more must arrive.
    if (length <= 0)
        return 0;
    if (BinaryPacket::hasMagic(bytes, length)) {
        int64_t size = BinaryPacket::declaredSize(bytes, length);
        // A declared size of -1 (broken) or 0 (fewer than 20 bytes) also reports incomplete;
        // isBroken tells the broken case apart.
        return (size > 0 && size <= length) ? int(size) : 0;
    }
    const void* nul = memchr(bytes, 0, size_t(length));
    // A text message ends at its first NUL, which is counted: "ab" plus NUL gives 3.
    return nul ? int(static_cast<const char*>(nul) - bytes) + 1 : 0;
}

bool KRABinary::isBroken(char* bytes, int length)
{
    return BinaryPacket::hasMagic(bytes, length) && BinaryPacket::declaredSize(bytes, length) < 0;
}

int KRABinary::isOfTheKind(char* bytes)
{
    // Compares the first 32-bit word with BinaryPacket::Magic, so bytes must hold at least four.
    return uint32_t(BinaryNode::read32(bytes)) == BinaryPacket::Magic ? 1 : 0;
}

int KRABinary::encode(char* bytes, int length, KRAMessageIterator* cursor)
{
    // Only the first complete message counts; bytes behind it are ignored.
    int complete = isComplete(bytes, length);
    if (complete == 0)
        return -1;
    if (!BinaryPacket::hasMagic(bytes, length))
        return fromText(bytes, cursor);
    // Checked before any state changes, so a malformed packet leaves the message as it was.
    if (!BinaryPacket::isWellFormed(bytes, complete))
        return -1;
    // With a cursor the packet's root is appended as a child of the cursor's node instead of
    // replacing the content.
    if (cursor)
        return encodeAppend(bytes, cursor);
    if (detachForReplace() != 0)
        return -1;
    m_internals->clear();
    // clear ran first, so a failed copy leaves the message empty.
    return m_internals->copy(bytes, complete) ? 0 : -1;
}

int KRABinary::encodeAppend(const char* packet, KRAMessageIterator* cursor)
{
    KRABinaryIterator* it = static_cast<KRABinaryIterator*>(cursor);
    if (it->validateInternals() != 0)
        return -1;
    const char* root = packet + BinaryPacket::HeaderSize;
    // shiftPoint and oldLength are taken before the insert, since insertID grows the node and the
    // buffer.
    int shiftPoint = it->m_path.back().offset + BinaryNode::size(it->currentNode());
    int oldLength = m_internals->length;
    if (insertID(it->m_path, BinaryNode::id(root), int(BinaryNode::typeWord(root)),
                 BinaryNode::payload(root), BinaryNode::length(root)) != 0)
        return -1;
    // insertID pushed the new child onto the path; popping it leaves the cursor on its own node.
    it->m_path.pop_back();
    it->editDone(shiftPoint, oldLength, -1);
    return 0;
}

int KRABinary::prepareOutput(KRAMessageIterator* cursor, bool requireSaved, int* startOffset)
{
    if (!m_internals || !m_internals->hasPacket())
        return -1;
    KRABinaryIterator* it = static_cast<KRABinaryIterator*>(cursor);
    std::vector<int> place;
    // When the rights are dirty, saving them may move nodes, so the cursor's place is remembered
    // beforehand and walked to again afterwards.
    bool follow = it && authorization.isDirty();
    if (follow && (it->validateStamp() != 0 || it->rememberPlace(place) != 0))
        return -1;
    // A failed save stops output only when requireSaved is set; otherwise output goes on with the
    // rights in the packet.
    if (saveChanges() != 0 && requireSaved)
        return -1;
    // Checked again because the save can change the internals.
    if (!m_internals || !m_internals->hasPacket())
        return -1;
    if (!it) {
        *startOffset = BinaryPacket::HeaderSize;
        return 0;
    }
    // A changed stamp means nodes moved, so the cursor walks back to its place; otherwise its own
    // stamp must still match.
    if (follow && it->m_stamp != m_internals->stamp) {
        if (it->returnToPlace(place) != 0)
            return -1;
    } else if (it->validateStamp() != 0) {
        return -1;
    }
    *startOffset = it->m_path.back().offset;
    return 0;
}

int KRABinary::decode(char** bytes, int* size, KRAMessageIterator* cursor)
{
    int start;
    if (prepareOutput(cursor, true, &start) != 0)
        return -1;
    const char* node = m_internals->data + start;
    // The output is the cursor's node with its subtree behind a fresh header: a 16-byte node gives
    // HeaderSize + 16 bytes.
    int total = BinaryNode::size(node) + BinaryPacket::HeaderSize;
    // The caller owns the result, allocated with malloc.
    char* out = static_cast<char*>(malloc(size_t(total)));
    if (!out)
        return -1;
    BinaryPacket::writeHeader(out);
    memcpy(BinaryPacket::root(out), node, size_t(total - BinaryPacket::HeaderSize));
    *bytes = out;
    *size = total;
    return 0;
}

KRAMessage* KRABinary::newMessage()
{
    KRABinary* message = new (std::nothrow) KRABinary;
    // A constructor that could not allocate its internals leaves the message unconstructed; it is
    // deleted so the caller gets null.
    if (message && !message->isConstructed()) {
        delete message;
        return nullptr;
    }
    return message;
}

KRAMessageIterator* KRABinary::newIterator()
{
    return new (std::nothrow) KRABinaryIterator(this);
}

std::string KRABinary::messageType()
{
    return MessageType;
}

// other must be a KRABinary, by the cast; this message frees its own internals and adopts other's
// pointer.
void KRABinary::assignInternals(KRAMessage* other)
{
    delete m_internals;
    m_internals = static_cast<KRABinary*>(other)->m_internals;
}

int KRABinary::copyInternals()
{
    if (!m_internals)
        return -1;
    // The copy is kept only when it holds a packet; otherwise m_internals stays as it was.
    KRABinaryInternals* own = new (std::nothrow) KRABinaryInternals(m_internals);
    if (!own || !own->hasPacket()) {
        delete own;
        return -1;
    }
    m_internals = own;
    return 0;
}

void KRABinary::releaseInternals()
{
    // The pointer is dropped without freeing, so the other holders keep the buffer.
    m_internals = nullptr;
}

int KRABinary::hardcopy()
{
    KRABinaryInternals* shared = m_internals;
    bool abandoned = false;
    // When abandoned is set, no other holder kept the old buffer, so it is freed here.
    if (takePrivateCopy(&abandoned) != 0)
        return -1;
    if (abandoned)
        delete shared;
    return 0;
}

// ---- Editing primitives -------------------------------------------------

int KRABinary::insertID(BinaryPath& path, int id, int typeWord, const void* payload, int length)
{
    // The payload is stored as given, with no NUL added.
    return insertNode(path, id, uint32_t(typeWord), payload, length, false);
}

int KRABinary::insertValue(BinaryPath& path, int typeWord, const void* payload, int length)
{
    return replaceValue(path, uint32_t(typeWord), payload, length, false);
}

namespace {

// Node length for a payload, or -1 when the node would not fit in an int.
int64_t nodeLength(int length, bool addNul)
{
    int64_t total = int64_t(length) + (addNul ? 1 : 0);
    // The 64 bytes of headroom under INT_MAX keep the rounded node size from overflowing int; a
    // negative length fails too.
    return (length < 0 || total > INT_MAX - 64) ? -1 : total;
}

// Writes the payload of a node whose header holds total and type, and zeroes
// the bytes of the node that carry no data (the unused word in front of an
// aligned payload, the padding behind the payload): a node never keeps bytes
// left over in the buffer.
inline __attribute__((always_inline)) void
writeNodeBody(char* node, int32_t total, int type, const void* payload, int length, bool addNul)
{
    // An aligned payload leaves the word at PayloadAt unused; zeroing it keeps no stale bytes in
    // the node.
    int offset = BinaryNode::payloadOffset(total, type);
    if (offset == BinaryNode::AlignedPayloadAt)
        BinaryNode::write32(node + BinaryNode::PayloadAt, 0);
    char* at = node + offset;
    // The padding is what sizeFor rounds the node to beyond the payload.
    int64_t padding = int64_t(BinaryNode::sizeFor(total)) - offset - total;
    // The padding is at most one word: zero the node's last word (or half
    // word) before the payload goes over its front, instead of a memset
    // call that costs more than a small value's whole write.
    char* end = at + total + (padding > 0 ? padding : 0);
    // The zero word is written over the end before the payload, which then overwrites its front:
    // total 5 with padding 3 zeroes 8 bytes, and the payload restores the first 5.
    if (padding > 0 && padding <= 8 && end - at >= 8) {
        const uint64_t zero = 0;
        memcpy(end - 8, &zero, 8);
    } else if (padding > 0 && padding <= 4 && end - at >= 4) {
        const uint32_t zero = 0;
        memcpy(end - 4, &zero, 4);
    } else if (padding > 0) {
        memset(at + total, 0, size_t(padding));
    }
    // Fixed-size copies for the 4- and 8-byte numbers, likewise.
    if (length == 4)
        memcpy(at, payload, 4);
    else if (length == 8)
        memcpy(at, payload, 8);
    else if (length > 0)
        memcpy(at, payload, size_t(length));
    // The NUL goes one past the copied bytes, inside the length that nodeLength counted.
    if (addNul)
        at[length] = '\0';
}

} // namespace

int KRABinary::insertNode(BinaryPath& path, int id, uint32_t typeWord, const void* payload,
                          int length, bool addNul)
{
    int64_t total = nodeLength(length, addNul);
    if (total < 0 || !m_internals)
        return -1;
    // size is the whole rounded node; the ancestors grow by this, not by total.
    int size = BinaryNode::sizeFor(int32_t(total));
    // An empty path inserts at the root position, just behind the header.
    int at = BinaryPacket::HeaderSize;
    if (!path.empty()) {
        char* parent = m_internals->data + path.back().offset;
        int parentType = BinaryNode::type(parent);
        // A Raw parent becomes a container: its value is emptied first, keeping its type word, and
        // then its type changes to Container.
        if (parentType == BinaryNode::Raw) {
            uint32_t word = BinaryNode::typeWord(parent);
            if (BinaryNode::length(parent) != 0 && replaceValue(path, word, nullptr, 0, false) != 0)
                return -1;
            // Read again because replaceValue may have grown and moved the buffer.
            parent = m_internals->data + path.back().offset;
            int nsid = BinaryNode::nsidOf(word); // the namespace stays
            BinaryNode::setTypeWord(parent, BinaryNode::makeTypeWord(nsid, BinaryNode::Container));
        } else if (parentType != BinaryNode::Container) {
            return -1;
        }
        // The new child goes at the end of the parent: its offset plus its whole size.
        at = path.back().offset + BinaryNode::size(parent);
    }
    // The int64 sum keeps the check from overflowing; expand may move the buffer, so data is read
    // only after it.
    if (int64_t(m_internals->length) + size > INT_MAX || !m_internals->expand(size))
        return -1;
    char* data = m_internals->data;
    int behind = m_internals->length - at;
    // The bytes behind the insert point move up by size to open the gap.
    if (behind > 0)
        memmove(data + at + size, data + at, size_t(behind));
    char* node = data + at;
    BinaryNode::setId(node, id);
    BinaryNode::setTypeWord(node, typeWord);
    BinaryNode::setLength(node, int32_t(total));
    writeNodeBody(node, int32_t(total), BinaryNode::typeOf(typeWord), payload, length, addNul);
    m_internals->length += size;
    // Every node on the path contains the new one, so each gains size in its length.
    for (BinaryPath::Entry& entry : path) {
        char* ancestor = data + entry.offset;
        BinaryNode::setLength(ancestor, BinaryNode::length(ancestor) + size);
    }
    // The path now leads to the new node, so a following insert nests inside it.
    path.push_back(id, at);
    // Offsets held by cursors go stale only when bytes moved; appending at the very end leaves
    // them valid.
    if (behind > 0)
        ++m_internals->stamp;
    return 0;
}

int KRABinary::replaceValue(BinaryPath& path, uint32_t typeWord, const void* payload, int length,
                            bool addNul)
{
    int64_t total = nodeLength(length, addNul);
    if (total < 0 || !m_internals || path.empty())
        return -1;
    int offset = path.back().offset;
    char* node = m_internals->data + offset;
    // Only leaves are replaced; a container keeps its children.
    if (BinaryNode::type(node) == BinaryNode::Container)
        return -1;
    int oldSize = BinaryNode::size(node);
    int newSize = BinaryNode::sizeFor(int32_t(total));
    int delta = newSize - oldSize;
    // Growth is reserved before any byte moves; a shrinking value needs no room.
    if (delta > 0 &&
        (int64_t(m_internals->length) + delta > INT_MAX || !m_internals->expand(delta)))
        return -1;
    char* data = m_internals->data;
    // Read again because expand may have moved the buffer.
    node = data + offset;
    int oldEnd = offset + oldSize;
    int behind = m_internals->length - oldEnd;
    BinaryNode::setTypeWord(node, typeWord);
    BinaryNode::setLength(node, int32_t(total));
    // The tail moves before the body is written, so a growing value does not overwrite the nodes
    // behind it.
    if (behind > 0 && delta != 0)
        memmove(data + offset + newSize, data + oldEnd, size_t(behind));
    writeNodeBody(node, int32_t(total), BinaryNode::typeOf(typeWord), payload, length, addNul);
    m_internals->length += delta;
    // The ancestors are every entry but the last, which is the node itself whose length was just
    // set.
    for (int i = 0; i < path.size() - 1; ++i) {
        char* ancestor = data + path[i]->offset;
        BinaryNode::setLength(ancestor, BinaryNode::length(ancestor) + delta);
    }
    if (delta != 0 && behind > 0)
        ++m_internals->stamp;
    return 0;
}

int KRABinary::deleteID(BinaryPath& path)
{
    // An empty path deletes nothing and counts as success.
    if (!m_internals || path.empty())
        return 0;
    // The stamp rises even for the last node, since a cursor on the deleted node no longer points
    // at it.
    ++m_internals->stamp;
    char* data = m_internals->data;
    int offset = path.back().offset;
    int size = BinaryNode::size(data + offset);
    int behind = m_internals->length - (offset + size);
    if (behind > 0)
        memmove(data + offset, data + offset + size, size_t(behind));
    // The node leaves the path before the loop, so only its ancestors shrink.
    path.pop_back();
    for (BinaryPath::Entry& entry : path) {
        char* ancestor = data + entry.offset;
        BinaryNode::setLength(ancestor, BinaryNode::length(ancestor) - size);
    }
    m_internals->length -= size;
    return 0;
}

// ---- Header attributes ---------------------------------------------------

namespace {

int onOff(const std::string& text, int* out)
{
    // Only lower-case "on" and "off" are accepted; anything else fails with out untouched.
    if (text == "on")
        *out = 1;
    else if (text == "off")
        *out = 0;
    else
        return -1;
    return 0;
}

} // namespace

int KRABinary::getVersion(int* version)
{
    std::string text;
    // A cursor on the root, with the attribute named by its id.
    KRABinaryIterator it(this);
    if (it.getValue(&text, KRA_ATTR_VERSION) != 0)
        return -1;
    *version = foldVersionText(text.data(), text.size());
    return 0;
}

int KRABinary::setVersion(int v)
{
    char text[48];
    // v is read as major * 10000 + minor * 100 + patch: 10203 gives "1.2.3".
    int n =
        snprintf(text, sizeof text, "%d.%d.%d", v / 10000, v / 100 - (v / 10000) * 100, v % 100);
    KRABinaryIterator it(this);
    return it.putValue(text, n, KRA_ATTR_VERSION);
}

int KRABinary::getTime(long* seconds)
{
    KRABinaryIterator it(this);
    return it.getValueTime(seconds, KRA_ATTR_TIME);
}

int KRABinary::setTime(long seconds)
{
    KRABinaryIterator it(this);
    return it.putValueTime(seconds, KRA_ATTR_TIME);
}

namespace {

int getOnOff(KRABinary* message, int id, int* out)
{
    std::string text;
    KRABinaryIterator it(message);
    if (it.getValue(&text, id) != 0)
        return -1;
    return onOff(text, out);
}

int setOnOff(KRABinary* message, int id, int on)
{
    KRABinaryIterator it(message);
    // The lengths leave out the NUL.
    return on ? it.putValue("on", 2, id) : it.putValue("off", 3, id);
}

int getInt(KRABinary* message, int id, int* out)
{
    KRABinaryIterator it(message);
    return it.getValue(out, id);
}

int setInt(KRABinary* message, int id, int value)
{
    KRABinaryIterator it(message);
    return it.putValue(value, id);
}

} // namespace

int KRABinary::getProgress(int* on)
{
    return getOnOff(this, KRA_ATTR_PROGRESS, on);
}
int KRABinary::setProgress(int on)
{
    return setOnOff(this, KRA_ATTR_PROGRESS, on);
}
int KRABinary::getLog(int* on)
{
    return getOnOff(this, KRA_ATTR_LOG, on);
}
int KRABinary::setLog(int on)
{
    return setOnOff(this, KRA_ATTR_LOG, on);
}
int KRABinary::getType(int* type)
{
    return getInt(this, KRA_ATTR_TYPE, type);
}
int KRABinary::setType(int type)
{
    return setInt(this, KRA_ATTR_TYPE, type);
}
int KRABinary::getPriority(int* priority)
{
    return getInt(this, KRA_ATTR_PRIORITY, priority);
}
int KRABinary::setPriority(int priority)
{
    return setInt(this, KRA_ATTR_PRIORITY, priority);
}
int KRABinary::getUid(int* uid)
{
    return getInt(this, KRA_ATTR_UID, uid);
}
int KRABinary::setUid(int uid)
{
    return setInt(this, KRA_ATTR_UID, uid);
}
int KRABinary::getTimeout(int* seconds)
{
    return getInt(this, KRA_ATTR_TIMEOUT, seconds);
}
int KRABinary::setTimeout(int seconds)
{
    return setInt(this, KRA_ATTR_TIMEOUT, seconds);
}
int KRABinary::getTimeoutLimit(int* seconds)
{
    return getInt(this, KRA_ATTR_TIMEOUT_LIMIT, seconds);
}
int KRABinary::setTimeoutLimit(int seconds)
{
    return setInt(this, KRA_ATTR_TIMEOUT_LIMIT, seconds);
}

int KRABinary::getID(std::string* id)
{
    KRABinaryIterator it(this);
    return it.getValue(id, KRA_ATTR_ID);
}

int KRABinary::setID(const std::string& id)
{
    KRABinaryIterator it(this);
    return it.putValue(id.data(), int(id.size()), KRA_ATTR_ID);
}

// ---- Routing children ------------------------------------------------------

namespace {

std::string rootText(KRABinary* message, int id)
{
    std::string text;
    KRABinaryIterator it(message);
    // A missing or unreadable child gives the empty string, the same as an empty value.
    if (it.getValue(&text, id) != 0)
        return std::string();
    return text;
}

int setRootText(KRABinary* message, int id, const std::string& text)
{
    KRABinaryIterator it(message);
    return it.putValue(text, id);
}

} // namespace

std::string KRABinary::getOrigin()
{
    return rootText(this, KRA_ID_ORIGIN);
}
int KRABinary::setOrigin(const std::string& origin)
{
    return setRootText(this, KRA_ID_ORIGIN, origin);
}
std::string KRABinary::getTarget()
{
    return rootText(this, KRA_ID_TARGET);
}
int KRABinary::setTarget(const std::string& target)
{
    return setRootText(this, KRA_ID_TARGET, target);
}
// Unlike origin and target, the session reports a failed read.
int KRABinary::getSession(std::string* session)
{
    KRABinaryIterator it(this);
    return it.getValue(session, KRA_ID_SESSION);
}
int KRABinary::setSession(const std::string& session)
{
    return setRootText(this, KRA_ID_SESSION, session);
}

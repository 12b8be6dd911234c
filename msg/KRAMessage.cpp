#include "msg/KRAMessage.h"

#include "msg/KRABinaryIterator.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/internal/ProtocolIDs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <typeinfo>
#include <unistd.h>

KRAMsgFactory* KRAMessage::Factory = nullptr;

KRAMessage::KRAMessage() : authorization(this), m_refCount(new (std::nothrow) HolderCount(1))
{}

// destroy() has left the group already; a message deleted directly (only
// ever one that was never shared) leaves it here.
KRAMessage::~KRAMessage()
{
    if (m_refCount)
        leaveGroup(nullptr);
}

void KRAMessage::destroy()
{
    if (m_refCount && !leaveGroup(nullptr))
        releaseInternals(); // the remaining holders keep the tree
    delete this;
}

bool KRAMessage::leaveGroup(HolderCount* own)
{
    // Release: what this holder did with the tree comes before whatever the
    // last holder does with it; acquire: the last holder, which frees it,
    // sees everything the others did.
    bool last = m_refCount->fetch_sub(1, std::memory_order_acq_rel) <= 1;
    if (last)
        delete m_refCount;
    m_refCount = own;
    return last;
}

KRAMessage* KRAMessage::copy(bool)
{
    KRAMessage* other = newMessage();
    if (!other)
        return nullptr;
    delete other->m_refCount;
    other->m_refCount = m_refCount;
    // This holder keeps the count above 0 meanwhile: nothing to order.
    m_refCount->fetch_add(1, std::memory_order_relaxed);
    other->authorization = authorization;
    other->assignInternals(this);
    return other;
}

bool KRAMessage::multiReference()
{
    return sharesTree();
}

int KRAMessage::takePrivateCopy(bool* abandoned)
{
    HolderCount* own = new (std::nothrow) HolderCount(1);
    if (!own)
        return -1;
    if (copyInternals() != 0) {
        delete own;
        return -1;
    }
    *abandoned = leaveGroup(own);
    return 0;
}

// A form that does not override this cannot free a tree left without
// holders; both forms here do.
int KRAMessage::hardcopy()
{
    bool abandoned = false;
    return takePrivateCopy(&abandoned);
}

int KRAMessage::saveChanges()
{
    if (!authorization.isDirty())
        return 0;
    return authorization.save();
}

// Forms whose bytes are already text print their own bytes.
char* KRAMessage::toText(KRAMessageIterator* cursor, bool, const std::string&)
{
    char* bytes = nullptr;
    int length = 0;
    if (decode(&bytes, &length, cursor) != 0)
        return nullptr;
    char* text = static_cast<char*>(realloc(bytes, size_t(length) + 1));
    if (!text) {
        free(bytes);
        return nullptr;
    }
    text[length] = '\0';
    return text;
}

int KRAMessage::fromText(char* text, KRAMessageIterator* cursor)
{
    return encode(text, int(strlen(text)) + 1, cursor);
}

int KRAMessage::toTextFile(const std::string& path)
{
    char* text = toText(nullptr, false, std::string());
    if (!text)
        return -1;
    FILE* file = fopen(path.c_str(), "w+");
    if (!file) {
        free(text);
        return -1;
    }
    fwrite(text, 1, strlen(text), file);
    int rc = ferror(file) ? -1 : 0;
    free(text);
    if (fclose(file) != 0)
        rc = -1;
    return rc;
}

// Reads the whole file (to end of file, retrying interrupted reads, growing
// the buffer geometrically) and parses it as text.
int KRAMessage::fromTextFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t capacity = 4096, used = 0;
    char* buffer = static_cast<char*>(malloc(capacity + 1));
    int rc = buffer ? 0 : -2;
    while (rc == 0) {
        if (used == capacity) {
            char* grown = static_cast<char*>(realloc(buffer, capacity * 2 + 1));
            if (!grown) {
                rc = -2;
                break;
            }
            buffer = grown;
            capacity *= 2;
        }
        ssize_t n = read(fd, buffer + used, capacity - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            rc = -1;
        else if (n == 0)
            break;
        else
            used += size_t(n);
    }
    close(fd);
    if (rc == 0) {
        buffer[used] = '\0';
        rc = fromText(buffer, nullptr);
    }
    free(buffer);
    return rc;
}

namespace {

// A cursor on message at its root, deleted with the holder.
KRAMessageIteratorPtr rootCursor(KRAMessage* message)
{
    return KRAMessageIteratorPtr(message->newIterator());
}

std::string rootText(KRAMessage* message, const char* name)
{
    KRAMessageIteratorPtr it = rootCursor(message);
    std::string text;
    if (!it || it->getValue(&text, name) != 0)
        return std::string();
    return text;
}

int setRootText(KRAMessage* message, const char* name, const std::string& text)
{
    KRAMessageIteratorPtr it = rootCursor(message);
    return it ? it->putValue(text, name) : -1;
}

} // namespace

std::string KRAMessage::getOrigin()
{
    return rootText(this, "origin");
}
std::string KRAMessage::getTarget()
{
    return rootText(this, "target");
}
int KRAMessage::setOrigin(const std::string& origin)
{
    return setRootText(this, "origin", origin);
}
int KRAMessage::setTarget(const std::string& target)
{
    return setRootText(this, "target", target);
}
int KRAMessage::setSession(const std::string& session)
{
    return setRootText(this, "session", session);
}

int KRAMessage::getSession(std::string* session)
{
    KRAMessageIteratorPtr it = rootCursor(this);
    return it ? it->getValue(session, "session") : -1;
}

namespace {

// An element the reply is built from: by its number on the binary form's
// cursor (every reply of the router passes here), by its name on others.
struct Element {
    int id;
    const char* name;
};

bool byNumber(KRAMessageIterator* cursor)
{
    return typeid(*cursor) == typeid(KRABinaryIterator);
}

int seekElement(KRAMessageIterator* cursor, Element element)
{
    return byNumber(cursor) ? cursor->seek(element.id) : cursor->seek(element.name);
}

int readElement(KRAMessageIterator* cursor, Element element, std::string* text)
{
    return byNumber(cursor) ? cursor->getValue(text, element.id)
                            : cursor->getValue(text, element.name);
}

void writeElement(KRAMessageIterator* cursor, Element element, const std::string& text)
{
    if (byNumber(cursor))
        cursor->putValue(text, element.id);
    else
        cursor->putValue(text, element.name);
}

void addElement(KRAMessageIterator* cursor, Element element)
{
    if (byNumber(cursor))
        cursor->newChild(element.id, 0);
    else
        cursor->newChild(element.name, "");
}

// The fields of a route stamp, in the order a reply's destination takes them.
const Element kRoute[] = {
    {KRA_ID_TARGET, "target"}, {KRA_ID_DIRECTOR, "director"}, {KRA_ID_INDEX, "index"}};
constexpr int kRouteFields = sizeof(kRoute) / sizeof(kRoute[0]);

// The first of each route field under in (a route stamp), when it reads,
// written under out (the reply's destination); in is left anywhere below
// the stamp. The binary form finds them in one walk over the stamp, since
// every reply of the router passes here.
void copyRoute(KRAMessageIterator* in, KRAMessageIterator* out)
{
    std::string text[kRouteFields];
    bool found[kRouteFields] = {};
    if (byNumber(in)) {
        static constexpr int kIDs[] = {KRA_ID_TARGET, KRA_ID_DIRECTOR, KRA_ID_INDEX};
        bool seen[kRouteFields] = {};
        auto* binary = static_cast<KRABinaryIterator*>(in);
        for (int id = binary->firstChildOf(kIDs, kRouteFields); id > 0;
             id = binary->nextSiblingOf(kIDs, kRouteFields)) {
            const int field = int(std::find(kIDs, kIDs + kRouteFields, id) - kIDs);
            if (!seen[field])
                found[field] = in->getValue(&text[field], 0) == 0;
            seen[field] = true;
        }
    } else {
        for (int field = 0; field < kRouteFields; ++field)
            found[field] = readElement(in, kRoute[field], &text[field]) == 0;
    }
    for (int field = 0; field < kRouteFields; ++field) {
        if (found[field])
            writeElement(out, kRoute[field], text[field]);
    }
}

const Element kOrigin{KRA_ID_ORIGIN, "origin"};
const Element kSrc{KRA_ID_SRC, "src"};
const Element kDst{KRA_ID_DST, "dst"};
const Element kCookie{KRA_ID_COOKIE, "cookie"};

// The cookie goes back unchanged: a text as a text, an element with children
// whole. The children are asked for first, since a form may read the text of
// a container as empty.
void copyCookie(KRAMessageIterator* in, KRAMessageIterator* out)
{
    if (seekElement(in, kCookie) != 0)
        return;
    bool hasChildren = in->firstChild() == 0;
    in->seekRoot();
    seekElement(in, kCookie);
    std::string text;
    if (!hasChildren && in->getValue(&text, 0) == 0) {
        out->putValue(std::string(text.c_str()), "cookie");
    } else {
        char* bytes = nullptr;
        int length = 0;
        if (in->decodeFromChild(&bytes, &length) == 0) {
            out->encodeToChild(bytes, length);
            free(bytes);
        }
    }
    in->seekRoot();
}

} // namespace

KRAMessage* KRAMessage::genReply(std::string name)
{
    KRAMessage* reply = KRAMsgFactory::createNew();
    if (!reply)
        return nullptr;
    reply->create("packet");
    KRAMessageIteratorPtr in = rootCursor(this);
    KRAMessageIteratorPtr out = rootCursor(reply);
    if (!in || !out)
        return reply;
    reply->setOrigin(name);

    std::string text;
    int number;
    if (getID(&text) == 0)
        reply->setID(text);
    if (getVersion(&number) == 0)
        reply->setVersion(number);
    if (getPriority(&number) == 0)
        reply->setPriority(number);
    if (getSession(&text) == 0)
        reply->setSession(text);
    if (readElement(in.get(), kOrigin, &text) == 0)
        reply->setTarget(text);

    if (seekElement(in.get(), kSrc) == 0) {
        addElement(out.get(), kDst);
        copyRoute(in.get(), out.get());
        out->seekRoot();
        in->seekRoot();
    }

    copyCookie(in.get(), out.get());

    out->newChild("data", "");
    return reply;
}

int KRAMessage::isComplete(char* bytes, int length)
{
    return Factory ? Factory->isMessageComplete(bytes, length) : 0;
}

bool KRAMessage::isBroken(char* bytes, int length)
{
    return Factory && Factory->isMessageBroken(bytes, length);
}

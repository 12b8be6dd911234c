// The XML form of the protocol message (see the header).
#include "xml/KRAXML.h"

#include "common/Conversions.h"
#include "common/internal/VersionText.h"
#include "xml/KRAXMLIterator.h"
#include "xml/internal/XMLDataSection.h"
#include "xml/internal/XMLTree.h"

#include <libxml/globals.h>
#include <libxml/parser.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// libxml2 is set up before the factory makes this form the default.
struct LibXmlSetup {
    LibXmlSetup() { xmlInitParser(); }
} libXmlSetup;

// Header attributes of the root element and their text forms:
//   version        "%d.%d.%d" of v / 10000, v / 100 % 100, v % 100
//   timeout, timeout_limit, priority, uid, type   decimal integers
//   progress, log  "on" (non-zero) or "off"
//   id             the text itself
//   time           the time text of time2str / str2time
const char kVersion[] = "version";
const char kTimeout[] = "timeout";
const char kTimeoutLimit[] = "timeout_limit";
const char kPriority[] = "priority";
const char kUid[] = "uid";
const char kType[] = "type";
const char kProgress[] = "progress";
const char kLog[] = "log";
const char kID[] = "id";
const char kTime[] = "time";

} // namespace

KRAMessageFactory<KRAXML> factoryKRAXML;

const char* const KRAXML::MessageType = "KRAXML";

// A new message has no document yet counts as complete, so completeInit() returns 0 at once and
// copyInternals() finds nothing to copy.
KRAXML::KRAXML()
    : m_doc(nullptr), m_retained(nullptr), m_retainedLength(0), m_complete(true), m_cursors(nullptr)
{}

KRAXML::~KRAXML()
{
    // Each pass relies on forgetMessage() unlinking the head cursor from m_cursors; the loop ends
    // only when the list is empty, so no cursor is left pointing at the tree freed next.
    while (KRAXMLIterator* cursor = m_cursors)
        cursor->forgetMessage();
    xmlFreeDoc(m_doc);
    free(m_retained);
}

KRAMessage* KRAXML::newInstance()
{
    KRAXML* message = new (std::nothrow) KRAXML();
    // A failed nothrow new and a message without its shared count both reach the caller as null.
    if (message && !message->m_refCount) { // no memory for the shared count
        delete message;
        return nullptr;
    }
    return message;
}

KRAMessage* KRAXML::newMessage()
{
    return newInstance();
}

KRAMessageIterator* KRAXML::newIterator()
{
    // Null when memory runs out.
    return new (std::nothrow) KRAXMLIterator(this);
}

std::string KRAXML::messageType()
{
    return MessageType;
}

// ---- Internals and sharing -------------------------------------------------

void KRAXML::attachCursor(KRAXMLIterator* cursor)
{
    // Pushes the cursor at the head of the doubly linked list, so attaching takes constant time
    // whatever the number of cursors.
    cursor->m_prevCursor = nullptr;
    cursor->m_nextCursor = m_cursors;
    if (m_cursors)
        m_cursors->m_prevCursor = cursor;
    m_cursors = cursor;
}

void KRAXML::detachCursor(KRAXMLIterator* cursor)
{
    // A cursor without a predecessor is the head, so the list start itself moves on; clearing both
    // links afterwards leaves the cursor unlinked.
    if (cursor->m_prevCursor)
        cursor->m_prevCursor->m_nextCursor = cursor->m_nextCursor;
    else
        m_cursors = cursor->m_nextCursor;
    if (cursor->m_nextCursor)
        cursor->m_nextCursor->m_prevCursor = cursor->m_prevCursor;
    cursor->m_prevCursor = cursor->m_nextCursor = nullptr;
}

xmlDocPtr KRAXML::document() const
{
    // The mark is set on every call, before the pointer leaves, so any change the caller then
    // makes through it is covered.
    kraxml_tree::markHandedOut(m_doc);
    return m_doc;
}

void KRAXML::nodesRemoved(xmlNodePtr top, bool includeTop, xmlNodePtr replacement)
{
    // Forwarded to every cursor before the nodes are freed, so none keeps a pointer into them.
    for (KRAXMLIterator* c = m_cursors; c; c = c->m_nextCursor)
        c->nodesRemoved(top, includeTop, replacement);
}

void KRAXML::installDocument(xmlDocPtr doc, char* text, size_t textLength, bool complete)
{
    // Positions must be recorded against the old tree while m_doc still points at it; the old
    // document is not freed here, so freeing it is the caller's job.
    for (KRAXMLIterator* c = m_cursors; c; c = c->m_nextCursor)
        c->rememberPosition();
    m_doc = doc;
    m_retained = text;
    m_retainedLength = textLength;
    m_complete = complete;
    for (KRAXMLIterator* c = m_cursors; c; c = c->m_nextCursor)
        c->restorePosition();
}

bool KRAXML::dropInternals()
{
    // A holder that shares the tree leaves with a count of its own; the tree
    // is freed by whoever leaves last (this holder too, when the others left
    // since it looked).
    HolderCount* own = nullptr;
    // A count is allocated only when the tree is shared, and before anything is released, so
    // running out of memory leaves the message unchanged.
    if (multiReference() && !(own = new (std::nothrow) HolderCount(1)))
        return false;
    // Saved because releaseInternals() clears m_doc and m_retained.
    xmlDocPtr doc = m_doc;
    char* text = m_retained;
    releaseInternals();
    // Without a count of its own this holder was the only one, so the tree is freed at once.
    if (!own || leaveGroup(own)) {
        xmlFreeDoc(doc);
        free(text);
    }
    return true;
}

void KRAXML::assignInternals(KRAMessage* other)
{
    KRAXML* source = dynamic_cast<KRAXML*>(other);
    // A message of another form, or this message itself, is ignored.
    if (!source || source == this)
        return;
    // This object's own tree is not shared with anybody yet.
    xmlFreeDoc(m_doc);
    free(m_retained);
    m_doc = nullptr;
    m_retained = nullptr;
    // Positions in the freed tree are dropped before installDocument() asks the cursors to
    // remember them.
    for (KRAXMLIterator* c = m_cursors; c; c = c->m_nextCursor)
        c->forgetPosition();
    // The source's pointers are taken as they are, so both messages now hold the same document and
    // text.
    installDocument(source->m_doc, source->m_retained, source->m_retainedLength,
                    source->m_complete);
}

int KRAXML::copyInternals()
{
    xmlDocPtr copy = nullptr;
    // A tree still lacking its payload is not copied; the full retained text is parsed instead, so
    // the private copy holds the whole message.
    if (!m_complete)
        copy = kraxml_tree::parseText(m_retained, m_retainedLength);
    else if (m_doc)
        copy = kraxml_tree::copyDocument(m_doc);
    // An empty message (complete, no document) also ends here with -1.
    if (!copy)
        return -1;
    // The shared document and text stay with the other holders. A private
    // copy is made only to be changed, so it keeps no received text.
    installDocument(copy, nullptr, 0, true);
    return 0;
}

void KRAXML::releaseInternals()
{
    // Nothing is freed: the document and text stay with whoever else holds them, and this message
    // becomes empty and complete.
    for (KRAXMLIterator* c = m_cursors; c; c = c->m_nextCursor)
        c->forgetPosition();
    installDocument(nullptr, nullptr, 0, true);
}

int KRAXML::hardcopy()
{
    // Saved first because takePrivateCopy() replaces them; when it reports them abandoned no other
    // holder keeps them, so this holder frees them.
    xmlDocPtr doc = m_doc;
    char* text = m_retained;
    bool abandoned = false;
    if (takePrivateCopy(&abandoned) != 0)
        return -1;
    if (abandoned) {
        xmlFreeDoc(doc);
        free(text);
    }
    return 0;
}

void KRAXML::changing()
{
    // Text that other holders share is kept for them; only the sole holder frees it, and decode()
    // prints the tree from then on.
    if (!m_retained || multiReference())
        return;
    free(m_retained);
    m_retained = nullptr;
    m_retainedLength = 0;
}

// ---- Building --------------------------------------------------------------

int KRAXML::parseWhole(const char* text, size_t length, bool keepText)
{
    // A failed parse installs no document, leaving the message empty. If copying the text fails,
    // the document is still installed and decode() prints the tree instead.
    xmlDocPtr doc = kraxml_tree::parseText(text, length);
    char* copy = doc && keepText ? kraxml_tree::mallocCopy(text, length) : nullptr;
    installDocument(doc, copy, copy ? length : 0, true);
    return doc ? 0 : -1;
}

// Parses text without its payload section and keeps a copy of the whole text
// for later; false when that cannot be done.
bool KRAXML::parseWithoutPayload(const char* text, size_t length)
{
    XMLDataSection section;
    // Without a payload section to cut out, false sends init() to the full parse.
    if (!findDataSection(text, length, &section))
        return false;
    // For length 100 with the section at 40..70, reducedLength is 70: the first 40 bytes and the
    // last 30 are joined.
    size_t reducedLength = length - (section.end - section.begin);
    // At least one byte, so an empty result is not taken for a failed allocation.
    char* reduced = static_cast<char*>(malloc(reducedLength ? reducedLength : 1));
    xmlDocPtr doc = nullptr;
    if (reduced) {
        memcpy(reduced, text, section.begin);
        memcpy(reduced + section.begin, text + section.end, length - section.end);
        doc = kraxml_tree::parseText(reduced, reducedLength);
        // The reduced text is needed only for the parse.
        free(reduced);
    }
    // The whole text is kept because completeInit() parses it later.
    char* retained = doc ? kraxml_tree::mallocCopy(text, length) : nullptr;
    if (!retained) {
        xmlFreeDoc(doc);
        return false;
    }
    installDocument(doc, retained, length, false);
    return true;
}

int KRAXML::init(char* text, int length)
{
    // Indentation is turned off for the thread default and the current thread alike, so printed
    // text gets no added whitespace.
    xmlThrDefIndentTreeOutput(0);
    xmlIndentTreeOutput = 0;
    // The old content is dropped only after this succeeds; on failure the message is as it was.
    if (!dropInternals())
        return -1;
    authorization.reset();
    size_t textLength = kraxml_tree::textLength(text, length);
    // The lazy parse is tried first; any failure there falls back to parsing everything, keeping
    // the text.
    if (parseWithoutPayload(text, textLength))
        return 0;
    return parseWhole(text, textLength, true);
}

int KRAXML::encode(char* text, int length, KRAMessageIterator* cursor)
{
    if (cursor) {
        KRAXMLIterator* own = dynamic_cast<KRAXMLIterator*>(cursor);
        // A cursor of another form or of another message is refused.
        if (!own || own->getMessage() != this)
            return -1;
        return own->encodeToChild(text, static_cast<int>(kraxml_tree::textLength(text, length)));
    }
    if (!dropInternals())
        return -1;
    authorization.reset();
    // Encoded text is not kept, so decode() prints the tree rather than echoing the text.
    return parseWhole(text, kraxml_tree::textLength(text, length), false);
}

int KRAXML::create(const char* root)
{
    if (!root || !kraxml_tree::acceptName(root, "an element"))
        return -1;
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    kraxml_tree::markUntouched(doc);
    xmlNodePtr element =
        doc ? xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>(root), nullptr)
            : nullptr;
    // The old content is dropped only once the new document and element exist. The element is
    // freed on its own because it is not yet linked into the document.
    if (!element || !dropInternals()) {
        xmlFreeNode(element);
        xmlFreeDoc(doc);
        return -1;
    }
    xmlDocSetRootElement(doc, element);
    authorization.reset();
    installDocument(doc, nullptr, 0, true);
    return 0;
}

int KRAXML::completeInit()
{
    if (m_complete)
        return 0;
    // Copies of this message keep the shared document and text; this one
    // takes a private complete tree and its own copy of the text, made
    // first: once this holder has left, the last of the others may free the
    // shared text at any moment.
    if (multiReference()) {
        // The text is copied before hardcopy(), which leaves the shared text to the other holders.
        // hardcopy() makes a complete private tree without text, and the copy is then attached so
        // decode() still echoes the received text; when the copy failed, the length is 0 and
        // decode() prints the tree.
        size_t length = m_retainedLength;
        char* text = kraxml_tree::mallocCopy(m_retained, length);
        if (hardcopy() != 0) {
            free(text);
            return -1;
        }
        m_retained = text;
        m_retainedLength = text ? length : 0;
        return 0;
    }
    // Sole holder: on success the received text stays, but on failure the message is left with no
    // document and the text is freed too.
    xmlDocPtr full = kraxml_tree::parseText(m_retained, m_retainedLength);
    xmlDocPtr reduced = m_doc;
    char* text = m_retained;
    // The received text stays for decode() until the message changes.
    if (full)
        installDocument(full, text, m_retainedLength, true);
    else
        installDocument(nullptr, nullptr, 0, true);
    // The reduced tree is freed only after installDocument() has moved the cursors off it.
    xmlFreeDoc(reduced);
    if (!full)
        free(text);
    return full ? 0 : -1;
}

bool KRAXML::isCompletelyInitialized()
{
    return m_complete;
}

// ---- Writing ---------------------------------------------------------------

int KRAXML::decode(char** text, int* length, KRAMessageIterator* cursor)
{
    if (!text || !length || saveChanges() != 0)
        return -1;
    char* result = nullptr;
    int size = 0;
    if (cursor) {
        KRAXMLIterator* own = dynamic_cast<KRAXMLIterator*>(cursor);
        if (!own || own->getMessage() != this || own->decodeFromChild(&result, &size) != 0)
            return -1;
    } else if (m_retained) {
        // Refused at INT_MAX because the returned length, size + 1, must fit in an int.
        if (m_retainedLength >= static_cast<size_t>(INT_MAX))
            return -1;
        result = static_cast<char*>(malloc(m_retainedLength + 1));
        if (!result)
            return -1;
        // The terminating NUL is copied too. The caller owns the returned buffer.
        memcpy(result, m_retained, m_retainedLength + 1);
        size = static_cast<int>(m_retainedLength);
    } else {
        result = kraxml_tree::printDocument(m_doc, &size);
        // size == INT_MAX would overflow the size + 1 below.
        if (!result || size == INT_MAX) {
            free(result);
            return -1;
        }
    }
    *text = result;
    *length = size + 1; // the terminating NUL is part of the message
    return 0;
}

char* KRAXML::toText(KRAMessageIterator* cursor, bool, const std::string&)
{
    char* text = nullptr;
    int length = 0;
    // The qualified and namespace arguments are ignored and the length is discarded; the text is
    // the caller's, or null on any failure.
    return decode(&text, &length, cursor) == 0 ? text : nullptr;
}

// ---- Framing ---------------------------------------------------------------

int KRAXML::isComplete(char* bytes, int length)
{
    // For "<a/>\0<b" with length 7 the NUL is at index 4, so 5 is returned. Bytes without a NUL in
    // range, or not starting with '<', give 0.
    if (!bytes || length < 1 || bytes[0] != '<')
        return 0;
    const void* nul = memchr(bytes, '\0', static_cast<size_t>(length));
    return nul ? static_cast<int>(static_cast<const char*>(nul) - bytes) + 1 : 0;
}

int KRAXML::isOfTheKind(char* bytes)
{
    return bytes && bytes[0] == '<';
}

bool KRAXML::isBroken(char* bytes, int length)
{
    // An empty buffer is never broken, since more bytes may still come.
    return bytes && length > 0 && bytes[0] != '<';
}

// ---- Header attributes -----------------------------------------------------

int KRAXML::readAttr(const char* name, std::string* value)
{
    // A temporary cursor on this message, gone when the call returns; any non-zero result from the
    // cursor becomes -1.
    KRAXMLIterator cursor(this);
    return cursor.getAttr(value, name) == 0 ? 0 : -1;
}

int KRAXML::readIntAttr(const char* name, int* value)
{
    KRAXMLIterator cursor(this);
    return cursor.getAttr(value, name) == 0 ? 0 : -1;
}

int KRAXML::readSwitchAttr(const char* name, int* on)
{
    std::string text;
    if (readAttr(name, &text) != 0)
        return -1;
    // Only the exact, case-sensitive texts count; anything else gives -1 and leaves *on as it was.
    if (text == "on")
        *on = 1;
    else if (text == "off")
        *on = 0;
    else
        return -1;
    return 0;
}

int KRAXML::writeAttr(const char* name, const std::string& value)
{
    KRAXMLIterator cursor(this);
    return cursor.putAttr(value, name) == 0 ? 0 : -1;
}

int KRAXML::writeIntAttr(const char* name, int value)
{
    KRAXMLIterator cursor(this);
    return cursor.putAttr(value, name) == 0 ? 0 : -1;
}

int KRAXML::getVersion(int* version)
{
    std::string text;
    if (readAttr(kVersion, &text) != 0)
        return -1;
    *version = foldVersionText(text.data(), text.size());
    return 0;
}

int KRAXML::setVersion(int version)
{
    char text[64];
    // For 20105 the text is "2.1.5"; 64 bytes hold any int's three parts.
    snprintf(text, sizeof text, "%d.%d.%d", version / 10000, version / 100 % 100, version % 100);
    return writeAttr(kVersion, text);
}

int KRAXML::getTime(long* seconds)
{
    KRAXMLIterator cursor(this);
    // The time text is converted by the cursor, not here.
    return cursor.getAttrTime(seconds, kTime) == 0 ? 0 : -1;
}

int KRAXML::setTime(long seconds)
{
    KRAXMLIterator cursor(this);
    return cursor.putAttrTime(seconds, kTime) == 0 ? 0 : -1;
}

int KRAXML::getProgress(int* on)
{
    return readSwitchAttr(kProgress, on);
}

int KRAXML::setProgress(int on)
{
    // Any non-zero value is written as "on".
    return writeAttr(kProgress, on ? "on" : "off");
}

int KRAXML::getLog(int* on)
{
    return readSwitchAttr(kLog, on);
}

int KRAXML::setLog(int on)
{
    return writeAttr(kLog, on ? "on" : "off");
}

int KRAXML::getType(int* type)
{
    return readIntAttr(kType, type);
}

int KRAXML::setType(int type)
{
    return writeIntAttr(kType, type);
}

int KRAXML::getID(std::string* id)
{
    return readAttr(kID, id);
}

int KRAXML::setID(const std::string& id)
{
    return writeAttr(kID, id);
}

int KRAXML::getPriority(int* priority)
{
    return readIntAttr(kPriority, priority);
}

int KRAXML::setPriority(int priority)
{
    return writeIntAttr(kPriority, priority);
}

int KRAXML::getUid(int* uid)
{
    return readIntAttr(kUid, uid);
}

int KRAXML::setUid(int uid)
{
    return writeIntAttr(kUid, uid);
}

int KRAXML::getTimeout(int* seconds)
{
    // "timeout" and "timeout_limit" are separate attributes; reading one never falls back to the
    // other.
    return readIntAttr(kTimeout, seconds);
}

int KRAXML::setTimeout(int seconds)
{
    return writeIntAttr(kTimeout, seconds);
}

int KRAXML::getTimeoutLimit(int* seconds)
{
    return readIntAttr(kTimeoutLimit, seconds);
}

int KRAXML::setTimeoutLimit(int seconds)
{
    return writeIntAttr(kTimeoutLimit, seconds);
}

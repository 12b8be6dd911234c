// The cursor of the XML message form (see the header).
#include "xml/KRAXMLIterator.h"

#include "common/AutoDestroy.h"
#include "common/Base64.h"
#include "common/Conversions.h"
#include "common/ErrorMessage.h"
#include "common/internal/CLocale.h"
#include "msg/KRAMsgFactory.h"
#include "xml/KRAXML.h"
#include "xml/internal/XMLTextCheck.h"
#include "xml/internal/XMLTree.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char kPayloadName[] = "data";

bool isElement(xmlNodePtr node)
{
    return node && node->type == XML_ELEMENT_NODE;
}

const char* nameOf(xmlNodePtr node)
{
    return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

// The children a cursor may walk into: those of elements and of the document.
// Entity references and document types share their children with
// declarations, which a cursor must never change.
xmlNodePtr childrenOf(xmlNodePtr node)
{
    if (node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE)
        return node->children;
    return nullptr;
}

// True when the node's name is the length bytes of name.
bool named(xmlNodePtr node, const char* name, size_t length)
{
    const char* own = nameOf(node);
    for (size_t i = 0; i < length; ++i)
        if (own[i] != name[i] || own[i] == '\0')
            return false;
    return own[length] == '\0';
}

xmlNodePtr childElement(xmlNodePtr parent, const char* name, size_t length)
{
    for (xmlNodePtr child = childrenOf(parent); child; child = child->next)
        if (isElement(child) && named(child, name, length))
            return child;
    return nullptr;
}

xmlNodePtr namedFrom(xmlNodePtr node, const std::string& name)
{
    for (; node; node = node->next)
        if (name == nameOf(node))
            return node;
    return nullptr;
}

// The names of a path one after the other, read in place: a path is walked
// on every read and write, and copies of its names would cost more than the
// walk.
class PathNames {
public:
    // The reference binds the caller's string, so a PathNames must not outlive the path it was
    // built from; m_at starts past a leading '/', so "/a/b" yields "a" then "b".
    explicit PathNames(const std::string& path)
        : m_path(path), m_absolute(!path.empty() && path[0] == '/'), m_at(m_absolute ? 1 : 0)
    {}
    bool absolute() const { return m_absolute; }
    // False when a name is empty: a doubled or trailing '/'.
    bool wellFormed() const
    {
        // "/" passes: m_at is 1 and the size is 1, so the trailing-slash test is skipped and the
        // path has no names at all; "" passes the same way with m_at 0.
        return m_path.find("//") == std::string::npos &&
               (m_path.size() <= m_at || m_path.back() != '/');
    }
    bool atEnd() const { return m_at >= m_path.size(); }
    // The next name; false after the last.
    bool next(const char** name, size_t* length)
    {
        if (atEnd())
            return false;
        // A name runs to the next '/' or to the end; stepping m_at past that slash makes atEnd
        // true right after the last name, because m_at is then size + 1.
        size_t slash = m_path.find('/', m_at);
        if (slash == std::string::npos)
            slash = m_path.size();
        *name = m_path.data() + m_at;
        *length = slash - m_at;
        m_at = slash + 1;
        return true;
    }

private:
    const std::string& m_path;
    bool m_absolute;
    size_t m_at;
};

// A base-10 integer as atoi reads it (not a number: 0), saturated to the
// int range instead of overflowing.
int toInt(const std::string& text)
{
    long value = strtol(text.c_str(), nullptr, 10);
    // Where long is wider than int, "99999999999" becomes INT_MAX rather than wrapping; text
    // without a leading number, like "abc", becomes 0.
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// One number read as sscanf's "%lld" / "%lf" would: false when none is there.
bool toLongLong(const std::string& text, long long* value)
{
    char* end = nullptr;
    long long result = strtoll(text.c_str(), &end, 10);
    // end still at the start means strtoll read no digits: "abc" is refused, while "12abc" gives
    // 12.
    if (end == text.c_str())
        return false;
    *value = result;
    return true;
}

bool toDouble(const std::string& text, double* value)
{
    char* end = nullptr;
    // Read through kracommon_locale, so the decimal separator does not follow the process locale.
    double result = kracommon_locale::readDouble(text.c_str(), &end);
    if (end == text.c_str())
        return false;
    *value = result;
    return true;
}

std::string timeText(long seconds)
{
    char text[64];
    return time2str(seconds, text);
}

// A value or attribute value XML cannot carry: the last error text says
// which and why. -1.
int refuseText(const char* what, const std::string& name, const kraxml_tree::TextFault& fault)
{
    setErrorMessage("%s '%s' holds %s", what, kraxml_tree::shownText(name).c_str(),
                    kraxml_tree::faultText(fault).c_str());
    return -1;
}

} // namespace

// ---- Construction and registration ----------------------------------------

KRAXMLIterator::KRAXMLIterator(KRAXML* message)
    : KRAMessageIterator(message), m_xml(message), m_current(nullptr), m_root(nullptr),
      m_saved(nullptr), m_prevCursor(nullptr), m_nextCursor(nullptr)
{
    // A cursor made without a message stays detached with null nodes, and every operation then
    // answers -2 or -1.
    if (m_xml) {
        m_xml->attachCursor(this);
        // All three pointers start on the anchor; invalidate later compares against this m_root to
        // tell whether the tree was replaced.
        m_root = m_current = m_saved = kraxml_tree::anchorOf(document());
    }
}

KRAXMLIterator::KRAXMLIterator(KRAXMLIterator* other)
    : KRAMessageIterator(other), m_xml(other->m_xml), m_current(other->m_current),
      m_root(other->m_root), m_saved(other->m_saved), m_prevCursor(nullptr), m_nextCursor(nullptr)
{
    if (m_xml)
        m_xml->attachCursor(this);
}

KRAXMLIterator::~KRAXMLIterator()
{
    if (m_xml)
        m_xml->detachCursor(this);
}

KRAMessageIterator* KRAXMLIterator::newIterator()
{
    // nothrow: a failed allocation yields null rather than throwing.
    return new (std::nothrow) KRAXMLIterator(this);
}

// The message's own document, not handed out: what the cursor changes it
// checks itself.
xmlDocPtr KRAXMLIterator::document() const
{
    // Reads the message's private member through friendship.
    return m_xml ? m_xml->m_doc : nullptr;
}

void KRAXMLIterator::forgetMessage()
{
    // Once m_xml is null, the destructor skips detaching and every call sees a cursor without a
    // message.
    m_xml->detachCursor(this);
    m_xml = nullptr;
    m_current = m_root = m_saved = nullptr;
}

// ---- Positions across a replaced tree --------------------------------------

KRAXMLIterator::Position KRAXMLIterator::positionOf(xmlNodePtr node)
{
    Position position;
    position.valid = node != nullptr;
    // Walks up to, but not including, the document node; the steps are collected leaf first and
    // reversed so that they run from the top. A null node gives an invalid position, and the
    // document node itself gives a valid one with no steps.
    for (; node && node->type != XML_DOCUMENT_NODE; node = node->parent) {
        int ordinal = 0;
        for (xmlNodePtr before = node->prev; before; before = before->prev)
            if (before->type == node->type && strcmp(nameOf(before), nameOf(node)) == 0)
                ++ordinal;
        position.steps.push_back(Step{node->type, nameOf(node), ordinal});
    }
    std::reverse(position.steps.begin(), position.steps.end());
    return position;
}

xmlNodePtr KRAXMLIterator::nodeAt(xmlDocPtr doc, const Position& position)
{
    if (!doc || !position.valid)
        return nullptr;
    xmlNodePtr node = reinterpret_cast<xmlNodePtr>(doc);
    for (const Step& step : position.steps) {
        int left = step.ordinal;
        xmlNodePtr child = childrenOf(node);
        for (; child; child = child->next)
            if (child->type == step.type && step.name == nameOf(child) && left-- == 0)
                break;
        if (!child)
            return nullptr;
        node = child;
    }
    return node;
}

void KRAXMLIterator::rememberPosition()
{
    m_rememberedCurrent = positionOf(m_current);
    m_rememberedSaved = positionOf(m_saved);
}

void KRAXMLIterator::restorePosition()
{
    xmlDocPtr doc = document();
    m_root = kraxml_tree::anchorOf(doc);
    m_current = nodeAt(doc, m_rememberedCurrent);
    m_saved = nodeAt(doc, m_rememberedSaved);
    // A position the new tree no longer holds falls back to the root, so both pointers are always
    // usable afterwards.
    if (!m_current)
        m_current = m_root;
    if (!m_saved)
        m_saved = m_root;
    // Cleared so a later restore without a fresh remember lands on the root.
    m_rememberedCurrent = Position();
    m_rememberedSaved = Position();
}

void KRAXMLIterator::forgetPosition()
{
    m_current = m_root = m_saved = nullptr;
}

void KRAXMLIterator::nodesRemoved(xmlNodePtr top, bool includeTop, xmlNodePtr replacement)
{
    auto goes = [&](xmlNodePtr node) {
        // With includeTop false, top itself survives and only its descendants count as going.
        return node && (includeTop || node != top) && kraxml_tree::isWithin(node, top);
    };
    if (goes(m_current))
        m_current = replacement;
    if (goes(m_saved))
        m_saved = replacement;
    if (goes(m_root))
        m_root = nullptr; // the next operation re-anchors
}

void KRAXMLIterator::invalidate()
{
    xmlNodePtr anchor = kraxml_tree::anchorOf(document());
    // Nothing moves while the anchor is unchanged; once the tree has been replaced, the cursor and
    // the saved node go back to the anchor along with the root.
    if (anchor != m_root)
        m_root = m_current = m_saved = anchor;
}

// ---- Navigation ------------------------------------------------------------

int KRAXMLIterator::needWholeTree()
{
    if (!m_xml)
        return -2;
    // A message that is already whole costs nothing; otherwise completeInit's result, nonzero on
    // failure, is passed on.
    return m_xml->isCompletelyInitialized() ? 0 : m_xml->completeInit();
}

xmlNodePtr KRAXMLIterator::findElem(const char* name)
{
    xmlNodePtr found = m_current && name ? childElement(m_current, name, strlen(name)) : nullptr;
    if (found)
        kraxml_tree::markHandedOut(found->doc);
    return found;
}

int KRAXMLIterator::resolve(const std::string& path, xmlNodePtr* found)
{
    if (!m_xml)
        return -2;
    // Any path containing these four characters anywhere, "metadata" included, completes the parse
    // before the walk.
    if (path.find(kPayloadName) != std::string::npos) {
        int result = needWholeTree();
        if (result != 0)
            return result;
    }
    // Runs after the parse, so the pointers are checked against the document as it stands once
    // parsing is done.
    invalidate();
    if (!m_current)
        return -2;
    PathNames names(path);
    if (!names.wellFormed())
        return -1;
    xmlNodePtr node = m_current;
    // An absolute path starts at the root element and its first name is looked up among that
    // element's children: "/data/system" is root, then <data>, then <system>. A document without a
    // root element answers -1.
    if (names.absolute() && !(node = xmlDocGetRootElement(document())))
        return -1;
    const char* name = nullptr;
    size_t length = 0;
    while (names.next(&name, &length))
        if (!(node = childElement(node, name, length)))
            return -1;
    *found = node;
    return 0;
}

int KRAXMLIterator::seek(const std::string& path)
{
    xmlNodePtr node = nullptr;
    int result = resolve(path, &node);
    if (result == 0)
        m_current = node;
    return result;
}

int KRAXMLIterator::seekUp()
{
    if (!m_xml)
        return -2;
    invalidate();
    if (!m_current)
        return -2;
    // Only the document node has no parent, since the root element's parent is the document.
    if (!m_current->parent)
        return -1;
    m_current = m_current->parent;
    return 0;
}

// Moves onto node when it exists; the walks below look past the root element
// and so need the payload parsed.
template <class Step>
static int walkTo(KRAXMLIterator* cursor, xmlNodePtr* current, int ready, Step step)
{
    // ready is needWholeTree's result, already computed as an argument, so parsing happens before
    // invalidate and any failure is returned unchanged.
    if (ready != 0)
        return ready;
    cursor->invalidate();
    if (!*current)
        return -2;
    // The step may land on any node kind, including text and comments, unlike path resolution.
    xmlNodePtr node = step(*current);
    if (!node)
        return -1;
    *current = node;
    return 0;
}

int KRAXMLIterator::firstChild()
{
    return walkTo(this, &m_current, needWholeTree(), [](xmlNodePtr n) { return childrenOf(n); });
}

int KRAXMLIterator::firstChild(const std::string& name)
{
    return walkTo(this, &m_current, needWholeTree(),
                  [&](xmlNodePtr n) { return namedFrom(childrenOf(n), name); });
}

int KRAXMLIterator::nextSibling()
{
    return walkTo(this, &m_current, needWholeTree(), [](xmlNodePtr n) { return n->next; });
}

int KRAXMLIterator::nextSibling(const std::string& name)
{
    return walkTo(this, &m_current, needWholeTree(),
                  [&](xmlNodePtr n) { return namedFrom(n->next, name); });
}

std::string KRAXMLIterator::curName()
{
    if (!m_xml)
        return std::string();
    invalidate();
    // nameOf turns a null current node into "".
    return nameOf(m_current);
}

// ---- Changes ---------------------------------------------------------------

int KRAXMLIterator::validateInternals()
{
    // Any failure collapses to -1; callers test m_current separately for -2.
    if (!m_xml || KRAMessageIterator::validateInternals() != 0)
        return -1;
    if (needWholeTree() != 0)
        return -1;
    // The order matters: completing the parse and the message's changing step can each leave a
    // different tree, and invalidate then realigns the pointers with it.
    m_xml->changing();
    invalidate();
    return 0;
}

int KRAXMLIterator::createPath(const std::string& path, bool createLast, xmlNodePtr* last)
{
    PathNames names(path);
    // With createLast an empty path is refused, because there would be no last element to create.
    if (!names.wellFormed() || (createLast && names.atEnd()))
        return -1;
    xmlNodePtr node = m_current;
    if (names.absolute() && !(node = xmlDocGetRootElement(document())))
        return -1;
    // The elements that are there already.
    std::vector<std::string> missing;
    const char* name = nullptr;
    size_t length = 0;
    while (names.next(&name, &length)) {
        // atEnd after next means this is the last name; under createLast it is created even when
        // an element of that name exists, which is how repeated calls append list entries.
        bool mustCreate = createLast && names.atEnd();
        xmlNodePtr child = mustCreate ? nullptr : childElement(node, name, length);
        if (!child) {
            missing.emplace_back(name, length);
            break;
        }
        node = child;
    }
    if (!missing.empty()) {
        // New elements can hang only from an element: a current text node or the document node
        // under a relative path gives -3.
        if (!isElement(node))
            return -3;
        while (names.next(&name, &length))
            missing.emplace_back(name, length);
        // Every missing name is checked before the first is made: a refused
        // path leaves no element behind.
        for (const std::string& each : missing)
            if (!kraxml_tree::acceptName(each, "an element"))
                return -1;
        xmlNodePtr made = nullptr;
        // Each new element becomes the parent of the next, so "a/b/c" with only <a> present makes
        // <b> under <a> and <c> under <b>.
        for (const std::string& each : missing) {
            node =
                xmlNewChild(node, nullptr, reinterpret_cast<const xmlChar*>(each.c_str()), nullptr);
            if (!node) {
                if (made) {
                    // Later elements hang below the first, so freeing the first removes the whole
                    // partly made chain.
                    xmlUnlinkNode(made);
                    xmlFreeNode(made);
                }
                return -1;
            }
            if (!made)
                made = node;
        }
    }
    *last = node;
    return 0;
}

int KRAXMLIterator::newChild(const std::string& path, const std::string&)
{
    if (validateInternals() != 0)
        return -1;
    if (!m_current)
        return -2;
    // m_saved keeps the node the cursor stood on before it moved to the new element.
    m_saved = m_current;
    xmlNodePtr created = nullptr;
    int result = createPath(path, true, &created);
    if (result == 0)
        m_current = created;
    return result;
}

int KRAXMLIterator::putValue(const std::string& value, const std::string& path)
{
    // Checked before anything changes: a refused value leaves no element and
    // no private copy behind.
    kraxml_tree::TextFault fault;
    if (!kraxml_tree::isXMLText(value, &fault))
        return refuseText("the value for", path.empty() ? curName() : path, fault);
    if (validateInternals() != 0)
        return -1;
    if (!m_current)
        return -2;
    // The first element at path, made when missing.
    xmlNodePtr target = nullptr;
    int result = createPath(path, false, &target);
    if (result != 0)
        return result;
    // Text and CDATA targets arise only with path "", when the cursor itself stands on such a
    // node.
    if (!isElement(target) && target->type != XML_TEXT_NODE &&
        target->type != XML_CDATA_SECTION_NODE)
        return -3;
    if (isElement(target))
        m_xml->nodesRemoved(target, false, target);
    return kraxml_tree::setNodeText(target, value) ? 0 : -1;
}

// A message of another registered form (the binary packet that a binary
// cursor's decodeFromChild gives) is read by that form and printed as text.
static char* foreignAsText(char* bytes, int length)
{
    const int kMagicLength = 4;
    // Fewer than 4 bytes cannot carry the kind that kindOf reads, and without a registry no other
    // form can be found.
    if (length < kMagicLength || !MsgVocabulary)
        return nullptr;
    auto form = MsgVocabulary->find(KRAMsgFactory::kindOf(bytes));
    // The XML form itself is refused here, so XML bytes are never converted by this path.
    if (form == MsgVocabulary->end() || form->first == KRAXML::MessageType)
        return nullptr;
    auto_destroy<KRAMessage> message(form->second->newMessage(bytes, length));
    // auto_destroy frees the temporary message on return; the printed text is handed to the
    // caller, who frees it with free().
    return message.get() ? message->toText(nullptr, false, std::string()) : nullptr;
}

int KRAXMLIterator::encodeToChild(char* text, int length)
{
    // Text that does not start with '<' is taken as another form's bytes, converted to XML text
    // and fed back through fromTextToChild.
    if (text && length > 0 && text[0] != '<') {
        char* converted = foreignAsText(text, length);
        int result = converted ? fromTextToChild(converted) : -1;
        free(converted);
        return result;
    }
    // The text must hold length bytes before any NUL.
    if (!text || length < 1 || memchr(text, '\0', static_cast<size_t>(length)))
        return -1;
    if (validateInternals() != 0 || !isElement(m_current))
        return -1;
    // The text is parsed into a separate document; only its root element is deep-copied into this
    // document, and the parsed document is then freed, so nodes are never shared between the two.
    xmlDocPtr parsed = kraxml_tree::parseText(text, static_cast<size_t>(length));
    xmlNodePtr top = parsed ? xmlDocGetRootElement(parsed) : nullptr;
    xmlNodePtr copy = top ? xmlDocCopyNode(top, document(), 1) : nullptr;
    xmlFreeDoc(parsed);
    if (!copy)
        return -1;
    // When the append fails the copy is still unlinked and is freed here; on success the current
    // element owns it.
    if (!xmlAddChild(m_current, copy)) {
        xmlFreeNode(copy);
        return -1;
    }
    return 0;
}

int KRAXMLIterator::fromTextToChild(char* text)
{
    if (!text)
        return -1;
    size_t length = strlen(text);
    // Refused above INT_MAX, because encodeToChild takes an int length.
    return length > static_cast<size_t>(INT_MAX) ? -1
                                                 : encodeToChild(text, static_cast<int>(length));
}

int KRAXMLIterator::deleteFromChild()
{
    // Without a parent (the document node), there is nothing to fall back to and nothing is
    // removed.
    if (validateInternals() != 0 || !m_current || !m_current->parent)
        return -1;
    // Entity references elsewhere in the tree point into a document type.
    if (m_current->type == XML_DTD_NODE)
        return -1;
    xmlNodePtr node = m_current;
    xmlNodePtr parent = node->parent;
    // Every cursor inside the subtree, this one included, is moved onto the parent before the
    // nodes are freed.
    m_xml->nodesRemoved(node, true, parent);
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    m_current = parent;
    return 0;
}

// ---- Subtrees as text ------------------------------------------------------

int KRAXMLIterator::decodeFromChild(char** text, int* length)
{
    if (!text || needWholeTree() != 0)
        return -1;
    invalidate();
    // printNode reports the length without the NUL; on failure *text is left as it was.
    char* printed = kraxml_tree::printNode(document(), m_current, length);
    if (!printed)
        return -1;
    *text = printed;
    return 0;
}

char* KRAXMLIterator::toTextFromChild()
{
    char* text = nullptr;
    int length = 0;
    // The length is dropped; the caller frees the text.
    return decodeFromChild(&text, &length) == 0 ? text : nullptr;
}

// ---- Values ----------------------------------------------------------------

int KRAXMLIterator::readText(const std::string& path, std::string* text)
{
    xmlNodePtr node = nullptr;
    int result = resolve(path, &node);
    if (result == 0)
        *text = kraxml_tree::nodeText(node);
    return result;
}

int KRAXMLIterator::getValue(std::string* value, const std::string& path)
{
    return readText(path, value);
}

int KRAXMLIterator::getValue(int* value, const std::string& path)
{
    std::string text;
    int result = readText(path, &text);
    if (result == 0)
        *value = toInt(text);
    return result;
}

int KRAXMLIterator::getValueLongLong(long long* value, const std::string& path)
{
    std::string text;
    int result = readText(path, &text);
    if (result != 0)
        return result;
    return toLongLong(text, value) ? 0 : 1;
}

int KRAXMLIterator::getValueDouble(double* value, const std::string& path)
{
    std::string text;
    int result = readText(path, &text);
    if (result != 0)
        return result;
    return toDouble(text, value) ? 0 : 1;
}

int KRAXMLIterator::getValueTime(long* value, const std::string& path)
{
    std::string text;
    int result = readText(path, &text);
    if (result != 0)
        return result;
    *value = str2time(text.c_str());
    // *value is already -1 when 3 is returned.
    return *value == -1 ? 3 : 0;
}

int KRAXMLIterator::getValueBase64(std::string* bytes, const std::string& path)
{
    std::string text;
    int result = readText(path, &text);
    if (result != 0)
        return result;
    // Refused above INT_MAX because Base64::decode takes an int length.
    if (text.size() > static_cast<size_t>(INT_MAX))
        return -1;
    return Base64::decode(text.c_str(), static_cast<int>(text.size()), bytes);
}

int KRAXMLIterator::getValueBase64(void* buffer, int size, const std::string& path)
{
    std::string text;
    int result = readText(path, &text);
    if (result != 0)
        return result;
    if (!buffer || size < 0 || text.size() > static_cast<size_t>(INT_MAX))
        return -1;
    // Decoding stops at size bytes of the caller's buffer.
    Base64::decode(text.c_str(), static_cast<int>(text.size()), static_cast<char*>(buffer), size);
    return 0;
}

int KRAXMLIterator::putValue(int value, const std::string& path)
{
    return putValue(intToStr(value), path);
}

int KRAXMLIterator::putValueLongLong(long long value, const std::string& path)
{
    return putValue(longlongToStr(value), path);
}

int KRAXMLIterator::putValueDouble(double value, const std::string& path)
{
    return putValue(doubleToStr(value), path);
}

int KRAXMLIterator::putValueTime(long value, const std::string& path)
{
    return putValue(timeText(value), path);
}

int KRAXMLIterator::putValueBase64(const std::string& bytes, const std::string& path)
{
    return putValue(Base64::encode(bytes), path);
}

int KRAXMLIterator::putValueBase64(const void* bytes, int size, const std::string& path)
{
    // Null bytes are accepted only with size 0, which writes empty text.
    if ((!bytes && size > 0) || size < 0)
        return -1;
    return putValueBase64(std::string(static_cast<const char*>(bytes), size), path);
}

// ---- Attributes ------------------------------------------------------------

int KRAXMLIterator::seekAttr(std::string path, xmlAttr** found)
{
    if (!m_xml)
        return -2;
    invalidate();
    if (!m_current)
        return -2;
    size_t slash = path.rfind('/');
    // "a/b/id" names attribute "id" on element a/b; "/id" resolves "/" to the root element; "id"
    // alone looks on the current node.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    xmlNodePtr element = m_current;
    if (slash != std::string::npos) {
        int result = resolve(slash == 0 ? "/" : path.substr(0, slash), &element);
        if (result != 0)
            return result;
    }
    if (!isElement(element))
        return -1;
    // Only attributes written in the tree count, never DTD defaults.
    for (xmlAttrPtr attr = element->properties; attr; attr = attr->next) {
        if (name == nameOf(reinterpret_cast<xmlNodePtr>(attr))) {
            // The cursor moves only when the attribute exists, so a miss leaves it where it stood.
            m_current = element;
            *found = attr;
            return 0;
        }
    }
    return -1;
}

int KRAXMLIterator::getAttr(std::string* value, const std::string& path)
{
    xmlAttr* attr = nullptr;
    int result = seekAttr(path, &attr);
    if (result != 0)
        return result;
    // inLine 1 concatenates the attribute's child nodes with entity references substituted; the
    // copy is released with xmlFree, which accepts null.
    xmlChar* text = xmlNodeListGetString(attr->doc, attr->children, 1);
    *value = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return 0;
}

int KRAXMLIterator::getAttr(int* value, const std::string& path)
{
    std::string text;
    int result = getAttr(&text, path);
    if (result == 0)
        *value = toInt(text);
    return result;
}

int KRAXMLIterator::getAttrTime(long* value, const std::string& path)
{
    std::string text;
    int result = getAttr(&text, path);
    if (result != 0)
        return result;
    *value = str2time(text.c_str());
    // *value stays -1 on that failure.
    return *value == -1 ? -1 : 0;
}

int KRAXMLIterator::putAttr(const std::string& value, const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Checked before anything changes, as putValue's.
    kraxml_tree::TextFault fault;
    if (!kraxml_tree::isXMLText(value, &fault))
        return refuseText("the attribute", path, fault);
    // The name is checked before validateInternals, so a refused name leaves the message unparsed
    // and shared.
    if (!kraxml_tree::acceptName(name, "an attribute"))
        return -1;
    if (validateInternals() != 0)
        return -1;
    if (!m_current)
        return -2;
    xmlNodePtr element = m_current;
    if (slash != std::string::npos) {
        // Elements on the way are created, but never a duplicate of an existing last element,
        // since createLast is false.
        int result = createPath(slash == 0 ? "/" : path.substr(0, slash), false, &element);
        if (result != 0)
            return result;
    }
    if (!isElement(element))
        return -3;
    // An existing attribute of the same name has its value replaced rather than a second one
    // added.
    if (!xmlSetProp(element, reinterpret_cast<const xmlChar*>(name.c_str()),
                    reinterpret_cast<const xmlChar*>(value.c_str())))
        return -1;
    m_current = element;
    return 0;
}

int KRAXMLIterator::putAttr(int value, const std::string& path)
{
    return putAttr(intToStr(value), path);
}

int KRAXMLIterator::putAttrTime(long value, const std::string& path)
{
    return putAttr(timeText(value), path);
}

// Text form of binary packets: the XML printer (toText, escape, the character
// conversion) and the in-place subset parser (fromText).

#include "msg/KRABinary.h"

#include "common/Base64.h"
#include "common/Conversions.h"
#include "common/internal/CLocale.h"
#include "msg/dictionary/ProtocolDictionary.h"
#include "msg/internal/BinaryPacket.h"
#include "msg/internal/BinaryTextParser.h"
#include "msg/internal/ConvertString.h"
#include "msg/internal/ElementNameIndex.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kFirstParseGrowth = 4096;

// One node of a packet as the printer reads it.
struct PacketNode {
    int32_t id;
    int type;
    int ns;
    int32_t length;
    const char* payload;
    int size;
};

// Reads the node at offset; false when it does not lie within the first
// limit bytes of the packet.
bool readNode(const char* data, int offset, int limit, PacketNode& node)
{
    if (offset < 0 || int64_t(offset) + BinaryNode::MinimumSize > limit)
        return false;
    const char* at = data + offset;
    node.id = BinaryNode::id(at);
    node.type = BinaryNode::type(at);
    node.ns = BinaryNode::nsid(at);
    node.length = BinaryNode::length(at);
    if (node.length < 0)
        return false;
    int64_t size = BinaryNode::sizeFor64(node.length);
    if (int64_t(offset) + size > limit)
        return false;
    node.size = int(size);
    node.payload = at + BinaryNode::payloadOffset(node.length, node.type);
    return true;
}

size_t textLength(const PacketNode& node)
{
    return strnlen(node.payload, size_t(node.length));
}

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline char* skipSpace(char* p)
{
    while (isSpace(*p))
        ++p;
    return p;
}

inline bool endsName(char c)
{
    return c == '>' || c == '/' || c == '\0' || isSpace(c);
}

// Passes over white space, comments, declarations and processing
// instructions (each up to its first ">"): 1 at the start of an element, 0
// at an end tag, -1 at anything else or at the end of the text.
int skipToMarkup(char*& p)
{
    for (;;) {
        p = skipSpace(p);
        if (*p != '<')
            return -1;
        if (p[1] == '/')
            return 0;
        if (p[1] != '!' && p[1] != '?')
            return 1;
        p = strchr(p + 2, '>');
        if (!p)
            return -1;
        ++p;
    }
}

bool allSpace(const char* from, const char* to)
{
    for (; from < to; ++from) {
        if (!isSpace(*from))
            return false;
    }
    return true;
}

// Appends text with "&", "<" and ">" replaced by their entities, and with
// quotes set also the double quote.
void appendEscaped(std::string& out, const char* text, size_t length, bool quotes)
{
    const char* run = text;
    const char* end = text + length;
    for (const char* p = text; p < end; ++p) {
        const char* entity;
        switch (*p) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"':
            if (!quotes)
                continue;
            entity = "&quot;";
            break;
        default: continue;
        }
        out.append(run, size_t(p - run));
        out.append(entity);
        run = p + 1;
    }
    out.append(run, size_t(end - run));
}

// Appends text with only the double quote replaced by "&quot;".
void appendQuoteEscaped(std::string& out, const char* text, size_t length)
{
    const char* run = text;
    const char* end = text + length;
    while (const char* quote = static_cast<const char*>(memchr(run, '"', size_t(end - run)))) {
        out.append(run, size_t(quote - run));
        out.append("&quot;");
        run = quote + 1;
    }
    out.append(run, size_t(end - run));
}

// Appends the printed value of a leaf node: raw text and time text as they
// stand, strings escaped, numbers in decimal, binary data in Base64. Inside
// an attribute value the double quote is written as "&quot;" so that no value
// can end its attribute early and add attributes of its own; the parser
// decodes no entities, so such a value reads back with "&quot;" as written.
void appendValue(std::string& out, const PacketNode& node, bool inAttribute)
{
    switch (node.type) {
    case BinaryNode::Raw:
    case BinaryNode::Time:
        if (inAttribute)
            appendQuoteEscaped(out, node.payload, textLength(node));
        else
            out.append(node.payload, textLength(node));
        break;
    case BinaryNode::String: appendEscaped(out, node.payload, textLength(node), inAttribute); break;
    case BinaryNode::Int32:
        if (node.length >= 4)
            out += intToStr(BinaryNode::read32(node.payload));
        break;
    case BinaryNode::Int64:
        if (node.length >= 8) {
            long long value;
            memcpy(&value, node.payload, sizeof value);
            out += longlongToStr(value);
        }
        break;
    case BinaryNode::Double:
        if (node.length >= 8) {
            double value;
            memcpy(&value, node.payload, sizeof value);
            kracommon_locale::appendFixed(out, value);
        }
        break;
    case BinaryNode::Binary:
        out += Base64::encode(std::string(node.payload, size_t(node.length - 1)));
        break;
    default: break;
    }
}

const std::string& emptyText()
{
    static const std::string empty;
    return empty;
}

// The name of a node: header attributes from their own table, elements from
// the dictionary; the empty text when the table has none.
const std::string& nodeName(int id)
{
    return id <= kLastAttributeNumber ? IDAttrMap[id] : IDTextMap[id];
}

// The namespace a node declares in qualified text, or the empty text.
const std::string& declaredNamespace(const PacketNode& node, bool qualified)
{
    if (!qualified || node.ns < kFirstNamespaceNumber || node.ns > kLastNamespaceNumber)
        return emptyText();
    return NSIDTextMap[node.ns];
}

void appendQualifiedName(std::string& out, bool qualified, const std::string& prefix,
                         const std::string& name)
{
    if (qualified && !prefix.empty()) {
        out += prefix;
        out += ':';
    }
    out += name;
}

// Appends "<", the name with the prefix in force, the declaration of the
// node's own namespace and ">"; returns the position of that ">", in front of
// which the element's header attributes go.
size_t appendStartTag(std::string& out, bool qualified, const std::string& prefix,
                      const std::string& name, const std::string& ownNamespace,
                      const std::string& namespaceBase)
{
    out += '<';
    appendQualifiedName(out, qualified, prefix, name);
    if (!ownNamespace.empty()) {
        out += " xmlns:";
        out += ownNamespace;
        out += "=\"";
        out += namespaceBase;
        out += ownNamespace;
        out += '"';
    }
    size_t tagEnd = out.size();
    out += '>';
    return tagEnd;
}

void appendEndTag(std::string& out, bool qualified, const std::string& prefix,
                  const std::string& name)
{
    out += "</";
    appendQualifiedName(out, qualified, prefix, name);
    out += ">\n";
}

// Inserts a header attribute into its parent's start tag at position at, in
// front of the attributes printed before it. It has no children in the text
// form: a container there prints as an empty value.
void insertAttribute(std::string& out, size_t at, const std::string& name, const PacketNode& node)
{
    std::string attribute;
    attribute += ' ';
    attribute += name;
    attribute += "=\"";
    if (node.length != 0 && node.type != BinaryNode::Container)
        appendValue(attribute, node, true);
    attribute += '"';
    out.insert(at, attribute);
}

} // namespace

// ---------------------------------------------------------------------------
// Printer

std::string KRABinary::escape(char* text)
{
    std::string out;
    size_t length = strlen(text);
    out.reserve(length);
    appendEscaped(out, text, length, false);
    return out;
}

char* KRABinary::toText(KRAMessageIterator* cursor, bool qualified,
                        const std::string& namespaceBase)
{
    int offset;
    if (prepareOutput(cursor, false, &offset) != 0)
        return nullptr;
    PacketNode start;
    if (!readNode(m_internals->data, offset, m_internals->length, start))
        return nullptr;

    std::string out;
    out.reserve(size_t(start.size) * 2);
    // The conversion is the identity and names no encoding, so the text
    // carries no XML declaration.
    ConvertString<CharToChar<char>, CharToChar<char>> conversion((CharToChar<char>()),
                                                                 CharToChar<char>());
    if (const char* encoding = conversion.name()) {
        out += "<?xml version=\"1.0\" encoding=\"";
        out += encoding;
        out += "\"?>\n";
    }
    if (toText(out, offset, 0, 0, qualified, emptyText(), namespaceBase) < 0)
        return nullptr;

    char* text = static_cast<char*>(malloc(out.size() + 1));
    if (!text)
        return nullptr;
    memcpy(text, out.c_str(), out.size() + 1);
    return text;
}

// Prints the node at offset and everything below it. Besides the node kinds
// of the format this refuses (-1) a node that does not lie within the packet
// and nesting deeper than the parser accepts, so that no packet can make the
// printer leave its buffer or exhaust the stack.
int KRABinary::toText(std::string& out, int& offset, int depth, int attributePos, bool qualified,
                      const std::string& prefix, const std::string& namespaceBase)
{
    PacketNode node;
    if (depth >= BinaryTextParser::kMaxDepth ||
        !readNode(m_internals->data, offset, m_internals->length, node))
        return -1;

    if (node.type == BinaryNode::XML) {
        if (node.length != 0) {
            out.append(node.payload, textLength(node));
            out += '\n';
        }
        offset += node.size;
        return 0;
    }

    static const std::string invalidTag = "INVALID_TAG";
    const std::string& ownNamespace = declaredNamespace(node, qualified);
    const std::string* name = &nodeName(node.id);
    if (name->empty() && ownNamespace.empty())
        name = &invalidTag;

    if (node.id <= kLastAttributeNumber) {
        insertAttribute(out, size_t(attributePos), *name, node);
        offset += node.size;
        return 0;
    }

    size_t tagEnd = appendStartTag(out, qualified, prefix, *name, ownNamespace, namespaceBase);
    if (node.length == 0) {
        out[tagEnd] = '/';
        out += ">\n";
        offset += node.size;
        return 0;
    }

    if (node.type == BinaryNode::Container) {
        out += '\n';
        const std::string& childPrefix = ownNamespace.empty() ? prefix : ownNamespace;
        int child = offset + BinaryNode::AlignedPayloadAt;
        int end = offset + node.size;
        while (child < end) {
            if (toText(out, child, depth + 1, int(tagEnd), qualified, childPrefix, namespaceBase) <
                0)
                return -1;
        }
        if (child != end)
            return -1;
    } else {
        appendValue(out, node, false);
    }
    appendEndTag(out, qualified, prefix, *name);
    offset += node.size;
    return 0;
}

// ---------------------------------------------------------------------------
// Parser

namespace {

// The room a parse starts with: the text's length, which the packet of a
// large text stays below, so a parse of megabytes allocates once instead of
// doubling through a series of moves; at least kFirstParseGrowth.
int firstParseGrowth(const char* text)
{
    size_t length = strlen(text);
    return length > size_t(kFirstParseGrowth) && length < size_t(INT_MAX / 2) ? int(length)
                                                                              : kFirstParseGrowth;
}

} // namespace

int KRABinary::fromText(char* text, KRAMessageIterator* cursor)
{
    // With a cursor the text is parsed into a buffer of its own and appended
    // once whole, so a failure leaves the message as it was.
    if (!text)
        return -1;
    KRABinaryInternals* own = m_internals;
    KRABinaryInternals* work = own;
    if (cursor) {
        if (!own)
            return -1;
        work = new (std::nothrow) KRABinaryInternals();
    } else {
        if (detachForReplace() != 0)
            return -1;
        work = own = m_internals;
    }
    if (!work)
        return -1;
    m_internals = work;

    int result = -1;
    work->clear();
    if (work->expand(firstParseGrowth(text))) {
        BinaryPacket::writeHeader(work->data);
        work->length = BinaryPacket::HeaderSize;
        BinaryPath path;
        char* position = text;
        if (fromText(position, path, false) == 0 && work->length > BinaryPacket::HeaderSize)
            result = 0;
    }
    if (!cursor)
        return result;

    m_internals = own;
    if (result == 0)
        result = encode(work->data, work->length, cursor);
    delete work;
    return result;
}

int KRABinary::fromText(char*& position, BinaryPath& path, bool skip)
{
    BinaryTextParser parser(*this, m_policy);
    return parser.parseElement(position, path, skip);
}

// The end tag that closes an element: "</" + the name as written + ">".
struct BinaryTextParser::EndTag {
    const char* name;
    size_t length;

    size_t size() const { return length + 3; }

    bool at(const char* p) const
    {
        return p[0] == '<' && p[1] == '/' && strncmp(p + 2, name, length) == 0 &&
               p[2 + length] == '>';
    }

    // The first end tag at or behind from, or null.
    char* find(char* from) const
    {
        for (char* p = strchr(from, '<'); p; p = strchr(p + 1, '<')) {
            if (at(p))
                return p;
        }
        return nullptr;
    }

    // The first end tag that starts in [from, to), or null.
    char* find(char* from, char* to) const
    {
        for (char* p = from; p < to; ++p) {
            p = static_cast<char*>(memchr(p, '<', size_t(to - p)));
            if (!p)
                break;
            if (at(p))
                return p;
        }
        return nullptr;
    }

    void appendTo(std::string& out) const
    {
        out += "</";
        out.append(name, length);
        out += '>';
    }
};

BinaryTextParser::BinaryTextParser(KRABinary& message, int policy)
    : m_message(message), m_policy(policy)
{}

int BinaryTextParser::parseElement(char*& position, BinaryPath& path, bool skip)
{
    m_unclosed.clear();
    return parse(position, path, skip, path.size() + 1);
}

int BinaryTextParser::parse(char*& position, BinaryPath& path, bool skip, int level)
{
    char* const start = position;
    if (!skip && path.size() > 0 && !acceptsChildren(path))
        return -1;
    char* p = start;
    int markup = skipToMarkup(p);
    if (markup == 0)
        position = p; // an end tag: the caller's to read
    if (markup <= 0)
        return markup;
    if (level > kMaxDepth)
        return -1;

    char* name = p + 1;
    char* q = name;
    while (!endsName(*q))
        ++q;
    size_t nameLength = size_t(q - name);
    if (*q == '\0' || nameLength == 0 || nameLength > kMaxNameLength)
        return -1;
    const EndTag endTag{name, nameLength};

    bool unknown = false;
    size_t prefixLength = 0;
    if (!skip) {
        int id = lookupElement(name, nameLength, &prefixLength);
        if (id == 0) {
            if (m_policy & kRejectUnknown)
                return -1;
            unknown = true;
            skip = true;
        } else if (m_message.insertID(path, id, 0, nullptr, 0) != 0) {
            return -1;
        }
    }

    // Start tag: "/>" directly or after white space ends an empty element;
    // otherwise attributes follow up to ">".
    bool emptyElement = false;
    if (*q == '/') {
        if (q[1] != '>')
            return -1;
        emptyElement = true;
    } else if (isSpace(*q)) {
        q = skipSpace(q);
        emptyElement = q[0] == '/' && q[1] == '>';
    }
    if (emptyElement) {
        q += 2;
        if (!skip)
            path.pop_back();
    } else {
        if (readAttributes(q, path, skip, level) != 0)
            return -1;
        ++q; // the ">"
        // Content: child elements, or text (white space alone included).
        char* content = skipSpace(q);
        bool children = *content == '<' && !endTag.at(content);
        if (!children)
            content = q;
        int result = children ? readChildren(content, path, skip, level, endTag)
                              : readText(content, path, skip, endTag, prefixLength);
        if (result != 0)
            return -1;
        q = content;
    }
    position = q;
    return unknown ? storeUnknown(path, start, q) : 0;
}

// Reads the attributes of a start tag up to its ">", at which position is
// left. Header attributes become children of the element (path's last node);
// other names with a colon, such as namespace declarations, are dropped.
int BinaryTextParser::readAttributes(char*& position, BinaryPath& path, bool skip, int level)
{
    char* q = position;
    while (*q != '>') {
        char* equals = strchr(q, '=');
        if (!equals)
            return -1;
        size_t nameLength = size_t(equals - q);
        int id = 0;
        if (!skip) {
            id = lookupAttribute(q, nameLength);
            if (id == 0 && !memchr(q, ':', nameLength))
                return -1;
        }
        if (equals[1] != '"')
            return -1;
        char* value = equals + 2;
        char* close = strchr(value, '"');
        if (!close)
            return -1;
        if (id != 0) {
            if (level + 1 > kMaxDepth || insertText(path, id, 0, value, close, false) != 0)
                return -1;
            path.pop_back();
        }
        q = skipSpace(close + 1);
        if (*q == '\0')
            return -1;
    }
    position = q;
    return 0;
}

// Reads child elements up to the end tag, which it passes over, or up to the
// end of the text, and leaves the element; text between the children, or
// another end tag, fails.
int BinaryTextParser::readChildren(char*& position, BinaryPath& path, bool skip, int level,
                                   const EndTag& endTag)
{
    char* r = position;
    for (;;) {
        if (*r == '\0') {
            if (skip)
                endTag.appendTo(m_unclosed);
            break;
        }
        if (endTag.at(r)) {
            r += endTag.size();
            break;
        }
        if (*r != '<' || r[1] == '/')
            return -1;
        if (parse(r, path, skip, level + 1) != 0)
            return -1;
        r = skipSpace(r);
    }
    if (!skip)
        path.pop_back();
    position = r;
    return 0;
}

// Reads text content from position to the end tag, which it passes over, or
// to the end of the text, and stores it as the value of the element (the
// path's last node), which it leaves.
int BinaryTextParser::readText(char*& position, BinaryPath& path, bool skip, const EndTag& endTag,
                               size_t prefixLength)
{
    char* value = position;
    char* end = endTag.find(value);
    bool closed = end != nullptr;
    if (!closed)
        end = value + strlen(value);
    position = closed ? end + endTag.size() : end;
    if (skip) {
        if (!closed)
            endTag.appendTo(m_unclosed);
        return 0;
    }
    // The element prints under its name without the prefix, so its text
    // must not hold the end tag of that name.
    const EndTag printedEnd{endTag.name + prefixLength, endTag.length - prefixLength};
    if (prefixLength != 0 && printedEnd.find(value, end))
        return -1;
    return storeValue(path, value, end);
}

// Stores the content of the path's last node as its raw-text value and leaves
// the node. A container (an element whose header attributes became its
// children) whose content is only white space keeps no value, so that such an
// element as the printer writes it reads back.
int BinaryTextParser::storeValue(BinaryPath& path, char* value, char* end)
{
    int result = 0;
    if (!(allSpace(value, end) && isContainer(path)))
        result = insertText(path, 0, 0, value, end, true);
    path.pop_back();
    return result;
}

// Keeps or drops an unknown element read from start to end. Kept, it becomes
// an embedded XML node holding its text; when the text ended inside it, the
// end tags of the elements left open are added so that the node holds one
// whole element and prints as one.
int BinaryTextParser::storeUnknown(BinaryPath& path, char* start, char* end)
{
    if (m_policy & kDropUnknown) {
        m_unclosed.clear();
        return 0;
    }
    int result;
    if (m_unclosed.empty()) {
        result = insertText(path, 0, BinaryNode::XML, start, end, false);
    } else {
        std::string whole(start, size_t(end - start));
        whole += m_unclosed;
        m_unclosed.clear();
        result = m_message.insertID(path, 0, BinaryNode::XML, whole.c_str(), int(whole.size()) + 1);
    }
    if (result != 0)
        return -1;
    path.pop_back();
    return 0;
}

// Copies the text from text to end with a closing NUL into the packet, as a
// new child of the path's last node (pushed onto the path) or, with asValue,
// as that node's value. The NUL is written into the caller's text for the
// copy and the byte it replaced is put back at once.
int BinaryTextParser::insertText(BinaryPath& path, int id, int typeWord, char* text, char* end,
                                 bool asValue)
{
    if (end - text >= INT_MAX)
        return -1;
    int length = int(end - text) + 1;
    char saved = *end;
    *end = '\0';
    int result = asValue ? m_message.insertValue(path, typeWord, text, length)
                         : m_message.insertID(path, id, typeWord, text, length);
    *end = saved;
    return result;
}

// The dictionary number of an element name, or of the part behind its first
// colon; prefixLength receives the length of the prefix and colon dropped.
int BinaryTextParser::lookupElement(const char* name, size_t length, size_t* prefixLength)
{
    *prefixLength = 0;
    int id = ElementNameIndex::idOf(name, length);
    if (id > 0)
        return id;
    const char* colon = static_cast<const char*>(memchr(name, ':', length));
    if (!colon)
        return 0;
    size_t dropped = size_t(colon + 1 - name);
    id = ElementNameIndex::idOf(colon + 1, length - dropped);
    if (id <= 0)
        return 0;
    *prefixLength = dropped;
    return id;
}

int BinaryTextParser::lookupAttribute(const char* name, size_t length)
{
    m_key.assign(name, length);
    auto found = AttrIDMap.find(m_key);
    return found != AttrIDMap.end() ? found->second : 0;
}

int BinaryTextParser::nodeTypeWord(const BinaryPath& path) const
{
    return int(BinaryNode::typeWord(m_message.getInternals()->data + path.back().offset));
}

bool BinaryTextParser::acceptsChildren(const BinaryPath& path) const
{
    int typeWord = nodeTypeWord(path);
    return typeWord == 0 || BinaryNode::typeOf(uint32_t(typeWord)) == BinaryNode::Container;
}

bool BinaryTextParser::isContainer(const BinaryPath& path) const
{
    return BinaryNode::typeOf(uint32_t(nodeTypeWord(path))) == BinaryNode::Container;
}

// Helpers over libxml2 for the XML message form (see the header).
#include "xml/internal/XMLTree.h"

#include "common/ErrorMessage.h"
#include "xml/internal/XMLTextCheck.h"

#include <libxml/dict.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace kraxml_tree {

namespace {

const xmlChar* xmlText(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// What an untouched document's _private field points at: an address no
// user of libxml2 can hold.
char untouchedMark;

bool isTextNode(xmlNodePtr node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

// Gives the only text node of an element the value, as a value written again
// does: no node made or freed, and the old content's memory used again where
// it came from malloc (not from the document's dictionary, nor kept inside
// the node by a compact parse). Running out of memory changes nothing.
bool replaceText(xmlNodePtr text, const std::string& value)
{
    xmlChar* old = text->content;
    size_t length = value.size();
    bool ownMemory = old && old != reinterpret_cast<xmlChar*>(&text->properties) &&
                     !(text->doc && text->doc->dict && xmlDictOwns(text->doc->dict, old));
    xmlChar* content = ownMemory ? static_cast<xmlChar*>(xmlRealloc(old, length + 1))
                                 : static_cast<xmlChar*>(xmlMalloc(length + 1));
    if (!content)
        return false;
    memcpy(content, value.data(), length);
    content[length] = '\0';
    if (!ownMemory)
        xmlNodeSetContentLen(text, nullptr, 0); // frees the old content as libxml2 keeps it
    text->content = content;
    return true;
}

// ---- What a printed tree may hold

std::string nameText(const xmlChar* name)
{
    return shownText(name ? reinterpret_cast<const char*>(name) : "");
}

// The last error text says which part of the tree holds what XML cannot
// carry; false.
bool refuseToPrint(const std::string& part, const TextFault& fault)
{
    setErrorMessage("the tree cannot be printed as XML: %s holds %s", part.c_str(),
                    faultText(fault).c_str());
    return false;
}

// Most names and texts of a tree are a few bytes of printable ASCII, read
// here without a call; the check takes the rest from the first other byte.
bool carried(const xmlChar* text, TextFault* fault)
{
    if (!text)
        return true;
    const xmlChar* at = text;
    while (*at >= 0x20 && *at < 0x80)
        ++at;
    if (*at == '\0')
        return true;
    const char* rest = reinterpret_cast<const char*>(at);
    if (isXMLText(rest, strlen(rest), fault))
        return true;
    fault->offset += static_cast<size_t>(at - text);
    return false;
}

// The names and text that printing node writes itself (its children are
// nodes of their own).
bool nodeCarried(xmlNodePtr node)
{
    TextFault fault;
    switch (node->type) {
    case XML_ELEMENT_NODE:
        if (!carried(node->name, &fault))
            return refuseToPrint("an element name", fault);
        for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next)
            if (!carried(ns->prefix, &fault) || !carried(ns->href, &fault))
                return refuseToPrint("a namespace of element '" + nameText(node->name) + "'",
                                     fault);
        for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
            if (!carried(attr->name, &fault))
                return refuseToPrint("an attribute name of element '" + nameText(node->name) + "'",
                                     fault);
            for (xmlNodePtr part = attr->children; part; part = part->next)
                if (!carried(part->type == XML_TEXT_NODE ? part->content : part->name, &fault))
                    return refuseToPrint("attribute '" + nameText(attr->name) + "' of element '" +
                                             nameText(node->name) + "'",
                                         fault);
        }
        return true;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        return carried(node->content, &fault) ||
               refuseToPrint("the text of element '" +
                                 nameText(node->parent ? node->parent->name : nullptr) + "'",
                             fault);
    case XML_COMMENT_NODE:
        return carried(node->content, &fault) || refuseToPrint("a comment", fault);
    case XML_PI_NODE:
        return (carried(node->name, &fault) && carried(node->content, &fault)) ||
               refuseToPrint("a processing instruction", fault);
    case XML_ENTITY_REF_NODE:
        return carried(node->name, &fault) || refuseToPrint("an entity reference", fault);
    default: return true;
    }
}

// True when every name and text that printing top writes is text XML
// carries. libxml2 cuts such text short, writes other characters for it or
// copies its bytes as they are, all without an error its caller could see;
// every entry to the tree checks what it takes, so this walk is the last
// guard against a tree changed by direct libxml2 calls.
bool treeCarried(xmlNodePtr top)
{
    xmlNodePtr node = top;
    while (node) {
        if (!nodeCarried(node))
            return false;
        // Entity references share their children with the declarations, and
        // a document type's children are declarations, printed from parsed
        // text only.
        if ((node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE) && node->children) {
            node = node->children;
            continue;
        }
        while (node != top && !node->next)
            node = node->parent;
        if (node == top)
            break;
        node = node->next;
    }
    return true;
}

// ---- Printing

// The text of a memory output buffer, taken while libxml2 closes it:
// libxml2 prints a whole document only onto a buffer that it closes itself.
struct Printed {
    xmlOutputBufferPtr out = nullptr;
    char* text = nullptr;
    size_t length = 0;
};

// The buffer's close callback: what waits for the encoder is converted, and
// the text copied before the buffer is freed. -1 when libxml2 set an output
// error (a failed conversion, no memory) or the copy fails.
int takePrinted(void* context)
{
    Printed* printed = static_cast<Printed*>(context);
    xmlOutputBufferPtr out = printed->out;
    if (out->error || xmlOutputBufferFlush(out) < 0)
        return -1;
    xmlBufPtr text = out->conv ? out->conv : out->buffer;
    size_t length = text ? xmlBufUse(text) : 0;
    printed->text = length ? mallocCopy(xmlBufContent(text), length) : mallocCopy("", 0);
    printed->length = length;
    return printed->text ? 0 : -1;
}

// Prints into a memory output buffer that dump writes and closes, giving
// what xmlOutputBufferClose gives (negative on an output error); the encoder,
// when given, belongs to the buffer.
template <class Dump>
char* printThrough(xmlCharEncodingHandlerPtr encoder, int* length, Dump dump)
{
    Printed printed;
    xmlOutputBufferPtr out = xmlAllocOutputBuffer(encoder);
    if (!out) {
        xmlCharEncCloseFunc(encoder);
        return nullptr;
    }
    printed.out = out;
    out->context = &printed;
    out->closecallback = takePrinted;
    if (dump(out) < 0 || !printed.text || printed.length > static_cast<size_t>(INT_MAX)) {
        free(printed.text);
        return nullptr;
    }
    if (length)
        *length = static_cast<int>(printed.length);
    return printed.text;
}

} // namespace

char* mallocCopy(const void* bytes, size_t length)
{
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

size_t textLength(const char* text, int length)
{
    if (!text || length < 1)
        return 0;
    const void* nul = memchr(text, '\0', static_cast<size_t>(length));
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text)
               : static_cast<size_t>(length);
}

xmlDocPtr parseText(const char* text, size_t length)
{
    if (!text || length == 0 || length > static_cast<size_t>(INT_MAX))
        return nullptr;
    // The parser takes well-formed text only, and well-formed text is all
    // text XML carries.
    xmlDocPtr doc = xmlReadMemory(text, static_cast<int>(length), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    markUntouched(doc);
    return doc;
}

void markUntouched(xmlDocPtr doc)
{
    if (doc)
        doc->_private = &untouchedMark;
}

void markHandedOut(xmlDocPtr doc)
{
    if (doc)
        doc->_private = nullptr;
}

bool isUntouched(xmlDocPtr doc)
{
    return doc && doc->_private == &untouchedMark;
}

xmlDocPtr copyDocument(xmlDocPtr doc)
{
    xmlDocPtr copy = xmlCopyDoc(doc, 1);
    if (copy && isUntouched(doc))
        markUntouched(copy);
    return copy;
}

xmlNodePtr anchorOf(xmlDocPtr doc)
{
    if (!doc)
        return nullptr;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    return root ? root : reinterpret_cast<xmlNodePtr>(doc);
}

bool isValidName(const std::string& name)
{
    return !name.empty() && isXMLText(name) && xmlValidateName(xmlText(name), 0) == 0;
}

bool acceptName(const std::string& name, const char* kind)
{
    if (isValidName(name))
        return true;
    setErrorMessage("'%s' is not %s name XML can carry", shownText(name).c_str(), kind);
    return false;
}

std::string nodeText(xmlNodePtr node)
{
    if (!node)
        return std::string();
    if (isTextNode(node))
        return node->content ? reinterpret_cast<const char*>(node->content) : "";
    if (node->type != XML_ELEMENT_NODE)
        return std::string();
    for (xmlNodePtr child = node->children; child; child = child->next)
        if (isTextNode(child))
            return child->content ? reinterpret_cast<const char*>(child->content) : "";
    return std::string();
}

bool setNodeText(xmlNodePtr node, const std::string& value)
{
    if (!node || value.size() > static_cast<size_t>(INT_MAX))
        return false;
    int length = static_cast<int>(value.size());
    if (isTextNode(node)) {
        // Text nodes keep their content literally.
        xmlNodeSetContentLen(node, xmlText(value), length);
        return true;
    }
    if (node->type != XML_ELEMENT_NODE)
        return false;
    xmlNodePtr only = node->children;
    if (!value.empty() && only && !only->next && only->type == XML_TEXT_NODE &&
        only->name == xmlStringText)
        return replaceText(only, value);
    xmlNodePtr text = nullptr;
    if (!value.empty()) {
        text = xmlNewDocTextLen(node->doc, xmlText(value), length);
        if (!text)
            return false;
    }
    while (xmlNodePtr child = node->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    if (text)
        xmlAddChild(node, text);
    return true;
}

char* printNode(xmlDocPtr doc, xmlNodePtr node, int* length)
{
    if (!node || (!isUntouched(node->doc) && !treeCarried(node)))
        return nullptr;
    // The tree holds UTF-8 already: no converter.
    return printThrough(nullptr, length, [&](xmlOutputBufferPtr out) {
        xmlNodeDumpOutput(out, doc, node, 0, 0, "UTF-8");
        return xmlOutputBufferClose(out);
    });
}

char* printDocument(xmlDocPtr doc, int* length)
{
    xmlNodePtr top = reinterpret_cast<xmlNodePtr>(doc);
    if (!doc || (!isUntouched(doc) && !treeCarried(top)))
        return nullptr;
    // As xmlDocDumpMemory: in the encoding the document names, if any, and
    // with the same settings (xmlSaveFormatFileTo is its printing on another
    // buffer, closed at the end).
    const char* encoding = reinterpret_cast<const char*>(doc->encoding);
    xmlCharEncodingHandlerPtr encoder = nullptr;
    if (encoding && !(encoder = xmlFindCharEncodingHandler(encoding)))
        return nullptr;
    return printThrough(encoder, length, [&](xmlOutputBufferPtr out) {
        return xmlSaveFormatFileTo(out, doc, encoding, 0);
    });
}

bool isWithin(xmlNodePtr node, xmlNodePtr ancestor)
{
    for (; node; node = node->parent)
        if (node == ancestor)
            return true;
    return false;
}

} // namespace kraxml_tree

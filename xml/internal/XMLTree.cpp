// Helpers over libxml2 for the XML message form (see the header).
#include "xml/internal/XMLTree.h"

#include <libxml/parser.h>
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

bool isTextNode(xmlNodePtr node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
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
    return xmlReadMemory(text, static_cast<int>(length), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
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
    return !name.empty() && name.find('\0') == std::string::npos &&
           xmlValidateName(xmlText(name), 0) == 0;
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
    if (!node)
        return false;
    if (isTextNode(node)) {
        // Text nodes keep their content literally.
        xmlNodeSetContentLen(node, xmlText(value), static_cast<int>(value.size()));
        return true;
    }
    if (node->type != XML_ELEMENT_NODE || value.size() > static_cast<size_t>(INT_MAX))
        return false;
    xmlNodePtr text = nullptr;
    if (!value.empty()) {
        text = xmlNewDocTextLen(node->doc, xmlText(value), static_cast<int>(value.size()));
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
    if (!node)
        return nullptr;
    // The tree holds UTF-8 already: no converter, so the text stays in the buffer.
    xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
    if (!out)
        return nullptr;
    xmlNodeDumpOutput(out, doc, node, 0, 0, "UTF-8");
    char* text = nullptr;
    if (out->error == 0) {
        size_t size = xmlOutputBufferGetSize(out);
        if (size <= static_cast<size_t>(INT_MAX)) {
            text = mallocCopy(xmlOutputBufferGetContent(out), size);
            if (text && length)
                *length = static_cast<int>(size);
        }
    }
    xmlOutputBufferClose(out);
    return text;
}

char* printDocument(xmlDocPtr doc, int* length)
{
    if (!doc)
        return nullptr;
    xmlChar* dumped = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &dumped, &size);
    if (!dumped)
        return nullptr;
    char* text = size >= 0 ? mallocCopy(dumped, static_cast<size_t>(size)) : nullptr;
    xmlFree(dumped);
    if (text && length)
        *length = size;
    return text;
}

bool isWithin(xmlNodePtr node, xmlNodePtr ancestor)
{
    for (; node; node = node->parent)
        if (node == ancestor)
            return true;
    return false;
}

} // namespace kraxml_tree

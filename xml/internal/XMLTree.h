// Small helpers over libxml2 shared by the XML message and its cursor:
// parsing received text, reading and writing node text, printing subtrees.
// What enters a tree through them is text XML carries (XMLTextCheck.h): the
// callers check values first, names are checked here.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>

namespace kraxml_tree {

// A NUL-terminated malloc copy of length bytes; null without memory.
char* mallocCopy(const void* bytes, size_t length);

// The number of bytes of text before its first NUL, looking at no more than
// length bytes (0 for a null text or a length below 1).
size_t textLength(const char* text, int length);

// Parses length bytes of XML text into a new document, marked untouched;
// null when the text is not well-formed. The network is never used and parse
// errors are not printed.
xmlDocPtr parseText(const char* text, size_t length);

// ---- Documents nobody but the library changed
// A document the library parsed or built, changed only through the cursors
// (which check what they write), holds nothing but text XML carries: its
// prints need no walk of the tree. One handed out of the library
// (KRAXML::document(), a cursor's findElem) may since have been changed by
// direct libxml2 calls, which check nothing, and so may a document of
// unknown origin: their prints walk it first. The mark lives on the
// document (its _private field, which libxml2 leaves to its users), so
// every message that shares the document sees it.
void markUntouched(xmlDocPtr doc);
void markHandedOut(xmlDocPtr doc);
bool isUntouched(xmlDocPtr doc);
// xmlCopyDoc, the copy marked as the original is.
xmlDocPtr copyDocument(xmlDocPtr doc);

// The root element of doc, or doc itself (as a node) when it has none; null
// without a document.
xmlNodePtr anchorOf(xmlDocPtr doc);

// True for a name that libxml2 would print as a well-formed element or
// attribute name: text XML carries (libxml2's own check takes a byte that is
// not UTF-8 for the Latin-1 letter of that number) and a name by its rules.
bool isValidName(const std::string& name);
// isValidName; a refused name is quoted in the last error text as not being
// an element or attribute name (kind: "an element", "an attribute").
bool acceptName(const std::string& name, const char* kind);

// The text of node: the content of its first text (or CDATA) child, the
// content of node itself when it is a text node, "" otherwise.
std::string nodeText(xmlNodePtr node);

// Replaces the children of an element (or the content of a text node) by the
// value as literal text: "&" and "<" are stored as themselves, never read as
// markup. The value must be text XML carries (isXMLText): the caller checks
// it, with the name it can give the error. An element's only text child takes
// the new text in place. False when node is of another kind or memory runs
// out.
bool setNodeText(xmlNodePtr node, const std::string& value);

// The node with its subtree printed as UTF-8 XML text without indentation or
// declaration, in a NUL-terminated buffer from malloc; *length (when not
// null) receives its length without the NUL. Null on failure: when memory
// runs out, libxml2 reports an output error, or a name or text of the subtree
// is not text XML carries (libxml2 would cut it short or change it without a
// word; only a tree changed by direct libxml2 calls holds such text, so only
// the tree of a document not marked untouched is walked for it), which the
// last error text then names.
char* printNode(xmlDocPtr doc, xmlNodePtr node, int* length);

// The whole document printed with its XML declaration, without indentation,
// in a NUL-terminated buffer from malloc: the bytes xmlDocDumpMemory gives.
// *length receives its length without the NUL. Null on failure, as
// printNode.
char* printDocument(xmlDocPtr doc, int* length);

// True when node is ancestor itself or lies below it.
bool isWithin(xmlNodePtr node, xmlNodePtr ancestor);

} // namespace kraxml_tree

// The cursor of the XML message form: moves through a KRAXML's libxml2 tree
// by element-name paths and reads and writes element text and attributes.
#pragma once

#include "common/Compiler.h"
#include "msg/KRAMessageIterator.h"

#include <libxml/tree.h>

#include <string>
#include <vector>

class KRAXML;

// Paths: names separated by '/'; a leading '/' starts at the root element
// ("/data/system"), anything else at the current node; "" is the current node
// and "/" (for seek) the root element; a doubled or trailing '/' never
// resolves. Each name selects the first child element of that name.
//
// Results: 0 success; -1 not found or failed; -2 no current node (a message
// without a document); -3 a change whose path runs through a node that is not
// an element. getValueLongLong and getValueDouble answer 1 for text that is
// not a number, getValueTime 3 for text that is not a time.
//
// Text: XML 1.0 carries only well-formed UTF-8 whose characters it allows
// (tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD,
// U+10000-U+10FFFF). A value or attribute value with anything else (a
// Latin-1 byte, a control character, U+FFFE, a NUL inside the string) is
// refused with -1 before anything changes: no element made, the old value
// kept, and getErrorMessage() names the value, the offset and the byte or
// character. Names are held to the same text and to XML's name rules: -1,
// the name in getErrorMessage(), and no element of the path made.
//
// Only paths address elements: the operations taking dictionary numbers work
// with 0 (the current node) and fail otherwise. Every change first makes the
// message private (copy on write) and completely parsed; the cursor keeps its
// position across both, as do the other cursors of the message.
//
// A received message's payload is parsed the first time a path names "data"
// or a walk (firstChild, nextSibling, a subtree printed as text) could reach
// it; reads by other paths and of attributes leave it unparsed.
class KRA_EXPORT KRAXMLIterator : public KRAMessageIterator {
public:
    explicit KRAXMLIterator(KRAXML* message);
    explicit KRAXMLIterator(KRAXMLIterator* other);
    ~KRAXMLIterator() override;

    KRAXMLIterator(const KRAXMLIterator&) = delete;
    KRAXMLIterator& operator=(const KRAXMLIterator&) = delete;

    KRAMessageIterator* newIterator() override;
    // To the parent; the parent of the root element is the document node.
    int seekUp() override;
    int seek(const std::string& path) override;
    // Creates the missing elements of path; the last one always (so repeated
    // calls build lists) and moves onto it. ns is not used.
    int newChild(const std::string& path, const std::string& ns) override;
    // By name the node kinds count too: text nodes are named "text".
    int firstChild(const std::string& name) override;
    int nextSibling() override;
    int nextSibling(const std::string& name) override;
    std::string curName() override;
    int firstChild() override;
    // The current node as XML text (UTF-8, no declaration), length without
    // the NUL.
    int decodeFromChild(char** text, int* length) override;
    // Parses the text (length bytes, which hold no NUL) and appends its root
    // element as the last child of the current element; the cursor stays.
    // Bytes of another registered form (a binary packet) are read by that
    // form first, so subtrees move between messages of different forms.
    int encodeToChild(char* text, int length) override;
    char* toTextFromChild() override;
    int fromTextToChild(char* text) override;
    // Removes the current node and its subtree; the cursor goes to the parent.
    int deleteFromChild() override;

    int getValueBase64(std::string* bytes, const std::string& path) override;
    int getValue(std::string* value, const std::string& path) override;
    int getValue(int* value, const std::string& path) override;
    int getValueLongLong(long long* value, const std::string& path) override;
    int getValueDouble(double* value, const std::string& path) override;
    int getValueTime(long* value, const std::string& path) override;
    int putValueBase64(const std::string& bytes, const std::string& path) override;
    // Sets the text of the first element at path (created when missing) as
    // literal text; the cursor stays. -1, with the message as it was, for a
    // value XML cannot carry (see "Text" above). The typed writes below end
    // here.
    int putValue(const std::string& value, const std::string& path) override;
    int putValueLongLong(long long value, const std::string& path) override;
    int putValueDouble(double value, const std::string& path) override;
    int putValue(int value, const std::string& path) override;
    int putValueTime(long value, const std::string& path) override;
    using KRAMessageIterator::firstChild;
    using KRAMessageIterator::getValue;
    using KRAMessageIterator::getValueBase64;
    using KRAMessageIterator::getValueDouble;
    using KRAMessageIterator::getValueLongLong;
    using KRAMessageIterator::getValueTime;
    using KRAMessageIterator::newChild;
    using KRAMessageIterator::nextSibling;
    using KRAMessageIterator::putValue;
    using KRAMessageIterator::putValueBase64;
    using KRAMessageIterator::putValueDouble;
    using KRAMessageIterator::putValueLongLong;
    using KRAMessageIterator::putValueTime;
    using KRAMessageIterator::seek;

    // Goes back to the root element when the message's document changed
    // under the cursor.
    void invalidate() override;

    // Attributes: the last component of path names the attribute, the rest
    // the element (a path without '/' is an attribute of the current node).
    // A found attribute leaves the cursor on its element; a missing one (-1)
    // leaves it where it stood.
    virtual int getAttr(int* value, const std::string& path);
    virtual int getAttr(std::string* value, const std::string& path);
    // -1 (and *value -1) when the text is not a time.
    virtual int getAttrTime(long* value, const std::string& path);
    // Creates missing elements on the way; the cursor stays on the element
    // that holds the attribute. -1, with the message as it was, for a value
    // or name XML cannot carry (see "Text" above).
    virtual int putAttr(const std::string& value, const std::string& path);
    virtual int putAttr(int value, const std::string& path);
    virtual int putAttrTime(long value, const std::string& path);
    // Decodes into the caller's buffer, at most size bytes.
    virtual int getValueBase64(void* buffer, int size, const std::string& path);
    virtual int putValueBase64(const void* bytes, int size, const std::string& path);

    // Before every change: a private, completely parsed message. 0 or -1.
    int validateInternals();
    // Finds the attribute at path (moving as getAttr does); 0, -1 or -2.
    int seekAttr(std::string path, xmlAttr** found);
    // The first child element of the current node named name, or null.
    xmlNodePtr findElem(const char* name);

private:
    friend class KRAXML;

    // One step of a remembered position: the kind and name of a node and how
    // many earlier siblings have the same kind and name.
    struct Step {
        xmlElementType type;
        std::string name;
        int ordinal;
    };
    struct Position {
        bool valid = false; // false: no position (go to the root element)
        std::vector<Step> steps;
    };

    // The message's document is about to be replaced / has been replaced.
    void rememberPosition();
    void restorePosition();
    // Nodes below top (and top itself when includeTop) are about to be freed.
    void nodesRemoved(xmlNodePtr top, bool includeTop, xmlNodePtr replacement);
    // The message forgets its tree (the cursor stands nowhere until the next
    // tree is installed) / the message is going away.
    void forgetPosition();
    void forgetMessage();

    xmlDocPtr document() const;
    // Walks path from the current node without moving; completes the parse
    // first when path names "data". 0 with *found, or -1 / -2.
    int resolve(const std::string& path, xmlNodePtr* found);
    // Completes the parse when the message lacks its payload; 0 or its failure.
    int needWholeTree();
    int createPath(const std::string& path, bool createLast, xmlNodePtr* last);
    int readText(const std::string& path, std::string* text);

    static Position positionOf(xmlNodePtr node);
    static xmlNodePtr nodeAt(xmlDocPtr doc, const Position& position);

    KRAXML* m_xml;
    xmlNodePtr m_current;
    xmlNodePtr m_root;
    xmlNodePtr m_saved;
    Position m_rememberedCurrent;
    Position m_rememberedSaved;
    // Links in the message's list of cursors.
    KRAXMLIterator* m_prevCursor;
    KRAXMLIterator* m_nextCursor;
};

// The XML form of the protocol message ("KRAXML"): the message tree held as a
// libxml2 document, parsed lazily so routing a message never builds its payload.
#pragma once

#include "common/Compiler.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMsgFactory.h"

#include <libxml/tree.h>

#include <cstddef>
#include <string>

class KRAXMLIterator;

// The default form: loading libkraxml constructs factoryKRAXML, which makes
// "KRAXML" the default form of every message made through KRAMsgFactory from
// then on, until the program picks another one with
// KRAMsgFactory::setDefaultProtocol (for example "KRABinary").
//
// Messages travel as XML text ended by one NUL byte. The root element is the
// packet; its attributes are the header values; every other part of the
// message is a child element whose value is its text.
//
// Received text is parsed without its payload (the "data" child of the root)
// first; the full text is parsed the first time anybody looks below the root
// by other means than a path without "data", or changes the message. Until
// the message changes, decode() gives back exactly the received text (also
// after the payload was parsed for reading).
class KRA_EXPORT KRAXML : public KRAMessage {
public:
    KRAXML();
    ~KRAXML() override;

    // Builds the message from received text: the bytes up to the first NUL,
    // and no more than length bytes. 0, or -1 when it is not well-formed XML.
    int init(char* text, int length) override;
    // A new document whose root element is named root; -1 for a name that
    // XML cannot carry or without memory.
    int create(const char* root) override;
    // Without a cursor: the whole message as text (the received text while
    // nothing changed), length counting the terminating NUL. With a cursor of
    // this message: the cursor's element with everything below it. -1 when
    // the tree holds a name or text XML cannot carry, which only changes
    // made with libxml2 itself on document() or a cursor's findElem can put
    // there (the cursors refuse it): libxml2 would print it cut short. The
    // last error text then says where.
    int decode(char** text, int* length, KRAMessageIterator* cursor = nullptr) override;
    // Without a cursor: replaces the message by the parse of the text (up to
    // length bytes or the first NUL). With a cursor of this message: adds the
    // text's root element as the last child of the cursor's element.
    int encode(char* text, int length, KRAMessageIterator* cursor = nullptr) override;
    char* toText(KRAMessageIterator* cursor = nullptr, bool qualified = false,
                 const std::string& namespaceBase = std::string()) override;
    KRAMessage* newMessage() override;
    KRAMessageIterator* newIterator() override;

    // Header attributes of the root element (see the table in KRAXML.cpp).
    // A text XML cannot carry (setID) is refused as the cursor's putAttr
    // refuses it: -1, the message as it was, the reason in getErrorMessage().
    int getVersion(int* version) override;
    int setVersion(int version) override;
    int getTime(long* seconds) override;
    int setTime(long seconds) override;
    int getProgress(int* on) override;
    int setProgress(int on) override;
    int getLog(int* on) override;
    int setLog(int on) override;
    int getType(int* type) override;
    int setType(int type) override;
    int getID(std::string* id) override;
    int setID(const std::string& id) override;
    int getPriority(int* priority) override;
    int setPriority(int priority) override;
    int getUid(int* uid) override;
    int setUid(int uid) override;
    int getTimeout(int* seconds) override;
    int setTimeout(int seconds) override;
    int getTimeoutLimit(int* seconds) override;
    int setTimeoutLimit(int seconds) override;

    std::string messageType() override;

    void assignInternals(KRAMessage* other) override;
    int copyInternals() override;
    void releaseInternals() override;
    // As KRAMessage's; frees the document and text it left when no holder
    // remains.
    int hardcopy() override;

    // Parses the whole received text, replacing the document built without
    // the payload; 0, or -1 when it is not well-formed (the message then has
    // no document). Nothing to do (0) when the message is complete already.
    virtual int completeInit();
    // True when the document holds the whole message.
    virtual bool isCompletelyInitialized();

    // Framing: the length of the first message (up to and including its NUL)
    // when bytes start with '<' and hold a NUL within length; otherwise 0.
    static int isComplete(char* bytes, int length);
    // True when bytes start with '<'.
    static int isOfTheKind(char* bytes);
    // True when the bytes can never become a message of this form (they do
    // not start with '<').
    static bool isBroken(char* bytes, int length);
    static KRAMessage* newInstance();
    static const char* const MessageType;

    // The document, null before create() or a successful parse. Changes made
    // on it directly skip the cursors' checks of text (see decode): from now
    // on each print of it checks the whole tree first.
    xmlDocPtr document() const;

private:
    friend class KRAXMLIterator;

    // Drops the internals this holder has: freed when it is their only
    // holder, left to the others (with a count of its own) otherwise. False
    // when memory for the count runs out.
    bool dropInternals();
    // Installs doc (and the retained text, when the payload is not parsed
    // yet); every cursor of this message keeps its position in the new tree,
    // or goes to the root element when that position is gone.
    void installDocument(xmlDocPtr doc, char* text, size_t textLength, bool complete);
    // Replaces the whole content by the parse of length bytes of text,
    // keeping a copy of the text for decode() when keepText.
    int parseWhole(const char* text, size_t length, bool keepText);
    bool parseWithoutPayload(const char* text, size_t length);
    int writeAttr(const char* name, const std::string& value);
    int writeIntAttr(const char* name, int value);
    int readAttr(const char* name, std::string* value);
    int readIntAttr(const char* name, int* value);
    int readSwitchAttr(const char* name, int* on);

    // Nodes below top (and top itself when includeTop) are about to be
    // freed: cursors standing there move to replacement.
    void nodesRemoved(xmlNodePtr top, bool includeTop, xmlNodePtr replacement);
    // A cursor is about to change the (private, complete) tree: the received
    // text no longer matches it.
    void changing();
    void attachCursor(KRAXMLIterator* cursor);
    void detachCursor(KRAXMLIterator* cursor);

    xmlDocPtr m_doc;
    // The received text (NUL-terminated): needed while the document lacks
    // the payload, and kept after that for decode() until the first change.
    char* m_retained;
    size_t m_retainedLength;
    // The document holds the whole message.
    bool m_complete;
    // The cursors walking this message, told when its tree changes.
    KRAXMLIterator* m_cursors;
};

extern KRA_EXPORT KRAMessageFactory<KRAXML> factoryKRAXML;

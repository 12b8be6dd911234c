// Text the XML form can carry: values, attribute values and names that XML
// 1.0 cannot hold are refused before they reach the tree, and a tree that
// holds such text anyway is never printed cut short.
#include "XMLTestSupport.h"

#include "common/ErrorMessage.h"
#include "xml/internal/XMLTree.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <cstdlib>
#include <string>

using namespace xmltest;

namespace {

// A text the form refuses, and the end of the error text that says why.
struct RefusedText {
    // Shown by SCOPED_TRACE, so a failing row can be found.
    const char* label;
    // A std::string because one row holds an embedded NUL, which a C string would cut off.
    std::string text;
    // The part of the error text after "holds ", common to every write path tested.
    const char* why;
};

// Offsets count bytes from the start of the value. Malformed UTF-8 is reported by the first byte
// of its sequence (a truncated "\xe2\x82" at offset 2 names 0xe2), a well-formed but forbidden
// character by its code point. Example: in "d\xc3\xa9j\xc3\xa0 vu \xff" the accents take two bytes
// each, so 0xff sits at offset 10.
const RefusedText kRefusedTexts[] = {
    {"Latin-1 byte", "caf\xe9", "byte 0xe9 at offset 3, which is not UTF-8 text XML can carry"},
    {"C0 control", "a\x01z", "U+0001 at offset 1, a character XML cannot carry"},
    {"U+FFFE", "\xef\xbf\xbe", "U+FFFE at offset 0, a character XML cannot carry"},
    {"U+FFFF", "x\xef\xbf\xbf", "U+FFFF at offset 1, a character XML cannot carry"},
    {"lone continuation byte", "a\x80z",
     "byte 0x80 at offset 1, which is not UTF-8 text XML can carry"},
    {"truncated sequence at the end", "ab\xe2\x82",
     "byte 0xe2 at offset 2, which is not UTF-8 text XML can carry"},
    {"overlong form", "\xc0\xaf", "byte 0xc0 at offset 0, which is not UTF-8 text XML can carry"},
    {"surrogate", "\xed\xa0\x80", "byte 0xed at offset 0, which is not UTF-8 text XML can carry"},
    {"above U+10FFFF", "\xf4\x90\x80\x80",
     "byte 0xf4 at offset 0, which is not UTF-8 text XML can carry"},
    {"NUL inside the string", std::string("a\0b", 3),
     "U+0000 at offset 1, a character XML cannot carry"},
    // Past the first eight bytes, and after characters of two bytes.
    {"control after sixteen ASCII bytes", "0123456789abcdef\x1f",
     "U+001F at offset 16, a character XML cannot carry"},
    {"stray byte after accents", "d\xc3\xa9j\xc3\xa0 vu \xff",
     "byte 0xff at offset 10, which is not UTF-8 text XML can carry"},
};

// Texts at the edges of what XML carries: tab, LF and CR; U+0080 and DEL; sequences of two, three
// and four bytes; U+D7FF, U+E000, U+FFFD and U+10FFFF next to the excluded ranges; and markup
// characters that must be escaped.
const std::string kCarriedTexts[] = {
    "",
    "plain ascii",
    "tab\there, line\nfeed, carriage\rreturn\r\n",
    "caf\xc3\xa9 na\xc3\xafve \xc2\x80 \x7f",                  // 2 bytes, U+0080, DEL
    "\xe2\x82\xac 5 \xe4\xb8\xad\xe6\x96\x87",                 // 3 bytes
    "\xf0\x9f\x98\x80 \xf0\x90\x80\x80",                       // 4 bytes, U+10000
    "\xef\xbf\xbd \xf4\x8f\xbf\xbf \xee\x80\x80 \xed\x9f\xbf", // U+FFFD U+10FFFF U+E000 U+D7FF
    "Les d\xc3\xa9veloppeurs ont d\xc3\xa9j\xc3\xa0 corrig\xc3\xa9 le probl\xc3\xa8me "
    "<&> ]]> \"'",
};

// The value and attribute "old" are what refused writes must leave in place.
const char kBefore[] = "<packet id=\"1c4\"><name a=\"old\">old</name></packet>";

// A message with an element that holds a value and an attribute; standard
// error is captured from here until stderrText() hands it over.
class KRAXMLText : public testing::Test {
protected:
    void SetUp() override
    {
        m_message.reset(received(kBefore));
        ASSERT_TRUE(m_message.get());
        m_cursor = cursorOf(m_message.get());
        // Capture starts after the message is built, so it records only what the test itself
        // causes.
        testing::internal::CaptureStderr();
        m_capturing = true;
    }
    // Ends a capture the test body did not collect; without this the next capture would find one
    // still running.
    void TearDown() override { stderrText(); }

    // Returns the capture once and clears the flag, so a later call, including the one from
    // TearDown, returns "" instead of asking gtest for a capture that was not started.
    std::string stderrText()
    {
        if (!m_capturing)
            return "";
        m_capturing = false;
        return testing::internal::GetCapturedStderr();
    }

    Message m_message;
    Cursor m_cursor;
    bool m_capturing = false;
};

TEST_F(KRAXMLText, ValuesAndAttributesXMLCannotCarryAreRefusedAndChangeNothing)
{
    KRAXMLIterator* it = m_cursor.get();
    const std::string tree = childText(it);
    for (const RefusedText& c : kRefusedTexts) {
        SCOPED_TRACE(c.label);
        // Resets the error text, so each check below sees a message set by the call just made.
        setErrorMessage("none");
        EXPECT_EQ(-1, it->putValue(c.text, "name"));
        EXPECT_EQ(std::string("the value for 'name' holds ") + c.why, getErrorMessage());
        EXPECT_EQ(-1, it->putValue(c.text, "/data/fresh"));
        EXPECT_EQ(-1, it->putAttr(c.text, "name/a"));
        EXPECT_EQ(std::string("the attribute 'name/a' holds ") + c.why, getErrorMessage());
        EXPECT_EQ(-1, it->putAttr(c.text, "/other/a"));
        // The header setter runs the same check and names the attribute 'id'.
        EXPECT_EQ(-1, m_message->setID(c.text));
        EXPECT_EQ(std::string("the attribute 'id' holds ") + c.why, getErrorMessage());
        // Nothing made, the old values kept, and the received text still
        // stands for the message.
        EXPECT_EQ("packet", it->curName());
        EXPECT_EQ(tree, childText(it));
        // Refused writes do not count as a change, so decode still returns the received bytes
        // rather than a reprint.
        EXPECT_EQ(kBefore, decoded(m_message.get()));
    }
    // The cursor on a text node writes its content.
    ASSERT_EQ(0, it->seek("name"));
    ASSERT_EQ(0, it->firstChild());
    // With an empty path the cursor writes its own node, and the error names it 'text' after the
    // node type.
    EXPECT_EQ(-1, it->putValue(kRefusedTexts[0].text, ""));
    EXPECT_EQ(std::string("the value for 'text' holds ") + kRefusedTexts[0].why, getErrorMessage());
    std::string value;
    EXPECT_EQ(0, it->getValue(&value, ""));
    EXPECT_EQ("old", value);
    EXPECT_EQ(kBefore, decoded(m_message.get()));
    // libxml2 never saw the text.
    EXPECT_EQ("", stderrText());
}

TEST_F(KRAXMLText, TextXMLCarriesRoundTripsAsValueAndAttribute)
{
    KRAXMLIterator* it = m_cursor.get();
    for (const std::string& text : kCarriedTexts) {
        SCOPED_TRACE(text);
        // Absolute paths rewrite the name element and its attribute a in place on each round.
        ASSERT_EQ(0, it->putValue(text, "/name"));
        ASSERT_EQ(0, it->putAttr(text, "/name/a"));
        ASSERT_EQ(0, m_message->setID(text));
        // Printed, then parsed again, so each carried text goes through escaping and back.
        std::string printed = decoded(m_message.get());
        Message back(received(printed));
        ASSERT_TRUE(back.get()) << printed;
        Cursor b = cursorOf(back.get());
        std::string value, attr, id;
        EXPECT_EQ(0, b->getValue(&value, "name"));
        EXPECT_EQ(0, b->getAttr(&attr, "name/a"));
        EXPECT_EQ(0, back->getID(&id));
        EXPECT_EQ(text, value);
        EXPECT_EQ(text, attr);
        EXPECT_EQ(text, id);
        // The element printed on its own (the cursor stands on it) reads
        // back the same too.
        Message part(received(childText(it)));
        ASSERT_TRUE(part.get());
        Cursor p = cursorOf(part.get());
        EXPECT_EQ(0, p->getValue(&value, ""));
        EXPECT_EQ(0, p->getAttr(&attr, "a"));
        EXPECT_EQ(text, value);
        EXPECT_EQ(text, attr);
    }
    EXPECT_EQ("", stderrText());
}

TEST_F(KRAXMLText, NamesXMLCannotCarryAreRefusedWithoutAHalfMadePath)
{
    KRAXMLIterator* it = m_cursor.get();
    const std::string latin1Name = "caf\xe9";
    // The error shows the bad byte escaped as \xe9 instead of copying it into the message.
    EXPECT_EQ(-1, it->putValue("v", latin1Name));
    EXPECT_EQ("'caf\\xe9' is not an element name XML can carry", std::string(getErrorMessage()));
    EXPECT_EQ(-1, it->putValue("v", "new/" + latin1Name));
    // "1x" is refused as it starts with a digit.
    EXPECT_EQ(-1, it->putValue("v", "new/1x"));
    // A deep path with a bad last name fails before any part is made, and the cursor stays on
    // packet.
    EXPECT_EQ(-1, it->newChild("new/deeper/" + latin1Name, ""));
    EXPECT_EQ("packet", it->curName());
    EXPECT_EQ(-1, it->putAttr("v", "new/" + latin1Name));
    EXPECT_EQ("'caf\\xe9' is not an attribute name XML can carry", std::string(getErrorMessage()));
    EXPECT_EQ(-1, it->putAttr("v", std::string("a\0b", 3)));
    EXPECT_EQ(kBefore, childText(it));
    Message fresh(new KRAXML);
    EXPECT_EQ(-1, fresh->create(latin1Name.c_str()));
    // Names in UTF-8 are names.
    EXPECT_EQ(0, it->putValue("v", "new/caf\xc3\xa9"));
    EXPECT_EQ(0, it->putAttr("v", "new/\xc3\xa9t\xc3\xa9"));
    ASSERT_EQ(0, it->seekRoot());
    EXPECT_EQ("<packet id=\"1c4\"><name a=\"old\">old</name>"
              "<new \xc3\xa9t\xc3\xa9=\"v\"><caf\xc3\xa9>v</caf\xc3\xa9></new></packet>",
              childText(it));
    EXPECT_EQ("", stderrText());
}

// A value written again takes the place of the old text wherever libxml2
// keeps it: in the document's dictionary (short text of a parse), in memory
// of its own, or inside the node (a compact parse). The sanitizers see a
// wrong free.
TEST(KRAXMLTextWriting, ValuesWrittenAgainOverParsedText)
{
    // The short text, a longer text and mixed content each get two writes, so each new value
    // replaces text first set by the parser and then text set by the previous write.
    Message m(received("<packet><short>ab</short><long>a longer text of its own</long>"
                       "<mixed>x<b/>y</mixed></packet>"));
    Cursor it = cursorOf(m.get());
    for (const char* path : {"short", "long", "mixed"}) {
        ASSERT_EQ(0, it->putValue("new \xc3\xa9", path));
        ASSERT_EQ(0, it->putValue("again", path));
    }
    // An empty value leaves no text, so long prints as a self-closing element; mixed lost its <b/>
    // child because a write replaces all content.
    ASSERT_EQ(0, it->putValue("", "long"));
    EXPECT_EQ("<packet><short>again</short><long/><mixed>again</mixed></packet>",
              childText(it.get()));

    const char compact[] = "<packet><v>ab</v><w>abcdefgh</w></packet>";
    // Parsed directly with XML_PARSE_COMPACT, which may keep short text inside the node; the size
    // drops the NUL, and XML_PARSE_NONET keeps the parser off the network.
    xmlDocPtr doc = xmlReadMemory(compact, sizeof compact - 1, nullptr, nullptr,
                                  XML_PARSE_COMPACT | XML_PARSE_NONET);
    ASSERT_TRUE(doc);
    // Both v and w get a text longer than either original.
    for (xmlNodePtr element = xmlDocGetRootElement(doc)->children; element;
         element = element->next) {
        ASSERT_TRUE(kraxml_tree::setNodeText(element, "a text longer than the node"));
        EXPECT_EQ("a text longer than the node", kraxml_tree::nodeText(element));
    }
    xmlFreeDoc(doc);
}

// ---- Printing a tree changed with libxml2 itself ---------------------------

struct BypassCase {
    const char* label;
    // Changes the tree through libxml2 directly, past the checks the cursor and setters apply.
    void (*plant)(xmlDocPtr doc, xmlNodePtr element);
    // The full error text decode must leave.
    const char* error;
};

// Each case plants one kind of text XML cannot carry. In the namespace case "urn:" takes offsets 0
// to 3, so 0xff is at offset 4.
const BypassCase kBypasses[] = {
    {"text",
     [](xmlDocPtr doc, xmlNodePtr element) {
         xmlAddChild(element, xmlNewDocText(doc, reinterpret_cast<const xmlChar*>("caf\xe9")));
     },
     "the tree cannot be printed as XML: the text of element 'name' holds byte 0xe9 at offset 3, "
     "which is not UTF-8 text XML can carry"},
    {"attribute",
     [](xmlDocPtr, xmlNodePtr element) {
         xmlSetProp(element, reinterpret_cast<const xmlChar*>("a"),
                    reinterpret_cast<const xmlChar*>("\xef\xbf\xbe"));
     },
     "the tree cannot be printed as XML: attribute 'a' of element 'name' holds U+FFFE at offset "
     "0, a character XML cannot carry"},
    {"element name",
     [](xmlDocPtr doc, xmlNodePtr element) {
         xmlAddChild(element, xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("x\x80"),
                                            nullptr));
     },
     "the tree cannot be printed as XML: an element name holds byte 0x80 at offset 1, which is "
     "not UTF-8 text XML can carry"},
    {"namespace",
     [](xmlDocPtr, xmlNodePtr element) {
         xmlNewNs(element, reinterpret_cast<const xmlChar*>("urn:\xff"),
                  reinterpret_cast<const xmlChar*>("p"));
     },
     "the tree cannot be printed as XML: a namespace of element 'name' holds byte 0xff at offset "
     "4, which is not UTF-8 text XML can carry"},
    {"comment",
     [](xmlDocPtr doc, xmlNodePtr element) {
         xmlAddChild(element, xmlNewDocComment(doc, reinterpret_cast<const xmlChar*>("\x01")));
     },
     "the tree cannot be printed as XML: a comment holds U+0001 at offset 0, a character XML "
     "cannot carry"},
};

TEST(KRAXMLTextPrinting, ATreeHoldingTextXMLCannotCarryIsNotPrinted)
{
    for (const BypassCase& c : kBypasses) {
        SCOPED_TRACE(c.label);
        Message m(newPacket());
        Cursor it = cursorOf(m.get());
        // Creates data with an empty name element below the root of a new packet.
        ASSERT_EQ(0, it->putValue("", "/data/name"));
        xmlDocPtr doc = xmlOf(m)->document();
        // Root's first child is data and its first child is name, since the new packet holds
        // nothing else.
        xmlNodePtr element = xmlDocGetRootElement(doc)->children->children;
        c.plant(doc, element);
        testing::internal::CaptureStderr();
        char* text = nullptr;
        int length = 0;
        // Every print path must refuse the tree: decode, toText, and the cursor's decodeFromChild
        // and toTextFromChild.
        EXPECT_EQ(-1, m->decode(&text, &length));
        EXPECT_EQ(c.error, std::string(getErrorMessage()));
        EXPECT_EQ(nullptr, m->toText(nullptr, false, std::string()));
        ASSERT_EQ(0, it->seek("/data"));
        EXPECT_EQ(-1, it->decodeFromChild(&text, &length));
        EXPECT_EQ(nullptr, it->toTextFromChild());
        // No output from libxml2 either, so the refusal came before the tree was printed.
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
    }
}

// Only a tree handed out is walked before it prints: one reached through a
// cursor's findElem is handed out as document() is, and the copy that a
// change of a message sharing it makes is handed out too.
TEST(KRAXMLTextPrinting, AHandedOutTreeIsCheckedInEveryCopyOfIt)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->putValue("x", "/data/name"));
    Message copy(m->copy());
    ASSERT_EQ(0, it->seek("/data"));
    // findElem hands out the node itself, so a change made through libxml2 bypasses the value
    // checks.
    xmlNodePtr element = it->findElem("name");
    ASSERT_TRUE(element);
    xmlNodeSetContent(element, reinterpret_cast<const xmlChar*>("caf\xe9"));
    Cursor changer = cursorOf(copy.get());
    ASSERT_EQ(0, changer->putValue("y", "/data/other")); // the copy takes a tree of its own
    testing::internal::CaptureStderr();
    // Both the original and the copy that split off after the change refuse to print.
    for (KRAMessage* message : {m.get(), copy.get()}) {
        char* text = nullptr;
        int length = 0;
        EXPECT_EQ(-1, message->decode(&text, &length));
        EXPECT_EQ("the tree cannot be printed as XML: the text of element 'name' holds byte 0xe9 "
                  "at offset 3, which is not UTF-8 text XML can carry",
                  std::string(getErrorMessage()));
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// What the message printed before printDocument went through an output
// buffer of its own: xmlDocDumpMemory.
std::string dumpedByLibxml2(xmlDocPtr doc)
{
    xmlChar* dumped = nullptr;
    int size = 0;
    // The buffer comes from libxml2's allocator, so it is released with xmlFree; size counts no
    // terminator.
    xmlDocDumpMemory(doc, &dumped, &size);
    std::string text(reinterpret_cast<const char*>(dumped), static_cast<size_t>(size));
    xmlFree(dumped);
    return text;
}

// What printNode printed before: libxml2's own memory output buffer.
std::string nodeDumpedByLibxml2(xmlDocPtr doc, xmlNodePtr node)
{
    // An output buffer with no encoder; level 0 and format 0 give the unindented form printNode is
    // compared with.
    xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
    xmlNodeDumpOutput(out, doc, node, 0, 0, "UTF-8");
    std::string text(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)),
                     xmlOutputBufferGetSize(out));
    xmlOutputBufferClose(out);
    return text;
}

std::string printedNode(xmlDocPtr doc, xmlNodePtr node)
{
    int length = -1;
    // The reported length is taken as the byte count, so equality with libxml2's output also
    // checks that it counts no terminator.
    char* text = kraxml_tree::printNode(doc, node, &length);
    if (!text)
        return "<failed>";
    std::string result(text, static_cast<size_t>(length));
    free(text);
    return result;
}

std::string printedDocument(xmlDocPtr doc)
{
    int length = -1;
    char* text = kraxml_tree::printDocument(doc, &length);
    if (!text)
        return "<failed>";
    std::string result(text, static_cast<size_t>(length));
    free(text);
    return result;
}

TEST(KRAXMLTextPrinting, DocumentsAndSubtreesPrintAsLibxml2PrintedThem)
{
    std::string big = "<packet><data>";
    // Elements are added until the text passes 20000 bytes, each with two- and four-byte
    // characters and an escaped ampersand.
    for (int i = 0; big.size() < 20000; ++i)
        big += "<ve id=\"" + std::to_string(i) + "\">\xc3\xa9t\xc3\xa9 &amp; \xf0\x9f\x98\x80</ve>";
    big += "</data></packet>";
    // The texts cover a declared Latin-1 encoding with Latin-1 bytes, standalone, an internal
    // entity, a comment, a processing instruction, a namespaced attribute with tab, LF and CR as
    // references, and CDATA.
    const std::string texts[] = {
        kBefore,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet a=\"caf\xc3\xa9\">caf\xc3\xa9</packet>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><packet a=\"caf\xe9\">caf\xe9 "
        "\xa4</packet>",
        "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!DOCTYPE packet [<!ENTITY e \"ent\">]>"
        "<!-- c --><packet><?pi data?><a xmlns:k=\"urn:k\" k:b=\"&#9;&#10;&#13;\">&e;x&#13;y"
        "<![CDATA[<raw>]]></a><empty/></packet>",
        big,
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        xmlDocPtr doc = kraxml_tree::parseText(text.data(), text.size());
        ASSERT_TRUE(doc);
        EXPECT_EQ(dumpedByLibxml2(doc), printedDocument(doc));
        xmlNodePtr root = xmlDocGetRootElement(doc);
        // The root printed as a subtree must match libxml2 as well, without the declaration.
        EXPECT_EQ(nodeDumpedByLibxml2(doc, root), printedNode(doc, root));
        xmlFreeDoc(doc);
    }
    // A message built through the cursor, as decode prints it.
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // Text set through the setters, with CR, LF and a tab in values and attributes, must print as
    // libxml2 prints it and as decode returns it.
    ASSERT_EQ(0, m->setID("\xe2\x82\xac\t1"));
    ASSERT_EQ(0, it->putValue("a\rb\n\xc3\xa9", "/data/name"));
    ASSERT_EQ(0, it->putAttr("x\ny", "/data/name/a"));
    EXPECT_EQ(dumpedByLibxml2(xmlOf(m)->document()), printedDocument(xmlOf(m)->document()));
    EXPECT_EQ(dumpedByLibxml2(xmlOf(m)->document()), decoded(m.get()));
}

} // namespace

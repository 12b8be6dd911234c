// The XML cursor: name paths, creating and writing elements and attributes,
// typed values, subtrees as text, and positions kept across replaced trees.
#include "XMLTestSupport.h"

#include "msg/KRAMsgFactory.h"
#include "support/HostLocale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace xmltest;

namespace {

// Exercises the XML cursor over messages made by the test helpers. Cursors walk and seek by name
// paths, read and write typed values and attributes, and move subtrees in and out as text. Most
// calls return 0 on success and -1 on failure; -2 means there is no document and -3 means a change
// was attempted through a text node. Failed navigation leaves the cursor where it stood. Several
// cursors on one message stay valid when another cursor deletes or replaces nodes, when the
// payload is parsed later, or when a copy is written to. kReceived is a received packet with three
// children under its root.
const char kReceived[] =
    "<packet id=\"1\"><target>vem</target><data><vem><name>a</name><name>b</name></vem></data>"
    "<origin>o</origin></packet>";

KRAMsgFactory* factoryOf(const char* form)
{
    // Looks up a message factory by the name of its form.
    return MsgVocabulary->at(form);
}

// ---- Paths -----------------------------------------------------------------

TEST(KRAXMLIterator, WritingAValueCreatesItsElementOnce)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // The cursor stays on the root element while the path creates /target.
    ASSERT_EQ(0, it->putValue("vem", "/target"));
    EXPECT_EQ("packet", it->curName());
    std::string s;
    EXPECT_EQ(0, it->getValue(&s, "/target"));
    EXPECT_EQ("vem", s);
    // Writing again replaces the text of the existing element instead of adding a second one.
    ASSERT_EQ(0, it->putValue("hwm", "/target"));
    EXPECT_EQ("<packet><target>hwm</target></packet>", childText(it.get()));
}

TEST(KRAXMLIterator, NewChildAlwaysCreatesTheLastName)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // The cursor moves onto the new element.
    ASSERT_EQ(0, it->newChild("/data/vem", ""));
    EXPECT_EQ("vem", it->curName());
    // The same absolute path reuses the existing data element but always adds another vem.
    ASSERT_EQ(0, it->newChild("/data/vem", ""));
    ASSERT_EQ(0, it->seekRoot());
    EXPECT_EQ("<packet><data><vem/><vem/></data></packet>", childText(it.get()));
}

TEST(KRAXMLIterator, SeekResultsAndTheCursorAfterThem)
{
    Message m(received(kReceived));
    Cursor it = cursorOf(m.get());
    struct SeekCase {
        const char* path;
        int result;
        const char* standsOn;
    };
    // Each row starts where the previous one left the cursor. "target" is relative to packet, and
    // an empty path leaves the cursor in place. A trailing slash, an empty segment, a missing name
    // and "//" all fail and keep the cursor where it was.
    const SeekCase cases[] = {
        {"/", 0, "packet"},
        {"target", 0, "target"},
        {"", 0, "target"},
        {"/target/", -1, "target"},
        {"/data//vem", -1, "target"},
        {"/nothing", -1, "target"},
        {"/data/vem/name", 0, "name"},
        {"/origin", 0, "origin"},
        {"//", -1, "origin"},
    };
    for (const SeekCase& c : cases) {
        EXPECT_EQ(c.result, it->seek(c.path)) << c.path;
        EXPECT_EQ(c.standsOn, it->curName()) << c.path;
    }
    ASSERT_EQ(0, it->seek("/"));
    EXPECT_EQ(0, it->seekUp()); // the document
    // The document node has an empty name.
    EXPECT_EQ("", it->curName());
    EXPECT_EQ(-1, it->seekUp());
    // An absolute path still works from the document node.
    EXPECT_EQ(0, it->seek("/target"));
}

TEST(KRAXMLIterator, SiblingsAndChildrenByKindAndName)
{
    Message m(received("<packet><a>x<b/>y</a><b>1</b><b>2</b></packet>"));
    Cursor it = cursorOf(m.get());
    // With a name given, the search skips the first child a and lands on the first b.
    ASSERT_EQ(0, it->firstChild("b"));
    std::string s;
    EXPECT_EQ(0, it->getValue(&s, ""));
    EXPECT_EQ("1", s);
    ASSERT_EQ(0, it->nextSibling("b"));
    EXPECT_EQ(0, it->getValue(&s, ""));
    EXPECT_EQ("2", s);
    EXPECT_EQ(-1, it->nextSibling("b"));
    // A failed sibling step leaves the cursor on the last b, which is why a plain nextSibling also
    // fails.
    EXPECT_EQ(-1, it->nextSibling());
    // This moves into b's own text "2".
    ASSERT_EQ(0, it->firstChild());
    EXPECT_EQ(-1, it->firstChild()); // a text node has no children
    ASSERT_EQ(0, it->seek("/a"));
    ASSERT_EQ(0, it->firstChild());
    // Text nodes report the name "text". The children of a are the text x, the element b and the
    // text y.
    EXPECT_EQ("text", it->curName());
    ASSERT_EQ(0, it->nextSibling());
    EXPECT_EQ("b", it->curName());
    ASSERT_EQ(0, it->nextSibling("text"));
    EXPECT_EQ(0, it->getValue(&s, ""));
    EXPECT_EQ("y", s);
    // A change through a text node: -3, and the cursor stays.
    EXPECT_EQ(-3, it->newChild("x", ""));
    EXPECT_EQ(-3, it->putAttr("1", "x"));
    EXPECT_EQ("text", it->curName());
}

TEST(KRAXMLIterator, PathsSkipTextNodesBeforeElements)
{
    // Whitespace of indented text comes before the elements.
    Message m(received("<packet>\n  <text>t</text>\n  <data>\n    <x>1</x>\n  </data>\n</packet>"));
    Cursor it = cursorOf(m.get());
    std::string s;
    // Both the whitespace text nodes and the element here are named "text". The path must pick the
    // element, whose value is "t".
    EXPECT_EQ(0, it->getValue(&s, "/text"));
    EXPECT_EQ("t", s);
    EXPECT_EQ(0, it->getValue(&s, "/data/x"));
    EXPECT_EQ("1", s);
}

TEST(KRAXMLIterator, MessageWithoutDocument)
{
    Message m(new KRAXML);
    Cursor it = cursorOf(m.get());
    std::string s;
    // With no document, navigation, reads and writes all return -2.
    EXPECT_EQ(-2, it->seek("/"));
    EXPECT_EQ(-2, it->seekUp());
    EXPECT_EQ(-2, it->firstChild());
    EXPECT_EQ(-2, it->getValue(&s, "x"));
    EXPECT_EQ(-2, it->getAttr(&s, "x"));
    EXPECT_EQ(-2, it->putValue("v", "x"));
    // Subtree output fails with -1 here, whether or not output pointers are passed.
    EXPECT_EQ(-1, it->decodeFromChild(nullptr, nullptr));
    char* text = nullptr;
    int length = 0;
    EXPECT_EQ(-1, it->decodeFromChild(&text, &length));
    EXPECT_EQ("", it->curName());
    // A document made later is found by the same cursor.
    ASSERT_EQ(0, m->create("packet"));
    EXPECT_EQ("packet", it->curName());
}

TEST(KRAXMLIterator, NamesThatXMLCannotCarryAreRefused)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // An element name with a space and one starting with a digit are refused. So are attribute
    // names that contain '=' or are empty; the last check shows that nothing was written.
    EXPECT_EQ(-1, it->putValue("v", "a b"));
    EXPECT_EQ(-1, it->newChild("1x", ""));
    EXPECT_EQ(-1, it->putAttr("v", "a=b"));
    EXPECT_EQ(-1, it->putAttr("v", ""));
    EXPECT_EQ("<packet/>", childText(it.get()));
}

// ---- Typed values ----------------------------------------------------------

TEST(KRAXMLIterator, TypedReadsAndTheirSpecialResults)
{
    Message m(received("<packet><n>abc</n><big>99999999999</big><t>2009-02-13T23:31:30+0000</t>"
                       "<parent><child>1</child></parent><d> 2.5e3x</d><neg>-12</neg></packet>"));
    Cursor it = cursorOf(m.get());
    int i = 7;
    // A non-numeric value still returns 0 and yields 0 as an int.
    EXPECT_EQ(0, it->getValue(&i, "n"));
    EXPECT_EQ(0, i);
    EXPECT_EQ(0, it->getValue(&i, "big"));
    // The out-of-range value is clamped to the int maximum.
    EXPECT_EQ(2147483647, i);
    EXPECT_EQ(0, it->getValue(&i, "neg"));
    EXPECT_EQ(-12, i);
    long long ll = 7;
    // The long long read instead returns 1 on non-numeric text and leaves the output as it was
    // (7).
    EXPECT_EQ(1, it->getValueLongLong(&ll, "n"));
    EXPECT_EQ(7, ll);
    EXPECT_EQ(0, it->getValueLongLong(&ll, "big"));
    EXPECT_EQ(99999999999LL, ll);
    double d = 0;
    EXPECT_EQ(0, it->getValueDouble(&d, "d"));
    // The leading blank and the trailing x are both ignored, so " 2.5e3x" reads as 2500.
    EXPECT_EQ(2500.0, d);
    EXPECT_EQ(1, it->getValueDouble(&d, "n"));
    long t = 0;
    EXPECT_EQ(0, it->getValueTime(&t, "t"));
    EXPECT_EQ(1234567890L, t);
    // An unparseable time returns 3 and sets the output to -1.
    EXPECT_EQ(3, it->getValueTime(&t, "n"));
    EXPECT_EQ(-1, t);
    std::string s = "x";
    // An element with only element children reads as an empty string, and the read succeeds.
    EXPECT_EQ(0, it->getValue(&s, "parent"));
    EXPECT_EQ("", s);
    EXPECT_EQ(-1, it->getValue(&i, "missing"));
    bool b = true;
    EXPECT_EQ(0, it->getValue(&b, "parent"));
    // The bool read of that element also succeeds and gives false.
    EXPECT_FALSE(b);
}

// A double goes into the XML form, and is read from it, as in the C locale
// whatever locale the program set.
class HostLocaleDoubles : public testing::TestWithParam<kratest::HostLocaleBy> {};

TEST_P(HostLocaleDoubles, WriteAndReadAsInC)
{
    kratest::HostLocale host(GetParam());
    ASSERT_TRUE(host.ok());
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->putValueDouble(2.25, "rate"));
    // The value is written with a dot and six decimals whatever the host locale.
    EXPECT_EQ("<packet><rate>2.250000</rate></packet>", childText(it.get()));
    Message back(received("<packet><rate>0.125000</rate><n> -2.5e1,5</n></packet>"));
    Cursor b = cursorOf(back.get());
    double value = 0;
    ASSERT_EQ(0, b->getValueDouble(&value, "rate"));
    EXPECT_EQ(0.125, value);
    ASSERT_EQ(0, b->getValueDouble(&value, "n"));
    // The read stops at the comma, so " -2.5e1,5" gives -25 even where the comma is a decimal
    // separator.
    EXPECT_EQ(-25.0, value);
}

INSTANTIATE_TEST_SUITE_P(Host, HostLocaleDoubles, kratest::kHostLocales, kratest::hostLocaleName);

TEST(KRAXMLIterator, TypedWritesReadBack)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->putValue(-5, "i"));
    ASSERT_EQ(0, it->putValueLongLong(-9000000000LL, "ll"));
    ASSERT_EQ(0, it->putValueDouble(0.25, "d"));
    ASSERT_EQ(0, it->putValueTime(1234567890L, "t"));
    // The explicit length keeps the leading NUL byte and the high byte in the 10-byte value.
    const std::string bytes("\0\x01\xff binary", 10);
    ASSERT_EQ(0, it->putValueBase64(bytes, "b64"));
    EXPECT_EQ("<packet><i>-5</i><ll>-9000000000</ll><d>0.250000</d>"
              "<t>2009-02-13T23:31:30+0000</t><b64>AAH/IGJpbmFyeQ==</b64></packet>",
              childText(it.get()));
    std::string back;
    EXPECT_EQ(0, it->getValueBase64(&back, "b64"));
    EXPECT_EQ(bytes, back);
    char raw[4] = {0};
    // A caller buffer of 3 bytes receives just the first 3 decoded bytes.
    EXPECT_EQ(0, it->getValueBase64(raw, 3, "b64"));
    EXPECT_EQ(0, memcmp(raw, bytes.data(), 3));
    ASSERT_EQ(0, it->putValue("%", "i"));
    // "%" is not base64, so decoding fails.
    EXPECT_EQ(-1, it->getValueBase64(&back, "i"));
    ASSERT_EQ(0, it->putValueBase64(bytes.data(), 2, "raw"));
    EXPECT_EQ(0, it->getValueBase64(&back, "raw"));
    EXPECT_EQ(bytes.substr(0, 2), back);
}

TEST(KRAXMLIterator, IdentifiersWorkOnlyAsTheCurrentElement)
{
    Message m(received(kReceived));
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->seek("/target"));
    std::string s;
    // Only 0, the current element, is accepted as an identifier; other numbers fail.
    EXPECT_EQ(-1, it->seek(1307));
    EXPECT_EQ(0, it->getValue(&s, 0));
    EXPECT_EQ("vem", s);
    EXPECT_EQ(-1, it->getValue(&s, 1401));
    EXPECT_EQ(0, it->putValue(std::string("hwm"), 0));
    EXPECT_EQ(0, it->getValue(&s, ""));
    EXPECT_EQ("hwm", s);
    EXPECT_EQ(-1, it->newChild(1307, 0));
}

// ---- Attributes ------------------------------------------------------------

TEST(KRAXMLIterator, AttributesByPath)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // Without a slash, the name is an attribute of the current element.
    ASSERT_EQ(0, it->putAttr(1, "priority"));
    int n = 0;
    EXPECT_EQ(0, it->getAttr(&n, "priority"));
    EXPECT_EQ(1, n);
    EXPECT_EQ(-1, it->getAttr(&n, "missing"));
    // Elements on the way are created; the cursor stays on the holder.
    ASSERT_EQ(0, it->putAttr("x", "/data/vem/name"));
    EXPECT_EQ("vem", it->curName());
    ASSERT_EQ(0, it->seekRoot());
    std::string s;
    // A failed read leaves the cursor on packet, both when the attribute is missing and when an
    // element on the path is missing.
    EXPECT_EQ(-1, it->getAttr(&s, "/data/vem/other"));
    EXPECT_EQ("packet", it->curName());
    EXPECT_EQ(-1, it->getAttr(&s, "/data/none/name"));
    EXPECT_EQ("packet", it->curName());
    // A successful read moves the cursor to the element holding the attribute.
    EXPECT_EQ(0, it->getAttr(&s, "/data/vem/name"));
    EXPECT_EQ("x", s);
    EXPECT_EQ("vem", it->curName());
    ASSERT_EQ(0, it->putAttr("", "/empty"));
    EXPECT_EQ(0, it->getAttr(&s, "/empty"));
    EXPECT_EQ("", s);
    ASSERT_EQ(0, it->putAttrTime(86400, "/when"));
    long t = 0;
    EXPECT_EQ(0, it->getAttrTime(&t, "/when"));
    EXPECT_EQ(86400, t);
    // An empty attribute is not a valid time; the read fails and sets the output to -1.
    EXPECT_EQ(-1, it->getAttrTime(&t, "/empty"));
    EXPECT_EQ(-1, t);
}

TEST(KRAXMLIterator, DefaultsOfADocumentTypeAreNotAttributes)
{
    Message m(received("<!DOCTYPE packet [<!ATTLIST packet id CDATA \"dflt\">]><packet/>"));
    ASSERT_TRUE(m.get());
    std::string id;
    // The default declared in the document type must not count as an id on the root.
    EXPECT_EQ(-1, m->getID(&id));
}

// ---- Subtrees as text ------------------------------------------------------

TEST(KRAXMLIterator, SubtreesInAndOut)
{
    Message m(received(kReceived));
    Cursor it = cursorOf(m.get());
    ASSERT_EQ(0, it->seek("/target"));
    char* text = nullptr;
    int length = 0;
    // The caller owns the returned text and frees it. The length 20 is the length of the
    // 20-character string, without its terminator.
    ASSERT_EQ(0, it->decodeFromChild(&text, &length));
    EXPECT_STREQ("<target>vem</target>", text);
    EXPECT_EQ(20, length);
    free(text);

    ASSERT_EQ(0, it->seekRoot());
    char part[] = "<cookie><a>1</a><b/></cookie>";
    // The parsed subtree is appended as the last child of the current element, and the cursor
    // stays on that element.
    ASSERT_EQ(0, it->fromTextToChild(part));
    EXPECT_EQ("packet", it->curName());
    EXPECT_EQ("<packet id=\"1\"><target>vem</target><data><vem><name>a</name><name>b</name></vem>"
              "</data><origin>o</origin><cookie><a>1</a><b/></cookie></packet>",
              childText(it.get()));

    struct Refused {
        const char* text;
        int length;
    };
    const Refused refused[] = {
        {"<a/>", 5}, // longer than the text
        {"<a>", 3},  // not well-formed
        {"", 0},
        {"<a/><b/>", 8}, // two roots
    };
    for (const Refused& r : refused)
        EXPECT_EQ(-1, it->encodeToChild(const_cast<char*>(r.text), r.length)) << r.text;
    // A null text with a length is refused as well.
    EXPECT_EQ(-1, it->encodeToChild(nullptr, 4));
    ASSERT_EQ(0, it->seek("/target"));
    ASSERT_EQ(0, it->firstChild());
    // The cursor stands on target's text node, which cannot take children.
    EXPECT_EQ(-1, it->fromTextToChild(part)); // a text node holds no children
}

TEST(KRAXMLIterator, SubtreesComeInFromBinaryPackets)
{
    auto_destroy<KRAMessage> binary(factoryOf("KRABinary")->newMessage());
    ASSERT_EQ(0, binary->create("packet"));
    KRAMessageIteratorPtr from(binary->newIterator());
    ASSERT_EQ(0, from->putValue(std::string("c1"), "cookie"));
    char* binaryText = binary->toText();
    // Without printable text from the binary form there is nothing to compare, so the test is
    // skipped.
    if (!binaryText)
        GTEST_SKIP() << "the binary form prints no text in this build";
    free(binaryText);
    ASSERT_EQ(0, from->seek("/cookie"));
    char* packet = nullptr;
    int length = 0;
    // The cookie subtree comes out in the binary form's encoding, which the XML message must
    // accept as a child.
    ASSERT_EQ(0, from->decodeFromChild(&packet, &length));
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    EXPECT_EQ(0, it->encodeToChild(packet, length));
    // The first three bytes of the same encoding are refused.
    EXPECT_EQ(-1, it->encodeToChild(packet, 3));
    free(packet);
    EXPECT_EQ("<packet><cookie>c1</cookie></packet>", childText(it.get()));
    char junk[] = "\x01\x02\x03\x04\x05";
    EXPECT_EQ(-1, it->encodeToChild(junk, 5));
}

TEST(KRAXMLIterator, DeletingMovesToTheParentAndTakesOtherCursorsAlong)
{
    Message m(received("<packet><only><deep>1</deep></only></packet>"));
    Cursor it = cursorOf(m.get());
    Cursor other = cursorOf(m.get());
    ASSERT_EQ(0, other->seek("/only/deep"));
    // The other cursor stands on the text inside deep, within the subtree about to be deleted.
    ASSERT_EQ(0, other->firstChild());
    ASSERT_EQ(0, it->seek("/only"));
    ASSERT_EQ(0, it->deleteFromChild());
    EXPECT_EQ("packet", it->curName());
    // Deleting moved both cursors to packet, including the one that stood inside the removed
    // subtree.
    EXPECT_EQ("packet", other->curName());
    EXPECT_EQ("<packet/>", childText(it.get()));
    // The root element itself: the cursor ends on the document.
    ASSERT_EQ(0, it->deleteFromChild());
    EXPECT_EQ("", it->curName());
    EXPECT_EQ(-1, it->deleteFromChild());
    // With the root element gone, absolute seeks fail.
    EXPECT_EQ(-1, other->seek("/"));
}

TEST(KRAXMLIterator, ReplacingAValueTakesCursorsOutOfTheOldText)
{
    Message m(received("<packet><v>old</v></packet>"));
    Cursor it = cursorOf(m.get());
    Cursor onText = cursorOf(m.get());
    ASSERT_EQ(0, onText->seek("/v"));
    ASSERT_EQ(0, onText->firstChild());
    ASSERT_EQ(0, it->putValue("new", "/v"));
    // The cursor that stood on the replaced text is moved up to v, and it then reads the new
    // value.
    EXPECT_EQ("v", onText->curName());
    std::string s;
    EXPECT_EQ(0, onText->getValue(&s, ""));
    EXPECT_EQ("new", s);
}

// ---- Positions across replaced trees ---------------------------------------

TEST(KRAXMLIterator, CursorsKeepTheirPlaceWhenThePayloadIsParsed)
{
    Message m(received(kReceived));
    Cursor reader = cursorOf(m.get());
    Cursor other = cursorOf(m.get());
    ASSERT_EQ(0, other->seek("/origin"));
    // The received payload is not yet fully parsed; the seek into /data triggers the parse.
    ASSERT_FALSE(xmlOf(m)->isCompletelyInitialized());
    ASSERT_EQ(0, reader->seek("/data"));
    EXPECT_TRUE(xmlOf(m)->isCompletelyInitialized());
    // The cursor placed before the parse still stands on origin and reads its value.
    EXPECT_EQ("origin", other->curName());
    std::string s;
    EXPECT_EQ(0, other->getValue(&s, ""));
    EXPECT_EQ("o", s);
    // A relative path keeps starting where the cursor stands.
    Cursor relative = cursorOf(m.get());
    ASSERT_EQ(0, relative->seek("/target"));
    Message again(received(kReceived));
    Cursor fromTarget = cursorOf(again.get());
    ASSERT_EQ(0, fromTarget->seek("/target"));
    // A relative path starts at target, where there is no data/vem. The seek fails and the cursor
    // stays put.
    EXPECT_EQ(-1, fromTarget->seek("data/vem"));
    EXPECT_EQ("target", fromTarget->curName());
}

TEST(KRAXMLIterator, WalkingTheRootSeesThePayload)
{
    Message m(received(kReceived));
    Cursor it = cursorOf(m.get());
    std::vector<std::string> names;
    // firstChild and nextSibling return 0 while they move, so the loop visits each child of the
    // root in order. This packet has no text nodes between its elements.
    for (int r = it->firstChild(); r == 0; r = it->nextSibling())
        names.push_back(it->curName());
    EXPECT_EQ((std::vector<std::string>{"target", "data", "origin"}), names);
    Message again(received(kReceived));
    Cursor byName = cursorOf(again.get());
    EXPECT_EQ(0, byName->firstChild("data"));
    Message dumped(received(kReceived));
    // Printing an untouched received message gives back exactly its input.
    EXPECT_EQ(kReceived, childText(cursorOf(dumped.get()).get()));
}

TEST(KRAXMLIterator, WritingKeepsThePlaceInAPrivateCopy)
{
    Message m(received(kReceived));
    Message copy(m->copy());
    Cursor it = cursorOf(copy.get());
    ASSERT_EQ(0, it->seek("/data/vem"));
    Cursor second = cursorOf(copy.get());
    ASSERT_EQ(0, second->seek("/data/vem/name"));
    ASSERT_EQ(0, second->nextSibling("name"));
    // The relative "name" resolves to the first of the two name elements under vem.
    ASSERT_EQ(0, it->putValue("c", "name"));
    EXPECT_EQ("vem", it->curName());
    std::string s;
    EXPECT_EQ(0, second->getValue(&s, ""));
    // The second cursor, on the second name, still reads b after the write.
    EXPECT_EQ("b", s);
    EXPECT_EQ(0, it->getValue(&s, "name"));
    EXPECT_EQ("c", s);
    Cursor old = cursorOf(m.get());
    EXPECT_EQ(0, old->getValue(&s, "/data/vem/name"));
    // The original message still holds a, so the write went only to the copy.
    EXPECT_EQ("a", s);
}

TEST(KRAXMLIterator, ACursorMayBeDeletedAfterItsMessage)
{
    KRAMessage* m = received(kReceived);
    KRAMessageIterator* it = m->newIterator();
    // This cursor is made from the other cursor.
    KRAMessageIterator* copyOfIt = it->newIterator();
    // The message is destroyed before its cursors; both cursors must still delete without touching
    // it.
    m->destroy();
    delete it;
    delete copyOfIt;
}

} // namespace

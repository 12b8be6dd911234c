// Text form of binary packets: printer goldens, the parser's accept and reject
// rules under each policy, parsing under a cursor and the nesting limits.

#include "MessageTestSupport.h"

#include "msg/KRABinary.h"
#include "msg/KRABinaryIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/dictionary/ProtocolDictionary.h"
#include "msg/internal/ProtocolIDs.h"
#include "support/HostLocale.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Element numbers used as raw IDs. kSystem prints as the system element in QualifiedNamespaces.
// kNoName has no dictionary name, so it prints as INVALID_TAG.
const int kSystem = 1044;
const int kNoName = 1000;

// A message of the binary form made under a given parser policy.
struct PolicyMessage {
    // Sets the global KRABinary::Policy only around the constructor and then restores it. Each
    // message is built under the policy it asks for, while later messages still see the former
    // value. The policy tests rely on a message taking its policy when it is built.
    explicit PolicyMessage(int policy = 0)
    {
        int saved = KRABinary::Policy;
        KRABinary::Policy = policy;
        msg = new KRABinary();
        KRABinary::Policy = saved;
    }
    // The wrapper owns the message and releases it with destroy(). Copying is deleted so destroy()
    // runs once per message.
    ~PolicyMessage() { msg->destroy(); }
    PolicyMessage(const PolicyMessage&) = delete;
    PolicyMessage& operator=(const PolicyMessage&) = delete;

    // newIterator() returns the base iterator type, which is cast here to the binary cursor. The
    // caller owns the result, which is why the tests hold it in a Cursor.
    KRABinaryIterator* cursor() { return static_cast<KRABinaryIterator*>(msg->newIterator()); }

    KRABinary* msg;
};

using Cursor = std::unique_ptr<KRABinaryIterator>;

// The printed text, or "(null)" when printing fails.
std::string print(KRABinary* msg, KRAMessageIterator* cursor = nullptr, bool qualified = false,
                  const std::string& base = std::string())
{
    // toText returns a heap string released with free(), or null on failure. Mapping null to
    // "(null)" lets a failed print be compared like any other text. qualified and base select
    // namespace prefixes and the URI they are declared under.
    char* text = msg->toText(cursor, qualified, base);
    if (!text)
        return "(null)";
    std::string out(text);
    free(text);
    return out;
}

// Parses a copy of text; the parser must leave the copy as it was, whatever
// the result.
int parse(KRABinary* msg, const std::string& text, KRAMessageIterator* cursor = nullptr)
{
    // fromText takes a writable NUL-terminated buffer, so the text is copied with a trailing NUL.
    // The size minus one drops that NUL again when the buffer is compared with the input.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    int result = msg->fromText(buffer.data(), cursor);
    EXPECT_EQ(std::string(buffer.data(), buffer.size() - 1), text) << "text changed by the parser";
    return result;
}

// Wraps inner in depth levels of one element, so depth counts element levels. For example,
// nested("data", 2) gives <data><data>x</data></data>.
std::string nested(const std::string& name, int depth, const std::string& inner = "x")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<" + name + ">";
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += "</" + name + ">";
    return text;
}

// A packet with no children prints as an empty-element tag. Once it holds the timeout attribute,
// it prints as a start tag and an end tag on lines of their own.
TEST(BinaryTextPrinter, EmptyPacketAndTimeoutExample)
{
    PolicyMessage m;
    ASSERT_EQ(m.msg->create(KRA_ID_PACKET), 0);
    EXPECT_EQ(print(m.msg), "<packet/>\n");
    ASSERT_EQ(m.msg->setTimeout(30), 0);
    EXPECT_EQ(print(m.msg), "<packet timeout=\"30\">\n</packet>\n");
}

// Before create() there is no packet, and toText returns null.
TEST(BinaryTextPrinter, MessageWithoutPacketPrintsNothing)
{
    PolicyMessage m;
    EXPECT_EQ(print(m.msg), "(null)");
}

// Attributes set as version then id print as id then version. Parsing keeps the order of the text,
// so the cursor meets id first. The version 30003 prints as 3.0.3 and reads back as 30003.
TEST(BinaryTextPrinter, AttributesComeInReverseOrderAndParseInTextOrder)
{
    PolicyMessage m;
    ASSERT_EQ(m.msg->create(KRA_ID_PACKET), 0);
    ASSERT_EQ(m.msg->setVersion(30003), 0);
    ASSERT_EQ(m.msg->setID("r1"), 0);
    std::string text = print(m.msg);
    EXPECT_EQ(text, "<packet id=\"r1\" version=\"3.0.3\">\n</packet>\n");

    PolicyMessage back;
    ASSERT_EQ(parse(back.msg, text), 0);
    Cursor c(back.cursor());
    ASSERT_EQ(c->firstChild(), 0);
    EXPECT_EQ(c->curID(), KRA_ATTR_ID);
    ASSERT_EQ(c->nextSibling(), 0);
    EXPECT_EQ(c->curID(), KRA_ATTR_VERSION);
    EXPECT_EQ(c->nextSibling(), -1);
    int version = 0;
    EXPECT_EQ(back.msg->getVersion(&version), 0);
    EXPECT_EQ(version, 30003);
}

// String values escape &, < and > but keep the double quote. The bytes 00 01 02 print in base64 as
// AAEC, doubles print with six decimals, and time 0 prints as the epoch with a +0000 offset.
TEST(BinaryTextPrinter, ValueTypes)
{
    PolicyMessage m;
    ASSERT_EQ(m.msg->create(KRA_ID_PACKET), 0);
    Cursor c(m.cursor());
    ASSERT_EQ(c->putValue(std::string("a&b<c>d\"e"), "data"), 0);
    ASSERT_EQ(c->putValueBase64(std::string("\x00\x01\x02", 3), "system"), 0);
    ASSERT_EQ(c->putValueLongLong(-9000000000LL, "origin"), 0);
    ASSERT_EQ(c->putValueDouble(2.5, "target"), 0);
    ASSERT_EQ(c->putValueTime(0, "session"), 0);
    ASSERT_EQ(c->putValue(-7, "index"), 0);
    EXPECT_EQ(print(m.msg), "<packet>\n"
                            "<data>a&amp;b&lt;c&gt;d\"e</data>\n"
                            "<system>AAEC</system>\n"
                            "<origin>-9000000000</origin>\n"
                            "<target>2.500000</target>\n"
                            "<session>1970-01-01T00:00:00+0000</session>\n"
                            "<index>-7</index>\n"
                            "</packet>\n");
}

// The parser decodes no entities, so the value read back still holds the escapes. Printing it does
// not escape it a second time, so the round trip gives the same text.
TEST(BinaryTextPrinter, EscapedStringReadsBackAsRawTextAndPrintsTheSame)
{
    PolicyMessage m;
    ASSERT_EQ(m.msg->create(KRA_ID_PACKET), 0);
    Cursor c(m.cursor());
    ASSERT_EQ(c->putValue(std::string("x<y&z>"), "data"), 0);
    std::string text = print(m.msg);

    PolicyMessage back;
    ASSERT_EQ(parse(back.msg, text), 0);
    Cursor b(back.cursor());
    std::string value;
    ASSERT_EQ(b->getValue(&value, "data"), 0);
    EXPECT_EQ(value, "x&lt;y&amp;z&gt;");
    EXPECT_EQ(print(back.msg), text);
}

// The quote in the id prints as &quot;, so the text that looks like a timeout attribute stays
// inside the id value. After parsing there is no timeout (getTimeout gives -1), and the id keeps
// the escapes undecoded.
TEST(BinaryTextPrinter, QuoteInAttributeValueCannotAddAttributes)
{
    PolicyMessage m;
    ASSERT_EQ(m.msg->create(KRA_ID_PACKET), 0);
    ASSERT_EQ(m.msg->setID("a\" timeout=\"1"), 0);
    std::string text = print(m.msg);
    EXPECT_EQ(text, "<packet id=\"a&quot; timeout=&quot;1\">\n</packet>\n");

    PolicyMessage back;
    ASSERT_EQ(parse(back.msg, text), 0);
    int timeout = 0;
    EXPECT_EQ(back.msg->getTimeout(&timeout), -1);
    std::string id;
    ASSERT_EQ(back.msg->getID(&id), 0);
    EXPECT_EQ(id, "a&quot; timeout=&quot;1");
}

TEST(BinaryTextPrinter, UnnamedIdPrintsAsInvalidTag)
{
    PolicyMessage m;
    ASSERT_EQ(m.msg->create(KRA_ID_PACKET), 0);
    Cursor c(m.cursor());
    ASSERT_EQ(c->newChild(kNoName, 0), 0);
    // Printing looks the number up by name. The size and find checks make sure that lookup adds no
    // entry for a number that has no name.
    size_t names = IDTextMap.size();
    EXPECT_EQ(print(m.msg), "<packet>\n<INVALID_TAG/>\n</packet>\n");
    EXPECT_EQ(IDTextMap.size(), names);
    EXPECT_TRUE(IDTextMap.find(kNoName) == IDTextMap.end());
}

// With qualified printing, the element made in KRA_NS_TYPES declares its prefix as base plus the
// namespace name. Children made with namespace 0 print under the same prefix. newChild moves the
// cursor into the new element while putValue leaves it in place, which is why index lands inside
// the second system.
TEST(BinaryTextPrinter, QualifiedNamespaces)
{
    PolicyMessage m;
    ASSERT_EQ(m.msg->create(KRA_ID_PACKET), 0);
    Cursor c(m.cursor());
    ASSERT_EQ(c->newChild(KRA_ID_DATA, KRA_NS_TYPES), 0);
    ASSERT_EQ(c->putValue(std::string("1"), "system"), 0);
    ASSERT_EQ(c->newChild(kSystem, 0), 0);
    ASSERT_EQ(c->putValue(std::string("2"), "index"), 0);

    EXPECT_EQ(print(m.msg, nullptr, true, "urn:kra/"),
              "<packet>\n"
              "<data xmlns:types=\"urn:kra/types\">\n"
              "<types:system>1</types:system>\n"
              "<types:system>\n<types:index>2</types:index>\n</types:system>\n"
              "</data>\n"
              "</packet>\n");
    // Unqualified printing drops both the prefixes and the declaration.
    EXPECT_EQ(print(m.msg),
              "<packet>\n<data>\n<system>1</system>\n<system>\n<index>2</index>\n</system>\n"
              "</data>\n</packet>\n");
}

TEST(BinaryTextPrinter, SubtreeAndLoneAttribute)
{
    PolicyMessage m;
    ASSERT_EQ(parse(m.msg, "<packet id=\"7\"><data><system>1</system></data></packet>"), 0);
    Cursor c(m.cursor());
    ASSERT_EQ(c->seek("/data"), 0);
    // Printing from a cursor gives only the subtree at the cursor. At an attribute it gives that
    // attribute alone, with its leading space and no newline.
    EXPECT_EQ(print(m.msg, c.get()), "<data>\n<system>1</system>\n</data>\n");
    ASSERT_EQ(c->seekRoot(), 0);
    ASSERT_EQ(c->seek(KRA_ATTR_ID), 0);
    EXPECT_EQ(print(m.msg, c.get()), " id=\"7\"");
}

TEST(BinaryTextPrinter, Escape)
{
    // escape changes only &, < and >; both quote characters pass through unchanged.
    char text[] = "a&b<c>d\"e'f";
    EXPECT_EQ(KRABinary::escape(text), "a&amp;b&lt;c&gt;d\"e'f");
}

TEST(BinaryTextPrinter, NestingBeyondTheLimitFails)
{
    PolicyMessage m;
    ASSERT_EQ(m.msg->create(KRA_ID_PACKET), 0);
    Cursor c(m.cursor());
    // The packet plus 255 nested data elements makes 256 levels, which still prints and parses
    // back. The one extra level added below makes printing fail.
    for (int level = 1; level < 256; ++level)
        ASSERT_EQ(c->newChild(KRA_ID_DATA, 0), 0);
    std::string text = print(m.msg);
    ASSERT_NE(text, "(null)");
    PolicyMessage back;
    EXPECT_EQ(parse(back.msg, text), 0);

    ASSERT_EQ(c->newChild(KRA_ID_DATA, 0), 0);
    EXPECT_EQ(print(m.msg), "(null)");
}

// One row of the parser's table: the text, the parser policy, and the
// expected result with the message printed afterwards.
struct ParseCase {
    const char* text;
    // 0 keeps unknown elements as raw text, 1 drops them and 2 rejects them, as the table rows
    // show.
    int policy;
    int result;
    // Null where the row checks only the result.
    const char* printed;
};

const ParseCase kParseCases[] = {
    // Skipped constructs in front of the root.
    {"<?xml version=\"1.0\"?>\n<!-- note -->\n<packet/>", 0, 0, "<packet/>\n"},
    {"<!-- a > b --><packet/>", 0, -1, nullptr},
    // Empty content keeps an empty value; an empty-element tag keeps none.
    {"<packet><data></data><system/></packet>", 0, 0,
     "<packet>\n<data></data>\n<system/>\n</packet>\n"},
    // Attributes: only the header attributes, written name="value".
    {"<packet timeout=\"30\"/>", 0, -1, nullptr},
    {"<packet timeout=\"30\"></packet>", 0, 0, "<packet timeout=\"30\">\n</packet>\n"},
    {"<packet timeout=\"30\">\n</packet>\n", 0, 0, "<packet timeout=\"30\">\n</packet>\n"},
    {"<packet timeout=\"30\">text</packet>", 0, -1, nullptr},
    {"<packet timeout =\"30\"></packet>", 0, -1, nullptr},
    {"<packet timeout='30'></packet>", 0, -1, nullptr},
    {"<packet timeout=\"30></packet>", 0, -1, nullptr},
    {"<packet colour=\"red\"></packet>", 0, -1, nullptr},
    {"<packet xmlns:k=\"urn:k\"><data/></packet>", 0, 0, "<packet>\n<data/>\n</packet>\n"},
    {"<packet xmlns=\"urn:k\"><data/></packet>", 0, -1, nullptr},
    // Prefixes are dropped; the end tag keeps the prefix as written.
    {"<k:packet><k:data>1</k:data></k:packet>", 0, 0, "<packet>\n<data>1</data>\n</packet>\n"},
    // ... so a prefixed element's text may not hold the end tag it prints with.
    {"<k:data>1</data></k:data>", 0, -1, nullptr},
    {"<k:data>1</dat</k:data>", 0, 0, "<data>1</dat</data>\n"},
    // Nothing is decoded; text keeps markup that follows its first characters.
    {"<packet>a&amp;b<i>c</i></packet>", 0, 0, "<packet>a&amp;b<i>c</i></packet>\n"},
    {"<packet><data>1</data>text</packet>", 0, -1, nullptr},
    {"<packet><data>1</data></system></packet>", 0, -1, nullptr},
    {"<packet><!-- c --><data/></packet>", 0, 0, "<packet>\n<data/>\n</packet>\n"},
    // Unknown elements under the three policies.
    {"<packet><zzz a=\"1\"><b>t</b></zzz></packet>", 0, 0,
     "<packet>\n<zzz a=\"1\"><b>t</b></zzz>\n</packet>\n"},
    {"<packet><zzz a=\"1\"><b>t</b></zzz></packet>", 1, 0, "<packet/>\n"},
    {"<packet><zzz a=\"1\"><b>t</b></zzz></packet>", 2, -1, nullptr},
    {"<packet><zzz><b/>t</zzz></packet>", 0, -1, nullptr},
    {"<packet><zzz/><data/></packet>", 0, 0, "<packet>\n<zzz/>\n<data/>\n</packet>\n"},
    {"<packet><zzz/><data/></packet>", 1, 0, "<packet>\n<data/>\n</packet>\n"},
    {"<packet><zzz/></packet>", 2, -1, nullptr},
    {" \n<zzz>x</zzz>", 0, 0, " \n<zzz>x</zzz>\n"},
    {"<zzz>x</zzz>", 1, -1, nullptr},
    // Where the text ends.
    {"<packet><data>abc", 0, 0, "<packet>\n<data>abc</data>\n</packet>\n"},
    {"<packet><zzz><b>x", 0, 0, "<packet>\n<zzz><b>x</b></zzz>\n</packet>\n"},
    {"<packet><data", 0, -1, nullptr},
    {"<packet timeout=\"1\"", 0, -1, nullptr},
    {"<packet/ >", 0, -1, nullptr},
    {" \t\r\n", 0, -1, nullptr},
    {"", 0, -1, nullptr},
    {"text<packet/>", 0, -1, nullptr},
    {"</packet>", 0, -1, nullptr},
    {"<>", 0, -1, nullptr},
};

TEST(BinaryTextParser, AcceptAndRejectTable)
{
    for (const ParseCase& row : kParseCases) {
        SCOPED_TRACE(row.text);
        SCOPED_TRACE(row.policy);
        // Each row gets a fresh message built under its own policy. When a row succeeds and has a
        // printed form, that form must parse back under the same policy, so the printer's output
        // stays acceptable input.
        PolicyMessage m(row.policy);
        int result = parse(m.msg, row.text);
        EXPECT_EQ(result, row.result);
        if (result == 0 && row.printed) {
            std::string text = print(m.msg);
            EXPECT_EQ(text, row.printed);
            PolicyMessage again(row.policy);
            EXPECT_EQ(parse(again.msg, text), 0) << "printed text does not parse back";
        }
    }
}

TEST(BinaryTextParser, NameLengthLimit)
{
    PolicyMessage m;
    // A 250-character element name is accepted and a 251-character name is rejected.
    EXPECT_EQ(parse(m.msg, "<" + std::string(250, 'n') + "/>"), 0);
    EXPECT_EQ(parse(m.msg, "<" + std::string(251, 'n') + "/>"), -1);
}

TEST(BinaryTextParser, NestingLimit)
{
    // Under both the keeping and the dropping policy, 256 levels of data are accepted and 257 are
    // rejected. Unknown elements count the same way, with packet as the first of the 256 levels.
    // Input 100000 levels deep gives -1 under both policies.
    for (int policy : {0, 1}) {
        PolicyMessage m(policy);
        EXPECT_EQ(parse(m.msg, nested("data", 256)), 0);
        EXPECT_EQ(parse(m.msg, nested("data", 257)), -1);
        EXPECT_EQ(parse(m.msg, "<packet>" + nested("zzz", 255) + "</packet>"), 0);
        EXPECT_EQ(parse(m.msg, "<packet>" + nested("zzz", 256) + "</packet>"), -1);
        EXPECT_EQ(parse(m.msg, nested("data", 100000)), -1);
        EXPECT_EQ(parse(m.msg, nested("zzz", 100000)), -1);
    }
    // A header attribute counts as a level of its own.
    PolicyMessage m;
    // 254 data levels plus the inner data make 255 element levels, and the id attribute makes the
    // 256th, which is accepted. One more data level makes 257 and is rejected.
    EXPECT_EQ(parse(m.msg, nested("data", 254, "<data id=\"1\"></data>")), 0);
    EXPECT_EQ(parse(m.msg, nested("data", 255, "<data id=\"1\"></data>")), -1);
}

TEST(BinaryTextParser, FailureWithoutCursorKeepsWhatWasRead)
{
    PolicyMessage m;
    // The stray text after system fails the parse, yet the data and system elements read before it
    // stay in the message.
    EXPECT_EQ(parse(m.msg, "<packet><data>1</data><system>2</system>oops</packet>"), -1);
    EXPECT_EQ(print(m.msg), "<packet>\n<data>1</data>\n<system>2</system>\n</packet>\n");
}

TEST(BinaryTextParser, CursorAppendsToItsNodeAndStays)
{
    PolicyMessage m;
    ASSERT_EQ(parse(m.msg, "<packet><data>raw</data><system/></packet>"), 0);
    Cursor c(m.cursor());
    // The cursor sits on data. Each successful parse adds its elements as children of data and
    // leaves the cursor there, so origin and target end up in text order and the raw value no
    // longer prints. The rejected input between them leaves nothing behind.
    ASSERT_EQ(c->seek("data"), 0);
    ASSERT_EQ(parse(m.msg, "<!-- x --><system id=\"3\">1</system>", c.get()), -1);
    ASSERT_EQ(parse(m.msg, "<origin>o</origin>", c.get()), 0);
    EXPECT_EQ(c->curID(), KRA_ID_DATA);
    ASSERT_EQ(parse(m.msg, "<target>t</target>", c.get()), 0);
    EXPECT_EQ(print(m.msg),
              "<packet>\n<data>\n<origin>o</origin>\n<target>t</target>\n</data>\n<system/>\n"
              "</packet>\n");
}

TEST(BinaryTextParser, FailedParseWithCursorLeavesMessageUnchanged)
{
    PolicyMessage m;
    ASSERT_EQ(parse(m.msg, "<packet timeout=\"5\"><data>1</data></packet>"), 0);
    // bytesOf snapshots the message, so the check below compares every byte and not just the
    // printed form. Unlike a parse without a cursor, a failed parse under a cursor keeps nothing
    // of its input.
    std::vector<unsigned char> before = msgtest::bytesOf(m.msg);
    Cursor c(m.cursor());
    // These inputs fail for stray text, an unfinished tag, empty input, and an attribute that is
    // not a header attribute.
    for (const char* bad :
         {"<data><system>1</system>x</data>", "<zzz", "", "<packet colour=\"1\"/>"})
        EXPECT_EQ(parse(m.msg, bad, c.get()), -1) << bad;
    EXPECT_EQ(msgtest::bytesOf(m.msg), before);
}

TEST(BinaryTextParser, CursorParseHonoursPolicy)
{
    PolicyMessage m(1);
    ASSERT_EQ(m.msg->create(KRA_ID_PACKET), 0);
    Cursor c(m.cursor());
    // Under the dropping policy, an unknown element placed directly at the cursor is rejected. One
    // nested inside a known element is dropped, and the known element is kept.
    EXPECT_EQ(parse(m.msg, "<zzz/>", c.get()), -1);
    EXPECT_EQ(parse(m.msg, "<data><zzz/></data>", c.get()), 0);
    EXPECT_EQ(print(m.msg), "<packet>\n<data/>\n</packet>\n");
}

TEST(BinaryTextParser, TextOfAStreamBecomesABinaryMessage)
{
    // The stream holds one text packet, a NUL, then a second packet; length leaves out the array's
    // own final NUL. isComplete reports the length of the first message including its NUL, and the
    // factory builds a KRABinary from it.
    char stream[] = "<packet timeout=\"9\"><data/></packet>\0<packet/>";
    int length = int(sizeof stream) - 1;
    ASSERT_EQ(KRAMessage::isComplete(stream, length), int(strlen(stream)) + 1);
    auto_destroy<KRAMessage> m(KRAMsgFactory::createNew(stream, length));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m->messageType(), "KRABinary");
    int timeout = 0;
    EXPECT_EQ(m->getTimeout(&timeout), 0);
    EXPECT_EQ(timeout, 9);
}

// A double goes into the text form, and comes out of a text value, as in
// the C locale whatever locale the program set: a peer in the C locale reads
// what was meant.
class HostLocaleDoubles : public testing::TestWithParam<kratest::HostLocaleBy> {};

TEST_P(HostLocaleDoubles, PrintAndReadAsInC)
{
    kratest::HostLocale host(GetParam());
    // The parameter picks a host locale, and the test goes on only when host.ok() holds.
    ASSERT_TRUE(host.ok());
    PolicyMessage m;
    ASSERT_EQ(m.msg->create(KRA_ID_PACKET), 0);
    Cursor c(m.cursor());
    ASSERT_EQ(c->putValueDouble(2.25, "target"), 0);
    ASSERT_EQ(c->putValue(std::string("2.5"), "origin"), 0);
    // Doubles print with a dot and six decimals whatever the locale. getValue returns that same
    // text, and getValueDouble reads the "2.5" stored as a string.
    EXPECT_EQ(print(m.msg), "<packet>\n<target>2.250000</target>\n<origin>2.5</origin>\n</packet>\n");
    std::string text;
    ASSERT_EQ(c->getValue(&text, "target"), 0);
    EXPECT_EQ("2.250000", text);
    double value = 0;
    ASSERT_EQ(c->getValueDouble(&value, "origin"), 0);
    EXPECT_EQ(2.5, value);

    PolicyMessage back;
    // A double parsed from text is read with the dot as well.
    ASSERT_EQ(parse(back.msg, "<packet><target>0.125000</target></packet>"), 0);
    Cursor b(back.cursor());
    ASSERT_EQ(b->getValueDouble(&value, "target"), 0);
    EXPECT_EQ(0.125, value);
}

INSTANTIATE_TEST_SUITE_P(Host, HostLocaleDoubles, kratest::kHostLocales, kratest::hostLocaleName);

TEST(BinaryTextParser, TextFileRoundTrip)
{
    kratest::TempDir dir;
    PolicyMessage m;
    ASSERT_EQ(
        parse(m.msg, "<packet id=\"f\"><data><system>s &amp; t</system><index/></data></packet>"),
        0);
    // The file written by toTextFile reads back into a message that prints the same.
    ASSERT_EQ(m.msg->toTextFile(dir.file("m.xml")), 0);
    PolicyMessage back;
    ASSERT_EQ(back.msg->fromTextFile(dir.file("m.xml")), 0);
    EXPECT_EQ(print(back.msg), print(m.msg));

    // A file of exactly one read block.
    std::string head = "<packet><data>", tail = "</data></packet>";
    // The value fills the rest: 4096 - 14 - 16 = 4066 bytes of v, so the file is exactly 4096
    // bytes. It must be read in full, with the value keeping all 4066 bytes.
    std::string text = head + std::string(4096 - head.size() - tail.size(), 'v') + tail;
    ASSERT_EQ(text.size(), 4096u);
    ASSERT_TRUE(kratest::writeFile(dir.file("block.xml"), text));
    PolicyMessage block;
    ASSERT_EQ(block.msg->fromTextFile(dir.file("block.xml")), 0);
    Cursor c(block.cursor());
    std::string value;
    ASSERT_EQ(c->getValue(&value, "data"), 0);
    EXPECT_EQ(value.size(), 4096 - head.size() - tail.size());
}

} // namespace

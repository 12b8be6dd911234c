// Answer parsers of values and value lists, read from replies written in
// the one-line tree notation.
#include "lib/LibTestSupport.h"
#include "lib/TreeBuilder.h"

#include "common/AutoDestroy.h"
#include "lib/request/KRASimpleTypeParser.h"

#include <gtest/gtest.h>

using namespace kralibtest;

namespace {

// Runs parser on the element "info" of a packet built from notation.
int parseResult(KRARequestComplexAnswer& parser, const std::string& notation,
                std::string* after = nullptr)
{
    auto_destroy<KRAMessage> message(TreeBuilder::packet(notation));
    // Distinct codes for a packet that could not be built and for a missing "info" element, so
    // neither is taken for the parser's own answer.
    if (!message.get())
        return -100;
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (cursor->seek("info") != 0)
        return -101;
    // The parsers under test run without a request context.
    int result = parser.parse(nullptr, cursor.get());
    if (after)
        *after = cursor->curName();
    return result;
}

} // namespace

TEST(ParserTest, TreeNotationRoundTrips)
{
    const char* line = "data{system{registered{id=a,count=2}},name=x}";
    // A slash path builds nested elements, and renderAt prints the subtree at a path in the
    // one-line notation.
    auto_destroy<KRAMessage> message(TreeBuilder::packet("data/system/registered{id=a,count=2}"));
    ASSERT_TRUE(message.get());
    EXPECT_EQ("registered{id=a,count=2}",
              TreeBuilder::renderAt(message.get(), "data/system/registered"));
    auto_destroy<KRAMessage> nested(TreeBuilder::packet(line));
    ASSERT_TRUE(nested.get());
    EXPECT_EQ(line, TreeBuilder::renderAt(nested.get(), "data"));
    // Notation with an unclosed brace gives no packet.
    EXPECT_EQ(nullptr, TreeBuilder::packet("data{unclosed"));
}

TEST(ParserTest, ValueParsersReadOrBreak)
{
    int veid = idOf("veid");
    int name = idOf("name");
    // Both ids must be known, or the checks below would compare against id 0.
    ASSERT_NE(0, veid);
    ASSERT_NE(0, name);

    std::string text = "old";
    KRASimpleTypeParser<std::string> textParser(text, name);
    EXPECT_EQ(0, parseResult(textParser, "info{name=abc}"));
    EXPECT_EQ("abc", text);
    // An element whose id is not the parser's breaks the parse.
    EXPECT_NE(0, parseResult(textParser, "info{veid=1}"));

    int number = 7;
    KRASimpleTypeParser<int> numberParser(number, veid);
    EXPECT_EQ(0, parseResult(numberParser, "info{veid=101}"));
    EXPECT_EQ(101, number);
    EXPECT_NE(0, parseResult(numberParser, "info{name=1}"));
    EXPECT_NE(0, parseResult(numberParser, "info{veid}")); // no value to read

    bool flag = false;
    KRASimpleTypeParser<bool> flagParser(flag, name);
    // The value "1" is read as true.
    EXPECT_EQ(0, parseResult(flagParser, "info{name=1}"));
    EXPECT_TRUE(flag);
    EXPECT_NE(0, parseResult(flagParser, "info{veid=1}"));
}

TEST(ParserTest, Base64ParserStoresTheDecodedTextAndFailsWithMinusOne)
{
    int name = idOf("name");
    std::string out;
    KRAString64BaseParser parser(out, name);
    auto_destroy<KRAMessage> message(TreeBuilder::packet("info"));
    KRAMessageIteratorPtr cursor(message->newIterator());
    ASSERT_EQ(0, cursor->seek("info"));
    // The value is written base64-encoded under the name id, so the parser has to decode it to get
    // the plain text back.
    ASSERT_EQ(0, cursor->putValueBase64(std::string("plain text"), name));
    EXPECT_EQ(0, parser.parse(nullptr, cursor.get()));
    EXPECT_EQ("plain text", out);
    EXPECT_EQ(-1, parseResult(parser, "info{veid=1}"));
    // "***" is not valid base64, so decoding fails with -1 just as a wrong element does.
    EXPECT_EQ(-1, parseResult(parser, "info{name=***}"));
}

TEST(ParserTest, ListParserAppendsEveryValueInOrder)
{
    int veid = idOf("veid");
    int name = idOf("name");
    std::vector<int> ids{1};
    KRASimpleTypeListParser<int> optional(ids, veid, false);
    std::string at;
    EXPECT_EQ(0, parseResult(optional, "info{veid=101,name=x,veid,veid=103}", &at));
    EXPECT_EQ((std::vector<int>{1, 101, -1, 103}), ids); // never cleared, -1 unreadable
    EXPECT_EQ("info", at);                               // back on the parent
    // An optional list with no matching element still succeeds and appends nothing.
    EXPECT_EQ(0, parseResult(optional, "info{name=x}"));
    EXPECT_EQ(4u, ids.size());

    KRASimpleTypeListParser<int> required(ids, veid, true);
    // A required list with no matching element fails with -1, and ids keeps its four values.
    EXPECT_EQ(-1, parseResult(required, "info{name=x}"));
    EXPECT_EQ(4u, ids.size());

    std::vector<std::string> names;
    KRASimpleTypeListParser<std::string> texts(names, name, true);
    EXPECT_EQ(0, parseResult(texts, "info{name=a,name=b}"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), names);
}

TEST(ParserTest, BaseParserRefusesRawData)
{
    struct Only : KRARequestComplexAnswer {
        int parse(KRARequestContext*, KRAMessageIterator*) override { return 0; }
    } parser;
    char data[4] = {};
    int used = 0;
    // The base class refuses raw data with -1 and leaves writeFinished at 0.
    EXPECT_EQ(-1, parser.readFinished(nullptr, data, 4, &used));
    EXPECT_EQ(0, parser.writeFinished(nullptr));
}

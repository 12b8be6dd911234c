// Error maps: lookup order over the caller's map and the process-wide list,
// formatting, and the abort codes of a dropped connection.
#include "support/TestSupport.h"

#include "lib/request/KRAErrorMaps.h"
#include "lib/request/KRARequestErrorData.h"
#include "lib/request/internal/TransportErrors.h"

#include <gtest/gtest.h>

namespace {

// The two tables overlap on purpose: firstRows reuses the library's code -4, and both tables
// define 7001, so the lookup-order test can tell which map answered.
KRAErrorMap::MapElem firstRows[] = {{-4, "first says %s"}, {7001, "only first"}};
KRAErrorMap::MapElem secondRows[] = {{7001, "second"}, {7002, "only second"}};

} // namespace

TEST(ErrorMapsTest, LibraryTableHoldsItsFiveTexts)
{
    // The table is indexed by -2 - code, so code -2 reads entry 0 and code -6 reads entry 4.
    const char* expected[] = {"The request was timeouted", "The request was cancelled",
                              "Connection to kragent was closed", "Can't parse kragent message",
                              "Invalid parameters was specified"};
    for (int code = -2; code >= -6; --code) {
        std::string text;
        EXPECT_TRUE(formatError(KRALibErrors, code, &text));
        EXPECT_EQ(expected[-2 - code], text);
    }
}

TEST(ErrorMapsTest, CallersMapFirstThenTheListInInsertionOrder)
{
    // addErrorMap changes the process-wide list, and nothing here removes the maps again. The maps
    // are static so they stay alive for as long as that list can point at them.
    EXPECT_IN_CHILD({
        static KRAErrorMap first(firstRows, 2);
        static KRAErrorMap second(secondRows, 2);
        addErrorMap(&first);
        addErrorMap(&second);
        std::string text;
        // The library's own table comes first in the list: -4 keeps its text.
        EXPECT_TRUE(formatError(KRALibErrors, -4, &text));
        EXPECT_EQ("Connection to kragent was closed", text);
        // The caller's map wins over the list, with the arguments filled in.
        EXPECT_TRUE(formatError(first, -4, &text, "hello"));
        EXPECT_EQ("first says hello", text);
        // Both added maps know 7001: the first added one wins.
        EXPECT_TRUE(formatError(KRALibErrors, 7001, &text));
        EXPECT_EQ("only first", text);
        EXPECT_TRUE(formatError(second, 7001, &text));
        EXPECT_EQ("second", text);
        EXPECT_TRUE(formatError(KRALibErrors, 7002, &text));
        EXPECT_EQ("only second", text);
    });
}

TEST(ErrorMapsTest, UnknownCodeLeavesTheOutputAlone)
{
    std::string text = "kept";
    // On a miss, formatError returns false and does not write to the output string, so the
    // caller's old text survives.
    EXPECT_FALSE(formatError(KRALibErrors, 999, &text));
    EXPECT_EQ("kept", text);
}

TEST(ErrorMapsTest, FormatWithCodeAppendsTheNumber)
{
    EXPECT_EQ("The request was cancelled #-3", formatErrorWithCode(KRALibErrors, -3));
    // With no text found, formatErrorWithCode still appends the code, so an unknown code gives an
    // empty text followed by " #999".
    EXPECT_EQ(" #999", formatErrorWithCode(KRALibErrors, 999));
}

TEST(ErrorMapsTest, AbortCodesMapToClientErrors)
{
    // Each row pairs an abort code from a dropped connection with the client error code and
    // message it should become.
    struct Row {
        int abort;
        int code;
        const char* text;
    } rows[] = {{127, 2002, "Can't call function"},
                {128, 2001, "Wrong credentials"},
                {130, 2050, "Resource exceeded"},
                {131, 2051, "Access denied"},
                {132, 2052, "File busy"},
                {133, 2053, "Input/Output error"},
                {134, 2054, "No space on disk"},
                {135, 2055, "Path already exist"},
                {136, 2056, "Bad (broken, unexistent) path"},
                {137, 2057, "User/Group name not found"}};
    // For each mapped abort, mapTransportError should return 0 and overwrite both fields of the
    // error.
    for (const Row& row : rows) {
        KRARequestErrorData error;
        EXPECT_EQ(0, mapTransportError(row.abort, &error)) << row.abort;
        EXPECT_EQ(row.code, error.code);
        EXPECT_EQ(row.text, error.message);
    }
    // 129 lies inside the range 127..137 but has no entry, and 126 and 138 lie just outside it.
    // For each of these, the call should return -1 and leave the error's earlier code 5 and text
    // as they were.
    for (int unmapped : {129, 126, 138, -1, 0}) {
        KRARequestErrorData error(5, "untouched");
        EXPECT_EQ(-1, mapTransportError(unmapped, &error)) << unmapped;
        EXPECT_EQ(5, error.code);
        EXPECT_EQ("untouched", error.message);
    }
}

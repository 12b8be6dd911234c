// The runtime's error table: its texts byte for byte, its place in the
// process-wide list, and the codes it does not have.
#include "runtime/core/KRAErrors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The table as clients know it, written out again.
const struct {
    // Codes fall in three ranges, 1 to 3, 300 to 312 and 400 to 426. The last test probes just
    // outside them.
    int code;
    const char* text;
} kExpected[] = {
    {1, "Internal error: %s"},
    {2, "Targets, specified in the message were not found."},
    {3, "Cannot get authorization information for user %s "},
    {300, "You're already subscribed for %s"},
    {301, "You're not subscribed for %s"},
    {302, "Invalid library %s was specified: %s"},
    {303, "No message with ID %s is processed"},
    {304, "Processing of the request was incomplete."},
    {305, "Busy, handling other requests. Try again"},
    {306, "Message is dropped before processing started because the queue is full."},
    {307, "Message processing was terminated because timeout was reached waiting for a response"},
    {308, "No KRAgent configuration file is available"},
    {309, "Message processing is not possible because it exceeds some limits of KRAgent."},
    {310, "Message processing is not possible by some reason, probably because of memory "
          "allocation error."},
    {311, "The request was cancelled."},
    {312, "Connection to remote host cannot be open or is closed"},
    {400, "Invalid packet: %s."},
    {401, "Invalid function was specified: %s."},
    {402, "Korvath is not functional or improperly installed: %s."},
    {403, "VE is not functional or improperly installed: %d."},
    {404, "System error %d: %s"},
    {405, "Error, opening file %s: %s."},
    {406, "Error, reading file %s: %s."},
    {407, "Error, writing file %s: %s."},
    {408, "Error, creating directory %s: %s."},
    {409, "Error, getting information about file %s: %s."},
    {410, "VEID 0 cannot be specified here"},
    {411, "Error, reading socket: %s."},
    {412, "Error, writing socket: %s."},
    {413, "VEID is absent in packet "},
    {414, "Unauthorized request."},
    {415, "Error, renaming file %s to %s: %s."},
    {416, "Error, executing cmd %s."},
    {417, "The specified VE doesn't exist: veid = %d."},
    {418, "The specified VE is not running."},
    {419, "The specified VE is not mounted: %d."},
    {420, "Can't get list of VEs"},
    {421, "Unknown host ID %s is specified"},
    {422, "Cannot initialize connection to remote host"},
    {423, "Node doesn't have master to allocate resource"},
    {424, "The function \"%s\" is not supported in this Kr version."},
    {425, "Distribute agent to %s failed : %s"},
    {426, "Agent uninstall failed : %s"},
};

} // namespace

TEST(RuntimeErrors, TableHoldsEveryTextByteForByte)
{
    // Counted by iterating, so the comparison also catches codes that the expected table lacks.
    size_t count = 0;
    for (auto it = KRAErrors.begin(); it != KRAErrors.end(); ++it)
        ++count;
    ASSERT_EQ(count, sizeof(kExpected) / sizeof(kExpected[0]));
    for (const auto& row : kExpected) {
        auto found = KRAErrors.find(row.code);
        ASSERT_NE(found, KRAErrors.end()) << row.code;
        // EXPECT_STREQ compares the characters, so a changed space or punctuation mark fails the
        // test.
        EXPECT_STREQ(found->second, row.text) << row.code;
    }
}

TEST(RuntimeErrors, RegisteredSoThatCodeAloneFindsTheText)
{
    // An empty map, so finding 307 shows that the runtime table is reached through the
    // process-wide list.
    KRAErrorMap none;
    std::string text;
    ASSERT_TRUE(formatError(none, 307, &text));
    // kExpected[10] is code 307: code 300 is at index 3, so code 300 + k is at index 3 + k.
    EXPECT_EQ(text, kExpected[10].text);
    std::string withCode = formatErrorWithCode(none, 312);
    // By the same rule, 312 is at index 15, and the code is appended as " #312".
    EXPECT_EQ(withCode, std::string(kExpected[15].text) + " #312");
}

TEST(RuntimeErrors, TextsAreFormatsFilledByTheCaller)
{
    std::string text;
    // The extra arguments fill the %d and %s in code 404's text.
    ASSERT_TRUE(formatError(KRAErrors, 404, &text, 2, "x"));
    EXPECT_EQ(text, "System error 2: x");
}

TEST(RuntimeErrors, CodesOutsideTheRangesAreFoundNowhere)
{
    // Each code lies just past a range end, except 5, which lies between the first and second
    // ranges.
    for (int code : {5, 299, 313, 399, 427}) {
        std::string text = "kept";
        // A miss returns false and leaves the output string as it was.
        EXPECT_FALSE(formatError(KRAErrors, code, &text)) << code;
        EXPECT_EQ(text, "kept");
    }
}

/*
 * Tests the conversion helpers: printing and parsing time text, decimal and locale-independent
 * number formatting and reading, trimming, case mapping, IPv4 text, tokenizing, backslash
 * unescaping and shell-assignment parsing. Time cases run in forked children under several TZ
 * values, so a zone change never reaches the parent. Number cases run once per host locale. Their
 * expected text is printed in the C locale before the host locale is applied, so any formatter
 * that follows the locale shows up as a mismatch.
 */
#include "common/Conversions.h"
#include "common/ErrorMessage.h"
#include "common/GetToken.h"
#include "common/internal/CLocale.h"
#include "support/HostLocale.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

const long kSample = 1136171045; // 2006-01-02T03:04:05 UTC

// Runs check once per zone, each in a child process so setenv and tzset touch only that child. A
// nonzero child result fails the case and names the zone.
void inZones(const std::function<void()>& check)
{
    // Pacific/Apia moved its standard time from UTC-11 to UTC+13 after the
    // sample date.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Apia"}) {
        EXPECT_EQ(0, kratest::runInChild([&] {
                      setenv("TZ", zone, 1);
                      tzset();
                      check();
                  }))
            << zone;
    }
}

} // namespace

TEST(TimeText, PrintAndParseInEveryZone)
{
    inZones([] {
        // The printed form "YYYY-MM-DDTHH:MM:SS+0000" is 24 characters, so 25 bytes hold it with
        // its terminator.
        char buffer[25];
        // The same text is expected in every zone: time2str prints UTC with a +0000 suffix.
        EXPECT_STREQ("2006-01-02T03:04:05+0000", time2str(kSample, buffer));
        EXPECT_STREQ("1970-01-01T00:00:00+0000", time2str(0, buffer));
        struct Row {
            const char* text;
            long seconds;
        };
        // An offset east of UTC is subtracted: +0300 gives kSample - 3*3600 = kSample - 10800, and
        // a colon inside the offset is accepted. Out-of-range fields roll over: day 32 of January
        // is February 1, 30 days on; month 13 is January of the next year, 365 days on; month 00
        // is December of the year before, 31 days back. No offset, a Z suffix or slashes give -1,
        // and "+00001" is expected one minute (60 s) east.
        const Row rows[] = {
            {"2006-01-02T03:04:05+0000", kSample},
            {"2006-01-02T03:04:05+0300", kSample - 10800},
            {"2006-01-02T03:04:05-0130", kSample + 5400},
            {"2006-01-02T03:04:05+0130", kSample - 5400},
            {"2006-01-02T03:04:05+0000 ", kSample},
            {"2006-01-02T03:04:05+00001", kSample - 60},
            {"2006-01-02T03:04:05+03:00", kSample - 10800},
            {"2006-01-02T03:04:05-01:30", kSample + 5400},
            {" 2006-1-2T3:4:5 +0000 trailing", kSample},
            {"2006-01-32T03:04:05+0000", kSample + 30 * 86400},
            {"2006-13-02T03:04:05+0000", kSample + 365 * 86400},
            {"2006-00-02T03:04:05+0000", kSample - 31 * 86400},
            {"2000-02-29T00:00:00+0000", 951782400},
            {"1960-01-01T00:00:00+0000", -315619200},
            {"2006-01-02T03:04:05", -1},
            {"2006-01-02T03:04:05Z", -1},
            {"2006/01/02T03:04:05+0000", -1},
        };
        for (const Row& row : rows)
            EXPECT_EQ(row.seconds, str2time(row.text)) << row.text;
    });
}

TEST(TimeText, OutOfRangeYearsGiveTheEmptyText)
{
    char buffer[25];
    // The buffer starts marked, so the check shows that time2str writes the empty text rather than
    // leaving the buffer untouched.
    buffer[0] = 'x';
    EXPECT_STREQ("", time2str(LONG_MAX, buffer));
    // The first second of year 10000 needs a five-digit year, one character more than the 25-byte
    // buffer can take, so it is refused. The second before it still prints.
    EXPECT_STREQ("", time2str(253402300800L, buffer)); // year 10000
    EXPECT_STREQ("9999-12-31T23:59:59+0000", time2str(253402300799L, buffer));
}

TEST(TimeText, TimezoneOffsetIgnoresDaylightSaving)
{
    struct Row {
        const char* zone;
        int offset;
    };
    // Offsets are in seconds west of UTC: Asia/Kolkata, 5:30 east, gives -19800, and EST5 gives
    // 5*3600 = 18000.
    for (Row row : {Row{"UTC", 0}, Row{"Asia/Kolkata", -19800}, Row{"EST5", 18000}}) {
        EXPECT_EQ(0, kratest::runInChild([&] {
                      setenv("TZ", row.zone, 1);
                      tzset();
                      EXPECT_EQ(row.offset, timezoneOffset());
                  }))
            << row.zone;
    }
}

TEST(Decimal, NamedConversions)
{
    EXPECT_EQ("-5", intToStr(-5));
    EXPECT_EQ("4294967295", ulongToStr(4294967295UL));
    EXPECT_EQ("-9223372036854775808", longlongToStr(LLONG_MIN));
    EXPECT_EQ("0.100000", doubleToStr(0.1));
    EXPECT_EQ("2.500000", doubleToStr(2.5));
    EXPECT_EQ("-12", longToStr(-12));
    // 1e30 has no exact double, so the nearest double prints its 31 integer digits, which with
    // ".000000" make 38 characters.
    std::string big = doubleToStr(1e30);
    EXPECT_EQ(38u, big.size());
    EXPECT_EQ("1000000000000000019884624838656.000000", big);
    // A sign, 309 integer digits, a point and six decimals make 317 characters.
    EXPECT_EQ(317u, doubleToStr(-1.7e308).size());
}

// ---- Numbers whatever locale the program set

// "%lf" in the C locale, printed before the program's locale is set.
std::string cFixed(double value)
{
    // 400 bytes cover the widest value in the table, 317 characters.
    char text[400];
    snprintf(text, sizeof text, "%lf", value);
    return text;
}

class HostLocaleNumbers : public testing::TestWithParam<kratest::HostLocaleBy> {};

// Every double the libraries print reads as printf prints it in the C
// locale: a table of edges (rounding, signs, the largest, what is not
// finite) and a spread of bit patterns.
TEST_P(HostLocaleNumbers, DoublesPrintAsTheCLocalePrintsThem)
{
    // Edge values: rounding at the sixth decimal (5e-7, 2.5e-7, 999999.9999995), signed zeros, the
    // smallest subnormal, the largest magnitudes, and infinities and NaNs of both signs.
    std::vector<double> values = {9.8125, -2.25, 0.0, -0.0, 5e-7, 1.5e-6, 2.5e-7, 0.1, 1e30,
                                  -1.7e308, 4.9e-324, 0.0000005, 999999.9999995, INFINITY,
                                  -INFINITY, NAN, -NAN};
    // A fixed seed, so every run tests the same values.
    uint64_t bits = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 2000; ++i) {
        // A 64-bit linear congruential step. Its raw bits, read as a double, reach NaNs,
        // subnormals and huge exponents.
        bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
        double value;
        memcpy(&value, &bits, sizeof value);
        values.push_back(value);
        // The top 44 bits, as a nonnegative integer divided by 1024, give values with an exact
        // binary fraction of up to ten bits. These test how the six printed decimals are rounded.
        values.push_back(double(int64_t(bits >> 20)) / 1024.0);
    }
    // Taken before the host locale is set, while printf still uses the C locale.
    std::vector<std::string> expected;
    for (double value : values)
        expected.push_back(cFixed(value));
    kratest::HostLocale host(GetParam());
    ASSERT_TRUE(host.ok());
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(expected[i], doubleToStr(values[i])) << i;
        std::string appended = "x";
        // appendFixed must add to the text and keep the leading "x".
        kracommon_locale::appendFixed(appended, values[i]);
        ASSERT_EQ("x" + expected[i], appended);
    }
}

TEST_P(HostLocaleNumbers, FormatsWithAFractionOrGroupingPrintAsInC)
{
    kratest::HostLocale host(GetParam());
    ASSERT_TRUE(host.ok());
    EXPECT_EQ("2.25", toStr("%.2f", 2.25));
    // The ' flag asks for thousands grouping, yet the expected text has none, as in the C locale.
    EXPECT_EQ("8080", toStr("%'d", 8080));
    EXPECT_EQ("1.5e+00", toStr("%.1e", 1.5));
    // setErrorMessage formats the same way, so the stored message has a point and no grouping.
    setErrorMessage("rate %.3f of %'d", 0.125, 1000000);
    EXPECT_STREQ("rate 0.125 of 1000000", getErrorMessage());
}

// strtod's reading in the C locale: what it skips, takes and where it stops.
TEST_P(HostLocaleNumbers, DoublesReadAsStrtodReadsThemInC)
{
    struct Case {
        const char* text;
        double value;
        size_t used;
    };
    // Each row gives the text, its value and the characters consumed. "2,5" stops after one
    // character, because a comma is not a decimal point here. "0x1p3" reads as a hexadecimal
    // float, 1 * 2^3 = 8. "x" and "" consume nothing and give 0.
    const Case cases[] = {
        {"2.5", 2.5, 3},         {" \t-0.125000x", -0.125, 11}, {"+1e3,5", 1000.0, 4},
        {"2,5", 2.0, 1},         {"0x1p3", 8.0, 5},              {"-inf", -INFINITY, 4},
        {"infinity!", INFINITY, 8}, {".5", 0.5, 2},               {"x", 0.0, 0},
        {"", 0.0, 0},
    };
    kratest::HostLocale host(GetParam());
    ASSERT_TRUE(host.ok());
    for (const Case& row : cases) {
        char* end = nullptr;
        EXPECT_EQ(row.value, kracommon_locale::readDouble(row.text, &end)) << row.text;
        EXPECT_EQ(row.used, size_t(end - row.text)) << row.text;
        // readFloat follows the same rules, and its result is compared with the value rounded to
        // float.
        EXPECT_EQ(float(row.value), kracommon_locale::readFloat(row.text, &end)) << row.text;
        EXPECT_EQ(row.used, size_t(end - row.text)) << row.text;
    }
    char* end = nullptr;
    // A NaN with a parenthesized payload is consumed whole, so end reaches the terminator.
    EXPECT_TRUE(std::isnan(kracommon_locale::readDouble("nan(0x1)", &end)));
    EXPECT_STREQ("", end);
}

// Runs each HostLocaleNumbers case once per entry of kHostLocales, named by hostLocaleName.
INSTANTIATE_TEST_SUITE_P(Host, HostLocaleNumbers, kratest::kHostLocales, kratest::hostLocaleName);

TEST(Trim, TwoFormsDiffer)
{
    // The char* form trims at both ends, including \r, \v and \n, and afterwards text itself reads
    // the trimmed words.
    char line[] = "\r\t a b \n\v";
    char* text = line;
    EXPECT_STREQ("a b", strip_spaces(text));
    EXPECT_STREQ("a b", text);
    char blank[] = " \t ";
    text = blank;
    EXPECT_STREQ("", strip_spaces(text));

    // The std::string form trims only the end, so the leading "\r " stays.
    std::string s = "\r a \t\n";
    EXPECT_EQ("\r a", strip_spaces(s));
    std::string blanks = " \n\t";
    EXPECT_EQ("", strip_spaces(blanks));

    // chomp removes a trailing run of any characters from the set. A text made only of them
    // becomes empty.
    std::string path = "/var/lib//";
    EXPECT_EQ("/var/lib", chomp(path, "/"));
    std::string slashes = "///";
    EXPECT_EQ("", chomp(slashes, "/"));
    std::string mixed = "c:\\dir\\/";
    EXPECT_EQ("c:\\dir", chomp(mixed, "/\\"));
}

TEST(Case, AsciiOnlyAndSafeOnHighBytes)
{
    // Only ASCII letters change; the byte 0xE9 passes through as it is.
    EXPECT_EQ("abc-\xe9", toLower("AbC-\xe9"));
    EXPECT_EQ("ABC-\xe9", toUpper("aBc-\xe9"));
}

TEST(Ipv4, RoundTripAndInvalid)
{
    // Starts nonzero so the later check shows that a failed parse stores 0.
    unsigned address = 1;
    EXPECT_EQ(0, strToIp("10.1.2.3", &address));
    // The first dotted field lands in the top byte.
    EXPECT_EQ((10u << 24) + (1u << 16) + (2u << 8) + 3u, address);
    EXPECT_EQ("10.1.2.3", ipToStr(address));
    std::string text;
    ipToStr(address, &text);
    EXPECT_EQ("10.1.2.3", text);
    EXPECT_EQ(-1, strToIp("10.1.2.300", &address));
    EXPECT_EQ(0u, address);
    // The one-argument form reports failure as 0.
    EXPECT_EQ(0u, strToIp("garbage"));
}

TEST(Tokenizer, EmptyTokensTable)
{
    struct Row {
        const char* text;
        int empty;
        std::vector<std::string> tokens;
    };
    // With empty 0, runs of separators act as one and give no empty tokens. With 1, each separator
    // ends a token, so ",,a" gives two empty tokens. A single trailing separator adds nothing
    // ("a,"), while "a,,," adds two.
    const Row rows[] = {
        {"a,,b", 0, {"a", "b"}},   {"a,,b", 1, {"a", "", "b"}},
        {",,a", 1, {"", "", "a"}}, {"a,,,", 1, {"a", "", ""}},
        {"a,", 1, {"a"}},          {",,,", 0, {}},
    };
    for (const Row& row : rows) {
        getToken tokens(row.text, ",", row.empty);
        std::vector<std::string> got;
        while (char* token = tokens.get(0))
            got.push_back(token);
        EXPECT_EQ(row.tokens, got) << row.text << " " << row.empty;
    }
}

TEST(Tokenizer, SkipAndInPlace)
{
    getToken blanks("   \t ", " \t\n");
    EXPECT_EQ(nullptr, blanks.get(0));
    getToken words("one two three", " \t\n");
    // get(1) skips one token and returns the one after it.
    EXPECT_STREQ("two", words.get(1));
    EXPECT_STREQ("three", words.get(0));
    EXPECT_EQ(nullptr, words.get(0));
    char line[] = "x y";
    // A writable buffer is split in place: the separator after "x" becomes a terminator, so line
    // itself reads "x".
    getToken inPlace(line, " ");
    EXPECT_STREQ("x", inPlace.get(0));
    EXPECT_STREQ("x", line);
}

TEST(Unescape, BackslashRules)
{
    struct Row {
        const char* in;
        const char* out;
    };
    // A backslash is dropped and the character after it kept, so a doubled backslash leaves one. A
    // lone backslash at the end is dropped.
    for (Row row : {Row{"a\\b", "ab"}, Row{"a\\\\b", "a\\b"}, Row{"end\\", "end"},
                    Row{"\\\"q\\\"", "\"q\""}, Row{"", ""}}) {
        std::string text = row.in;
        // An empty std::string still has a writable terminator at &text[0].
        unEscapeStr(&text[0]);
        EXPECT_STREQ(row.out, text.c_str()) << row.in;
    }
}

TEST(ParseBash, LinesTable)
{
    struct Row {
        const char* line;
        int result;
        const char* name;
        const char* value;
        int start;
        int end;
    };
    // The result is 1 for blank or comment lines, -1 for lines with no "=" or an unclosed double
    // quote, and 0 otherwise. start and end are inclusive offsets of the value as written, quotes
    // included: in KEY="old value" they are 4 and 14, and an empty value gives 4, 3. Unquoted
    // values stop at a blank, single quotes are not special, and "export" stays in the name.
    const Row rows[] = {
        {"", 1, nullptr, nullptr, -9, -9},
        {"   \t", 1, nullptr, nullptr, -9, -9},
        {"  # KEY=\"v\"", 1, nullptr, nullptr, -9, -9},
        {"NOEQUALS", -1, nullptr, nullptr, -9, -9},
        {"KEY=\"open", -1, nullptr, nullptr, -9, -9},
        {"KEY=\"old value\" # comment", 0, "KEY", "old value", 4, 14},
        {"  KEY  =  \"v\"  ", 0, "KEY", "v", 10, 12},
        {"KEY=a b", 0, "KEY", "a", 4, 4},
        {"KEY=word other", 0, "KEY", "word", 4, 7},
        {"KEY=", 0, "KEY", "", 4, 3},
        {"KEY=plain", 0, "KEY", "plain", 4, 8},
        {"KEY=\"say \\\"hi\\\"\"", 0, "KEY", "say \"hi\"", 4, 15},
        // An escaped backslash ends the value: the quote after it closes it.
        {"KEY=\"a\\\\\"", 0, "KEY", "a\\", 4, 8},
        {"KEY=\"a\\\\\\\" b\"", 0, "KEY", "a\\\" b", 4, 12},
        {"KEY='a b'", 0, "KEY", "'a", 4, 5},
        {"KEY=a#b", 0, "KEY", "a#b", 4, 6},
        {"export KEY=1", 0, "export KEY", "1", 11, 11},
        {"KEY=a\\ b", 0, "KEY", "a", 4, 5},
    };
    for (const Row& row : rows) {
        std::string line = row.line;
        char* name = nullptr;
        char* value = nullptr;
        // -9 marks the out-parameters, which are compared only for rows that parse.
        int start = -9, end = -9;
        int result = parseBashStr(&line[0], &name, &value, &start, &end);
        SCOPED_TRACE(row.line);
        ASSERT_EQ(row.result, result);
        if (result != 0)
            continue;
        EXPECT_STREQ(row.name, name);
        EXPECT_STREQ(row.value, value);
        EXPECT_EQ(row.start, start);
        EXPECT_EQ(row.end, end);
    }
    std::string line = "K=v";
    char *name, *value;
    // start and end may be null when only the name and value are wanted.
    EXPECT_EQ(0, parseBashStr(&line[0], &name, &value, nullptr, nullptr));
}

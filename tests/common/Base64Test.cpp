/*
 * Tests for Base64's encoder and its three decoders. The status decoder writes its output only on
 * success, the string-returning one yields an empty string on failure, and the fixed-size one
 * fills a caller's buffer exactly and reports size mismatches on standard error. Cases cover
 * padding, line breaks, stray and lone characters, the character index, and round trips of every
 * byte value.
 */
#include "common/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Base64Test, EncodesRfc4648Vectors)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(v.second, Base64::encode(v.first));
        // Starting from "old" shows that a successful decode replaces the output rather than
        // appending to it.
        std::string decoded = "old";
        EXPECT_EQ(0, Base64::decode(v.second, &decoded)) << v.second;
        EXPECT_EQ(v.first, decoded);
    }
}

struct DecodeCase {
    std::string text;
    int result;
    std::string bytes; // expected output on success
};

// The rules shown here: the first '=' ends decoding. Once a CR appears anywhere, every CR and LF
// is skipped and a lone last character is dropped. Without a CR, a bare LF, a space, a stray
// character or a lone last character gives -1, and out stays "untouched".
TEST(Base64Test, CheckingDecoderTable)
{
    const std::vector<DecodeCase> cases = {
        {"YWI", 0, "ab"}, // no padding
        {"YW", 0, "a"},
        {"YQ==YWJj", 0, "a"}, // the first padding ends the text
        {"YWI=garbage!", 0, "ab"},
        {"YW\r\nJj", 0, "abc"},         // CR LF between groups
        {"Y\r\nW\rJ\nj\r\n", 0, "abc"}, // breaks anywhere once a CR is present
        {"YWJjY\r\n", 0, "abc"},        // a lone last character gives nothing
        {"YW\nJj", -1, ""},             // bare LF: plain path rejects it
        {"YWJjY", -1, ""},              // lone last character on the plain path
        {"Y!Jj", -1, ""},
        {"=QYW", -1, ""},
        {"Y=JW", -1, ""},
        {"YW J", -1, ""},
        {"Y\r\n!Jj", -1, ""},
    };
    for (const DecodeCase& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(c.result, Base64::decode(c.text.data(), static_cast<int>(c.text.size()), &out))
            << c.text;
        EXPECT_EQ(c.result == 0 ? c.bytes : "untouched", out) << c.text;
    }
    EXPECT_EQ("", Base64::decode(std::string("Y!Jj")));
    EXPECT_EQ("abc", Base64::decode(std::string("YWJj")));
    std::string out = "x";
    // With length 4 only "YWJj" is read, so the rest cannot change the result.
    EXPECT_EQ(0, Base64::decode("YWJjZGVm", 4, &out)); // only length characters are read
    EXPECT_EQ("abc", out);
}

TEST(Base64Test, IndexOfEachCharacter)
{
    EXPECT_EQ(0, Base64::getIndex('A'));
    EXPECT_EQ(25, Base64::getIndex('Z'));
    EXPECT_EQ(26, Base64::getIndex('a'));
    EXPECT_EQ(51, Base64::getIndex('z'));
    EXPECT_EQ(52, Base64::getIndex('0'));
    EXPECT_EQ(61, Base64::getIndex('9'));
    EXPECT_EQ(62, Base64::getIndex('+'));
    EXPECT_EQ(63, Base64::getIndex('/'));
    // Padding, line breaks, space, '-', '_' and a high byte are all outside the 64-character
    // alphabet.
    for (char c : std::string("=\r\n -_\x80"))
        EXPECT_EQ(-1, Base64::getIndex(c)) << int(c);
}

struct FixedCase {
    std::string text;
    int size;
    std::string bytes;
    std::string messages;
};

// The fixed-size decoder always returns the buffer and writes exactly size bytes. Short output is
// zero-filled and reported as "size N, K not output". Extra input stops at size, e.g. "YWJjZGVm"
// into 3: 8 characters received, 4 processed.
TEST(Base64Test, FixedSizeDecoderFillsExactlyAndReportsSizesOnly)
{
    const std::vector<FixedCase> cases = {
        {"YWJj", 3, "abc", ""},
        {"YWJj", 5, std::string("abc\0\0", 5), "Size mismatch: size 5, 2 not output\n"},
        {"YWJjZGVm", 3, "abc", "Size mismatch: resived 8, processed 4.\n"},
        {"YWJj", 2, "ab", "Size mismatch: resived 4, processed 3.\n"},
        {"YWI=", 2, "ab", ""},
        {"YQ==", 1, "a", ""},
        {"YQ==", 2, std::string("a\0", 2), "Size mismatch: size 2, 1 not output\n"},
        {"YQ==YWJj", 1, "a", "Size mismatch: resived 8, processed 4.\n"},
        {"Y", 1, "o", ""}, // missing second character counts as all bits set
    };
    for (const FixedCase& c : cases) {
        // One '#' past size catches any write beyond the requested length.
        std::string buffer(c.size + 1, '#');
        testing::internal::CaptureStderr();
        char* result =
            Base64::decode(c.text.c_str(), static_cast<int>(c.text.size()), &buffer[0], c.size);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(&buffer[0], result);
        EXPECT_EQ(c.bytes, buffer.substr(0, c.size)) << c.text << " into " << c.size;
        EXPECT_EQ('#', buffer[c.size]) << "wrote past the size";
        EXPECT_EQ(c.messages, printed) << c.text << " into " << c.size;
    }
}

// Nine decoded bytes into a 32-byte buffer trigger the "not output" report, which must carry
// counts only, never the encoded or plain text.
TEST(Base64Test, FixedSizeDecoderKeepsSecretsOffStandardError)
{
    std::string secret = Base64::encode("password!");
    char buffer[32];
    testing::internal::CaptureStderr();
    Base64::decode(secret.c_str(), static_cast<int>(secret.size()), buffer, sizeof buffer);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, printed.find("not output"));
    EXPECT_EQ(std::string::npos, printed.find(secret));
    EXPECT_EQ(std::string::npos, printed.find("password"));
}

TEST(Base64Test, RoundTripOfEveryByteValueAndLength)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    // Lengths 0, 37, 74 through 222, so every tail length of the encoding comes up.
    for (size_t length = 0; length <= bytes.size(); length += 37) {
        std::string data = bytes.substr(0, length);
        std::string text = Base64::encode(data);
        EXPECT_EQ(data, Base64::decode(text));
        // One byte larger than the data, so the mismatch report goes to captured standard error;
        // only the first length bytes are compared.
        std::string fixed(length + 1, '\0');
        testing::internal::CaptureStderr();
        Base64::decode(text.c_str(), static_cast<int>(text.size()), &fixed[0],
                       static_cast<int>(length) + 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(data, fixed.substr(0, length));
    }
}

} // namespace

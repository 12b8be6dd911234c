// Fuzz target for the text form of binary packets: any text is parsed without
// and with a cursor under the three parser policies. The parser must leave
// the text as it was, a failed parse under a cursor must leave the message
// unchanged, and whatever was parsed must print and parse back. A value's
// double reads as strtod reads it and prints as printf's "%lf" prints it, in
// the C locale, digit for digit. Tokens for -dict= are in text_fuzz.dict.

#include "FuzzSupport.h"
#include "common/internal/CLocale.h"
#include "msg/KRABinary.h"
#include "msg/KRABinaryIterator.h"
#include "msg/MessageTestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

KRABinary* newMessage(int policy)
{
    KRABinary::Policy = policy;
    KRABinary* msg = new KRABinary();
    KRABinary::Policy = 0;
    return msg;
}

// Prints the message (or the cursor's node), parses the text into a new
// message under the same policy and prints that one too.
void checkPrintsBack(KRABinary* msg, KRAMessageIterator* cursor, int policy)
{
    char* text = msg->toText(cursor, false, std::string());
    check(text != nullptr, "parsed message does not print");
    KRABinary* again = newMessage(policy);
    check(again->fromText(text, nullptr) == 0, "printed text does not parse back");
    char* qualified = again->toText(nullptr, true, "urn:fuzz/");
    check(qualified != nullptr, "reparsed message does not print");
    free(qualified);
    again->destroy();
    free(text);
}

void parseAlone(std::vector<char>& text, const std::vector<char>& original, int policy)
{
    KRABinary* msg = newMessage(policy);
    int result = msg->fromText(text.data(), nullptr);
    check(text == original, "parser changed the text");
    if (result == 0)
        checkPrintsBack(msg, nullptr, policy);
    msg->destroy();
}

void parseUnderCursor(std::vector<char>& text, const std::vector<char>& original, int policy)
{
    KRABinary* msg = newMessage(policy);
    char base[] = "<packet timeout=\"5\"><data>raw</data><system/></packet>";
    check(msg->fromText(base, nullptr) == 0, "base message does not parse");
    KRAMessageIterator* cursor = msg->newIterator();
    check(cursor->seek("data") == 0, "no data element");
    std::vector<unsigned char> before = msgtest::bytesOf(msg);

    int result = msg->fromText(text.data(), cursor);
    check(text == original, "parser changed the text under a cursor");
    if (result == 0) {
        check(cursor->curName() == "data", "cursor moved");
        // The parsed root is the node's last child; the whole message may
        // nest deeper than the parser accepts, that child never does.
        KRAMessageIterator* added = cursor->newIterator();
        check(added->firstChild() == 0, "nothing added");
        while (added->nextSibling() == 0) {
        }
        checkPrintsBack(msg, added, policy);
        delete added;
        free(msg->toText(nullptr, true, "urn:fuzz/"));
    } else {
        check(msgtest::bytesOf(msg) == before, "failed parse changed the message");
    }
    delete cursor;
    msg->destroy();
}

// The forms' double conversions against the C library's in this process,
// which stays in the C locale: the text read from the start of the input,
// and its first eight bytes taken as a double, printed.
void checkDoubles(const std::vector<char>& text, const uint8_t* data, size_t size)
{
    char* ours = nullptr;
    char* theirs = nullptr;
    const double read = kracommon_locale::readDouble(text.data(), &ours);
    const double expected = strtod(text.data(), &theirs);
    check(ours == theirs && memcmp(&read, &expected, sizeof read) == 0,
          "a double reads otherwise than strtod reads it");
    double value;
    if (size < sizeof value)
        return;
    memcpy(&value, data, sizeof value);
    char printed[400];
    snprintf(printed, sizeof printed, "%lf", value);
    check(kracommon_locale::fixedText(value) == printed, "a double prints otherwise than %lf");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const std::vector<char> original = text;
    checkDoubles(text, data, size);
    for (int policy = 0; policy < 3; ++policy) {
        parseAlone(text, original, policy);
        parseUnderCursor(text, original, policy);
    }
    return 0;
}

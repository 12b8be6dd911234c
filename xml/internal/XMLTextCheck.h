// The check of the text XML 1.0 can carry, made before a value, an attribute
// value or a name enters the XML form's tree: libxml2 stores whatever bytes it
// is given, and later prints them cut short, as other characters or as bytes
// no parser reads back, with no failure its caller could see. XML carries
// well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) whose characters are tab, line feed, carriage return,
// U+0020-U+D7FF, U+E000-U+FFFD and U+10000-U+10FFFF.
#pragma once

#include <cstddef>
#include <string>

namespace kraxml_tree {

// The first place where a text stops being text XML can carry: the offset of
// the first byte of the refused sequence, that byte, and the character the
// sequence encodes when it is well-formed UTF-8 (a character XML does not
// allow, such as U+0000, U+0001 or U+FFFE); -1 when it is not UTF-8.
struct TextFault {
    size_t offset = 0;
    unsigned char byte = 0;
    long character = -1;
};

// True when the length bytes of text are text XML can carry; otherwise false,
// with *fault (when not null) telling where and why. One pass: where SSE2 is
// there, sixteen bytes at a time while they hold characters of one or two
// bytes; elsewhere eight bytes at a time while they are printable ASCII; one
// character is read whole only where neither fits.
bool isXMLText(const char* text, size_t length, TextFault* fault = nullptr);

inline bool isXMLText(const std::string& text, TextFault* fault = nullptr)
{
    return isXMLText(text.data(), text.size(), fault);
}

// The fault as the end of a sentence, for the last error text: "byte 0xe9 at
// offset 3, which is not UTF-8 text XML can carry", "U+FFFE at offset 0, a
// character XML cannot carry".
std::string faultText(const TextFault& fault);

// The text as an error message may quote it: each byte of a sequence that XML
// cannot carry written as \xNN, the rest as it is.
std::string shownText(const std::string& text);

} // namespace kraxml_tree

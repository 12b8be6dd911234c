// Base64 of RFC 4648 for message values holding arbitrary bytes: the encoder,
// a checking decoder (optionally tolerant of line breaks) and a fixed-size one.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT Base64 {
public:
    Base64() = delete;

    // Standard alphabet, "=" padding, no line breaks.
    static std::string encode(const std::string& data);

    // Decodes length characters into *out: 0, or -1 on a character outside
    // the alphabet, with *out untouched. A text holding a carriage return is
    // read with every run of CR and LF skipped.
    static int decode(const char* text, int length, std::string* out);
    static int decode(const std::string& text, std::string* out);
    // The decoded bytes, or "" when the text does not decode.
    static std::string decode(const std::string& text);

    // Decodes the first received characters of text into exactly size bytes
    // at data, never failing: bad characters give bad bytes, a short text is
    // followed by zero bytes, and mismatches are reported on standard error.
    static char* decode(const char* text, int received, char* data, int size);

    // The value of c in the alphabet, -1 for any other character.
    static int getIndex(char c);
};

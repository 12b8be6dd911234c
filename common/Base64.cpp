#include "common/Base64.h"

#include <cstdio>
#include <cstring>

namespace {

const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kPad = '=';

bool isLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

// Reads the groups of four characters of a text. With skipBreaks, runs of
// CR and LF before each character are skipped and the end of the text at any
// of those points ends the decoding; otherwise a group cut after its first
// character is an error.
class CheckingDecoder {
public:
    CheckingDecoder(const char* input, int inputLength, bool skipLineBreaks)
        : m_text(input), m_length(inputLength < 0 ? 0 : inputLength), m_skipBreaks(skipLineBreaks)
    {}

    bool run(std::string* out)
    {
        for (;;) {
            int values[4];
            if (!nextCharacter())
                return true;
            if ((values[0] = Base64::getIndex(m_text[m_at++])) < 0)
                return false;
            if (!nextCharacter())
                return m_skipBreaks;
            if ((values[1] = Base64::getIndex(m_text[m_at++])) < 0)
                return false;
            out->push_back(static_cast<char>((values[0] << 2) | (values[1] >> 4)));
            for (int place = 2; place < 4; ++place) {
                if (!nextCharacter() || m_text[m_at] == kPad)
                    return true;
                if ((values[place] = Base64::getIndex(m_text[m_at++])) < 0)
                    return false;
                out->push_back(static_cast<char>((values[place - 1] << (2 * place)) |
                                                 (values[place] >> (6 - 2 * place))));
            }
        }
    }

private:
    // Moves to the next character to read; false at the end of the text.
    bool nextCharacter()
    {
        if (m_skipBreaks)
            while (m_at < m_length && isLineBreak(m_text[m_at]))
                ++m_at;
        return m_at < m_length;
    }

    const char* m_text;
    int m_length;
    bool m_skipBreaks;
    int m_at = 0;
};

} // namespace

int Base64::getIndex(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::string Base64::encode(const std::string& data)
{
    std::string text;
    text.reserve((data.size() + 2) / 3 * 4);
    size_t at = 0;
    for (; at + 3 <= data.size(); at += 3) {
        unsigned group = (static_cast<unsigned char>(data[at]) << 16) |
                         (static_cast<unsigned char>(data[at + 1]) << 8) |
                         static_cast<unsigned char>(data[at + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            text += alphabet[(group >> shift) & 0x3f];
    }
    size_t rest = data.size() - at;
    if (rest > 0) {
        unsigned group = static_cast<unsigned char>(data[at]) << 16;
        if (rest == 2)
            group |= static_cast<unsigned char>(data[at + 1]) << 8;
        text += alphabet[(group >> 18) & 0x3f];
        text += alphabet[(group >> 12) & 0x3f];
        text += rest == 2 ? alphabet[(group >> 6) & 0x3f] : kPad;
        text += kPad;
    }
    return text;
}

int Base64::decode(const char* text, int length, std::string* out)
{
    bool hasCarriageReturn = length > 0 && memchr(text, '\r', length) != nullptr;
    std::string decoded;
    if (!CheckingDecoder(text, length, hasCarriageReturn).run(&decoded))
        return -1;
    out->swap(decoded);
    return 0;
}

int Base64::decode(const std::string& text, std::string* out)
{
    return decode(text.data(), static_cast<int>(text.size()), out);
}

std::string Base64::decode(const std::string& text)
{
    std::string decoded;
    decode(text, &decoded);
    return decoded;
}

namespace {

// Value of a character for the fixed-size decoder: all bits set when it is
// outside the alphabet.
unsigned uncheckedValue(char c)
{
    int value = Base64::getIndex(c);
    return value < 0 ? 0xff : static_cast<unsigned>(value);
}

} // namespace

char* Base64::decode(const char* text, int received, char* data, int size)
{
    // A NUL ends the text even when received says more: nothing past the
    // caller's string is read.
    int length = received > 0 ? static_cast<int>(strnlen(text, received)) : 0;
    int room = size;
    int position = 0;
    char* write = data;
    while (position < length && room > 0) {
        unsigned values[4];
        values[0] = uncheckedValue(text[position]);
        values[1] = position + 1 < length ? uncheckedValue(text[position + 1]) : 0xff;
        *write++ = static_cast<char>((values[0] << 2) | (values[1] >> 4));
        int used = 2;
        bool stop = --room == 0;
        for (int place = 2; place < 4 && !stop && position + place < length; ++place) {
            if (text[position + place] == kPad) {
                used = 4; // the padding finishes the group
                stop = true;
                break;
            }
            values[place] = uncheckedValue(text[position + place]);
            *write++ = static_cast<char>((values[place - 1] << (2 * place)) |
                                         (values[place] >> (6 - 2 * place)));
            used = place + 1;
            stop = --room == 0;
        }
        if (!stop) {
            position += 4;
            continue;
        }
        // Padding that completes the group counts as read.
        while (used < 4 && position + used < length && text[position + used] == kPad)
            ++used;
        position += used;
        break;
    }
    // The text itself is not printed: decoded values can be passwords.
    if (position < received)
        fprintf(stderr, "Size mismatch: resived %d, processed %d.\n", received, position);
    if (room > 0) {
        fprintf(stderr, "Size mismatch: size %d, %d not output\n", size, room);
        memset(write, 0, room);
    }
    return data;
}

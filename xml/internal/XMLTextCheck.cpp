// The check of the text XML 1.0 can carry (see the header).
#include "xml/internal/XMLTextCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kraxml_tree {

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kTopBits = 0x8080808080808080ULL;

// Bit 7 set in each byte of word from 0x80 on or below 0x20: the bytes that
// need a closer look. The lowest such byte is marked exactly (a borrow of the
// subtraction only runs upward from a byte below 0x20, so bytes after the
// first may be marked falsely, never those before it).
inline uint64_t bytesToRead(uint64_t word)
{
    return (word | ((word - 0x20 * kEveryByte) & ~word)) & kTopBits;
}

// The index, in memory order, of the first byte marked in marks (not 0).
inline size_t firstMarked(uint64_t marks)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<size_t>(__builtin_clzll(marks)) / 8;
#else
    return static_cast<size_t>(__builtin_ctzll(marks)) / 8;
#endif
}

inline bool isContinuation(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// Reads the character that starts at bytes (available bytes, at least one)
// into *used bytes. True when XML carries it; otherwise *character is what
// the bytes encode, or -1 when they are not well-formed UTF-8. The second
// byte's ranges leave out overlong forms, surrogates and what lies above
// U+10FFFF.
bool readCharacter(const unsigned char* bytes, size_t available, size_t* used, long* character)
{
    unsigned char lead = bytes[0];
    *character = -1;
    if (lead < 0x80) {
        *used = 1;
        *character = lead;
        return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r';
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return false;
    }
    if (available < length || bytes[1] < low || bytes[1] > high)
        return false;
    long value = lead & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(bytes[i]))
            return false;
        value = (value << 6) | (bytes[i] & 0x3f);
    }
    *used = length;
    *character = value;
    return value != 0xfffe && value != 0xffff;
}

// Reads one character at *at (printable ASCII without a call); false with
// *fault filled when XML does not carry it.
inline bool stepOver(const unsigned char* bytes, size_t length, size_t* at, TextFault* fault)
{
    if (bytes[*at] >= 0x20 && bytes[*at] < 0x80) {
        ++*at;
        return true;
    }
    size_t used = 0;
    long character = -1;
    if (readCharacter(bytes + *at, length - *at, &used, &character)) {
        *at += used;
        return true;
    }
    if (fault) {
        fault->offset = *at;
        fault->byte = bytes[*at];
        fault->character = character;
    }
    return false;
}

// The check from at (a character boundary) to the end, eight bytes at a
// time while they are printable ASCII.
bool checkByWords(const unsigned char* bytes, size_t length, size_t at, TextFault* fault)
{
    while (at < length) {
        if (length - at >= sizeof(uint64_t)) {
            uint64_t word;
            memcpy(&word, bytes + at, sizeof word);
            uint64_t marks = bytesToRead(word);
            if (marks == 0) {
                at += sizeof word;
                continue;
            }
            at += firstMarked(marks);
        }
        if (!stepOver(bytes, length, &at, fault))
            return false;
    }
    return true;
}

#if defined(__SSE2__)
// Sixteen bytes at a time while they hold only characters of one byte (tab,
// line feed and carriage return among the controls) and well-formed ones of
// two (U+0080-U+07FF, all of them carried): the text of most values, accents
// included, with no branch on where the accents fall. Gives the character
// boundary where a chunk holds anything else (a longer character, another
// control, a fault) or fewer than sixteen bytes are left.
size_t skipShortCharacters(const unsigned char* bytes, size_t length, size_t at)
{
    const __m128i below20 = _mm_set1_epi8(0x1f);
    const __m128i tab = _mm_set1_epi8('\t'), lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    const __m128i leadOfThree = _mm_set1_epi8(static_cast<char>(0xe0));
    const __m128i leadOfTwo = _mm_set1_epi8(static_cast<char>(0xc0));
    const __m128i lowBitCleared = _mm_set1_epi8(static_cast<char>(0xfe));
    unsigned pending = 0; // the last chunk ended with a lead byte
    while (length - at >= 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, below20), chunk);
        __m128i allowed = _mm_or_si128(
            _mm_cmpeq_epi8(chunk, tab),
            _mm_or_si128(_mm_cmpeq_epi8(chunk, lineFeed), _mm_cmpeq_epi8(chunk, carriageReturn)));
        __m128i longer = _mm_cmpeq_epi8(_mm_max_epu8(chunk, leadOfThree), chunk);          // E0-FF
        __m128i overlong = _mm_cmpeq_epi8(_mm_and_si128(chunk, lowBitCleared), leadOfTwo); // C0, C1
        __m128i refused =
            _mm_or_si128(_mm_andnot_si128(allowed, control), _mm_or_si128(longer, overlong));
        unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
        unsigned leads = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(chunk, leadOfTwo), chunk)));
        unsigned continuations = high & ~leads;
        // Each lead byte followed by one continuation byte, and no other.
        unsigned wrong = static_cast<unsigned>(_mm_movemask_epi8(refused)) |
                         (continuations ^ (((leads << 1) | pending) & 0xffff));
        if (wrong)
            break;
        pending = leads >> 15;
        at += 16;
    }
    return at - pending;
}
#endif

} // namespace

bool isXMLText(const char* text, size_t length, TextFault* fault)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t at = 0;
#if defined(__SSE2__)
    for (;;) {
        at = skipShortCharacters(bytes, length, at);
        if (length - at < 16)
            break;
        // The chunk that stopped the quick pass, a character at a time.
        for (size_t end = at + 16; at < end;)
            if (!stepOver(bytes, length, &at, fault))
                return false;
    }
#endif
    return checkByWords(bytes, length, at, fault);
}

std::string faultText(const TextFault& fault)
{
    char text[128];
    if (fault.character < 0)
        snprintf(text, sizeof text,
                 "byte 0x%02x at offset %zu, which is not UTF-8 text XML can carry", fault.byte,
                 fault.offset);
    else
        snprintf(text, sizeof text, "U+%04lX at offset %zu, a character XML cannot carry",
                 fault.character, fault.offset);
    return text;
}

std::string shownText(const std::string& text)
{
    std::string shown;
    size_t from = 0;
    TextFault fault;
    while (!isXMLText(text.data() + from, text.size() - from, &fault)) {
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\x%02x", fault.byte);
        shown.append(text, from, fault.offset);
        shown += escaped;
        from += fault.offset + 1;
    }
    shown.append(text, from, std::string::npos);
    return shown;
}

} // namespace kraxml_tree

// Finds the payload section of a received XML message (see the header).
#include "xml/internal/XMLDataSection.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

const char kDataStart[] = "<data>";

const char* findBytes(const char* from, const char* end, const char* needle)
{
    size_t n = strlen(needle);
    if (from >= end || static_cast<size_t>(end - from) < n)
        return nullptr;
    return static_cast<const char*>(memmem(from, end - from, needle, n));
}

const char* findByte(const char* from, const char* end, char c)
{
    if (from >= end)
        return nullptr;
    return static_cast<const char*>(memchr(from, c, end - from));
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Encodings in which every byte below 0x80 is the ASCII character, so that a
// '<' byte is always a '<' of the text.
bool keepsAscii(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
           name.compare(0, 9, "iso-8859-") == 0 || name == "latin1";
}

// The leading declaration [decl, end): true when it names no encoding or one
// that keeps ASCII bytes; false also when it cannot be read.
bool declarationKeepsAscii(const char* decl, const char* end)
{
    const char* key = findBytes(decl, end, "encoding");
    if (!key)
        return true;
    const char* p = key + strlen("encoding");
    while (p < end && isBlank(*p))
        ++p;
    if (p >= end || *p != '=')
        return false;
    ++p;
    while (p < end && isBlank(*p))
        ++p;
    if (p >= end || (*p != '"' && *p != '\''))
        return false;
    const char* close = findByte(p + 1, end, *p);
    if (!close)
        return false;
    return keepsAscii(std::string(p + 1, close));
}

enum class TagKind { Open, Close, Empty, Broken };

// Reads the tag whose '<' is at p; *next receives the byte after its '>'.
// Attribute values are skipped whole, since they may hold '>'.
TagKind readTag(const char* p, const char* end, const char** next)
{
    // Comments, CDATA sections, document types and processing instructions
    // may hold text that looks like tags: only a full parse reads them right.
    if (end - p < 2 || p[1] == '!' || p[1] == '?')
        return TagKind::Broken;
    if (p[1] == '/') {
        const char* gt = findByte(p + 2, end, '>');
        if (!gt)
            return TagKind::Broken;
        *next = gt + 1;
        return TagKind::Close;
    }
    for (const char* q = p + 1; q < end;) {
        if (*q == '"' || *q == '\'') {
            const char* close = findByte(q + 1, end, *q);
            if (!close)
                return TagKind::Broken;
            q = close + 1;
        } else if (*q == '>') {
            *next = q + 1;
            return q[-1] == '/' ? TagKind::Empty : TagKind::Open;
        } else {
            ++q;
        }
    }
    return TagKind::Broken;
}

// Follows the tags of [p, end) from nesting depth *depth. With stopAtZero it
// stops after the tag that brings the depth back to 0 and stores its end in
// *stop. False for a broken tag, a depth below 0, or (with stopAtZero) when
// the depth never returns to 0.
bool followTags(const char* p, const char* end, int* depth, bool stopAtZero, const char** stop)
{
    while ((p = findByte(p, end, '<')) != nullptr) {
        const char* next = nullptr;
        TagKind kind = readTag(p, end, &next);
        if (kind == TagKind::Broken || next > end)
            return false;
        if (kind == TagKind::Open)
            ++*depth;
        else if (kind == TagKind::Close && --*depth < 0)
            return false;
        if (stopAtZero && *depth == 0) {
            *stop = next;
            return kind == TagKind::Close;
        }
        p = next;
    }
    return !stopAtZero;
}

// True when the end tag [tag, tagEnd) closes an element named "data".
bool closesData(const char* tag, const char* tagEnd)
{
    const char* p = tag + 2; // after "</"
    if (tagEnd - p < 5 || memcmp(p, "data", 4) != 0)
        return false;
    for (p += 4; p < tagEnd - 1; ++p)
        if (!isBlank(*p))
            return false;
    return true;
}

} // namespace

bool findDataSection(const char* text, size_t length, XMLDataSection* section)
{
    const char* end = text + length;
    const char* body = text;
    if (length >= 5 && memcmp(text, "<?xml", 5) == 0) {
        const char* declEnd = findBytes(text + 5, end, "?>");
        if (!declEnd || !declarationKeepsAscii(text, declEnd))
            return false;
        body = declEnd + 2;
    }
    const char* dataStart = findBytes(body, end, kDataStart);
    if (!dataStart)
        return false;
    // The section must be a child of the root element, with the root open.
    int depth = 0;
    if (!followTags(body, dataStart, &depth, false, nullptr) || depth != 1)
        return false;

    const char* sectionEnd = nullptr;
    depth = 0;
    if (!followTags(dataStart, end, &depth, true, &sectionEnd))
        return false;
    const char* closeTag = sectionEnd - 1;
    while (closeTag > dataStart && *closeTag != '<')
        --closeTag;
    if (!closesData(closeTag, sectionEnd))
        return false;
    // The tags before and in the section were followed; the rest is searched.
    if (findBytes(sectionEnd, end, "<!") || findBytes(sectionEnd, end, "<?"))
        return false;

    section->begin = dataStart - text;
    section->end = sectionEnd - text;
    return true;
}

// Reader of the text form of binary packets: takes one XML element at a time
// from the caller's text straight into a packet, without building a tree.
#pragma once

#include "common/Compiler.h"
#include "msg/internal/BinaryPacket.h"

#include <cstddef>
#include <string>

class KRABinary;
class BinaryPath;

class KRA_HIDDEN BinaryTextParser {
public:
    // Names longer than this are refused.
    static constexpr size_t kMaxNameLength = 250;
    // Deepest node level (the root is level 1) that a parse may write or
    // skip, the limit of received packets; deeper text is refused before it
    // can exhaust the stack.
    static constexpr int kMaxDepth = BinaryPacket::MaxDepth;
    // Policy bits: drop unknown elements, refuse unknown elements.
    static constexpr int kDropUnknown = 1;
    static constexpr int kRejectUnknown = 2;

    BinaryTextParser(KRABinary& message, int policy);

    // Reads one element (with the white space, comments, declarations and
    // processing instructions in front of it) from position, advancing it,
    // and adds it under the path's last node, or as the root when the path is
    // empty; with skip set it only reads. 0 or -1. The text is left as it
    // was, whatever the result: the NUL byte written behind a value while it
    // is copied is put back at once.
    int parseElement(char*& position, BinaryPath& path, bool skip);

private:
    struct EndTag;

    int parse(char*& position, BinaryPath& path, bool skip, int level);
    int readAttributes(char*& position, BinaryPath& path, bool skip, int level);
    int readChildren(char*& position, BinaryPath& path, bool skip, int level, const EndTag& endTag);
    int readText(char*& position, BinaryPath& path, bool skip, const EndTag& endTag,
                 size_t prefixLength);
    int storeValue(BinaryPath& path, char* value, char* end);
    int storeUnknown(BinaryPath& path, char* start, char* end);
    int insertText(BinaryPath& path, int id, int typeWord, char* text, char* end, bool asValue);

    int lookupElement(const char* name, size_t length, size_t* prefixLength);
    int lookupAttribute(const char* name, size_t length);
    bool acceptsChildren(const BinaryPath& path) const;
    bool isContainer(const BinaryPath& path) const;
    int nodeTypeWord(const BinaryPath& path) const;

    KRABinary& m_message;
    int m_policy;
    // Reused lookup key, so that names need no allocation of their own.
    std::string m_key;
    // End tags of the unknown elements that the text left open, innermost
    // first: appended to the stored text so that it stays one element.
    std::string m_unclosed;
};

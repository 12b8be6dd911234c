// What the reply fuzz targets share: an invariant check that stops the run,
// the message a target's bytes hold, and a cursor on a reply's operator
// element, where the answer parsers start.
#pragma once

#include "lib/request/KRAVOCLocal.h"
#include "msg/KRABinary.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kfuzz {

// A broken invariant is a finding: report it and stop, so libFuzzer keeps
// the input.
inline void check(bool condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "fuzz invariant broken: %s\n", what);
        abort();
    }
}

// The message that the bytes from skip on frame as their first complete
// packet; null when they hold none (or more than 1 MiB).
inline KRAMessage* messageFromBytes(const uint8_t* data, size_t size, size_t skip = 0)
{
    if (size < skip || size > (1 << 20))
        return nullptr;
    std::vector<char> bytes(data + skip, data + size);
    int length = int(bytes.size());
    int complete = KRAMessage::isComplete(bytes.data(), length);
    if (complete <= 0 || complete > length)
        return nullptr;
    return KRAMsgFactory::createNew(bytes.data(), complete);
}

// ---- vocabularies
// A vocabulary holding the message that the bytes, read as text, form (the
// caller destroys it); null when they form none.
inline KRAVOCLocal* vocabularyFromText(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    KRABinary* message = new KRABinary;
    if (message->fromText(text.data(), nullptr) != 0) {
        message->destroy();
        return nullptr;
    }
    KRAVOCLocal* vocabulary = new KRAVOCLocal;
    vocabulary->reset(message);
    return vocabulary;
}
// ---- end of vocabularies

// A new cursor on the "data" element of reply, or on its first child (the
// operator element) when inside is set; null when there is none.
inline KRAMessageIterator* dataCursor(KRAMessage* reply, bool inside)
{
    KRAMessageIteratorPtr cursor(reply->newIterator());
    if (!cursor || cursor->seek("data") != 0 || (inside && cursor->firstChild() != 0))
        return nullptr;
    return cursor.release();
}

// A new cursor on the operator element of reply (the first child of "data");
// null when there is none.
inline KRAMessageIterator* operatorElement(KRAMessage* reply)
{
    return dataCursor(reply, true);
}

// Runs parser on a fresh cursor at the operator element of reply, which
// must have one; the parser's result.
template <class Parser>
int parseAtOperator(KRAMessage* reply, Parser&& parser)
{
    KRAMessageIteratorPtr at(operatorElement(reply));
    return parser.parse(nullptr, at.get());
}

// The usual shape of a reply target's input: byte 0 seeds the records the
// parsers start from, the rest is the reply packet. Calls read(reply, seed)
// when the packet has an operator element. Always 0, as libFuzzer wants.
template <class Read>
int readSeededReply(const uint8_t* data, size_t size, Read read)
{
    KRAMessage* reply = messageFromBytes(data, size, 1);
    if (!reply)
        return 0;
    KRAMessageIteratorPtr probe(operatorElement(reply));
    if (probe)
        read(reply, data[0]);
    probe.reset();
    reply->destroy();
    return 0;
}

// ---- text readers
// The lines of a target's text, without their line feeds.
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
// ---- end of text readers

} // namespace kfuzz

// Helpers shared by the message tests: messages held for the scope of a test
// and packets as byte vectors.
#pragma once

#include "msg/KRABinary.h"
#include "msg/KRABinaryIterator.h"
#include "msg/KRAMsgFactory.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace msgtest {

using Message = auto_destroy<KRAMessage>;
using Cursor = std::unique_ptr<KRABinaryIterator>;

// A binary message with an empty "packet" root.
inline KRABinary* newPacket()
{
    KRABinary* message = new KRABinary;
    message->create("packet");
    return message;
}

inline Cursor cursorOf(KRAMessage* message)
{
    return Cursor(static_cast<KRABinaryIterator*>(message->newIterator()));
}

// The message's packet as bytes (empty when decode fails).
inline std::vector<unsigned char> bytesOf(KRAMessage* message, KRAMessageIterator* cursor = nullptr)
{
    char* data = nullptr;
    int size = 0;
    if (message->decode(&data, &size, cursor) != 0)
        return {};
    std::vector<unsigned char> bytes(data, data + size);
    free(data);
    return bytes;
}

// The live packet buffer (including what decode would rewrite).
inline std::vector<unsigned char> bufferOf(KRABinary* message)
{
    KRABinaryInternals* in = message->getInternals();
    return std::vector<unsigned char>(in->data, in->data + in->length);
}

inline void put32(std::vector<unsigned char>& bytes, size_t at, int32_t value)
{
    if (bytes.size() < at + 4)
        bytes.resize(at + 4);
    memcpy(&bytes[at], &value, 4);
}

inline int32_t get32(const std::vector<unsigned char>& bytes, size_t at)
{
    int32_t value;
    memcpy(&value, &bytes[at], 4);
    return value;
}

} // namespace msgtest

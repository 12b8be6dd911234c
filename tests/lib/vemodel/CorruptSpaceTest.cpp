/*
 * Feeds hand-built byte images through ImageSpace and checks that damaged records read as empty or
 * absent instead of being followed. put32 and putText lay words and bytes into an image and grow
 * it as needed. expectAbsent opens array views at one offset and can also decode every value type
 * from the same raw record. The first test runs one malformed layout per case. The second stores
 * an array whose second item points far outside the image, then checks that iteration stops there
 * and that decode fails.
 */
#include "CacheTestSupport.h"

#include "lib/vemodel/KRABandwidth.h"
#include "lib/vemodel/KRACapability.h"
#include "lib/vemodel/KRAInterfaceRate.h"
#include "lib/vemodel/KRAQOS.h"
#include "lib/vemodel/KRARawValue.h"
#include "lib/vemodel/KRAVEType.h"
#include "lib/vemodel/KRAVMBufInMemory.h"
#include "lib/vemodel/KRAVMString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using kracachetest::ImageSpace;

// Writes the word in host byte order, zero-filling any gap first; put32 on an empty image at 4
// leaves 8 bytes whose first four are zero.
void put32(std::vector<uint8_t>& image, size_t at, uint32_t value)
{
    if (image.size() < at + 4)
        image.resize(at + 4);
    std::memcpy(image.data() + at, &value, 4);
}

// Copies exactly length bytes and adds no terminator, so the NUL counts only when length includes
// it, as the 4 passed for "abc" further down does.
void putText(std::vector<uint8_t>& image, size_t at, const char* text, size_t length)
{
    if (image.size() < at + length)
        image.resize(at + length);
    std::memcpy(image.data() + at, text, length);
}

// Every array view over the offset reads as empty, and with values every
// value as absent.
void expectAbsent(ImageSpace& space, int offset, bool values, const char* what)
{
    KRAVMBufInMemory writes;
    KRAVMAccessBufs pair(&space, &writes);
    KRAOffsetArray<KRAVMString> texts(&pair, offset);
    EXPECT_EQ(texts.size(), 0u) << what;
    EXPECT_TRUE(texts.isNull()) << what;
    EXPECT_EQ((KRAOffsetArray<KRAQOS>(&pair, offset).size()), 0u) << what;
    // Cases built with values false check only the array views.
    if (!values)
        return;
    // Every value type decodes from this one pointer, so each type's own checks meet the same
    // bytes.
    const void* raw = space.getRecord(offset);
    KRAVMString text;
    text.encode(raw);
    EXPECT_EQ(text.getText(), nullptr) << what;
    KRARawValue rawValue;
    rawValue.encode(raw);
    EXPECT_EQ(rawValue.name, nullptr) << what;
    KRAInterfaceRate rate;
    rate.encode(raw);
    EXPECT_EQ(rate.getName(), nullptr) << what;
    KRABandwidth bandwidth;
    bandwidth.encode(raw);
    EXPECT_EQ(bandwidth.getName(), nullptr) << what;
    KRAQOS qos;
    qos.encode(raw);
    EXPECT_EQ(qos.getDefinition(), nullptr) << what;
    KRAVEType type;
    type.encode(raw);
    EXPECT_FALSE(type.isKnown()) << what;
    KRACapability capability;
    capability.encode(raw);
    EXPECT_FALSE(capability.isValid()) << what;
}

TEST(CorruptSpace, FailedChecksReadAsAbsent)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        int offset;
        bool values;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> image;
        // The word before a record is its chunk size; 8 bytes cannot hold the 2^30 entries the
        // count at 4 claims.
        put32(image, 0, 8);
        put32(image, 4, 1u << 30); // count 2^30 in an 8-byte record
        cases.push_back({"huge count", image, 4, false});
    }
    {
        // Sixteen zero bytes: offset 4096 lies beyond them, -8 before them, and 0 is the very
        // start of the image.
        std::vector<uint8_t> image(16);
        cases.push_back({"outside every block", image, 4096, true});
        cases.push_back({"negative offset", image, -8, true});
        cases.push_back({"offset 0", image, 0, true});
    }
    {
        std::vector<uint8_t> image;
        // The chunk is exactly 3 bytes and the image ends at byte 7, so the text has no terminator
        // anywhere.
        put32(image, 0, 3);
        putText(image, 4, "abc", 3); // no NUL inside the chunk, none after
        cases.push_back({"text without NUL", image, 4, true});
    }
    {
        std::vector<uint8_t> image;
        // The image is only 12 bytes long, far short of the 64 bytes the size word claims.
        put32(image, 0, 64); // claims more than the block holds
        put32(image, 4, 1);
        put32(image, 8, 4);
        cases.push_back({"chunk past the block", image, 4, true});
    }
    {
        std::vector<uint8_t> image;
        put32(image, 0, 2); // shorter than any fixed record
        put32(image, 4, 0x01010101u);
        cases.push_back({"chunk shorter than its record", image, 4, true});
    }
    {
        std::vector<uint8_t> image;
        // Offset 8 sits after a word no real chunk would have as its size.
        put32(image, 0, 0x7ffffff0u); // a size word from the middle of a chunk
        put32(image, 4, 0x7ffffff0u);
        put32(image, 8, 0);
        cases.push_back({"middle of a chunk", image, 8, true});
    }
    // Each case gets its own space over its own image.
    for (Case& c : cases) {
        ImageSpace space(c.image);
        expectAbsent(space, c.offset, c.values, c.what);
    }
}

TEST(CorruptSpace, ItemsOutsideTheSpaceEndTheIteration)
{
    // Layout: a 4-byte chunk holding "abc" and its NUL at 4, then a 16-byte chunk at 12 with count
    // 3 and item offsets 4, 1<<20 and 4.
    std::vector<uint8_t> image;
    put32(image, 0, 4);
    putText(image, 4, "abc", 4);
    put32(image, 8, 16); // the array: 3 items, the second far away
    put32(image, 12, 3);
    put32(image, 16, 4);
    put32(image, 20, 1 << 20);
    put32(image, 24, 4);
    put32(image, 28, 0);
    ImageSpace space(image);
    KRAVMBufInMemory writes;
    KRAVMAccessBufs pair(&space, &writes);
    KRAOffsetArray<KRAVMString> list(&pair, 12);
    ASSERT_EQ(list.size(), 3u);
    int seen = 0;
    for (auto it = list.begin(); it != list.end(); ++it)
        ++seen;
    // Iteration stops at the far second item, so the valid third one is never reached.
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(list.decode(&writes), -1);
    // The 4 freed bytes equal the size of "abc" with its NUL, the one item stored before the far
    // item stopped the copy.
    EXPECT_EQ(writes.getFreed(), 4u);
}

} // namespace

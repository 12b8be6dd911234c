// The binary packet: golden bytes, framing, buffer growth and the editing
// primitives that every cursor operation is built on.
#include "MessageTestSupport.h"

#include <gtest/gtest.h>

using namespace msgtest;

namespace {

const std::vector<unsigned char> kEmptyPacket = {
    0x98, 0xBA, 0xDC, 0xFE, 0, 0, 0, 0, 0x76, 0x05, 0, 0, 0x32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(BinaryPacket, EmptyPacketIsTwentyFourBytes)
{
    Message m(newPacket());
    std::vector<unsigned char> bytes = bytesOf(m.get());
    ASSERT_EQ(24u, bytes.size());
    // bytes 20..23 are unused: compare the defined ones
    EXPECT_TRUE(std::equal(kEmptyPacket.begin(), kEmptyPacket.begin() + 20, bytes.begin()));
    Message byId(new KRABinary);
    ASSERT_EQ(0, static_cast<KRABinary*>(byId.get())->create(1398));
    EXPECT_EQ(bytes, bytesOf(byId.get()));
}

TEST(BinaryPacket, TimeoutWorkedExample)
{
    Message m(newPacket());
    ASSERT_EQ(0, m->setTimeout(30));
    std::vector<unsigned char> bytes = bufferOf(static_cast<KRABinary*>(m.get()));
    ASSERT_EQ(48u, bytes.size());
    const unsigned char head[] = {0x98, 0xBA, 0xDC, 0xFE, 0, 0, 0, 0, 0x76, 0x05, 0, 0,
                                  0x32, 0, 0, 0, 0x18, 0, 0, 0, 0, 0, 0, 0,
                                  0x6B, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0x1E, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), bytes.begin()));
    EXPECT_EQ(48, KRABinary::isComplete(reinterpret_cast<char*>(bytes.data()), 48));
}

} // namespace

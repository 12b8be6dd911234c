// The in-process haul: a local stream pair carries bytes both ways on one
// descriptor per end, ends the stream when an end closes or goes, refuses
// I/O on ends that never had descriptors, survives a closed peer without
// SIGPIPE, and moves a large stream between two threads with every
// descriptor close-on-exec and released afterwards.
#include "lib/LibTestSupport.h"
#include "support/TestSupport.h"

#include "lib/haul/DRAHandle.h"
#include "lib/haul/DRAHandlePairLocal.h"
#include "lib/haul/DRAHaulSerializerBaseLocal.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kralibtest;

namespace {

// A created local pair with a reference to each end.
struct LocalPair {
    LocalPair() : pair(new DRAHandlePairLocal)
    {
        created = pair->create();
        src.reset(pair->getSrc());
        dst.reset(pair->getDst());
    }
    Ref<DRAHandlePairLocal> pair;
    int created;
    Ref<DRAHandle> src;
    Ref<DRAHandle> dst;
};

bool writeText(DRAHandle* handle, const std::string& text)
{
    unsigned int done = 0;
    std::string copy = text;
    return handle->blockedWrite(&copy[0], static_cast<unsigned int>(copy.size()), &done) == 0 &&
           done == copy.size();
}

// One blockedRead of at most 64 bytes; "<result>:<text>".
std::string readOnce(DRAHandle* handle)
{
    char buffer[64];
    unsigned int done = 12345;
    int result = handle->blockedRead(buffer, sizeof buffer, &done);
    return std::to_string(result) + ":" + (result == 0 ? std::string(buffer, done) : "");
}

} // namespace

TEST(HaulLocalTest, BytesBothWaysOnOneDescriptorPerEnd)
{
    LocalPair local;
    ASSERT_EQ(0, local.created);
    ASSERT_TRUE(writeText(local.src.get(), "to the reader"));
    EXPECT_EQ("0:to the reader", readOnce(local.dst.get()));
    ASSERT_TRUE(writeText(local.dst.get(), "and back"));
    EXPECT_EQ("0:and back", readOnce(local.src.get()));

    EXPECT_GE(local.src->getReadHandle(), 0);
    EXPECT_EQ(local.src->getReadHandle(), local.src->getWriteHandle());
    EXPECT_EQ(local.dst->getReadHandle(), local.dst->getWriteHandle());
    EXPECT_NE(local.src->getReadHandle(), local.dst->getReadHandle());
    // A pair made once keeps its sockets.
    EXPECT_EQ(-1, local.pair->create());
}

TEST(HaulLocalTest, StreamEndsWhenTheOtherEndClosesOrGoes)
{
    LocalPair closed;
    ASSERT_EQ(0, closed.created);
    ASSERT_TRUE(writeText(closed.src.get(), "last"));
    EXPECT_EQ(0, closed.src->closeHandle());
    EXPECT_EQ(0, closed.src->closeHandle()); // nothing left to close
    EXPECT_EQ("0:last", readOnce(closed.dst.get()));
    EXPECT_EQ("0:", readOnce(closed.dst.get()));
    EXPECT_EQ("-1:", readOnce(closed.src.get()));

    // The peer is gone: writing fails, and no SIGPIPE ends the process.
    int result = 0;
    for (int i = 0; i < 1000 && result == 0; ++i) {
        unsigned int done = 0;
        char byte = 'x';
        result = closed.dst->blockedWrite(&byte, 1, &done);
    }
    EXPECT_EQ(-1, result);

    // Releasing the last reference of an end closes it too.
    LocalPair released;
    ASSERT_EQ(0, released.created);
    released.src.reset();
    released.pair.reset();
    EXPECT_EQ("0:", readOnce(released.dst.get()));
}

TEST(HaulLocalTest, EndsOfAPairNeverCreatedFailAtOnce)
{
    Ref<DRAHandlePairLocal> pair(new DRAHandlePairLocal);
    Ref<DRAHandle> src(pair->getSrc());
    EXPECT_EQ(-1, src->getReadHandle());
    EXPECT_EQ(-1, src->getWriteHandle());
    auto begun = std::chrono::steady_clock::now();
    unsigned int done = 7;
    char buffer[10];
    EXPECT_EQ(-1, src->blockedRead(buffer, sizeof buffer, &done));
    EXPECT_EQ(-1, src->blockedWrite(buffer, sizeof buffer, &done));
    EXPECT_EQ(7u, done);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
    EXPECT_EQ(0, src->closeHandle());
}

TEST(HaulLocalTest, LocalEndConnectsWithoutItsPeerAndTerminates)
{
    DRAHaulSerializerBaseLocal end;
    EXPECT_EQ(0, end.create());
    EXPECT_EQ(0, end.finish());
    Ref<DRAHandlePair> pair(end.connect(nullptr));
    ASSERT_TRUE(pair);
    Ref<DRAHandle> src(pair->getSrc());
    Ref<DRAHandle> dst(pair->getDst());
    ASSERT_TRUE(writeText(src.get(), "x"));
    EXPECT_EQ("0:x", readOnce(dst.get()));

    EXPECT_FALSE(end.isTerminating());
    end.startTerminate();
    EXPECT_TRUE(end.isTerminating());
}

TEST(HaulLocalTest, LargeStreamBetweenTwoThreads)
{
    const int before = kratest::countOpenFds();
    const uint64_t total = 256ull << 20;
    const unsigned int block = 64 << 10;
    const size_t words = block / sizeof(uint64_t);
    uint64_t sentSum = 0;
    uint64_t receivedSum = 0;
    uint64_t received = 0;
    {
        LocalPair local;
        ASSERT_EQ(0, local.created);
        for (int fd : {local.src->getReadHandle(), local.dst->getReadHandle()})
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

        std::thread writer([&] {
            std::vector<uint64_t> buffer(words);
            for (uint64_t offset = 0; offset < total; offset += block) {
                // Every word differs, so a lost, doubled or reordered block
                // changes the sum.
                for (size_t i = 0; i < words; ++i) {
                    buffer[i] = (offset / sizeof(uint64_t) + i) * 0x9e3779b97f4a7c15ull;
                    sentSum = sentSum * 31 + buffer[i];
                }
                unsigned int at = 0;
                char* bytes = reinterpret_cast<char*>(buffer.data());
                while (at < block) {
                    unsigned int done = 0;
                    if (local.src->blockedWrite(bytes + at, block - at, &done) != 0)
                        return;
                    at += done;
                }
            }
            local.src->closeHandle();
        });
        // Whole blocks are summed, however the reads split them.
        std::vector<uint64_t> buffer(words);
        char* bytes = reinterpret_cast<char*>(buffer.data());
        unsigned int filled = 0;
        for (;;) {
            unsigned int done = 0;
            if (local.dst->blockedRead(bytes + filled, block - filled, &done) != 0 || done == 0)
                break;
            filled += done;
            received += done;
            if (filled < block)
                continue;
            for (size_t i = 0; i < words; ++i)
                receivedSum = receivedSum * 31 + buffer[i];
            filled = 0;
        }
        writer.join();
    }
    EXPECT_EQ(total, received);
    EXPECT_EQ(sentSum, receivedSum);
    EXPECT_EQ(before, kratest::countOpenFds());
}

/*
 * Tests KRAStreamBuffer's division of input into chunks. Input is copied into the space from
 * getWritePoint and committed with addReaded. getChunk(false) then hands out divider-terminated
 * chunks, and getChunk(true) also gives the unterminated tail once input has ended. A fixed table
 * and randomly sized pieces are checked against plainSplit, a plain splitter with the same
 * overlong-segment rule. StdPipe ownership of its two descriptors and ExecutionArgs'
 * null-terminated argument vector are tested too.
 */
#include "common/ExecutionArgs.h"
#include "common/KRAStreamBuffer.h"
#include "common/StdPipe.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Feeds input into the buffer in pieces of the given sizes (each cut to the
// room offered) and collects every chunk, the end-of-input ones included.
std::vector<std::string> feed(KRAStreamBuffer* buffer, const std::string& input,
                              const std::function<int(int)>& pieceSize)
{
    std::vector<std::string> chunks;
    size_t at = 0;
    for (;;) {
        // Complete chunks are drained before asking for more room; a null write point ends feeding
        // with what has been collected.
        while (char* chunk = buffer->getChunk(false))
            chunks.push_back(chunk);
        int room = 0;
        char* write = buffer->getWritePoint(&room);
        if (!write)
            break;
        // The piece is what pieceSize offers, capped by what input is left: with room 16 and 3
        // bytes left, 3 are copied.
        int count = std::min<int>(pieceSize(room), static_cast<int>(input.size() - at));
        // Both callers' pieceSize gives at least one byte for non-zero room, so zero here means
        // the input is used up; getChunk(true) then also yields the unterminated tail.
        if (count == 0) {
            while (char* chunk = buffer->getChunk(true))
                chunks.push_back(chunk);
            break;
        }
        memcpy(write, input.data() + at, count);
        at += count;
        buffer->addReaded(count);
    }
    return chunks;
}

std::vector<std::string> feedWhole(int capacity, const char* divider, const std::string& input)
{
    KRAStreamBuffer buffer(capacity, divider);
    // Each step fills all the room offered.
    return feed(&buffer, input, [](int room) { return room; });
}

typedef std::vector<std::string> Chunks;

TEST(StreamBufferTest, ChunkTable)
{
    // A trailing divider yields no empty final chunk.
    EXPECT_EQ(Chunks({"a", "b"}), feedWhole(8192, "\n", "a\nb\n"));
    // Two dividers in a row give an empty chunk; the unterminated "b" comes out only at end of
    // input.
    EXPECT_EQ(Chunks({"a", "", "b"}), feedWhole(8192, "\n", "a\n\nb"));
    // Each character of the divider string splits on its own; '\n' is not among them and stays
    // inside the last chunk.
    EXPECT_EQ(Chunks({"x", "y", "z\n"}), feedWhole(8192, " \t", "x y\tz\n"));
    // The 7-byte segment "abcdefg" is longer than capacity 4, so only its last 7 mod 4 = 3 bytes,
    // "efg", remain.
    EXPECT_EQ(Chunks({"efg"}), feedWhole(4, "\n", "abcdefg\n"));
    // "abcd" is 4 mod 4 = 0 bytes, so it leaves an empty chunk; "x" follows normally.
    EXPECT_EQ(Chunks({"", "x"}), feedWhole(4, "\n", "abcd\nx\n"));
    // 4 mod 2 = 0 bytes remain, and an empty unterminated tail gives no chunk.
    EXPECT_EQ(Chunks(), feedWhole(2, "\n", "abcd"));     // L a multiple of the capacity
    // 3 mod 2 = 1 byte remains: "c".
    EXPECT_EQ(Chunks({"c"}), feedWhole(2, "\n", "abc")); // last chunk exactly fills the buffer
    EXPECT_EQ(Chunks(), feedWhole(16, "\n", ""));
}

TEST(StreamBufferTest, RestOfDataAndEmptyBuffer)
{
    KRAStreamBuffer buffer(16, KRAStreamBuffer::defaultChunkDivider);
    // An empty buffer yields null in both modes.
    EXPECT_EQ(nullptr, buffer.getChunk(false));
    EXPECT_EQ(nullptr, buffer.getChunk(true));
    int room = 0;
    char* write = buffer.getWritePoint(&room);
    ASSERT_NE(nullptr, write);
    // A fresh buffer offers its whole capacity.
    EXPECT_EQ(16, room);
    memcpy(write, "a\n\nb", 4);
    buffer.addReaded(4);
    EXPECT_STREQ("a", buffer.getChunk(false));
    EXPECT_STREQ("", buffer.getChunk(false));
    // "b" has no divider yet, so it is held back while input may continue.
    EXPECT_EQ(nullptr, buffer.getChunk(false));
    EXPECT_STREQ("b", buffer.getChunk(true));
    // The tail is handed out once; asking again gives null.
    EXPECT_EQ(nullptr, buffer.getChunk(true));
    buffer.clear();
    // After clear() nothing is held, not even in end-of-input mode.
    EXPECT_EQ(nullptr, buffer.getChunk(true));

    int full = 0;
    write = buffer.getWritePoint(&full);
    memcpy(write, "0123456789abcdef", 16);
    buffer.addReaded(16);
    EXPECT_STREQ("0123456789abcdef", buffer.getChunk(true)); // NUL fits past a full buffer
}

// The chunks a plain line splitter gives with the buffer's overlong-line rule:
// a segment of L bytes keeps its last L mod capacity bytes.
Chunks plainSplit(const std::string& input, int capacity)
{
    Chunks chunks;
    size_t start = 0;
    for (;;) {
        size_t divider = input.find('\n', start);
        std::string segment =
            input.substr(start, divider == std::string::npos ? std::string::npos : divider - start);
        // Keeps the last size mod capacity bytes: a 7-byte segment with capacity 4 keeps
        // substr(4), the last 3 bytes.
        segment = segment.substr(segment.size() - segment.size() % capacity);
        if (divider == std::string::npos) {
            // An empty unterminated tail adds no chunk, matching the table's "a\nb\n" and ""
            // cases.
            if (!segment.empty())
                chunks.push_back(segment);
            return chunks;
        }
        // Terminated segments are kept even when empty, as with "a\n\nb".
        chunks.push_back(segment);
        start = divider + 1;
    }
}

TEST(StreamBufferTest, RandomSplitsGiveTheSameChunksAsAPlainSplitter)
{
    // A fixed seed makes a failing round reproducible from its printed capacity and input.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Capacities 1 to 24 and inputs of up to 199 bytes, about one in five of them a newline,
        // so both short lines and overlong segments occur.
        int capacity = 1 + random() % 24;
        std::string input;
        int length = random() % 200;
        for (int i = 0; i < length; ++i)
            input += (random() % 5 == 0) ? '\n' : static_cast<char>('a' + random() % 26);
        KRAStreamBuffer buffer(capacity, "\n");
        Chunks got =
            feed(&buffer, input, [&](int room) { return 1 + static_cast<int>(random() % room); });
        EXPECT_EQ(plainSplit(input, capacity), got)
            << "capacity " << capacity << " input " << input;
    }
}

TEST(StdPipeTest, OwnsItsEndsUntilTaken)
{
    int before = kratest::countOpenFds();
    int taken = -1;
    {
        StdPipe pipe;
        // Before pipe() both ends are empty and report -1.
        EXPECT_EQ(-1, pipe.get(0));
        ASSERT_EQ(0, pipe.pipe());
        EXPECT_GE(pipe.get(0), 0);
        EXPECT_GE(pipe.get(1), 0);
        ASSERT_EQ(1, write(pipe.get(1), "x", 1));
        // take() hands end 0 to the caller and empties the slot, so the pair no longer closes it.
        taken = pipe.take(0);
        EXPECT_EQ(-1, pipe.get(0));
        pipe.close(1);
        EXPECT_EQ(-1, pipe.get(1));
        // Closing an already emptied end again is tolerated.
        pipe.close(1);
    }
    char byte = 0;
    EXPECT_EQ(1, read(taken, &byte, 1)); // still open after the pair went
    EXPECT_EQ('x', byte);
    close(taken);
    // The descriptor count returns to its starting value: the pair closed the end it still owned
    // and the test closed the taken one.
    EXPECT_EQ(before, kratest::countOpenFds());
}

TEST(ExecutionArgsTest, BuildsATerminatedVectorOnce)
{
    std::string borrowed = "borrowed";
    ExecutionArgs args;
    {
        std::string temporary = "copied";
        // true stores a copy of the text; false stores the pointer itself.
        args.push_back(temporary.c_str(), true);
        args.push_back(borrowed.c_str(), false);
        // Overwriting the source after push_back shows the stored copy no longer depends on it.
        temporary.assign("overwritten");
    }
    const char* const* vector = args.toArgs();
    EXPECT_STREQ("copied", vector[0]);
    // The borrowed entry is the very pointer that was pushed.
    EXPECT_EQ(borrowed.c_str(), vector[1]);
    EXPECT_EQ(nullptr, vector[2]);
    // A second toArgs call gives the same terminated vector.
    const char* const* again = args.toArgs();
    EXPECT_STREQ("copied", again[0]);
    EXPECT_EQ(nullptr, again[2]);

    args.push_back(nullptr, false);
    ExecutionArgs empty;
    // Even with no arguments the vector holds its terminating null.
    EXPECT_EQ(nullptr, empty.toArgs()[0]);
    // Copies are freed by the destructor; the leak checker of the sanitized build catches a miss.
}

} // namespace

// Framing of the buffered pipe: messages cut from a byte stream, the output
// form chosen from the peer's first message, the buffer limit, raw reads.
#include "PipeTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>

using namespace pipetest;

namespace {

// Each test gets a connected socket pair. The local end is attached to a RecordingPipe for both
// reading and writing, and the test plays the peer by writing raw bytes to the peer descriptor.
class FramingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With true, both ends are made non-blocking, so a read step returns once the socket is
        // drained instead of waiting for more bytes.
        ASSERT_EQ(0, KRAIOPipe::createPipes(local, peer, true));
        pipe.reset(new RecordingPipe);
        pipe->attach(local, local);
    }
    // The table tests call TearDown and SetUp between cases, so this must leave the fixture
    // reusable. Dropping the pipe's reference closes the local end before the peer is closed.
    void TearDown() override
    {
        pipe.reset();
        ::close(peer);
    }

    // Sends bytes from the peer and runs one read step on them.
    int deliver(const std::string& bytes)
    {
        // The whole chunk is written before the single read step runs, so that step sees all of it
        // at once. The result is the step's own: 0 to go on, -1 when the pipe must stop.
        EXPECT_TRUE(writeAll(peer, bytes));
        return pipe->read();
    }

    // Both stay -1 until SetUp fills them.
    int local = -1;
    int peer = -1;
    Ref<RecordingPipe> pipe;
};

// Gives the binary wire bytes of a message with this version and id. text() below gives the text
// form, which ends in a NUL.
std::string packet(int version, const std::string& id)
{
    Ref<KRAMessage> message(makeMessage(version, id));
    return binaryBytes(message.get());
}

std::string text(int version, const std::string& id)
{
    Ref<KRAMessage> message(makeMessage(version, id));
    return textBytes(message.get());
}

// A binary header whose root length is negative: no size can ever come.
std::string brokenHeader()
{
    // Five 32-bit words in host byte order. The last, -100, is the negative root length, so the
    // header fails whatever bytes follow it.
    const int32_t words[5] = {static_cast<int32_t>(0xfedcba98u), 0, 1398, 50, -100};
    return std::string(reinterpret_cast<const char*>(words), sizeof(words));
}

} // namespace

// Whole packets in a read are dispatched at once, and a trailing partial one waits. If the third
// packet were 40 bytes long, 20 would be held after the first read and 0 after the second.
TEST_F(FramingTest, TwoAndAHalfPacketsInOneRead)
{
    std::string third = packet(KRA_PROTOCOL_VERSION, "c");
    std::string bytes = packet(KRA_PROTOCOL_VERSION, "a") + packet(KRA_PROTOCOL_VERSION, "b") +
                        third.substr(0, third.size() / 2);
    EXPECT_EQ(0, deliver(bytes));
    ASSERT_EQ(2u, pipe->count());
    EXPECT_EQ("a", pipe->idAt(0));
    EXPECT_EQ("b", pipe->idAt(1));
    // getReadLength counts bytes held in the buffer but not yet framed.
    EXPECT_EQ(static_cast<int>(third.size() / 2), pipe->getReadLength());

    EXPECT_EQ(0, deliver(third.substr(third.size() / 2)));
    ASSERT_EQ(3u, pipe->count());
    EXPECT_EQ("c", pipe->idAt(2));
    EXPECT_EQ(0, pipe->getReadLength());
}

TEST_F(FramingTest, TextMessageNeedsItsNul)
{
    std::string message = text(KRA_PROTOCOL_VERSION, "t1");
    // Everything but the final NUL: the text is not yet a message, so nothing is dispatched.
    EXPECT_EQ(0, deliver(message.substr(0, message.size() - 1)));
    EXPECT_EQ(0u, pipe->count());
    EXPECT_EQ(0, deliver(std::string(1, '\0')));
    ASSERT_EQ(1u, pipe->count());
    EXPECT_EQ("t1", pipe->idAt(0));
    EXPECT_EQ(0, pipe->getReadLength()); // the NUL went with the message
}

// What one read of these bytes does: the read step's result, the messages
// dispatched and whether the pipe may go on.
struct StreamCase {
    // A case name for SCOPED_TRACE. Bytes are built by a function, so each case makes them only
    // when it runs. result is the expected read-step return, messages the expected dispatch count.
    const char* name;
    std::function<std::string()> bytes;
    int result;
    size_t messages;
};

TEST_F(FramingTest, StreamTable)
{
    // Stray NULs around messages are skipped without failing. Unparsable bytes fail the step and
    // end framing there: a packet after junk is never dispatched, but one before a broken header
    // still is.
    const StreamCase cases[] = {
        {"lone NUL", [] { return std::string(1, '\0'); }, 0, 0},
        {"NUL then a message",
         [] { return std::string(1, '\0') + text(KRA_PROTOCOL_VERSION, "x"); }, 0, 1},
        {"message then NUL",
         [] { return packet(KRA_PROTOCOL_VERSION, "x") + std::string(1, '\0'); }, 0, 1},
        {"unparsable text", [] { return std::string("this is no message", 19); }, -1, 0},
        {"unparsable text then more",
         [] { return std::string("junk\0", 5) + packet(KRA_PROTOCOL_VERSION, "y"); }, -1, 0},
        {"broken binary header", [] { return brokenHeader(); }, -1, 0},
        {"message then broken header",
         [] { return packet(KRA_PROTOCOL_VERSION, "z") + brokenHeader(); }, -1, 1},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh socket pair and pipe per case keep held bytes or a failed state from leaking
        // into the next case.
        TearDown();
        SetUp();
        EXPECT_EQ(c.result, deliver(c.bytes()));
        EXPECT_EQ(c.messages, pipe->count());
    }
}

// fixedText forces text output before any message arrives. binaryAfter and peerVersion are the
// output form and recorded peer version expected after the first message.
struct VersionCase {
    const char* name;
    bool fixedText;
    int firstVersion; // 0: none
    bool binaryAfter;
    int peerVersion;
};

TEST_F(FramingTest, OutputFormFollowsThePeersFirstMessage)
{
    // The switch point is 30000: 30000 and 30003 switch to binary, 29999 and 20500 do not. A
    // versionless first message leaves text output, and the recorded version stays 30003. The
    // fixed text form keeps text but still records the peer's version.
    const VersionCase cases[] = {
        {"3.0.3 switches to binary", false, 30003, true, 30003},
        {"3.0.0 switches to binary", false, 30000, true, 30000},
        {"2.9.99 stays text", false, 29999, false, 29999},
        {"2.5.0 stays text", false, 20500, false, 20500},
        {"no version stays text", false, 0, false, 30003},
        {"fixed text form ignores the peer", true, 30003, false, 30003},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.fixedText)
            pipe->setMessageType(false);
        // The first message is always sent as text, so only the version it carries decides the
        // output form.
        EXPECT_EQ(0, deliver(text(c.firstVersion, "first")));
        EXPECT_EQ(c.binaryAfter, pipe->isBinaryOutput());
        EXPECT_EQ(c.peerVersion, pipe->getVersion());
        // Later messages change nothing.
        EXPECT_EQ(0, deliver(text(c.binaryAfter ? 20500 : 30003, "second")));
        EXPECT_EQ(c.binaryAfter, pipe->isBinaryOutput());
        EXPECT_EQ(c.peerVersion, pipe->getVersion());
    }
}

TEST_F(FramingTest, OutputIsWrittenInTheChosenFormWithADefaultVersion)
{
    // Text at first, with version 3.0.3 added to a message that has none.
    ASSERT_EQ(0, pipe->writeMessage(makeMessage(0, "out1")));
    // A second pipe on the peer descriptor decodes what the local pipe wrote.
    Ref<RecordingPipe> reader(new RecordingPipe);
    reader->attach(peer, peer);
    KRAMessage* received = nullptr;
    ASSERT_EQ(0, reader->readMessage(received));
    Ref<KRAMessage> first(received);
    int version = 0;
    EXPECT_EQ(0, first->getVersion(&version));
    // writeMessage filled in 30003 because the message carried no version.
    EXPECT_EQ(30003, version);

    // After a binary-capable peer spoke, binary packets.
    EXPECT_EQ(0, deliver(packet(KRA_PROTOCOL_VERSION, "hello")));
    ASSERT_EQ(0, pipe->writeMessage(makeMessage(KRA_PROTOCOL_VERSION, "out2")));
    char magic[4];
    // MSG_PEEK leaves the bytes queued. Only the first four are compared with the leading bytes of
    // a binary packet.
    ASSERT_EQ(4, recv(peer, magic, 4, MSG_PEEK));
    EXPECT_EQ(0, memcmp(magic, "\x98\xba\xdc\xfe", 4));
    reader->detach(); // the fixture closes peer
}

TEST_F(FramingTest, BufferGrowsTo16MiBAndNoFurther)
{
    // Fill the buffer in place with a text that never ends.
    int capacities = 0;
    // The buffer is filled in place with 'a' bytes. These never hold the NUL that ends a text
    // message, so nothing is framed and the held length only grows. The loop ends when prepareRead
    // refuses to make room, which first happens at the limit.
    int last = pipe->getReadCapacity();
    for (;;) {
        if (pipe->prepareRead() != 0)
            break;
        int room = pipe->getReadBufferSize();
        memset(pipe->getReadBuffer(), 'a', room);
        ASSERT_EQ(0, pipe->processRead(room));
        // Counts changes of capacity, not fills, so the total is the number of times the buffer
        // grew.
        if (pipe->getReadCapacity() != last) {
            ++capacities;
            last = pipe->getReadCapacity();
        }
        ASSERT_LE(pipe->getReadCapacity(), KRABufferedPipe::kReadLimit);
    }
    EXPECT_EQ(KRABufferedPipe::kReadLimit, pipe->getReadCapacity());
    EXPECT_EQ(KRABufferedPipe::kReadLimit, pipe->getReadLength());
    EXPECT_EQ(10, capacities); // 16 KiB doubled ten times
    EXPECT_EQ(0u, pipe->count());
    EXPECT_EQ(-1, pipe->read()); // the read step refuses to go past the limit
}

// ---- raw reads ----

TEST_F(FramingTest, RawReaderTakesPartOfTheHeldBytes)
{
    // The reader keeps only take bytes of what it is offered. When want is 0 it stays armed.
    Ref<RecordingHandler> reader(new RecordingHandler);
    reader->take = 10;
    ASSERT_EQ(0, pipe->startRawRead(reader.get()));
    // A second arm fails with -1 while one reader is active, even for the same handler.
    EXPECT_EQ(-1, pipe->startRawRead(reader.get())); // one at a time
    // The reader sees all 25 bytes in one call and keeps 10, leaving 15 held.
    EXPECT_EQ(0, deliver(std::string(25, 'r')));
    EXPECT_EQ(1, reader->rawCalls.load());
    EXPECT_EQ(15, pipe->getReadLength());

    // Once it is done, what follows is framed as messages again.
    reader->take = 15;
    reader->want = 25;
    // The reader first takes the 15 held bytes, reaching its 25 and finishing. The packet behind
    // them is then framed in the same step.
    EXPECT_EQ(0, deliver(packet(KRA_PROTOCOL_VERSION, "after")));
    EXPECT_EQ(std::string(25, 'r'), reader->raw);
    ASSERT_EQ(1u, pipe->count());
    EXPECT_EQ("after", pipe->idAt(0));
}

TEST_F(FramingTest, RawReaderFinishedThenMessagesFollow)
{
    Ref<RecordingHandler> reader(new RecordingHandler);
    reader->want = 6;
    ASSERT_EQ(0, pipe->startRawRead(reader.get()));
    reader->take = 6;
    // One delivery carries both parts: the reader gets exactly its 6 bytes, and the rest is framed
    // as a message in the same read.
    EXPECT_EQ(0, deliver(std::string("RAWRAW") + packet(KRA_PROTOCOL_VERSION, "m1")));
    EXPECT_EQ("RAWRAW", reader->raw);
    ASSERT_EQ(1u, pipe->count());
    EXPECT_EQ("m1", pipe->idAt(0));
    EXPECT_EQ(0, pipe->startRawRead(reader.get())); // disarmed: may be armed again
}

TEST_F(FramingTest, RawBytesBeforeTheRawReaderAreKept)
{
    Ref<RecordingHandler> modeHandler(new RecordingHandler);
    ASSERT_EQ(0, pipe->startRawMode(modeHandler.get()));
    Ref<KRAMessage> sw(makeMessage(KRA_PROTOCOL_VERSION, "sw", {"data", "switch_to_raw"}));
    // The 10 bytes behind the switch message are not framed. They stay in the buffer, and the
    // raw-mode handler is told through writeFinished.
    EXPECT_EQ(0, deliver(binaryBytes(sw.get()) + "0123456789"));
    EXPECT_TRUE(pipe->isRawMode());
    EXPECT_EQ(1, modeHandler->writesFinished.load());
    EXPECT_EQ(10, pipe->getReadLength()); // held, not discarded

    Ref<RecordingHandler> reader(new RecordingHandler);
    reader->want = 15;
    // Arming passes the 10 held bytes to the reader first, then the 5 newly read ones, so it gets
    // 15 in arrival order.
    ASSERT_EQ(0, pipe->startRawRead(reader.get()));
    EXPECT_EQ(0, deliver("abcde"));
    EXPECT_EQ("0123456789abcde", reader->raw);
    EXPECT_EQ(0, pipe->getReadLength());

    // Still in raw mode: later bytes wait for the next reader.
    EXPECT_EQ(0, deliver("xyz"));
    EXPECT_EQ(3, pipe->getReadLength());
    // Leaves raw mode so the fixture tears down a pipe in its normal state.
    pipe->endRawMode();
}

// startRawRead may be called while the switch message is being dispatched. The bytes behind that
// message in the same buffer must then reach the new reader within the same read.
TEST_F(FramingTest, ReaderArmedDuringDispatchGetsTheRest)
{
    // The raw-mode handler arms the raw reader when the switch arrives.
    class Arming : public RecordingHandler {
    public:
        explicit Arming(KRAPipe* pipe, KRATaskHandler* reader) : m_pipe(pipe), m_reader(reader) {}
        // Runs inside the pipe's handling of the switch message, so the reader is armed during
        // dispatch.
        void writeFinished() override { m_pipe->startRawRead(m_reader); }
        KRAPipe* m_pipe;
        KRATaskHandler* m_reader;
    };
    Ref<RecordingHandler> reader(new RecordingHandler);
    Ref<Arming> arming(new Arming(pipe.get(), reader.get()));
    ASSERT_EQ(0, pipe->startRawMode(arming.get()));
    Ref<KRAMessage> sw(makeMessage(KRA_PROTOCOL_VERSION, "sw", {"data", "switch_to_raw"}));
    EXPECT_EQ(0, deliver(binaryBytes(sw.get()) + "payload"));
    EXPECT_EQ("payload", reader->raw);
}

TEST_F(FramingTest, BlockingRawReadTakesHeldBytesFirst)
{
    Ref<RecordingHandler> reader(new RecordingHandler);
    reader->take = 0; // holds everything back
    ASSERT_EQ(0, pipe->startRawRead(reader.get()));
    EXPECT_EQ(0, deliver("12345678"));
    ASSERT_EQ(8, pipe->getReadLength());
    char out[8] = {};
    // All 5 bytes come from the 8 held ones; the socket is not read.
    EXPECT_EQ(5, pipe->read(out, 5));
    EXPECT_EQ(0, memcmp(out, "12345", 5));
    EXPECT_EQ(3, pipe->getReadLength());
    ASSERT_TRUE(writeAll(peer, "9"));
    EXPECT_EQ(4, pipe->read(out, 4)); // 3 held and 1 read
    EXPECT_EQ(0, memcmp(out, "6789", 4));
}

// The reader's consumed count is kept within what is held. A negative count removes nothing, and a
// count above the held length empties the buffer without going below 0.
TEST_F(FramingTest, RawReaderClaimingTooMuchCannotUnderflowTheBuffer)
{
    class Greedy : public RecordingHandler {
    public:
        bool readFinished(char*, int len, int* consumed) override
        {
            *consumed = claim > 0 ? len + claim : claim;
            return false;
        }
        int claim = 0;
    };
    Ref<Greedy> reader(new Greedy);
    ASSERT_EQ(0, pipe->startRawRead(reader.get()));
    reader->claim = -5;
    EXPECT_EQ(0, deliver("abc"));
    // Claiming -5 removed nothing, so all 3 bytes stay held.
    EXPECT_EQ(3, pipe->getReadLength());
    reader->claim = 100;
    EXPECT_EQ(0, deliver("def"));
    // "abc" and "def" make 6 held. The reported 106 only empties the buffer, leaving 0 rather than
    // a negative length.
    EXPECT_EQ(0, pipe->getReadLength());
    EXPECT_EQ(0, deliver("g"));
    // With the length still at 0, the next over-claim empties the buffer again, so the earlier one
    // left a usable state.
    EXPECT_EQ(0, pipe->getReadLength());
}

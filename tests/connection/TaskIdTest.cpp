// Task identifiers: text form, order, and their place in a message's "id".
#include "connection/KRATaskHandler.h"
#include "connection/KRATaskId.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMsgFactory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// True only for a non-empty string of lowercase hex digits, so splitId rejects an identifier with
// nothing after the "t" or before the "c", and any uppercase digit.
bool isHex(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Splits "<counter>c<seconds>t<random>" for a time within [from, to]. The
// separator "c" is itself a hex digit, so the time decides where it stands.
bool splitId(const std::string& text, time_t from, time_t to, unsigned long* counter)
{
    // The first "t" is taken as the separator before the random part. Since "t" is not a hex
    // digit, a well-formed counter and seconds field cannot hold one.
    size_t t = text.find('t');
    if (t == std::string::npos || !isHex(text.substr(t + 1)))
        return false;
    // Each second in the range is tried in turn: "c" plus that second in hex must end right at the
    // "t", and what stands before it must be hex. For example, "ac3e8tff" with second 1000 gives
    // middle "c3e8" (length 4) and t = 5, so the head is "a" and the counter is 10.
    for (time_t seconds = from; seconds <= to; ++seconds) {
        char middle[32];
        snprintf(middle, sizeof middle, "c%lx", (long)seconds);
        size_t length = strlen(middle);
        // Requiring t >= length + 1 keeps at least one counter digit in front of the middle part
        // and keeps t - length from wrapping below zero.
        if (t < length + 1 || text.compare(t - length, length, middle) != 0)
            continue;
        std::string head = text.substr(0, t - length);
        if (!isHex(head))
            continue;
        *counter = std::stoul(head, nullptr, 16);
        return true;
    }
    return false;
}

std::vector<std::string> generate(int count)
{
    // Each identifier is written into its own preallocated string, so a thread filling its vector
    // touches no other thread's storage.
    std::vector<std::string> texts(static_cast<size_t>(count));
    for (std::string& text : texts)
        KRATaskId::generateID(text);
    return texts;
}

// Reads whitespace-separated identifiers from fd until end of file.
std::vector<std::string> readIds(int fd)
{
    std::string all;
    char buffer[4096];
    ssize_t n;
    // Reading stops only when read returns 0 or fails, so every process holding the pipe's write
    // end must have closed it first.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, size_t(n));
    std::vector<std::string> texts;
    // Lines are cut at '\n', and empty lines are dropped, so a trailing newline adds no entry.
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
        end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        if (end > at)
            texts.push_back(all.substr(at, end - at));
    }
    return texts;
}

// In a forked child: writes count new identifiers to fd, one a line.
void writeIds(int fd, int count)
{
    std::string all;
    for (const std::string& text : generate(count))
        all += text + "\n";
    // A short write resumes at the offset reached. On failure, _exit ends the child without
    // running exit handlers or flushing stdio buffers inherited from the parent.
    for (size_t at = 0; at < all.size();) {
        ssize_t n = write(fd, all.data() + at, all.size() - at);
        if (n <= 0)
            _exit(1);
        at += size_t(n);
    }
}

KRAMessage* newTaskPacket()
{
    KRAMessage* message = KRAMsgFactory::createNew();
    // Uses EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_NE(nullptr, message);
    EXPECT_EQ(0, message->create("packet"));
    return message;
}

} // namespace

TEST(TaskId, TextIsCounterTimeAndRandomInHex)
{
    std::set<std::string> seen;
    unsigned long previous = 0;
    // The clock is read around each call to bound the printed second. Each counter must be exactly
    // one more than the last, which holds only while nothing else in the process generates.
    for (int i = 0; i < 50; ++i) {
        time_t before = time(nullptr);
        std::string text;
        KRATaskId::generateID(text);
        time_t after = time(nullptr);
        unsigned long counter;
        ASSERT_TRUE(splitId(text, before, after, &counter)) << text;
        EXPECT_TRUE(seen.insert(text).second);
        if (i > 0) {
            EXPECT_EQ(previous + 1, counter);
        }
        previous = counter;
    }
}

TEST(TaskId, OrderIsByTextSoCounterSixteenComesBeforeTen)
{
    // Counters 10 and 16 of one second, as generateID prints them.
    char ten[64], sixteen[64];
    // The counter prints without leading zeros: 10 gives "a" and 16 gives "10". Compared as text,
    // '1' sorts before 'a', so counter sixteen comes first.
    snprintf(ten, sizeof ten, "%xc%lxt%x", 10u, 1000L, 255u);
    snprintf(sixteen, sizeof sixteen, "%xc%lxt%x", 16u, 1000L, 255u);
    EXPECT_STREQ("ac3e8tff", ten);
    EXPECT_STREQ("10c3e8tff", sixteen);
    EXPECT_TRUE(KRATaskId(sixteen) < KRATaskId(ten));
    EXPECT_FALSE(KRATaskId(ten) < KRATaskId(sixteen));

    KRATaskId copy(KRATaskId("abc")), assigned;
    assigned = copy;
    EXPECT_EQ("abc", assigned.getMessageId());
    // Neither of copy and assigned is less than the other, which is how equality shows under
    // operator<.
    EXPECT_FALSE(copy < assigned);
    EXPECT_FALSE(assigned < copy);
}

TEST(TaskId, ParentAndForkedChildNeverShareAnIdentifier)
{
    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string text;
        KRATaskId::generateID(text); // same counter and second as the parent's
        ssize_t written = write(channel[1], text.c_str(), text.size());
        _exit(written == (ssize_t)text.size() ? 0 : 1);
    }
    time_t before = time(nullptr);
    std::string mine;
    KRATaskId::generateID(mine);
    close(channel[1]);
    char buffer[64] = {};
    ASSERT_GT(read(channel[0], buffer, sizeof buffer - 1), 0);
    close(channel[0]);
    int status;
    waitpid(child, &status, 0);
    std::string theirs(buffer);
    // The two counters start different, so the equality check below means something only if
    // splitId filled both.
    unsigned long myCounter = 0, theirCounter = 1;
    ASSERT_TRUE(splitId(mine, before, time(nullptr), &myCounter));
    // The child may have generated before the parent read the clock, so its search starts one
    // second earlier.
    ASSERT_TRUE(splitId(theirs, before - 1, time(nullptr), &theirCounter));
    EXPECT_EQ(myCounter, theirCounter);
    // Equal counters with different text mean that the seconds or the random part kept the two
    // processes apart.
    EXPECT_NE(mine, theirs);
}

TEST(TaskId, ThreadsNeverShareAnIdentifierAndKeepTheShape)
{
    // 8 threads of 2000 each give 16000 identifiers, all of which must be distinct.
    const int kThreads = 8, kEach = 2000;
    std::vector<std::vector<std::string>> perThread(kThreads);
    time_t before = time(nullptr);
    std::vector<std::thread> threads;
    for (auto& texts : perThread)
        threads.emplace_back([&texts] { texts = generate(kEach); });
    for (std::thread& thread : threads)
        thread.join();
    time_t after = time(nullptr);
    std::set<std::string> seen;
    for (const auto& texts : perThread) {
        for (const std::string& text : texts) {
            unsigned long counter;
            ASSERT_TRUE(splitId(text, before, after, &counter)) << text;
            ASSERT_TRUE(seen.insert(text).second) << text;
        }
    }
    EXPECT_EQ(size_t(kThreads * kEach), seen.size());
}

// Children forked after the parent drew its seed, and a grandchild, each
// generate from the same counter values as the parent: the random part must
// keep every process's identifiers apart.
TEST(TaskId, ForkedChildrenAndGrandchildrenDrawSeedsOfTheirOwn)
{
    const int kChildren = 4, kEach = 500;
    generate(1); // the parent's seed is read before any fork
    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(channel[0]);
            // The first child forks again before generating, so the grandchild
            // starts from the child's counter and seed.
            pid_t grandchild = i == 0 ? fork() : 1;
            if (grandchild < 0)
                _exit(1);
            // In the first child, both the child and the grandchild reach this line, so the pipe
            // receives (4 + 1) × 500 = 2500 identifiers.
            writeIds(channel[1], kEach);
            // Only the first child, as parent of the grandchild, waits here and passes on the
            // grandchild's status as its own.
            if (grandchild == 0 || i != 0)
                _exit(0);
            int status = 1;
            if (waitpid(grandchild, &status, 0) != grandchild)
                _exit(1);
            _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    // The parent closes its write end so that readIds sees end of file once every child and the
    // grandchild have exited.
    close(channel[1]);
    std::vector<std::string> mine = generate(kEach);
    std::vector<std::string> theirs = readIds(channel[0]);
    close(channel[0]);
    for (pid_t child : children) {
        int status;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(size_t((kChildren + 1) * kEach), theirs.size());
    std::set<std::string> seen(mine.begin(), mine.end());
    for (const std::string& text : theirs)
        EXPECT_TRUE(seen.insert(text).second) << text;
    // The children's 2500 identifiers plus the parent's 500 must give 3000 distinct ones.
    EXPECT_EQ(size_t((kChildren + 2) * kEach), seen.size());
}

TEST(TaskId, SetToMessageGeneratesOnceAndGetFromMessageReadsIt)
{
    auto_destroy<KRAMessage> message(newTaskPacket());
    KRATaskId id;
    ASSERT_EQ(0, id.setToMessage(message.get()));
    std::string first = id.getMessageId();
    EXPECT_FALSE(first.empty());
    std::string stored;
    ASSERT_EQ(0, message->getID(&stored));
    EXPECT_EQ(first, stored);
    // A second call on an id that already holds a value keeps that value rather than generating
    // anew.
    ASSERT_EQ(0, id.setToMessage(message.get()));
    EXPECT_EQ(first, id.getMessageId());

    KRATaskId read;
    EXPECT_EQ(0, read.getFromMessage(message.get()));
    EXPECT_EQ(first, read.getMessageId());

    auto_destroy<KRAMessage> bare(newTaskPacket());
    KRATaskId kept("kept");
    // A packet without an id makes getFromMessage fail and leaves the earlier text of kept
    // untouched.
    EXPECT_NE(0, kept.getFromMessage(bare.get()));
    EXPECT_EQ("kept", kept.getMessageId());
}

TEST(TaskHandler, DefaultRawReadEndsAtOnceTakingNothing)
{
    // Overrides only handle and abort, so readFinished, writeFinished and copy are the base
    // class's own.
    class Plain : public KRATaskHandler {
    public:
        int handle(KRAMessage* message) override
        {
            message->destroy();
            return 0;
        }
        int abort(int) override { return 0; }
    };
    Plain* handler = new Plain;
    char data[] = "bytes";
    // Preset to 99 so that the check below proves readFinished wrote 0.
    int consumed = 99;
    EXPECT_TRUE(handler->readFinished(data, 5, &consumed));
    EXPECT_EQ(0, consumed);
    handler->writeFinished();
    EXPECT_EQ(handler, handler->copy());
    handler->destroy();
    handler->destroy();
}

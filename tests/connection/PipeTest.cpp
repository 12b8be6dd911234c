// The message pipe: reply handlers, subscriptions with the director's
// subscribe/unsubscribe commands, dispatch with copies, raw mode and closing.
#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "connection/KRAPipe.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Everything the handlers of one test see, in order.
struct Journal {
    // One string per handler callback, in call order, such as "sub:handle", "sub:abort-1" or
    // "raw:written"; tests compare the whole vector, so the order of callbacks is part of what
    // they check.
    std::vector<std::string> entries;
    // The journal owns every message a handler receives and destroys them at its end; tests
    // declare it first so it is destroyed last, after the pipe and handlers that may still log
    // into it while they are released.
    std::vector<KRAMessage*> received;
    ~Journal()
    {
        for (KRAMessage* message : received)
            message->destroy();
    }
};

// Logs each callback under its name into a shared journal it does not own, so several handlers in
// one test leave one interleaved record.
class RecordingHandler : public KRATaskHandler {
public:
    RecordingHandler(Journal* journal, std::string name)
        : m_journal(journal), m_name(std::move(name))
    {}
    // Keeps the message instead of destroying it, so a test can compare the pointers of copies;
    // the hook runs after the entry is logged and may change the pipe's tables during dispatch.
    int handle(KRAMessage* message) override
    {
        m_journal->entries.push_back(m_name + ":handle");
        m_journal->received.push_back(message);
        if (onHandle)
            onHandle();
        return 0;
    }
    // The code is appended as is, so abort(-1) logs "name:abort-1" and abort(7) logs
    // "name:abort7".
    int abort(int code) override
    {
        m_journal->entries.push_back(m_name + ":abort" + std::to_string(code));
        return 0;
    }
    void writeFinished() override { m_journal->entries.push_back(m_name + ":written"); }
    // Empty by default; an empty std::function is skipped in handle.
    std::function<void()> onHandle;

private:
    Journal* m_journal;
    std::string m_name;
};

// Holds the test's own reference to a handler.
typedef std::unique_ptr<RecordingHandler, void (*)(RecordingHandler*)> HandlerRef;
// The deleter calls destroy() rather than delete; the lambda captures nothing, so it converts to
// the plain function pointer the HandlerRef type names.
HandlerRef makeHandler(Journal* journal, const std::string& name)
{
    return HandlerRef(new RecordingHandler(journal, name),
                      [](RecordingHandler* handler) { handler->destroy(); });
}

// An empty id leaves the message without an ID, so post can assign one; each target becomes a
// "target" child holding the name, and seekUp returns to the parent so the next target is a
// sibling, e.g. {"b", "a"} gives two target children in that order.
KRAMessage* newPacket(const std::string& id = "", const std::vector<std::string>& targets = {})
{
    KRAMessage* message = KRAMsgFactory::createNew();
    EXPECT_EQ(0, message->create("packet"));
    if (!id.empty()) {
        EXPECT_EQ(0, message->setID(id));
    }
    KRAMessageIteratorPtr cursor(message->newIterator());
    for (const std::string& target : targets) {
        EXPECT_EQ(0, cursor->newChild("target", ""));
        EXPECT_EQ(0, cursor->putValue(target, ""));
        cursor->seekUp();
    }
    return message;
}

// The second newChild lands under "data", since newChild leaves the cursor on the child it made,
// giving data/switch_to_raw.
KRAMessage* newRawSwitch()
{
    KRAMessage* message = newPacket();
    KRAMessageIteratorPtr cursor(message->newIterator());
    EXPECT_EQ(0, cursor->newChild("data", ""));
    EXPECT_EQ(0, cursor->newChild("switch_to_raw", ""));
    return message;
}

// A pipe whose transport writes queued messages, in the binary form, to one
// end of a socket pair, where a fake director reads them.
class SocketPipe : public KRAPipe {
public:
    // The pipe writes to m_ends[0]; the fake director reads m_ends[1].
    SocketPipe() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends)); }
    ~SocketPipe() override
    {
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }
    // Counts each write request, then drains the whole queue at once, so after a post that
    // requests a write the queue is empty again; tests compare writeRequests before and after to
    // see whether a post asked for a write.
    void notifyWriteReady() override
    {
        ++writeRequests;
        while (KRAMessage* message = popQueue()) {
            char* bytes = nullptr;
            int length = 0;
            // decode hands back a buffer this code releases with free() once the bytes are
            // written.
            EXPECT_EQ(0, message->decode(&bytes, &length));
            EXPECT_EQ(length, write(m_ends[0], bytes, length));
            free(bytes);
            message->destroy();
        }
    }
    // Counts messages no reply handler or subscriber claimed, then keeps the base behaviour.
    void defaultHandler(KRAMessage* message) override
    {
        ++unclaimed;
        KRAPipe::defaultHandler(message);
    }
    int directorEnd() const { return m_ends[1]; }
    int writeRequests = 0;
    int unclaimed = 0;

private:
    int m_ends[2];
};

// The director's side: the system commands that arrived, as "command name".
class FakeDirector {
public:
    explicit FakeDirector(int fd) : m_fd(fd) {}
    // Reads whatever has arrived without blocking, then cuts every whole message off the front;
    // isComplete gives the first message's length or a non-positive value when it is partial, and
    // partial bytes stay in m_bytes for the next call. Each call returns only commands that
    // arrived since the last one.
    std::vector<std::string> commands()
    {
        std::vector<std::string> seen;
        char chunk[4096];
        ssize_t got;
        while ((got = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            m_bytes.append(chunk, got);
        int length;
        while (!m_bytes.empty() &&
               (length = KRAMessage::isComplete(&m_bytes[0], m_bytes.size())) > 0) {
            // The message is built from the first length bytes before they are erased from the
            // buffer.
            auto_destroy<KRAMessage> message(KRAMsgFactory::createNew(&m_bytes[0], length));
            m_bytes.erase(0, length);
            EXPECT_NE(nullptr, message.get());
            std::string command;
            if (message.get() && systemCommand(message.get(), &command))
                seen.push_back(command);
        }
        return seen;
    }

private:
    // "command name" of a system command; false for other messages.
    static bool systemCommand(KRAMessage* message, std::string* command)
    {
        KRAMessageIteratorPtr cursor(message->newIterator());
        // Messages without /data/system are skipped, so posted packets written to the socket never
        // show up as commands.
        if (cursor->seek("/data/system") != 0)
            return false;
        std::string id, name;
        EXPECT_EQ(0, message->getID(&id));
        EXPECT_FALSE(id.empty());
        EXPECT_EQ("", message->getTarget()); // the director runs it itself
        // The command is the first child's name with its "name" value, e.g. a subscribe child
        // naming "events" gives "subscribe events".
        EXPECT_EQ(0, cursor->firstChild());
        EXPECT_EQ(0, cursor->getValue(&name, "name"));
        *command = cursor->curName() + " " + name;
        return true;
    }
    int m_fd;
    std::string m_bytes;
};

// Holds the test's reference to the pipe and releases it with destroy() at the end of the test;
// the null check lets a test clear the pointer to release it earlier.
struct PipeRef {
    SocketPipe* pipe = new SocketPipe;
    ~PipeRef()
    {
        if (pipe)
            pipe->destroy();
    }
};

} // namespace

TEST(Pipe, OneSubscribeForTheFirstSubscriberAndOneUnsubscribeForTheLast)
{
    Journal journal;
    PipeRef ref;
    FakeDirector director(ref.pipe->directorEnd());
    HandlerRef first = makeHandler(&journal, "first"), second = makeHandler(&journal, "second"),
               stranger = makeHandler(&journal, "stranger");

    // Only the first subscriber of a topic sends a command; the second adds a handler locally.
    EXPECT_EQ(0, ref.pipe->subscribe("events", first.get()));
    EXPECT_EQ(0, ref.pipe->subscribe("events", second.get()));
    EXPECT_EQ(std::vector<std::string>{"subscribe events"}, director.commands());

    // A handler not subscribed to the topic is accepted with 0 and gets no abort.
    EXPECT_EQ(0, ref.pipe->unsubscribe("events", stranger.get()));
    EXPECT_EQ(0, ref.pipe->unsubscribe("events", first.get()));
    EXPECT_TRUE(director.commands().empty());
    EXPECT_EQ(0, ref.pipe->unsubscribe("events", second.get()));
    EXPECT_EQ(std::vector<std::string>{"unsubscribe events"}, director.commands());
    // Each unsubscribed handler is aborted with 0, and only the last one sends the unsubscribe
    // command.
    EXPECT_EQ((std::vector<std::string>{"first:abort0", "second:abort0"}), journal.entries);

    // Once the topic has no subscribers, or never had any, unsubscribe returns -1.
    EXPECT_EQ(-1, ref.pipe->unsubscribe("events", first.get()));
    EXPECT_EQ(-1, ref.pipe->unsubscribe("nothing", first.get()));
    EXPECT_TRUE(director.commands().empty());
}

TEST(Pipe, DropAllAndCloseSendNothingAndAbortEveryHandlerWithTheCode)
{
    Journal journal;
    PipeRef ref;
    FakeDirector director(ref.pipe->directorEnd());
    HandlerRef subscriber = makeHandler(&journal, "sub"), waiting = makeHandler(&journal, "reply");
    ref.pipe->subscribe("a", subscriber.get());
    ref.pipe->subscribe("b", subscriber.get());
    KRATaskId id;
    ASSERT_EQ(0, ref.pipe->post(newPacket(), waiting.get(), &id));
    // Drains the subscribe commands so the later checks see only what close sends.
    director.commands();

    // The subscriber is aborted once per topic, then the reply handler, all with the close code,
    // and the reply handler is unregistered.
    EXPECT_EQ(0, ref.pipe->close(-1));
    EXPECT_EQ((std::vector<std::string>{"sub:abort-1", "sub:abort-1", "reply:abort-1"}),
              journal.entries);
    EXPECT_EQ(nullptr, ref.pipe->getHandler(id));
    EXPECT_TRUE(director.commands().empty());

    ref.pipe->subscribe("c", subscriber.get());
    director.commands();
    // Aborts the subscriber with 7 and, like close, sends no unsubscribe.
    EXPECT_EQ(0, ref.pipe->unsubscribeAll(7));
    EXPECT_EQ("sub:abort7", journal.entries.back());
    EXPECT_TRUE(director.commands().empty());
}

TEST(Pipe, ReplyHandlerAndTwoSubscribersEachGetACopyReplyFirst)
{
    Journal journal;
    PipeRef ref;
    HandlerRef reply = makeHandler(&journal, "reply"), one = makeHandler(&journal, "one"),
               two = makeHandler(&journal, "two");
    KRATaskId id;
    ASSERT_EQ(0, ref.pipe->post(newPacket(), reply.get(), &id));
    ref.pipe->subscribe("events", one.get());
    ref.pipe->subscribe("events", two.get());

    // The message matches the reply task by ID and the topic by target: the reply handler runs
    // first, then subscribers in subscription order, each with its own message object carrying the
    // same task ID.
    ref.pipe->dispatch(newPacket(id.getMessageId(), {"events"}));
    EXPECT_EQ((std::vector<std::string>{"reply:handle", "one:handle", "two:handle"}),
              journal.entries);
    ASSERT_EQ(3u, journal.received.size());
    EXPECT_NE(journal.received[0], journal.received[1]);
    EXPECT_NE(journal.received[1], journal.received[2]);
    for (KRAMessage* copy : journal.received) {
        KRATaskId seen;
        ASSERT_EQ(0, seen.getFromMessage(copy));
        EXPECT_EQ(id.getMessageId(), seen.getMessageId());
    }

    // The reply handler stays registered for later messages of the task.
    KRATaskHandler* registered = ref.pipe->getHandler(id);
    // getHandler hands back a reference the caller releases, hence the destroy on the next line.
    EXPECT_EQ(reply.get(), registered);
    registered->destroy();
    ref.pipe->dispatch(newPacket(id.getMessageId()));
    EXPECT_EQ("reply:handle", journal.entries.back());
    EXPECT_EQ(4u, journal.received.size());
}

TEST(Pipe, EveryTargetAndEveryEntryCountsAndUnclaimedGoesToTheDefault)
{
    Journal journal;
    PipeRef ref;
    HandlerRef twice = makeHandler(&journal, "twice"), other = makeHandler(&journal, "other");
    ref.pipe->subscribe("a", twice.get());
    ref.pipe->subscribe("a", twice.get());
    ref.pipe->subscribe("b", other.get());
    // Targets go in message order, b then a, and a handler subscribed twice is called twice.
    ref.pipe->dispatch(newPacket("", {"b", "a"}));
    EXPECT_EQ((std::vector<std::string>{"other:handle", "twice:handle", "twice:handle"}),
              journal.entries);

    // An unknown task ID with an unknown target, and a message with neither, both reach
    // defaultHandler; received stays at 3.
    ref.pipe->dispatch(newPacket("no-such-task", {"nobody"}));
    ref.pipe->dispatch(newPacket());
    EXPECT_EQ(2, ref.pipe->unclaimed);
    EXPECT_EQ(3u, journal.received.size());
}

TEST(Pipe, PostRules)
{
    Journal journal;
    PipeRef ref;
    FakeDirector director(ref.pipe->directorEnd());
    HandlerRef reply = makeHandler(&journal, "reply");
    KRATaskId id;
    ASSERT_EQ(0, ref.pipe->post(newPacket(), reply.get(), &id));
    // post assigns the message an ID and fills the task identifier from it.
    EXPECT_FALSE(id.getMessageId().empty());

    // A second registration for the same task fails; the caller keeps the message.
    auto_destroy<KRAMessage> refused(newPacket());
    // A failed post leaves ownership with the caller, which auto_destroy then releases.
    EXPECT_EQ(-1, ref.pipe->post(refused.get(), reply.get(), &id));

    // An identifier without a handler only marks the message.
    KRATaskId plain;
    ASSERT_EQ(0, ref.pipe->post(newPacket(), nullptr, &plain));
    EXPECT_EQ(nullptr, ref.pipe->getHandler(plain));
    int requests = ref.pipe->writeRequests;
    // false queues without a write request, so the message stays queued until popQueue takes it.
    ASSERT_EQ(0, ref.pipe->post(newPacket(), nullptr, nullptr, false));
    EXPECT_EQ(requests, ref.pipe->writeRequests);
    auto_destroy<KRAMessage> waiting(ref.pipe->popQueue());
    EXPECT_NE(nullptr, waiting.get());
    EXPECT_TRUE(director.commands().empty());
}

// ---- process-wide default queue limit
// The default binds the pipes made after it is set; a pipe made before
// keeps its limit. Run in a child: the default is the process's.
TEST(Pipe, TheDefaultQueueLimitBindsPipesMadeAfterIt)
{
    // Runs in a child process because the default is process-wide state that would leak into later
    // tests.
    EXPECT_EQ(0, kratest::runInChild([] {
        auto_destroy<KRAPipe> before(new KRAPipe);
        KRAPipe::setDefaultQueueLimit(1 << 20);
        auto_destroy<KRAPipe> after(new KRAPipe);
        EXPECT_EQ(KRAPipe::kDefaultQueueLimit, before->getQueueLimit());
        EXPECT_EQ(size_t(1) << 20, after->getQueueLimit());
        EXPECT_EQ(size_t(1) << 20, KRAPipe::getDefaultQueueLimit());
    }));
}
// ---- end of process-wide default queue limit

// The out queue's byte limit on a pipe without a transport, so nothing drains
// but popQueue.
TEST(Pipe, QueueLimitRefusesWholePostsAndKeepsEveryQueuedMessage)
{
    Journal journal;
    KRAPipe* pipe = new KRAPipe;
    auto_destroy<KRAPipe> ref(pipe);
    EXPECT_EQ(KRAPipe::kDefaultQueueLimit, pipe->getQueueLimit());
    EXPECT_EQ(64u << 20, KRAPipe::kDefaultQueueLimit);

    ASSERT_EQ(0, pipe->post(newPacket("q0")));
    // All three packets have two-character IDs, so each adds the same byte count and three fill
    // the limit exactly; a queue at the limit still accepted the third.
    size_t one = pipe->getQueuedBytes();
    ASSERT_GT(one, 0u);
    pipe->setQueueLimit(3 * one);
    ASSERT_EQ(0, pipe->post(newPacket("q1")));
    ASSERT_EQ(0, pipe->post(newPacket("q2")));
    EXPECT_EQ(3 * one, pipe->getQueuedBytes());

    // Past the limit: refused whole, with or without a reply handler.
    HandlerRef reply = makeHandler(&journal, "reply");
    KRATaskId id;
    auto_destroy<KRAMessage> refused(newPacket());
    // A refused post neither queues the message nor registers the handler, and leaves a message
    // naming the limit.
    EXPECT_EQ(-1, pipe->post(refused.get(), reply.get(), &id));
    EXPECT_NE(nullptr, strstr(getErrorMessage(), "limit")) << getErrorMessage();
    EXPECT_EQ(nullptr, pipe->getHandler(id));
    EXPECT_EQ(3 * one, pipe->getQueuedBytes());
    // Subscription messages still go, above the limit.
    EXPECT_EQ(0, pipe->subscribe("events", reply.get()));
    EXPECT_GT(pipe->getQueuedBytes(), 3 * one);

    // Room again once the transport takes messages; nothing was dropped.
    std::vector<std::string> order;
    // Pops the head and records its ID, or an empty string if the queue was empty.
    auto take = [&] {
        auto_destroy<KRAMessage> message(pipe->popQueue());
        std::string text;
        if (message.get())
            message->getID(&text);
        order.push_back(text);
    };
    take();
    take();
    // Two messages removed leave room; release() passes the message to the pipe now that post will
    // succeed.
    EXPECT_EQ(0, pipe->post(refused.release(), reply.get(), &id));
    auto_destroy<KRATaskHandler> registered(pipe->getHandler(id));
    EXPECT_EQ(reply.get(), registered.get());
    while (pipe->getQueuedBytes() > 0)
        take();
    ASSERT_EQ(5u, order.size());
    EXPECT_EQ("q0", order[0]);
    EXPECT_EQ("q1", order[1]);
    EXPECT_EQ("q2", order[2]);
    // order[3] is the subscribe message, queued before this post.
    EXPECT_EQ(id.getMessageId(), order[4]); // after the "subscribe" message
    EXPECT_EQ(nullptr, pipe->popQueue());

    // An empty queue takes one message of any size, and only one.
    pipe->setQueueLimit(1);
    EXPECT_EQ(0, pipe->post(newPacket("big")));
    auto_destroy<KRAMessage> second(newPacket());
    EXPECT_EQ(-1, pipe->post(second.get()));
    pipe->unsubscribeAll(0);
}

TEST(Pipe, RawModeHoldsOutputBackUntilItEnds)
{
    Journal journal;
    PipeRef ref;
    HandlerRef raw = makeHandler(&journal, "raw"), another = makeHandler(&journal, "another");
    // Without an armed handler a switch is an ordinary message.
    ref.pipe->dispatch(newRawSwitch());
    EXPECT_EQ(1, ref.pipe->unclaimed);
    EXPECT_FALSE(ref.pipe->isRawMode());

    // Arming is exclusive: a second handler is refused while one is armed.
    ASSERT_EQ(0, ref.pipe->startRawMode(raw.get()));
    EXPECT_EQ(-1, ref.pipe->startRawMode(another.get()));
    int requests = ref.pipe->writeRequests;
    KRAMessage* held = newPacket("held");
    // While armed, posts are held back: no write is requested and popQueue sees nothing.
    ASSERT_EQ(0, ref.pipe->post(held));
    EXPECT_EQ(requests, ref.pipe->writeRequests);
    EXPECT_EQ(nullptr, ref.pipe->popQueue());

    ref.pipe->dispatch(newPacket("ordinary"));
    EXPECT_EQ(2, ref.pipe->unclaimed);
    // The switch goes to the armed handler's writeFinished and sets raw mode instead of reaching
    // defaultHandler.
    ref.pipe->dispatch(newRawSwitch());
    EXPECT_TRUE(ref.pipe->isRawMode());
    EXPECT_EQ(std::vector<std::string>{"raw:written"}, journal.entries);
    EXPECT_EQ(2, ref.pipe->unclaimed);

    // Ending raw mode releases the held message with one write request, and SocketPipe drains it
    // at once.
    EXPECT_EQ(0, ref.pipe->endRawMode());
    EXPECT_FALSE(ref.pipe->isRawMode());
    EXPECT_EQ(requests + 1, ref.pipe->writeRequests); // the held message went out
    EXPECT_EQ(nullptr, ref.pipe->popQueue());

    // Nothing armed: only the flag is cleared, no write is requested.
    EXPECT_EQ(0, ref.pipe->endRawMode());
    EXPECT_EQ(requests + 1, ref.pipe->writeRequests);
}

TEST(Pipe, ForgetAndAbortedMessages)
{
    Journal journal;
    PipeRef ref;
    HandlerRef a = makeHandler(&journal, "a"), b = makeHandler(&journal, "b");
    KRATaskId first, second, unknown("unknown");
    ref.pipe->post(newPacket(), a.get(), &first, false);
    ref.pipe->post(newPacket(), b.get(), &second, false);
    EXPECT_EQ(-1, ref.pipe->forgetMsg(unknown, 5));
    std::vector<const KRATaskId*> ids = {&first, &unknown};
    // The list form forgets the known ID (a is aborted with 5) yet returns -1 because one ID is
    // unknown.
    EXPECT_EQ(-1, ref.pipe->forgetMsg(&ids, 5));
    EXPECT_EQ(std::vector<std::string>{"a:abort5"}, journal.entries);

    // A message the transport cannot send drops its reply handler with 0.
    auto_destroy<KRAMessage> sentFirst(ref.pipe->popQueue());
    ASSERT_NE(nullptr, sentFirst.get());
    KRAMessage* queued = ref.pipe->popQueue();
    ASSERT_NE(nullptr, queued);
    // The handler is aborted with 0, not with the given 99, and is unregistered.
    ref.pipe->abortMessage(queued, 99);
    EXPECT_EQ("b:abort0", journal.entries.back());
    EXPECT_EQ(nullptr, ref.pipe->getHandler(second));
}

TEST(Pipe, HandlersMayLeaveTheTablesFromInsideTheirCallbacks)
{
    Journal journal;
    PipeRef ref;
    HandlerRef self = makeHandler(&journal, "self"), reply = makeHandler(&journal, "reply");
    self->onHandle = [&] { ref.pipe->unsubscribe("events", self.get()); };
    KRATaskId id;
    ref.pipe->post(newPacket(), reply.get(), &id, false);
    reply->onHandle = [&] { ref.pipe->forgetMsg(id, 3); };
    ref.pipe->subscribe("events", self.get());
    ref.pipe->dispatch(newPacket(id.getMessageId(), {"events"}));
    // Each handler's own callback changes the tables mid-dispatch: the reply handler forgets its
    // task and the subscriber unsubscribes, and dispatch still completes in order.
    EXPECT_EQ(
        (std::vector<std::string>{"reply:handle", "reply:abort3", "self:handle", "self:abort0"}),
        journal.entries);
}

TEST(Pipe, LastReferenceClosesWithCodeZeroAndReleasesTheQueue)
{
    Journal journal;
    HandlerRef sub = makeHandler(&journal, "sub"), reply = makeHandler(&journal, "reply");
    KRAPipe* pipe = new KRAPipe;
    EXPECT_EQ(30003, pipe->getVersion());
    EXPECT_TRUE(pipe->isConnected());
    // A bare KRAPipe refuses raw reads.
    EXPECT_EQ(-1, pipe->startRawRead(sub.get()));
    pipe->subscribe("x", sub.get()); // queues a subscribe message
    KRATaskId id;
    pipe->post(newPacket(), reply.get(), &id);
    pipe->startRawMode(reply.get());
    // The last reference closes with code 0: the subscriber is aborted once, and the reply handler
    // once although it is also armed for raw mode.
    pipe->destroy();
    EXPECT_EQ((std::vector<std::string>{"sub:abort0", "reply:abort0"}), journal.entries);
}

// The message contract: copy on write, the lifetime of shared trees, replies,
// truth values, presence and the scope holder.
#include "MessageTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace msgtest;

namespace {

std::string textAt(KRAMessage* message, const std::string& path)
{
    // The iterator is released on return. Any getValue failure becomes the "<missing>" marker, so
    // each test compares a single string.
    KRAMessageIteratorPtr it(message->newIterator());
    std::string text;
    return it->getValue(&text, path) == 0 ? text : "<missing>";
}

TEST(MessageModel, CopyOnWrite)
{
    KRAMessage* original = newPacket();
    original->setOrigin("a");
    // copy(false) shares the tree, so both holders report multiReference until one of them writes.
    KRAMessage* copy = original->copy(false);
    ASSERT_NE(nullptr, copy);
    EXPECT_TRUE(original->multiReference());
    // The reader is placed on origin before the write. Later it still reads "a" from the original.
    Cursor reader = cursorOf(original);
    ASSERT_EQ(0, reader->seek("origin"));
    Cursor second = cursorOf(copy);
    Cursor writer = cursorOf(copy);
    // Writing through the copy's cursor gives the copy a private tree. Since the group had two
    // holders, neither is shared afterwards.
    ASSERT_EQ(0, writer->putValue(std::string("b"), "origin"));
    EXPECT_FALSE(original->multiReference());
    EXPECT_FALSE(copy->multiReference());
    EXPECT_EQ("a", textAt(original, "/origin"));
    EXPECT_EQ("b", textAt(copy, "/origin"));
    std::string text;
    // The second cursor was made before the write; looking the path up again lands on the copy's
    // new private tree.
    EXPECT_EQ(0, second->getValue(&text, "origin")) << "re-walks onto the private copy";
    EXPECT_EQ("b", text);
    EXPECT_EQ(0, reader->getValue(&text, 0));
    EXPECT_EQ("a", text);
    copy->destroy();
    original->destroy();
}

TEST(MessageModel, SharedTreeFreedOnceInAnyOrder)
{
    // Each pass destroys a different one of the three sharing holders first (index 0, 1, then 2),
    // so the count is checked whichever member leaves.
    for (int order = 0; order < 3; ++order) {
        KRAMessage* m[3];
        m[0] = newPacket();
        m[1] = m[0]->copy(false);
        m[2] = m[1]->copy(false);
        m[order]->destroy();
        KRAMessage* rest[2];
        int n = 0;
        for (int i = 0; i < 3; ++i) {
            if (i != order)
                rest[n++] = m[i];
        }
        EXPECT_TRUE(rest[0]->multiReference());
        // The write moves rest[1] onto a tree of its own, which leaves rest[0] as the only holder
        // of the shared tree; each is then destroyed once.
        EXPECT_EQ(0, rest[1]->setTimeout(5)); // leaves the group
        EXPECT_FALSE(rest[0]->multiReference());
        rest[1]->destroy();
        rest[0]->destroy();
    }
}

// Two holders of one tree end at once in two threads, as a received message
// does when the loop thread hands a copy to a client thread waiting for it:
// each side destroys its holder, or first writes to it (leaving the group
// for a tree of its own). Every tree ends exactly once: a wrong decision
// shows as a leak or a second free to the sanitizers, a count changed
// without order to ThreadSanitizer.
TEST(MessageModel, HoldersOfOneTreeEndInTwoThreads)
{
    const int rounds = 500;
    // With write set, setTimeout first makes the holder leave the group; the destroy then ends a
    // private tree, while the other side ends the shared one.
    auto end = [](KRAMessage* holder, bool write) {
        if (write) {
            EXPECT_EQ(0, holder->setTimeout(7));
        }
        holder->destroy();
    };
    // All four combinations of which side writes before ending.
    for (bool writeHere : {false, true}) {
        for (bool writeThere : {false, true}) {
            std::vector<KRAMessage*> here, there;
            for (int round = 0; round < rounds; ++round) {
                here.push_back(newPacket());
                here.back()->setOrigin("loop");
                // Each round's pair shares one tree, and each of the two lambdas ends one side of
                // round i.
                there.push_back(here.back()->copy(false));
            }
            kratest::raceInTwoThreads(
                rounds, [&](int round) { end(here[size_t(round)], writeHere); },
                [&](int round) { end(there[size_t(round)], writeThere); });
        }
    }
}

// Copies made and ended by two threads, each from its own holder of one
// tree, leave the count exact: no update is lost.
TEST(MessageModel, CopiesMadeAndEndedInTwoThreadsKeepTheCount)
{
    Message first(newPacket());
    Message second(first->copy(false));
    auto churn = [](KRAMessage* holder) {
        // 20000 copy-and-destroy pairs per thread on one group move the count up and down
        // concurrently. A lost update shows in the two checks after join.
        for (int i = 0; i < 20000; ++i)
            holder->copy(false)->destroy();
    };
    std::thread other(churn, second.get());
    churn(first.get());
    other.join();
    // After join, only first and second still hold the tree; resetting second must leave first
    // unshared.
    EXPECT_TRUE(first->multiReference());
    second.reset();
    EXPECT_FALSE(first->multiReference()) << "an update of the count was lost";
}

TEST(MessageModel, CopyCarriesRightsOfTheMoment)
{
    Message m(newPacket());
    // Rights are taken when the copy is made: 101, added before, is seen; 102, added after, is
    // not.
    m->authorization.addVE(101);
    Message copy(m->copy(false));
    m->authorization.addVE(102);
    EXPECT_TRUE(copy->authorization.checkAccess(101));
    EXPECT_FALSE(copy->authorization.checkAccess(102));
}

TEST(MessageModel, ReplacingSharedPacketLeavesCopies)
{
    Message m(newPacket());
    m->setTimeout(30);
    Message copy(m->copy(false));
    // create gives the copy a fresh "data" root and takes it out of the group. The original keeps
    // timeout 30, the new root has no timeout (-1), and the original is no longer shared.
    ASSERT_EQ(0, copy->create("data"));
    int timeout = 0;
    EXPECT_EQ(0, m->getTimeout(&timeout));
    EXPECT_EQ(30, timeout);
    EXPECT_EQ(-1, copy->getTimeout(&timeout));
    EXPECT_FALSE(m->multiReference());
}

TEST(MessageModel, GenReplyWorkedExample)
{
    Message request(newPacket());
    request->setVersion(30003);
    request->setID("1c4t2");
    request->setPriority(2);
    request->setTime(1000);
    request->setTimeout(60);
    request->setOrigin("krclient3");
    request->setTarget("vem");
    Cursor it = cursorOf(request.get());
    // src carries the request's route. The reply turns it into dst holding only target, director
    // and index, so host is dropped.
    ASSERT_EQ(0, it->newChild("src", ""));
    it->putValue(std::string("krclient3"), "target");
    it->putValue(std::string("node1"), "director");
    it->putValue(std::string("4"), "index");
    it->putValue(std::string("elsewhere"), "host");
    it->seekRoot();
    it->putValue(std::string("c1"), "cookie");
    request->authorization.addVE(5);

    // The reply keeps version, id and priority, takes origin from the argument and target from the
    // request's origin, and copies the cookie. It drops time, timeout and auth, and gets a data
    // element.
    Message reply(request->genReply("vem"));
    ASSERT_NE(nullptr, reply.get());
    int number = 0;
    std::string text;
    EXPECT_EQ(0, reply->getVersion(&number));
    EXPECT_EQ(30003, number);
    EXPECT_EQ(0, reply->getID(&text));
    EXPECT_EQ("1c4t2", text);
    EXPECT_EQ(0, reply->getPriority(&number));
    EXPECT_EQ(2, number);
    EXPECT_EQ("vem", reply->getOrigin());
    EXPECT_EQ("krclient3", reply->getTarget());
    EXPECT_EQ("krclient3", textAt(reply.get(), "/dst/target"));
    EXPECT_EQ("node1", textAt(reply.get(), "/dst/director"));
    EXPECT_EQ("4", textAt(reply.get(), "/dst/index"));
    EXPECT_EQ("<missing>", textAt(reply.get(), "/dst/host"));
    EXPECT_EQ("c1", textAt(reply.get(), "/cookie"));
    long t;
    EXPECT_EQ(-1, reply->getTime(&t));
    EXPECT_EQ(-1, reply->getTimeout(&number));
    Cursor r = cursorOf(reply.get());
    EXPECT_EQ(0, r->seekPresence("data"));
    EXPECT_EQ(-1, r->seekPresence("auth"));
    // The reply grants 77, a right the request never held, so the request's rights do not carry
    // over to the reply.
    EXPECT_TRUE(reply->authorization.checkAccess(77));
}

// The route fields go to the destination in their own order, the first of
// each only: one that does not read as a text is left out, not replaced by
// a later one.
TEST(MessageModel, GenReplyTakesTheFirstOfEachRouteField)
{
    Message request(newPacket());
    Cursor it = cursorOf(request.get());
    ASSERT_EQ(0, it->newChild("src", ""));
    // Giving director a child makes it a container, which cannot be read as text.
    ASSERT_EQ(0, it->newChild("director", ""));
    ASSERT_EQ(0, it->newChild("name", "")) << "a director that is no text";
    it->seekUp();
    it->seekUp();
    // Each field is added under src after the non-text director. The later director and the second
    // target test that only the first of each name is considered.
    for (const char* field : {"index=4", "host=h", "director=later", "target=t1", "target=t2"}) {
        std::string text = field;
        size_t equals = text.find('=');
        ASSERT_EQ(0, it->newChild(text.substr(0, equals), ""));
        ASSERT_EQ(0, it->putValue(text.substr(equals + 1), ""));
        it->seekUp();
    }
    Message reply(request->genReply("me"));
    Cursor dst = cursorOf(reply.get());
    ASSERT_EQ(0, dst->seek("dst"));
    std::string order;
    for (int rc = dst->firstChild(); rc == 0; rc = dst->nextSibling())
        order += dst->curName() + " ";
    // target comes before index although index came first in the request. The director is missing
    // because the first director is skipped, not replaced by "later".
    EXPECT_EQ("target index ", order);
    EXPECT_EQ("t1", textAt(reply.get(), "/dst/target"));
    EXPECT_EQ("4", textAt(reply.get(), "/dst/index"));
}

TEST(MessageModel, GenReplyOfBareRequestAndCookieElement)
{
    Message request(newPacket());
    // A request with no src or cookie: its reply has origin "me", an empty target, no dst, no
    // cookie, a data element and no session.
    Message bare(request->genReply("me"));
    EXPECT_EQ("me", bare->getOrigin());
    EXPECT_EQ("", bare->getTarget());
    Cursor b = cursorOf(bare.get());
    EXPECT_EQ(-1, b->seekPresence("dst"));
    EXPECT_EQ(-1, b->seekPresence("cookie"));
    EXPECT_EQ(0, b->seekPresence("data"));
    std::string session;
    EXPECT_EQ(-1, bare->getSession(&session));

    Cursor it = cursorOf(request.get());
    ASSERT_EQ(0, it->newChild("cookie", ""));
    // A cookie with nested content is copied into the reply as a whole subtree.
    ASSERT_EQ(0, it->putValue(std::string("deep"), "name"));
    Message reply(request->genReply("me"));
    EXPECT_EQ("deep", textAt(reply.get(), "/cookie/name"));
}

TEST(MessageModel, TruthValues)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // Only "0", "" and "false" read as false. Everything else reads as true, including "FALSE",
    // "00" and "0 ", so matching is exact and case-sensitive.
    struct {
        const char* text;
        bool value;
    } cases[] = {{"0", false},    {"", false},  {"false", false}, {"1", true}, {"true", true},
                 {"FALSE", true}, {"no", true}, {"00", true},     {"0 ", true}};
    for (auto& c : cases) {
        ASSERT_EQ(0, it->putValue(std::string(c.text), "name"));
        // The output starts at the opposite value, so a getValue that leaves it unset would fail
        // the check.
        bool value = !c.value;
        EXPECT_EQ(0, it->getValue(&value, "name"));
        EXPECT_EQ(c.value, value) << '"' << c.text << '"';
        value = !c.value;
        // The lookup by the number 1026 must give the same value as the lookup by name.
        EXPECT_EQ(0, it->getValue(&value, 1026));
        EXPECT_EQ(c.value, value) << '"' << c.text << '"';
    }
    bool untouched = true;
    // A missing element gives -1 and leaves the output as it was.
    EXPECT_EQ(-1, it->getValue(&untouched, "data"));
    EXPECT_TRUE(untouched);
}

TEST(MessageModel, PresenceAndEnsuringChildren)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    EXPECT_EQ(-1, it->seekPresence("data/system"));
    ASSERT_EQ(0, it->putChild("data", ""));
    // putChild ensures a child: the second call finds the existing data element and adds no
    // duplicate, as the failed nextSibling("data") shows.
    ASSERT_EQ(0, it->putChild("data", ""));
    ASSERT_EQ(0, it->seek("data"));
    EXPECT_EQ(-1, it->nextSibling("data"));
    ASSERT_EQ(0, it->putChild(1044, 0));
    it->seekRoot();
    // seekPresence reports presence without moving the cursor, which stays on the packet root for
    // both path and number lookups.
    EXPECT_EQ(0, it->seekPresence("data/system"));
    EXPECT_EQ("packet", it->curName());
    EXPECT_EQ(0, it->seekPresence(1307));
    EXPECT_EQ("packet", it->curName());
    std::string origin;
    // getOrigin fails until an origin has been set.
    EXPECT_EQ(-1, it->getOrigin(&origin));
    m->setOrigin("x");
    EXPECT_EQ(0, it->getOrigin(&origin));
    EXPECT_EQ("x", origin);
}

struct Counted {
    int* destroyed;
    // Counts destroy calls so the test can see exactly when auto_destroy ends what it holds.
    void destroy() { ++*destroyed; }
};

TEST(MessageModel, AutoDestroy)
{
    int destroyed = 0;
    Counted a{&destroyed}, b{&destroyed};
    {
        // A null holder destroys nothing, and release hands back the pointer without destroying
        // it.
        auto_destroy<Counted> none(nullptr);
        auto_destroy<Counted> released(&a);
        EXPECT_EQ(&a, released.release());
        auto_destroy<Counted> held(&a);
        // Resetting to the pointer already held does not destroy it; resetting to b destroys a
        // once. The scope's end then destroys b, for 2 in all.
        held.reset(&a);
        EXPECT_EQ(0, destroyed);
        held.reset(&b);
        EXPECT_EQ(1, destroyed);
    }
    EXPECT_EQ(2, destroyed);
}

} // namespace

namespace {

// A text that arrives in pieces (a pipe) is read to its end, not only up to
// the first short read.
TEST(MessageModel, FromTextFileReadsToEndOfFile)
{
    kratest::TempDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // The child writes the text in two pieces 100 ms apart into the FIFO, so the reader meets a
    // short read before the closing tag arrives.
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(fifo.c_str(), O_WRONLY);
        const char first[] = "<packet><origin>a";
        const char second[] = "bc</origin></packet>";
        ssize_t n = write(fd, first, sizeof first - 1);
        usleep(100000);
        n += write(fd, second, sizeof second - 1);
        // _exit ends the forked child without running the test framework's exit handling in the
        // copy of the process.
        _exit(n > 0 ? 0 : 1);
    }
    Message m(new KRABinary);
    EXPECT_EQ(0, m->fromTextFile(fifo));
    EXPECT_EQ("abc", m->getOrigin());
    int status = 0;
    // Reaps the writer so no zombie outlives the test.
    waitpid(writer, &status, 0);

    ASSERT_TRUE(kratest::writeFile(dir.file("empty"), ""));
    // An empty file and a missing file both give -1.
    EXPECT_EQ(-1, m->fromTextFile(dir.file("empty")));
    EXPECT_EQ(-1, m->fromTextFile(dir.file("missing")));
}

} // namespace

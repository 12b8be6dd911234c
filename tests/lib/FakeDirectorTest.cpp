// The fake director itself, driven by a plain blocking pipe: greeting,
// scripted answers, the subscription commands, publishing and the socket mode.
#include "lib/FakeDirector.h"
#include "lib/TreeBuilder.h"

#include "common/AutoDestroy.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace kralibtest;

namespace {

// Owns its pipe, which is made with new and released through destroy(), never delete, when the
// Client goes out of scope.
struct Client {
    KRAIOPipe* pipe = new KRAIOPipe;
    ~Client() { pipe->destroy(); }

    // Sends tree with target and id; false on failure.
    bool send(const std::string& tree, const std::string& target, const std::string& id)
    {
        // TreeBuilder::packet gives null for a tree it cannot build; send then reports false and
        // writes nothing to the pipe.
        KRAMessage* message = TreeBuilder::packet(tree);
        if (!message)
            return false;
        // An empty target keeps whatever target TreeBuilder put on the packet, as the system
        // subscription commands below rely on.
        if (!target.empty())
            message->setTarget(target);
        message->setID(id);
        return pipe->writeMessage(message) == 0;
    }
    // The next message's id and data element in tree notation.
    std::string next(std::string* id = nullptr, int* version = nullptr)
    {
        KRAMessage* message = nullptr;
        // Any failed read, the director closing the link included, comes back as the text
        // "<closed>", which CloseAnswerEndsTheLink compares against.
        if (pipe->readMessage(message) != 0)
            return "<closed>";
        // Destroys the message however next returns.
        auto_destroy<KRAMessage> held(message);
        if (id)
            message->getID(id);
        if (version)
            message->getVersion(version);
        std::string data = TreeBuilder::renderAt(message, "data");
        // A message without a data element, such as the greeting, is shown by its target instead,
        // so the greeting reads "target=client".
        return data.empty() ? "target=" + message->getTarget() : data;
    }
};

struct DirectorFixture : public ::testing::Test {
    void SetUp() override
    {
        int local = -1;
        int remote = -1;
        // The local end serves both reading and writing below, so the pair is two-way.
        ASSERT_EQ(0, KRAIOPipe::createPipes(local, remote, false));
        // Blocking, so each client.next() waits for the director's next message instead of failing
        // on an empty pipe.
        ASSERT_EQ(0, KRAIOPipe::setBlocking(local));
        client.pipe->attach(local, local);
        ASSERT_TRUE(director.start(remote));
    }
    // Members die in reverse order, so the director stops before the client's pipe is destroyed.
    Client client;
    FakeDirector director;
};

} // namespace

TEST_F(DirectorFixture, GreetsThenAnswersFromTheScript)
{
    int version = 0;
    // The first message is always the greeting; by default its target is "client" and it carries
    // the binary version.
    EXPECT_EQ("target=client", client.next(nullptr, &version));
    EXPECT_EQ(FakeDirector::kBinaryVersion, version);

    // A scripted progress is sent before the reply, and both carry the id of the request they
    // answer.
    director.script().set(
        "vem", "list",
        DirectorAnswer::reply("data{vem{ok}}").withProgress("data{progress{percent=50}}"));
    director.script().set("vem", "stop", DirectorAnswer::error(17, "busy"));
    ASSERT_TRUE(client.send("data/vem/list", "vem", "id-1"));
    std::string id;
    EXPECT_EQ("data{progress{percent=50}}", client.next(&id));
    EXPECT_EQ("id-1", id);
    EXPECT_EQ("data{vem{ok}}", client.next(&id));
    EXPECT_EQ("id-1", id);
    ASSERT_TRUE(client.send("data/vem/stop", "vem", "id-2"));
    EXPECT_EQ("data{error{code=17,message=busy}}", client.next());

    // The director records every request, the one answered with an error too, so packets().at(1)
    // is the stop request.
    ASSERT_TRUE(director.waitForPackets(2));
    EXPECT_EQ(1, director.count("vem", "list"));
    EXPECT_EQ("data{vem{stop}}", director.packets().at(1).data);
}

TEST_F(DirectorFixture, SubscriptionsAndPublishing)
{
    client.next(); // greeting
    // Publishing fails while no client has subscribed to the name.
    EXPECT_FALSE(director.publish("news", "data{item=1}"));
    ASSERT_TRUE(client.send("data/system/subscribe/name=news", "", "s1"));
    EXPECT_EQ("data{ok}", client.next());
    ASSERT_TRUE(client.send("data/system/subscribe/name=news", "", "s2"));
    // Subscribing twice to one name gives 300, unsubscribing from a name not subscribed gives 301,
    // and a missing name gives 400.
    EXPECT_EQ("data{error{code=300,message=subscription}}", client.next());
    ASSERT_TRUE(director.publish("news", "data{item=1}"));
    EXPECT_EQ("data{item=1}", client.next());
    ASSERT_TRUE(client.send("data/system/unsubscribe/name=news", "", "u1"));
    EXPECT_EQ("data{ok}", client.next());
    ASSERT_TRUE(client.send("data/system/unsubscribe/name=news", "", "u2"));
    EXPECT_EQ("data{error{code=301,message=subscription}}", client.next());
    ASSERT_TRUE(client.send("data/system/subscribe", "", "s3"));
    EXPECT_EQ("data{error{code=400,message=name is absent}}", client.next());
}

TEST_F(DirectorFixture, CloseAnswerEndsTheLink)
{
    client.next();
    // A close answer drops the link instead of sending a reply.
    director.script().set("vem", "restart", DirectorAnswer::close());
    ASSERT_TRUE(client.send("data/vem/restart", "vem", "q"));
    EXPECT_EQ("<closed>", client.next());
    EXPECT_TRUE(director.waitForClose());
}

TEST(FakeDirectorTest, ServesAClientOnAUnixSocket)
{
    kratest::TempDir dir(kratest::TempDir::kPlainPath); // its socket lies below it
    // No shared script, the old version, and "me" as the greeting's target.
    FakeDirector director(nullptr, FakeDirector::kOldVersion, "me");
    ASSERT_TRUE(director.listen(dir.file("sock")));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, dir.file("sock").c_str());
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    Client client;
    client.pipe->attach(fd, fd);
    int version = 0;
    EXPECT_EQ("target=me", client.next(nullptr, &version));
    EXPECT_EQ(FakeDirector::kOldVersion, version);
}

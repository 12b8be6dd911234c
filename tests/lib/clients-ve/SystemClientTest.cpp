// The system operator client: commands sent without a target under
// data/system, the director's answers and errors, the distributed node
// record and its password, and the registry's system area.
#include "lib/RequestTestSupport.h"
#include "lib/clients-ve/ClientTestSupport.h"

#include "common/Base64.h"
#include "lib/clients-content/KRAValueSerializer.h"
#include "lib/clients-ve/KRASystemAgent.h"
#include "lib/clients-ve/KRASystemNode.h"
#include "lib/internal/SecretText.h"
#include "lib/registration/KRALibRegistration.h"
#include "lib/request/KRALibFunctionality.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kralibtest;

namespace {

// Adds n2 to the node's known nodes so connect by id n2 is answered with success.
class SystemClientTest : public ClientFixture<KRASystemAgent> {
protected:
    SystemClientTest() : system(client) { node->script().addKnownNode("n2"); }

    KRASystemAgent& system;
};

// Builds a node record from its three fields; tests use it both as input and as the expected
// result.
KRASystemNode target(const std::string& ip, const std::string& user, const std::string& password)
{
    KRASystemNode node;
    node.ip = ip;
    node.user = user;
    node.password = password;
    return node;
}

} // namespace

TEST_F(SystemClientTest, CommandsGoWithoutTargetUnderSystem)
{
    // id is written by both connect rows and checked once after the loop, so it holds the answer
    // to the second, host-based connect.
    std::string id;
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"connect by id", [&] { return system.connect(&id, "n2", false); },
         "data{system{connect{id=n2}}}"},
        {"connect by host", [&] { return system.connect(&id, "10.1.2.3", true); },
         "data{system{connect{host=10.1.2.3}}}"},
        {"close", [&] { return system.close("n21"); }, "data{system{close{id=n21}}}"},
        {"uninstall", [&] { return system.uninstall(nullptr, false); }, "data{system{uninstall}}"},
        {"uninstall and shut down", [&] { return system.uninstall(nullptr, true); },
         "data{system{uninstall{shutdown}}}"},
        {"ping", [&] { return system.ping(); }, "data{system{ping}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        FakeDirector::Packet sent = lastSent();
        // System commands carry an empty target; only the data element tells them apart.
        EXPECT_EQ("", sent.target);
        EXPECT_EQ(row.sent, sent.data);
    }
    EXPECT_EQ("10.1.2.32", id);
}

// Every failing call returns -1 with the director's code and message in getLastError and leaves
// the out value at "before".
TEST_F(SystemClientTest, DirectorErrorsKeepTheOutValue)
{
    struct Row {
        const char* name;
        std::function<int(std::string*)> call;
        int code;
        std::string message;
    } rows[] = {
        {"unknown node", [&](std::string* id) { return system.connect(id, "n9", false); }, 421,
         "n9"},
        {"unreachable host",
         [&](std::string* id) { return system.connect(id, "far.invalid", true); }, 422,
         "can not connect"},
        {"no connection", [&](std::string*) { return system.close("n77"); }, 421, "n77"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string id = "before";
        EXPECT_EQ(-1, row.call(&id));
        EXPECT_EQ(row.code, system.getLastError().code);
        EXPECT_EQ(row.message, system.getLastError().message);
        EXPECT_EQ("before", id);
    }

    // A connection closes once.
    std::string key;
    ASSERT_EQ(0, system.connect(&key, "n2", false));
    // The first close of a fresh connection succeeds; a second close of the same id is answered as
    // no connection.
    EXPECT_EQ(0, system.close(key));
    EXPECT_EQ(-1, system.close(key));

    // An answer without id is broken.
    node->script().set("", "connect", DirectorAnswer::reply("data{system{ok}}"));
    key = "before";
    EXPECT_EQ(-1, system.connect(&key, "n2", false));
    EXPECT_EQ("before", key);
}

TEST_F(SystemClientTest, NullIdsSendNothing)
{
    // A null id makes connect fail with -1 at once, while distribute with a null id after async
    // reports -6 through the handler; neither sends a packet.
    EXPECT_EQ(-1, system.connect(nullptr, "n2", false));
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    system.async(handler.get(), nullptr);
    EXPECT_EQ(-6, system.distribute(nullptr, target("localhost", "root", "pw"), nullptr));
    EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    EXPECT_EQ(0u, sentCount());
}

TEST_F(SystemClientTest, DistributeSendsResolvedAddressAndEncodedPassword)
{
    struct Row {
        const char* host;
        const char* sentIp;
        const char* password;
    } rows[] = {
        {"localhost", "127.0.0.1", "s3cret pass"},
        {"nowhere.invalid", "nowhere.invalid", "s3cret pass"},
        {"localhost", "127.0.0.1", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        KRASystemNode record = target(row.host, "admin", row.password);
        std::string id;
        ASSERT_EQ(0, system.distribute(nullptr, record, &id));
        EXPECT_EQ(std::string("node-") + row.sentIp, id);
        // The record passed in keeps its host text and password after the call.
        EXPECT_EQ(row.host, record.ip);
        EXPECT_EQ(row.password, record.password);
        // The password's value shows only in the text form of the link;
        // PasswordTravelsOnlyEncoded reads it from the sent message.
        std::string expected = std::string("data{system{distribute{node{address{ip=") + row.sentIp +
                               "},login{user=admin,password";
        // Only the prefix up to the password element is compared, because the password travels as
        // bytes and does not appear in the text data.
        EXPECT_EQ(expected, lastSent().data.substr(0, expected.size()));
    }
}

TEST(SystemDistributeTest, PasswordTravelsOnlyEncoded)
{
    // Each password goes over a capture connection so the actual sent message can be read back.
    for (const char* password : {"s3cret pass", ""}) {
        SCOPED_TRACE(password);
        auto state = std::make_shared<CaptureState>();
        KRASystemAgent system(nullptr);
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        std::string id;
        system.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
        ASSERT_EQ(0, system.distribute(nullptr, target("localhost", "admin", password), &id));
        ASSERT_EQ(1u, state->size());
        KRAMessage* sent = state->packets[0].message;
        KRAMessageIteratorPtr login(sent->newIterator());
        ASSERT_EQ(0, login->seek("data/system/distribute/node/login"));
        std::string user;
        std::string decoded = "unset";
        EXPECT_EQ(0, login->getValue(&user, idOf("user")));
        EXPECT_EQ("admin", user);
        // Read back as Base64, the password equals the original.
        EXPECT_EQ(0, login->getValueBase64(&decoded, idOf("password")));
        EXPECT_EQ(password, decoded);
        char* text = sent->toText(nullptr, false, std::string());
        ASSERT_NE(nullptr, text);
        std::string xml(text);
        free(text);
        // The text checks are skipped for the empty password, since an empty string is found in
        // any text.
        if (*password) {
            EXPECT_EQ(std::string::npos, xml.find(password)) << xml;
            EXPECT_NE(std::string::npos, xml.find(Base64::encode(password))) << xml;
        }
        // The reply's id reaches the out value and the handler sees a plain success.
        replyTo(*state, 0, "data{system{id=n1}}");
        EXPECT_EQ("n1", id);
        EXPECT_EQ("start ok finish", handler->joined());
    }
}

// The address is required and the login optional; a failed read leaves the whole record as it was,
// and a missing password keeps the old one.
TEST(SystemNodeTest, ReadsAddressAndOptionalLogin)
{
    struct Row {
        const char* name;
        std::string tree;
        int result;
        KRASystemNode expected;
    } rows[] = {
        {"without login", "node{address{ip=10.0.0.2}}", 0, target("10.0.0.2", "u0", "p0")},
        {"full", "node{address{ip=h},login{user=root,password}}", 0, target("h", "root", "pw")},
        {"login without password", "node{address{ip=h},login{user=root}}", 0,
         target("h", "root", "p0")},
        {"no address", "node{login{user=root}}", -1, target("old", "u0", "p0")},
        {"address without ip", "node{address}", -1, target("old", "u0", "p0")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OwnedMessage reply = treeMessage("data{" + row.tree + "}");
        KRAMessageIteratorPtr cursor(reply->newIterator());
        // A password travels as bytes: written here as the director would.
        if (cursor->seek("data/node/login/password") == 0)
            cursor->putValueBase64(std::string("pw"), 0);
        ASSERT_EQ(0, cursor->seek("/data"));
        KRASystemNode node = target("old", "u0", "p0");
        EXPECT_EQ(row.result, kraMessageGetValue(cursor.get(), &node, idOf("node")));
        EXPECT_EQ(row.expected.ip, node.ip);
        EXPECT_EQ(row.expected.user, node.user);
        EXPECT_EQ(row.expected.password, node.password);
        // After success or failure the cursor is back on data.
        EXPECT_EQ("data", cursor->curName());
    }
}

TEST(SystemNodeTest, CopiesAndAssignmentsCarryEveryField)
{
    KRASystemNode first = target("h", "u", "one");
    KRASystemNode second(first);
    EXPECT_EQ("one", second.password);
    // Assignment replaces all three fields, password included; setPassword then replaces only the
    // password.
    second = target("h2", "u2", "two");
    EXPECT_EQ("h2", second.ip);
    EXPECT_EQ("u2", second.user);
    EXPECT_EQ("two", second.password);
    second.setPassword("three");
    EXPECT_EQ("three", second.password);
}

TEST(SystemNodeTest, WipedTextLeavesZerosInItsBuffer)
{
    // Long enough to live on the heap; clear() keeps the buffer.
    std::string secret(64, 'x');
    // The buffer pointer is saved before wiping to check afterwards that the same storage now
    // holds zeros.
    const char* buffer = secret.data();
    // The text must end empty while its buffer keeps 64 zero bytes.
    kralib_clients::wipeText(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(buffer, secret.data());
    EXPECT_EQ(std::string(64, '\0'), std::string(buffer, 64));
}

TEST(SystemRegistryTest, RemoteNodesGetTheProxy)
{
    // The functionality agent is initialized before its kit is fetched.
    initKRAFunctionalityAgent();
    KRALibFunctionality& kit = KRAFunctionality<KRALibFunctionality>::kit();
    Ref<TestHWNode> node(new TestHWNode(""));
    // For a node the kit hands out a system client of the agent type bound to that node; for a
    // null node it hands out null.
    std::unique_ptr<KRASystem> remote(kit.getSystem(node.get()));
    KRASystemAgent* agent = dynamic_cast<KRASystemAgent*>(remote.get());
    ASSERT_NE(nullptr, agent);
    EXPECT_EQ(node.get(), agent->node());
    EXPECT_EQ(0, agent->ping());
    EXPECT_EQ(nullptr, kit.getSystem(nullptr));
}

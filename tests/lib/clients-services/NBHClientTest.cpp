// The network service client: the commands it sends, the service lists it
// writes and reads, and the outputs it refuses.
#include "lib/clients-services/HTTPCTestSupport.h"

#include "lib/RequestTestSupport.h"
#include "lib/clients-services/KRANBHAgent.h"
#include "lib/clients-services/KRANBHAnswers.h"
#include "lib/clients-services/KRANBHService.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kralibtest;

namespace {

// The seven nbh commands. The fixture scripts each one to a plain ok, so every call succeeds
// unless a test replaces that answer.
const char* const kNbhCommands[] = {"start", "restart", "stop", "get_status", "get", "set", "del"};

class NBHClientTest : public ClientFixture<KRANBHAgent> {
protected:
    NBHClientTest() : nbh(client)
    {
        for (const char* command : kNbhCommands)
            node->script().set("nbh", command, ContentAnswers::ok("nbh"));
    }

    KRANBHAgent& nbh;
};

// Builds a service record in one expression for the tables below.
KRANBHService service(const std::string& id, const std::string& protocol,
                      const std::string& ip, int port, bool disabled)
{
    KRANBHService out;
    out.id = id;
    out.protocol = protocol;
    out.external_ip = ip;
    out.port = port;
    out.disabled = disabled;
    return out;
}

// One entry per service in the form id:protocol:ip:port:on|off;. For example, service("dns", "",
// "", 0, false) gives "dns:::0:on;".
std::string describe(const std::vector<KRANBHService>& services)
{
    std::string text;
    for (const KRANBHService& item : services)
        text += item.id + ":" + item.protocol + ":" + item.external_ip + ":" +
                std::to_string(item.port) + ":" + (item.disabled ? "off" : "on") + ";";
    return text;
}

} // namespace

TEST_F(NBHClientTest, CommandsInSlotOrder)
{
    // The web record fills every field, while the dns record leaves protocol and address empty and
    // port at 0.
    const std::vector<KRANBHService> list = {service("web", "tcp", "10.0.0.1", 80, true),
                                             service("dns", "", "", 0, false)};
    std::vector<KRANBHService> asked;
    std::vector<KRANBHService> some = list;
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"start", [&] { return nbh.start(); }, "start"},
        {"restart", [&] { return nbh.restart(); }, "restart"},
        {"stop", [&] { return nbh.stop(); }, "stop"},
        {"get of all", [&] { return nbh.getServices(&asked); }, "get"},
        {"get sends ids only", [&] { return nbh.getServices(&some); },
         "get{service{id=web},service{id=dns}}"},
        {"set sends the full records", [&] { return nbh.setServices(list); },
         "set{service{id=web,protocol=tcp,external_ip=10.0.0.1,port=80,disabled=1},"
         "service{id=dns,disabled=0}}"},
        {"del sends ids only", [&] { return nbh.delServices(list); },
         "del{service{id=web},service{id=dns}}"},
        {"set of an empty list", [&] { return nbh.setServices({}); }, "set"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        EXPECT_EQ("nbh", lastSent().target);
        EXPECT_EQ("data{nbh{" + row.sent + "}}", lastSent().data);
    }
    EXPECT_TRUE(some.empty());
}

TEST_F(NBHClientTest, AnswersFillTheCallersOutputs)
{
    node->script().set(
        "nbh", "get",
        ContentAnswers::of("nbh", {"service{id=a,protocol=udp,port=53,external_ip=1.2.3.4,"
                                   "disabled=1}",
                                   "service{id=b}"}));
    std::vector<KRANBHService> services = {service("a", "", "", 0, false),
                                           service("gone", "", "", 0, false)};
    // The answer replaces the held records rather than appending. "gone" is asked for but not
    // answered, so it disappears, and the unasked b is added.
    ASSERT_EQ(0, nbh.getServices(&services));
    EXPECT_EQ("data{nbh{get{service{id=a},service{id=gone}}}}", lastSent().data);
    EXPECT_EQ("a:udp:1.2.3.4:53:off;b:::0:on;", describe(services));

    node->script().set("nbh", "get", ContentAnswers::of("nbh", {"service{protocol=tcp}"}));
    // A service without an id fails the read, and the list stays empty because it was cleared
    // before parsing.
    EXPECT_EQ(-1, nbh.getServices(&services));
    EXPECT_TRUE(services.empty()); // emptied before the answer came

    bool running = false;
    node->script().set("nbh", "get_status", ContentAnswers::of("nbh", {"status=1"}));
    ASSERT_EQ(0, nbh.getStatus(&running));
    EXPECT_TRUE(running);
    EXPECT_EQ("data{nbh{get_status}}", lastSent().data);
    node->script().set("nbh", "get_status", ContentAnswers::ok("nbh"));
    // An ok answer without a status element fails the read.
    EXPECT_EQ(-1, nbh.getStatus(&running));

    node->script().set("nbh", "stop", DirectorAnswer::error(5, "x"));
    EXPECT_EQ(-1, nbh.stop());
    EXPECT_EQ(5, nbh.getLastError().code);
    EXPECT_EQ("x", nbh.getLastError().message);
}

TEST(NBHParserTest, ServicesAreAppended)
{
    struct Row {
        const char* name;
        std::string answer;
        int result;
        std::string services; // after "old"
    } rows[] = {
        {"no service", "ok", 0, ""},
        {"only an id", "service{id=x}", 0, "x:::0:on;"},
        {"a service without id ends the list", "service{id=x},service{port=1},service{id=z}", -1,
         "x:::0:on;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from one held "old" record. The parser appends after it, and at a
        // service without an id it stops with -1, keeping x but not z.
        std::vector<KRANBHService> services = {service("old", "", "", 0, false)};
        EXPECT_EQ(row.result, parseAt("nbh", row.answer, KRAGetNBHServicesParser(&services)));
        EXPECT_EQ("old:::0:on;" + row.services, describe(services));
    }
}

TEST_F(NBHClientTest, NullOutputsAreRefused)
{
    // Runs twice: which 0 covers getServices and which 1 covers getStatus. Each run has its own
    // handler, attached with async, which must see start, the error -6 with its message, then
    // finish.
    for (int which = 0; which < 2; ++which) {
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        nbh.async(handler.get(), nullptr);
        EXPECT_EQ(-1, which ? nbh.getStatus(nullptr) : nbh.getServices(nullptr));
        EXPECT_EQ(-6, nbh.getLastError().code);
        EXPECT_EQ("start error:-6:" + nbh.getLastError().message + " finish", handler->joined());
    }
    // Neither refused call reached the director.
    EXPECT_EQ(0u, sentCount());
}

// The login ticket client: the commands it sends, tickets and data read
// through the director and alone, bytes of every value carried whole, an
// operator's error, refused calls, and tickets and data kept out of every
// log line.
#include "lib/clients-services/NodeAccessTestSupport.h"

#include "common/Logger.h"
#include "lib/clients-services/KRATicketDataParser.h"
#include "lib/clients-services/KRATicketmAgent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace kralibtest;

namespace {

// Key and value pairs, used as put's input and as get's output.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Fixture for the login ticket proxy. logout, verify and put are answered ok, login answers the
// ticket T-91ab, and get answers an empty ticketm element.
class TicketmClientTest : public ClientFixture<KRATicketmAgent> {
protected:
    TicketmClientTest() : ticketm(client)
    {
        for (const char* command : {"logout", "verify", "put"})
            node->script().set("ticketm", command, ContentAnswers::ok("ticketm"));
        node->script().set("ticketm", "login", ContentAnswers::of("ticketm", {"ticket=T-91ab"}));
        node->script().set("ticketm", "get", ContentAnswers::of("ticketm", {}));
    }

    // put stores its values at the director, get answers them, each with its
    // key; the values travel as Base64 bytes both ways.
    void serveData()
    {
        // The put answer is edited from the request itself: the key and the Base64-decoded value
        // of each data child are stored in order.
        node->script().set("ticketm", "put",
                           ContentAnswers::ok("ticketm").editedBy([this](KRAMessage* request,
                                                                         KRAMessageIterator*) {
                               KRAMessageIteratorPtr at(request->newIterator());
                               // m_lock guards m_stored in both callbacks and in stored().
                               std::lock_guard<std::mutex> guard(m_lock);
                               // The list is cleared first, so each put replaces what an earlier
                               // one stored; a put without data children leaves it empty.
                               m_stored.clear();
                               if (at->seek("data/ticketm/put") != 0 || at->firstChild("data") != 0)
                                   return;
                               // The do/while starts on the first data child, and the loop ends
                               // when nextSibling fails.
                               do {
                                   m_stored.emplace_back();
                                   at->getValue(&m_stored.back().first, "key");
                                   at->getValueBase64(&m_stored.back().second, "value");
                               } while (at->nextSibling("data") == 0);
                           }));
        node->script().set(
            "ticketm", "get",
            ContentAnswers::of("ticketm", {}).editedBy([this](KRAMessage*, KRAMessageIterator* at) {
                std::lock_guard<std::mutex> guard(m_lock);
                at->seek("data/ticketm");
                for (const auto& pair : m_stored) {
                    // newChild goes down into the new element, and seekUp returns to ticketm so
                    // the next pair is added as its sibling.
                    at->newChild("data", "");
                    at->putValue(pair.first, "key");
                    at->putValueBase64(pair.second, "value");
                    at->seekUp();
                }
            }));
    }
    // stored() returns a copy taken under the lock.
    Pairs stored()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_stored;
    }

    KRATicketmAgent& ticketm;

private:
    std::mutex m_lock;
    Pairs m_stored;
};

// Holds the 256 byte values 0 to 255, NUL among them; push_back keeps the embedded NUL in the
// string.
std::string everyByte()
{
    std::string bytes;
    for (int c = 0; c < 256; ++c)
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

} // namespace

TEST_F(TicketmClientTest, Commands)
{
    std::string ticket;
    Pairs data;
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"login: ip only", [&] { return ticketm.login("10.0.0.1", &ticket); },
         "data{ticketm{login{ip=10.0.0.1}}}"},
        {"logout", [&] { return ticketm.logout("10.0.0.1", "T"); },
         "data{ticketm{logout{ip=10.0.0.1,ticket=T}}}"},
        {"verify", [&] { return ticketm.verify("10.0.0.1", "T"); },
         "data{ticketm{verify{ip=10.0.0.1,ticket=T}}}"},
        {"put nothing", [&] { return ticketm.put("10.0.0.1", "T", {}); },
         "data{ticketm{put{ip=10.0.0.1,ticket=T}}}"},
        {"get keys in order",
         [&] {
             // Keys are sent in the order given (b before a), not sorted.
             return ticketm.get("10.0.0.1", "T", {"b", "a"}, &data);
         },
         "data{ticketm{get{ip=10.0.0.1,ticket=T,key=b,key=a}}}"},
        {"get no key", [&] { return ticketm.get("10.0.0.1", "T", {}, &data); },
         "data{ticketm{get{ip=10.0.0.1,ticket=T}}}"},
    };
    // Each row must succeed, and its packet data must match the golden.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        EXPECT_EQ(row.sent, lastSent().data);
    }
    // The ticket comes from the scripted login answer.
    EXPECT_EQ("T-91ab", ticket);
    // The get answers are empty, so nothing is appended.
    EXPECT_EQ(0u, data.size());

    // A login answered without a ticket is broken and leaves the text.
    node->script().set("ticketm", "login", ContentAnswers::ok("ticketm"));
    std::string kept = "mine";
    EXPECT_EQ(-1, ticketm.login("10.0.0.1", &kept));
    EXPECT_EQ("mine", kept);

    // The director's error code and message both become the last error.
    node->script().set("ticketm", "verify", DirectorAnswer::error(7, "ticket does not verify"));
    EXPECT_EQ(-1, ticketm.verify("10.0.0.1", "T"));
    EXPECT_EQ(7, ticketm.getLastError().code);
    EXPECT_EQ("ticket does not verify", ticketm.getLastError().message);
}

TEST_F(TicketmClientTest, EveryByteRoundTrips)
{
    serveData();
    // "text" holds the tree's separators (comma, brace, slash), which must come back unchanged.
    const Pairs sent = {{"all", everyByte()}, {"empty", ""}, {"text", "a,b}c/d"}};
    ASSERT_EQ(0, ticketm.put("10.0.0.1", "T", sent));
    EXPECT_EQ(sent, stored());
    // get appends to what the list already holds: the held pair stays first and the three stored
    // pairs follow, so the size is 4.
    Pairs back = {{"held", "x"}};
    ASSERT_EQ(0, ticketm.get("10.0.0.1", "T", {"all"}, &back));
    ASSERT_EQ(4u, back.size());
    EXPECT_EQ(std::make_pair(std::string("held"), std::string("x")), back[0]);
    EXPECT_EQ(sent, Pairs(back.begin() + 1, back.end()));
}

// The parser reads a ticketm answer that build writes. Pairs read before a broken item stay
// appended, and every pair after it is dropped.
TEST(TicketmAnswerTest, DataLists)
{
    // One data element per item; a null key or value leaves that child out,
    // a value starting with '!' goes as plain text instead of bytes.
    struct Item {
        const char* key;
        const char* value;
    };
    struct Row {
        const char* name;
        std::vector<Item> items;
        int result;
        size_t appended;
    } rows[] = {
        {"no data", {}, 0, 0},
        {"two pairs", {{"a", "x"}, {"b", "y"}}, 0, 2},
        {"second without value", {{"a", "x"}, {"b", nullptr}}, -1, 1},
        {"first without key", {{nullptr, "x"}, {"b", "y"}}, -1, 0},
        {"value as text", {{"a", "!x"}}, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pairs data = {{"held", "x"}};
        auto build = [&](KRAMessageIterator* at) {
            for (const Item& item : row.items) {
                // Each item gets a data element of its own.
                ASSERT_EQ(0, at->newChild("data", ""));
                if (item.key)
                    at->putValue(std::string(item.key), "key");
                // A value starting with '!' is put as plain text, and the parser refuses it as
                // bytes.
                if (item.value && item.value[0] == '!')
                    at->putValue(std::string(item.value), "value");
                else if (item.value)
                    at->putValueBase64(std::string(item.value), "value");
                at->seekUp();
            }
        };
        // The rows give: two good pairs append 2; a missing value in the second item returns -1
        // after appending 1; a missing key in the first item appends 0.
        EXPECT_EQ(row.result, parseAt("ticketm", "", KRATicketDataParser(&data), build));
        ASSERT_EQ(1 + row.appended, data.size());
        EXPECT_EQ("held", data[0].first);
        // Only the items before the first broken one are compared, and each of those has both key
        // and value.
        for (size_t i = 0; i < row.appended; ++i)
            EXPECT_EQ(Pairs::value_type(row.items[i].key, row.items[i].value), data[1 + i]);
    }
}

// The shared check is run for login and for get with a null output; each call sends nothing.
TEST_F(TicketmClientTest, NullOutputsAreRefused)
{
    expectRefused(ticketm, *node, [&] { return ticketm.login("10.0.0.1", nullptr); });
    expectRefused(ticketm, *node, [&] { return ticketm.get("10.0.0.1", "T", {"a"}, nullptr); });
}

TEST_F(TicketmClientTest, SecretsStayOutOfTheLog)
{
    serveData();
    // The login answer carries a known ticket, so the check can look for it afterwards.
    node->script().set("ticketm", "login",
                       ContentAnswers::of("ticketm", {"ticket=TicketSecret4711"}));
    int level = debug_level;
    // Logging is raised to the packet level while stderr is being captured.
    debug_level = KRA_LOG_PACKETS;
    testing::internal::CaptureStderr();
    std::string ticket;
    EXPECT_EQ(0, ticketm.login("10.0.0.1", &ticket));
    EXPECT_EQ(0, ticketm.put("10.0.0.1", ticket, {{"k", "ValueSecret0815"}}));
    Pairs back;
    EXPECT_EQ(0, ticketm.get("10.0.0.1", ticket, {"k"}, &back));
    node->script().set("ticketm", "verify", DirectorAnswer::error(7, "ticket does not verify"));
    EXPECT_EQ(-1, ticketm.verify("10.0.0.1", ticket));
    std::string echoed = testing::internal::GetCapturedStderr();
    // The level is restored only after the capture has ended.
    debug_level = level;
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ("ValueSecret0815", back[0].second);
    // The log file is read only when the logger writes to one.
    std::string logged = Log.currentFile().empty() ? "" : kratest::readFile(Log.currentFile());
    for (const std::string& secret :
         {std::string("TicketSecret4711"), std::string("ValueSecret0815"),
          std::string("VmFsdWVTZWNyZXQwODE1")}) {
        EXPECT_EQ(std::string::npos, echoed.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret;
        // After the failed verify, the last error message holds none of the listed strings.
        EXPECT_EQ(std::string::npos, ticketm.getLastError().message.find(secret)) << secret;
    }
}

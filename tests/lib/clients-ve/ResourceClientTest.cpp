// The resource allocator client: the command layouts it sends, the two
// answer parsers (the granted VE identifier, the granted address pool handed
// out to fixed and free entries), error answers and refused calls.
#include "lib/RequestTestSupport.h"
#include "lib/clients-ve/ClientTestSupport.h"

#include "common/Conversions.h"
#include "common/IDRangeArray.h"
#include "lib/clients-ve/AllocateResources.h"
#include "lib/clients-ve/KRAResourceAgent.h"
#include "lib/clients-ve/KRAResourceAnswers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kralibtest;

namespace {

class ResourceClientTest : public ClientFixture<KRAResourceAgent> {
protected:
    // Binds resourcer to the fixture's client and scripts default answers, so every test starts
    // with allocate_ve, allocate and release succeeding against the test node.
    ResourceClientTest() : resourcer(client)
    {
        // allocate_ve grants VE 205; AnswersThroughTheDirector expects exactly this identifier
        // back in its out value.
        node->script().set("resourcer", "allocate_ve", ClientAnswers::allocatedVE("205"));
        node->script().set("resourcer", "allocate",
                           ClientAnswers::allocatedPool(
                               "ip=10.0.0.5,ip_range{start_ip=10.0.0.7,end_ip=10.0.0.9}"));
        node->script().set("resourcer", "release", ClientAnswers::released());
    }

    KRAResourceAgent& resourcer;
};

AllocateIPResource entry(const char* fixedAddress)
{
    AllocateIPResource ip;
    if (fixedAddress) {
        ip.fixed = true;
        ip.ip = strToIp(fixedAddress);
    }
    return ip;
}

// Runs parser over data{resourcer{tree}} with the cursor on resourcer.
int parse(const std::string& tree, KRARequestComplexAnswer&& parser)
{
    // The tree is wrapped in data{resourcer{...}} and the cursor is moved onto resourcer, where
    // the answer parsers expect to start; the parser's first argument is passed as null.
    OwnedMessage reply = treeMessage("data{resourcer{" + tree + "}}");
    KRAMessageIteratorPtr cursor(reply->newIterator());
    EXPECT_EQ(0, cursor->seek("data/resourcer"));
    return parser.parse(nullptr, cursor.get());
}

// Renders the entries' addresses space-separated in vector order; no entries give "", which the
// empty-pool rows compare against.
std::string addresses(const AllocateResources& resources)
{
    std::string text;
    for (const AllocateIPResource& ip : resources.ips)
        text += (text.empty() ? "" : " ") + ipToStr(ip.ip);
    return text;
}

} // namespace

// Each row's call must return 0 at once, and the data element of the last packet sent must equal
// the row's layout exactly, element order included.
TEST_F(ResourceClientTest, CommandLayouts)
{
    // The set 1,3,4,5,7 makes release write 1 and 7 as single veid elements and 3 to 5 as one
    // ve_range.
    IDRangeArray ves;
    for (unsigned id : {1u, 3u, 4u, 5u, 7u})
        ves.insert(id);
    // An empty but present address set still writes an empty ip_pool element, while a null pointer
    // writes nothing.
    IDRangeArray noIps;
    struct Row {
        const char* name;
        std::function<int(KRAResourceAgent&)> call;
        std::string sent;
    } rows[] = {
        {"force needs an identifier",
         [](KRAResourceAgent& r) {
             int id = 101;
             // With the second flag false neither veid nor force is written, even though the last
             // flag asks for force.
             return r.allocateVE(&id, false, false, true);
         },
         "data{resourcer{allocate_ve}}"},
        {"identifier, test and force",
         [](KRAResourceAgent& r) {
             int id = 101;
             // All three flags set: veid, test and force appear in that order.
             return r.allocateVE(&id, true, true, true);
         },
         "data{resourcer{allocate_ve{veid=101,test,force}}}"},
        {"test only",
         [](KRAResourceAgent& r) {
             int id = 101;
             // test alone is written without any identifier.
             return r.allocateVE(&id, false, true, false);
         },
         "data{resourcer{allocate_ve{test}}}"},
        {"one fixed, two free",
         [](KRAResourceAgent& r) {
             AllocateResources wanted;
             // The fixed entry writes ip=address and each free entry a bare ip, in vector order,
             // after veid and test.
             wanted.ips = {entry("10.0.0.5"), entry(nullptr), entry(nullptr)};
             return r.allocate(0, &wanted, true);
         },
         "data{resourcer{allocate{veid=0,test,ip=10.0.0.5,ip,ip}}}"},
        {"no entries",
         [](KRAResourceAgent& r) {
             AllocateResources wanted;
             // No entries and test off leave only the veid element.
             return r.allocate(12, &wanted, false);
         },
         "data{resourcer{allocate{veid=12}}}"},
        {"release nothing", [](KRAResourceAgent& r) { return r.release(nullptr, nullptr); },
         "data{resourcer{release}}"},
        {"release ranges and an empty set",
         [&](KRAResourceAgent& r) { return r.release(&ves, &noIps); },
         "data{resourcer{release{ve_pool{veid=1,ve_range{start_veid=3,end_veid=5},veid=7},"
         "ip_pool}}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call(resourcer));
        EXPECT_EQ(row.sent, lastSent().data);
    }
}

// The empty address entries and the pool containers carry the namespace;
// the message layer's value write drops it from an entry that gets a value.
TEST(ResourceLayoutTest, PoolsAndAddressesAreOfTheTypesNamespace)
{
    // The capture state records sent packets instead of a director; the agent is built over a null
    // node and reaches it only through the capture connection.
    auto state = std::make_shared<CaptureState>();
    KRAResourceAgent resourcer(nullptr);
    AllocateResources wanted;
    wanted.ips = {entry("10.0.0.5"), entry(nullptr)};
    IDRangeArray ves(4, 4);
    // Call 0 sends allocate and call 1 sends release, each on a fresh capture connection in async
    // mode, so each returns 0 without waiting for a reply.
    for (int call = 0; call < 2; ++call) {
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        resourcer.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
        ASSERT_EQ(0,
                  call ? resourcer.release(&ves, nullptr) : resourcer.allocate(1, &wanted, false));
    }
    ASSERT_EQ(2u, state->size());
    for (size_t i = 0; i < 2; ++i) {
        char* text = state->packets[i].message->toText(nullptr, true, std::string());
        ASSERT_NE(nullptr, text);
        std::string xml(text);
        free(text);
        SCOPED_TRACE(xml);
        // Both texts must show the namespace, and neither may contain "test", since allocate was
        // called with its test flag off.
        EXPECT_NE(std::string::npos, xml.find("types")) << xml;
        EXPECT_EQ(std::string::npos, xml.find("test"));
    }
    // Both packets are answered so the two pending handlers finish before the test ends.
    for (size_t i = 0; i < 2; ++i)
        replyTo(*state, i, "data{resourcer{ok}}");
}

// The parser writes the identifier only from node/ve/veid holding a whole number; every other row
// returns -1 and leaves the starting 7 untouched.
TEST(ResourceAnswerTest, GrantedIdentifier)
{
    struct Row {
        const char* name;
        std::string tree;
        int result;
        int veid;
    } rows[] = {
        {"granted", "node{ve{veid=205}}", 0, 205},
        {"no node", "ve{veid=205}", -1, 7},
        {"no ve", "node{veid=205}", -1, 7},
        {"no veid", "node{ve{id=205}}", -1, 7},
        {"not a number", "node{ve{veid=abc}}", -1, 7},
        {"trailing text", "node{ve{veid=205x}}", -1, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int veid = 7;
        EXPECT_EQ(row.result, parse(row.tree, KRAAllocateVEAnswer(&veid)));
        EXPECT_EQ(row.veid, veid);
    }
}

// Fixed entries must each be in the pool; free entries then take the remaining addresses in
// ascending order. First row: pool 5,8,3, fixed 5 is taken, so the free entries get 3 then 8.
TEST(ResourceAnswerTest, GrantedPoolIsHandedOut)
{
    struct Row {
        const char* name;
        std::string pool; // below ip_pool; "-" for no ip_pool at all
        std::vector<const char*> wanted;
        int result;
        std::string after;
    } rows[] = {
        {"fixed taken, free get the lowest",
         "ip=10.0.0.5,ip=10.0.0.8,ip=10.0.0.3",
         {"10.0.0.5", nullptr, nullptr},
         0,
         "10.0.0.5 10.0.0.3 10.0.0.8"},
        {"fixed address not granted",
         "ip=10.0.0.8,ip=10.0.0.3",
         {"10.0.0.5", nullptr, nullptr},
         -1,
         "10.0.0.5 0.0.0.0 0.0.0.0"},
        {"too few for the free ones",
         "ip=10.0.0.5,ip=10.0.0.3",
         {"10.0.0.5", nullptr, nullptr},
         -1,
         "10.0.0.5 10.0.0.3 0.0.0.0"},
        {"ranges",
         "ip_range{start_ip=10.0.0.7,end_ip=10.0.0.9},ip=10.0.0.1",
         {nullptr, "10.0.0.8", nullptr},
         0,
         "10.0.0.1 10.0.0.8 10.0.0.7"},
        {"no entries, empty pool", "", {}, 0, ""},
        {"no pool", "-", {}, -1, ""},
        {"backwards range",
         "ip_range{start_ip=10.0.0.9,end_ip=10.0.0.1}",
         {nullptr},
         -1,
         "0.0.0.0"},
        {"host name instead of an address", "ip=gateway", {nullptr}, -1, "0.0.0.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AllocateResources resources;
        for (const char* address : row.wanted)
            resources.ips.push_back(entry(address));
        // "-" gives a ve without any ip_pool, which fails; an empty pool text gives an empty
        // ip_pool, which succeeds when nothing is asked for.
        std::string tree = row.pool == "-"    ? "node{ve}"
                           : row.pool.empty() ? "node{ve{ip_pool}}"
                                              : "node{ve{ip_pool{" + row.pool + "}}}";
        EXPECT_EQ(row.result, parse(tree, KRAAllocateAnswer(0, &resources)));
        EXPECT_EQ(row.after, addresses(resources));
    }
}

TEST_F(ResourceClientTest, AnswersThroughTheDirector)
{
    int veid = 0;
    // With all flags off the scripted answer fills veid with 205.
    ASSERT_EQ(0, resourcer.allocateVE(&veid, false, false, false));
    EXPECT_EQ(205, veid);

    AllocateResources wanted;
    wanted.ips = {entry("10.0.0.8"), entry(nullptr)};
    // The allocate answer is parsed into wanted itself, so the entries hold the granted addresses
    // afterwards.
    ASSERT_EQ(0, resourcer.allocate(205, &wanted, true));
    EXPECT_EQ("10.0.0.8 10.0.0.5", addresses(wanted));
    EXPECT_EQ(0, resourcer.release(nullptr, nullptr));

    // An error answer makes the call return -1, puts its code and message in getLastError, and
    // leaves the out value at 3.
    node->script().set("resourcer", "allocate_ve", DirectorAnswer::error(5, "pool is empty"));
    veid = 3;
    EXPECT_EQ(-1, resourcer.allocateVE(&veid, true, false, false));
    EXPECT_EQ(5, resourcer.getLastError().code);
    EXPECT_EQ("pool is empty", resourcer.getLastError().message);
    EXPECT_EQ(3, veid);
    // A release answer holding node instead of ok is refused with -1.
    node->script().set("resourcer", "release", DirectorAnswer::reply("data{resourcer{node}}"));
    EXPECT_EQ(-1, resourcer.release(nullptr, nullptr));
}

TEST_F(ResourceClientTest, NullResultsAreRefusedWithoutSending)
{
    std::vector<std::function<int()>> calls = {
        [&] { return resourcer.allocateVE(nullptr, true, false, false); },
        [&] { return resourcer.allocate(1, nullptr, false); },
    };
    for (auto& call : calls) {
        // A null out pointer gives -6 in the synchronous mode and again after async, where the
        // handler receives the error instead of a packet.
        EXPECT_EQ(-6, call());
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        resourcer.async(handler.get(), nullptr);
        EXPECT_EQ(-6, call());
        EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    }
    // Across all four refused calls nothing reached the director.
    EXPECT_EQ(0u, sentCount());
}

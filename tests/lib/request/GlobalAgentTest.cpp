// The cluster client: the command each operation sends (one table of
// golden layouts), and the readers of the replies.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TreeBuilder.h"

#include "common/AutoDestroy.h"
#include "common/IDRangeArray.h"
#include "lib/request/KRAGlobalAgent.h"
#include "lib/request/KRAGlobalAnswers.h"
#include "lib/request/KRASshKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

using Sent = SentPacket;

// Sends one call asynchronously on a capturing connection and returns the
// packet it posted; the request then ends as if its link dropped.
Sent send(const std::function<int(KRAGlobal*)>& call)
{
    return sendCaptured<KRAGlobalAgent>(call);
}

// A reply tree with a cursor on its result element.
struct Reply {
    // A result starts with its own braces, so "{config{...}}" becomes the tree
    // data{global{config{...}}}. The readers are then handed the cursor on global, the parent of
    // the element they read, not the root. When message is null, the cursor is left null and the
    // check below reports the failing text.
    explicit Reply(const std::string& result)
        : message(TreeBuilder::packet("data{global" + result + "}")),
          it(message.get() ? message->newIterator() : nullptr)
    {
        // The null test comes first, so a failed build is reported instead of being dereferenced;
        // seek gives 0 when the path exists.
        EXPECT_TRUE(it && it->seek("/data/global") == 0) << result;
    }
    // Must stay declared before it: members are initialized in declaration order, and the
    // initializer of it reads message.
    auto_destroy<KRAMessage> message;
    KRAMessageIteratorPtr it;
};

// A closed range: range(101, 103) holds 101, 102 and 103, and range(x, x) holds one id. The
// requests below write a one-id range as a single veid or ip, not as a ve_range.
IDRangeArray range(unsigned first, unsigned last)
{
    return IDRangeArray(first, last);
}

} // namespace

// Each row pairs one KRAGlobal call with the component it must be addressed to and the golden tree
// of its data, in TreeBuilder notation. The inputs declared first are shared by all rows through
// the lambdas' reference captures.
TEST(GlobalAgentTest, EachOperationSendsItsCommand)
{
    std::set<unsigned int> nameservers = {0x0a000002u, 0x08080808u};
    // An empty set still yields an empty nameservers element, as the "setNetConfig empty set" row
    // shows, while a null vector yields no search_domains at all.
    std::set<unsigned int> none;
    // A vector keeps its order, so b.example is sent before a.example.
    std::vector<std::string> domains = {"b.example", "a.example"};
    // Only whether an output pointer is null shapes the request. getNetConfig asks for nameservers
    // and search_domains when both are given and sends a bare get_config when neither is.
    std::set<unsigned int> nsOut;
    std::vector<std::string> domainsOut;
    // 101 to 103 plus 200 is sent as ve_range{start_veid=101,end_veid=103} followed by veid=200.
    IDRangeArray vePool = range(101, 103);
    vePool.insert(200);
    IDRangeArray ipPool = range(0x0a000001u, 0x0a000001u);
    // Passed for both pools in "getPoolConfig both"; the request names only the pools whose
    // pointers are non-null.
    IDRangeArray poolOut;
    std::vector<KRANodeAllocateInfo> allocated;
    std::vector<KRAClientNode> clients;
    std::vector<KRAClientNodeConflict> conflicts;
    // Both keys go into one cred element, in the order key, key2.
    KRASshKeys keys;
    keys.key = "ssh-rsa AAA1";
    keys.key2 = "ssh-dss BBB2";

    // name labels failures, target is the component the packet must be addressed to, and data is
    // the golden layout.
    struct Row {
        const char* name;
        std::function<int(KRAGlobal*)> call;
        const char* target;
        std::string data;
    } rows[] = {
        {"getNetConfig both", [&](KRAGlobal* g) { return g->getNetConfig(&nsOut, &domainsOut); },
         "global", "data{global{get_config{nameservers,search_domains}}}"},
        {"getNetConfig none", [&](KRAGlobal* g) { return g->getNetConfig(nullptr, nullptr); },
         "global", "data{global{get_config}}"},
        {"setNetConfig", [&](KRAGlobal* g) { return g->setNetConfig(&nameservers, &domains); },
         "global",
         "data{global{set_config{nameservers{nameserver=8.8.8.8,nameserver=10.0.0.2},"
         "search_domains{search_domain=b.example,search_domain=a.example}}}}"},
        {"setNetConfig empty set, no vector",
         [&](KRAGlobal* g) { return g->setNetConfig(&none, nullptr); }, "global",
         "data{global{set_config{nameservers}}}"},
        {"getPoolConfig ve only", [&](KRAGlobal* g) { return g->getPoolConfig(&poolOut, nullptr); },
         "global", "data{global{get_config{ve_pool}}}"},
        {"getPoolConfig both", [&](KRAGlobal* g) { return g->getPoolConfig(&poolOut, &poolOut); },
         "global", "data{global{get_config{ve_pool,ip_pool}}}"},
        {"getAllocated", [&](KRAGlobal* g) { return g->getAllocated(&allocated, true, "n1"); },
         "global", "data{global{get_allocated{shrink,node_id=n1}}}"},
        {"getAllocated plain", [&](KRAGlobal* g) { return g->getAllocated(&allocated, false, ""); },
         "global", "data{global{get_allocated}}"},
        {"addResource", [&](KRAGlobal* g) { return g->addResource(&vePool, &ipPool, true); },
         "global",
         "data{global{add_resource{ve_pool{ve_range{start_veid=101,end_veid=103},veid=200},"
         "ip_pool{ip=10.0.0.1},replace}}}"},
        {"addResource ip only",
         [&](KRAGlobal* g) { return g->addResource(nullptr, &ipPool, false); }, "global",
         "data{global{add_resource{ip_pool{ip=10.0.0.1}}}}"},
        {"delResource", [&](KRAGlobal* g) { return g->delResource(&vePool, nullptr); }, "global",
         "data{global{del_resource{ve_pool{ve_range{start_veid=101,end_veid=103},veid=200}}}}"},
        {"setMaster", [&](KRAGlobal* g) { return g->setMaster(true); }, "global",
         "data{global{set_master{force}}}"},
        {"unsetMaster", [&](KRAGlobal* g) { return g->unsetMaster(false); }, "global",
         "data{global{unset_master}}"},
        {"addClientNode", [&](KRAGlobal* g) { return g->addClientNode("10.1.1.1", "web", true); },
         "global", "data{global{add_node{address=10.1.1.1,name=web,force}}}"},
        {"delClientNode", [&](KRAGlobal* g) { return g->delClientNode("10.1.1.1"); }, "global",
         "data{global{del_node{address=10.1.1.1}}}"},
        {"delClientNode empty", [&](KRAGlobal* g) { return g->delClientNode(""); }, "global",
         "data{global{del_node}}"},
        {"getClients", [&](KRAGlobal* g) { return g->getClients(&clients); }, "resourcer",
         "data{resourcer{get_clients}}"},
        {"uploadCred", [&](KRAGlobal* g) { return g->uploadCred("n2", keys); }, "global",
         "data{global{upload_cred{node_id=n2,cred{key=ssh-rsa AAA1,key2=ssh-dss BBB2}}}}"},
        {"getConflicts", [&](KRAGlobal* g) { return g->getConflicts(&conflicts, "n3"); }, "global",
         "data{global{get_conflicts{node_id=n3}}}"},
        {"getConflicts all", [&](KRAGlobal* g) { return g->getConflicts(&conflicts, ""); },
         "global", "data{global{get_conflicts}}"},
    };
    // Each row goes through its own send call, and a mismatch names the row.
    for (const Row& row : rows) {
        Sent sent = send(row.call);
        // Only getClients is addressed to "resourcer"; every other operation in the table goes to
        // "global".
        EXPECT_EQ(row.target, sent.target) << row.name;
        EXPECT_EQ(row.data, sent.data) << row.name;
    }

    // The pools are in the namespace "types" (declared on them); nothing
    // else is.
    Sent pools = send([&](KRAGlobal* g) { return g->addResource(&vePool, &ipPool, false); });
    // The qualified text carries namespace declarations that data leaves out; both pool elements
    // must declare types.
    EXPECT_NE(std::string::npos, pools.qualified.find("<ve_pool xmlns:types=")) << pools.qualified;
    EXPECT_NE(std::string::npos, pools.qualified.find("<ip_pool xmlns:types=")) << pools.qualified;
    // Counts each "xmlns:" in the text. Restarting the search one past each hit counts each
    // declaration once, so exactly two means no element besides the pools declares a namespace.
    size_t declarations = 0;
    for (size_t at = 0; (at = pools.qualified.find("xmlns:", at)) != std::string::npos; ++at)
        ++declarations;
    EXPECT_EQ(2u, declarations) << pools.qualified;
    // The support's count of live recorders must be back to zero after every send above has ended.
    EXPECT_EQ(0, liveRecorders());
}

// Rows hold the reply, whether a domain list is passed, the expected result, and how many
// nameservers and domains were stored. A non-IPv4 nameserver fails the parse but keeps those read
// before it. A wanted search_domains that is missing fails, while an unwanted one is not needed. A
// missing nameservers element or a missing config fails.
TEST(GlobalAgentTest, NetConfigReader)
{
    struct Row {
        const char* reply;
        bool wantDomains;
        int result;
        size_t nameservers;
        size_t domains;
    } rows[] = {
        {"{config{nameservers{nameserver=1.2.3.4,nameserver=5.6.7.8},"
         "search_domains{search_domain=x.example}}}",
         true, 0, 2, 1},
        {"{config{nameservers{nameserver=1.2.3.4,nameserver=fe80::1}}}", false, -1, 1, 0},
        {"{config{nameservers}}", false, 0, 0, 0},
        {"{config{nameservers}}", true, -1, 0, 0},
        {"{config{search_domains}}", false, -1, 0, 0},
        {"{ok}", false, -1, 0, 0},
    };
    for (const Row& row : rows) {
        Reply reply(row.reply);
        std::set<unsigned int> nameservers;
        std::vector<std::string> domains;
        // A null domain vector tells the reader that search_domains is not required.
        KRAGetNetConfigAnswer answer(&nameservers, row.wantDomains ? &domains : nullptr);
        // The first argument of parse stays null in every reader test here.
        EXPECT_EQ(row.result, answer.parse(nullptr, reply.it.get())) << row.reply;
        EXPECT_EQ(row.nameservers, nameservers.size()) << row.reply;
        // domains stays empty in rows that pass no vector, so the size check holds for them too.
        EXPECT_EQ(row.domains, domains.size()) << row.reply;
    }
    Reply reply("{config{nameservers{nameserver=1.2.3.4}}}");
    std::set<unsigned int> nameservers;
    KRAGetNetConfigAnswer answer(&nameservers, nullptr);
    EXPECT_EQ(0, answer.parse(nullptr, reply.it.get()));
    EXPECT_EQ(std::set<unsigned int>{0x01020304u}, nameservers);
}

// Rows hold the reply, whether an IP pool is passed, the expected result and the VE ids as text. A
// wanted but missing ip_pool fails after the VE ids are stored. A range whose start exceeds its
// end (9 to 1) fails and stores nothing. An ip_pool without a ve_pool fails.
TEST(GlobalAgentTest, PoolConfigReader)
{
    struct Row {
        const char* reply;
        bool wantIPs;
        int result;
        std::string ves;
    } rows[] = {
        {"{config{ve_pool{veid=101,ve_range{start_veid=200,end_veid=202}},ip_pool{ip=1.1.1.1}}}",
         true, 0, "101,200-202"},
        {"{config{ve_pool{veid=101}}}", true, -1, "101"},
        {"{config{ve_pool{veid=101}}}", false, 0, "101"},
        {"{config{ve_pool{ve_range{start_veid=9,end_veid=1}}}}", false, -1, ""},
        {"{config{ip_pool}}", false, -1, ""},
    };
    for (const Row& row : rows) {
        Reply reply(row.reply);
        IDRangeArray ves;
        IDRangeArray ips;
        KRAGetPoolConfigAnswer answer(&ves, row.wantIPs ? &ips : nullptr);
        EXPECT_EQ(row.result, answer.parse(nullptr, reply.it.get())) << row.reply;
        // The text form joins single ids and ranges with commas, so veid=101 and 200 to 202 read
        // as "101,200-202".
        EXPECT_EQ(row.ves, std::string(ves)) << row.reply;
    }
}

// Missing fields do not fail this reader. A node without node_id gets an empty id, a ve without
// veid gets 0, and an unreadable ip still leaves the call returning 0.
TEST(GlobalAgentTest, AllocationReaderTakesWhatItFinds)
{
    Reply reply("{node{node_id=n1,ve{veid=101,ip_pool{ip=10.0.0.1,ip=10.0.0.2}},ve{veid=102}},"
                "node{ve{ip_pool{ip=1.1.1.1}},ve{veid=5,ip_pool{ip=bad}}}}");
    std::vector<KRANodeAllocateInfo> allocated(1); // kept: the reader only appends
    KRAGetAllocatedAnswer answer(&allocated);
    EXPECT_EQ(0, answer.parse(nullptr, reply.it.get()));
    // One kept entry plus the two nodes of the reply.
    ASSERT_EQ(3u, allocated.size());
    EXPECT_EQ("n1", allocated[1].nodeId);
    ASSERT_EQ(2u, allocated[1].ves.size());
    EXPECT_EQ(101, allocated[1].ves[0].veid);
    EXPECT_EQ("167772161-167772162", std::string(allocated[1].ves[0].ips));
    EXPECT_EQ(102, allocated[1].ves[1].veid);
    EXPECT_TRUE(allocated[1].ves[1].ips.empty());
    EXPECT_EQ("", allocated[2].nodeId);
    ASSERT_EQ(2u, allocated[2].ves.size());
    EXPECT_EQ(0, allocated[2].ves[0].veid); // no veid
    EXPECT_EQ(5, allocated[2].ves[1].veid); // a broken list is not reported

    // With no output vector and no node in the reply, parse still succeeds.
    Reply empty("{ok}");
    KRAGetAllocatedAnswer none(nullptr);
    EXPECT_EQ(0, none.parse(nullptr, empty.it.get()));
}

TEST(GlobalAgentTest, ClientsReaderNeedsIdAndState)
{
    // client b has no state, so parse fails there. a, read before it, stays, and c, which follows
    // it, is not appended.
    Reply reply("{client{node_id=a,state=1,name=web,address=10.0.0.1},client{node_id=b},"
                "client{node_id=c,state=3}}");
    std::vector<KRAClientNode> clients;
    KRAGetClientsAnswer answer(&clients);
    EXPECT_EQ(-1, answer.parse(nullptr, reply.it.get()));
    ASSERT_EQ(1u, clients.size());
    EXPECT_EQ("a", clients[0].nodeId);
    EXPECT_EQ(1, clients[0].state);
    EXPECT_EQ("web", clients[0].name);
    EXPECT_EQ("10.0.0.1", clients[0].address);

    // Parsing again appends to the same vector, and a missing name is left empty.
    Reply good("{client{node_id=c,state=3}}");
    EXPECT_EQ(0, answer.parse(nullptr, good.it.get()));
    ASSERT_EQ(2u, clients.size());
    EXPECT_EQ("", clients[1].name);
}

// Rows hold the conflict element, the expected result and the stored fields. A ve conflict is kind
// 1 with dst_node_id and 0x101 without; an ip conflict is kind 2 or 0x102 the same way. Only ip
// carries dst_veid and address. An ip needs veid and a dotted address, a ve needs veid, and a
// conflict needs node_id plus ve or ip. A failing conflict is not stored.
TEST(GlobalAgentTest, ConflictsReaderKinds)
{
    struct Row {
        const char* conflict;
        int result;
        int kind;
        int veid;
        int dstVeid;
        unsigned address;
    } rows[] = {
        {"conflict{node_id=a,ve{veid=101},dst_node_id=b}", 0, 1, 101, 0, 0},
        {"conflict{node_id=a,ve{veid=101}}", 0, 0x101, 101, 0, 0},
        {"conflict{node_id=a,ip{veid=7,address=10.0.0.9,dst_veid=8},dst_node_id=b}", 0, 2, 7, 8,
         0x0a000009u},
        {"conflict{node_id=a,ip{veid=7,address=10.0.0.9}}", 0, 0x102, 7, 0, 0x0a000009u},
        {"conflict{node_id=a,ip{veid=7,address=nowhere}}", -1, 0, 0, 0, 0},
        {"conflict{node_id=a,ip{address=10.0.0.9}}", -1, 0, 0, 0, 0},
        {"conflict{node_id=a,ve}", -1, 0, 0, 0, 0},
        {"conflict{node_id=a}", -1, 0, 0, 0, 0},
        {"conflict{ve{veid=1}}", -1, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        // Wrapping in braces gives data{global{conflict{...}}}.
        Reply reply(std::string("{") + row.conflict + "}");
        std::vector<KRAClientNodeConflict> conflicts;
        KRAGetConflictsAnswer answer(&conflicts);
        EXPECT_EQ(row.result, answer.parse(nullptr, reply.it.get())) << row.conflict;
        // Asserted, so the field checks below never index an empty vector.
        ASSERT_EQ(row.result == 0 ? 1u : 0u, conflicts.size()) << row.conflict;
        if (row.result != 0)
            continue;
        EXPECT_EQ(row.kind, conflicts[0].kind) << row.conflict;
        EXPECT_EQ(row.veid, conflicts[0].veid) << row.conflict;
        EXPECT_EQ(row.dstVeid, conflicts[0].dstVeid) << row.conflict;
        EXPECT_EQ(row.address, conflicts[0].address) << row.conflict;
    }
}

// The node's script answers get_clients on resourcer with one client and set_master on global with
// error 7. No async option is set, so each call returns its result directly.
TEST(GlobalAgentTest, SynchronousCallsThroughADirector)
{
    Ref<TestHWNode> node(new TestHWNode("cluster"));
    node->script().set("resourcer", "get_clients",
                       DirectorAnswer::reply("data{resourcer{client{node_id=a,state=2}}}"));
    node->script().set("global", "set_master", DirectorAnswer::error(7, "not allowed"));
    KRAGlobalAgent agent(node.get());
    std::vector<KRAClientNode> clients;
    EXPECT_EQ(0, agent.getClients(&clients));
    ASSERT_EQ(1u, clients.size());
    EXPECT_EQ(2, clients[0].state);
    // A scripted error makes the call return -1 and leaves the code and text for getLastError and
    // getLastErrorStr.
    EXPECT_EQ(-1, agent.setMaster(false));
    EXPECT_EQ(7, agent.getLastError().code);
    EXPECT_STREQ("not allowed", agent.getLastErrorStr());
}

// The VE information client: ve_info and its option mask, the ve_info and
// alert answers written into a VE list (rights, unknown VEs, appended
// alerts), the layouts and answers of the per-VE reads and settings, the
// remote and local parameter checks, and an asynchronous ve_info.
#include "lib/RequestTestSupport.h"
#include "lib/clients-ve/ClientTestSupport.h"
#include "lib/clients-ve/VEConfigTestSupport.h"

#include "lib/clients-monitor/KRAQuotaRecords.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/clients-ve/KRAVEInfoAnswers.h"
#include "lib/clients-ve/KRAVEInfoRecords.h"
#include "lib/clients-ve/internal/VEInfoHooks.h"
#include "lib/request/KRANodeClientHooks.h"
#include "lib/request/KRARequestErrorData.h"
#include "lib/vemodel/KRAQOSAlert.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVECoreList.h"
#include "lib/vemodel/KRAVEMessageHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;
using namespace veconfigtest;

namespace {

// Extra vocabulary parameter the fixture's vocabulary carries. VEInfoLayouts swaps in a vocabulary
// without it for its "no feature" row, and there the config element goes out bare whatever the
// mask.
const std::string kOptions = voctest::parameter("vem.ve_info.config.options");

// Owned cores of the given VEs in a space of their own.
struct VEs {
    // bufs is declared before list, so it is built first and destroyed last. The cores made here
    // keep pointers into bufs, and so they are released while their space still exists.
    explicit VEs(std::initializer_list<int> ids) : bufs(newInMemoryAccessBufs()), list(true)
    {
        // Each id keys its own core, built in the shared in-memory space.
        for (int id : ids)
            list[id] = new KRAVECore(id, bufs.get());
    }
    // Goes through at() and dereferences the stored core; only ids given to the constructor have
    // one.
    KRAVECore& operator[](int id) { return *list.at(id); }
    std::unique_ptr<KRAVMAccessBufs> bufs;
    KRAVECoreList list;
};

// Alert names, limits and types, e.g. "KMEMSIZE:10/5/7/2".
std::string alertsOf(const KRAVECore& core)
{
    // Entries are joined with commas, and the empty text decides whether a separator goes first.
    // An alert with hard=10, soft=5, cur=7 and type=2 renders as "KMEMSIZE:10/5/7/2", so a field
    // the reader could not parse shows as 0.
    std::string text;
    for (auto it = core.alerts.begin(); it != core.alerts.end(); ++it) {
        text += (text.empty() ? "" : ",") + std::string(it->getUpperCaseName()) + ":" +
                std::to_string(it->getLimit()) + "/" + std::to_string(it->getBarrier()) + "/" +
                std::to_string(it->getCurrent()) + "/" + std::to_string(it->getType());
    }
    return text;
}

// Gives "-" for a core without a hostname, so the joined state strings stay comparable and no null
// reaches std::string.
std::string hostOf(const KRAVECore& core)
{
    return core.getHostname() ? core.getHostname() : "-";
}

// Members are built in declaration order: voc, then node, then vem. vem is built from node.get(),
// so node must come first.
class VEInfoClient : public ::testing::Test {
protected:
    VEInfoClient() : voc(vocabulary(kOptions)), node(new ConfigNode), vem(node.get())
    {
        // ConfigNode keeps only the raw pointer and copies the vocabulary on each request. The voc
        // member must therefore outlive every call vem makes.
        node->serve(voc.get());
    }

    // Scripts the reply the node's fake director gives when command is sent to target.
    void answer(const char* target, const char* command, const std::string& tree)
    {
        node->script().set(target, command, DirectorAnswer::reply(tree));
    }
    // Most commands here go to the "vem" target.
    void answer(const char* command, const std::string& tree) { answer("vem", command, tree); }
    // Helpers over the node's record of sent packets; tests use them to check the exact request
    // tree, or to check that nothing was sent.
    FakeDirector::Packet lastSent() { return lastSentTo(*node); }
    size_t sentCount() { return sentCountTo(*node); }

    voctest::Ref<KRAVOCLocal> voc;
    Ref<ConfigNode> node;
    KRAVEInfoAgent vem;
};

// The full option list that some masks expand to when the node's vocabulary has the options
// parameter.
const char kWholeOptions[] = "type,on_boot,hostname,ve_root,ve_private,base_set,class_id,"
                             "offline_management,ip,nbh,offline_service,krcache,disabled,"
                             "origin_sample,config_customized";

} // namespace

// Table-driven: each row picks a vocabulary and a set of VEs, and compares the ve_info request
// tree byte for byte.
TEST_F(VEInfoClient, VEInfoLayouts)
{
    // Lacks kOptions, so the "no feature" row shows that the options are only listed when the node
    // advertises them.
    voctest::Ref<KRAVOCLocal> plain = vocabulary("");
    struct Row {
        const char* name;
        std::initializer_list<int> ves;
        unsigned int mask;
        bool feature;
        std::string sent;
    } rows[] = {
        {"empty list", {}, 0xffffff, true, "status,config"},
        {"ip once",
         {102, 101},
         0x41,
         true,
         "veid=101,veid=102,status,config{" + std::string(kWholeOptions) + "}"},
        {"services and caches once",
         {101},
         0x181,
         true,
         "veid=101,status,config{" + std::string(kWholeOptions) + "}"},
        {"lists",
         {101},
         0x3e,
         true,
         "veid=101,status,config{qos,nameserver,search_domain,interface,templates}"},
        {"services alone", {101}, 0x80, true, "veid=101,status,config{offline_service}"},
        {"mask 0", {101}, 0, true, "veid=101,status,config"},
        {"whole configuration", {101}, 0xffffff, true, "veid=101,status,config"},
        {"no feature", {101}, 0x1ff, false, "veid=101,status,config"},
    };
    // One reply serves every row, since only the request layout is checked here.
    answer("ve_info", "data{vem{ok}}");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        node->serve(row.feature ? voc.get() : plain.get());
        // The "ip once" row builds 102 before 101, yet the request lists veid=101 first, so the
        // ids go out in list order. An empty list sends no veid at all.
        VEs ves(row.ves);
        EXPECT_EQ(0, vem.getVEInfoList(&ves.list, row.mask));
        EXPECT_EQ("vem", lastSent().target);
        // Masks 0 and 0xffffff both send a bare config, as in the rows above. The other masks are
        // paired with the option lists they are expected to produce.
        EXPECT_EQ("data{vem{ve_info{" + row.sent + "}}}", lastSent().data);
    }
}

// Each row starts from VEs whose state, transition and hostname are seeded, so the states string
// shows which fields a reply changed and which it left.
TEST_F(VEInfoClient, VEInfoAnswers)
{
    struct Row {
        const char* name;
        std::string reply;
        std::string besides;
        int rc;
        // Example: the first row sets 101 to "5/5 a". 102 gets a status element with no children,
        // which gives 1/0, while its seeded hostname old102 stays.
        std::string states; // "101 state/transition host;..."
    } rows[] = {
        {"states and configurations",
         "ve{veid=101,status{state=running,transition=stopping},config{hostname=a}},"
         "ve{veid=102,status}",
         "", 0, "101 5/5 a;102 1/0 old102;"},
        {"no ve", "ok", "", 0, "101 9/9 old101;102 9/9 old102;"},
        {"no status keeps it", "ve{veid=101,config{hostname=a}}", "", 0,
         "101 9/9 a;102 9/9 old102;"},
        {"a VE outside the list", "ve{veid=101,status{state=down}},ve{veid=103,status}", "", -1,
         "101 3/0 old101;102 9/9 old102;"},
        {"a VE outside the rights", "ve{veid=101,status{state=down}},ve{veid=102,status}",
         "auth{ve_list{veid=101}}", -1, "101 3/0 old101;102 9/9 old102;"},
        {"rights covering both", "ve{veid=101,status{state=down}},ve{veid=102,status}",
         "auth{ve_list{veid=101,veid=102}}", 0, "101 3/0 old101;102 1/0 old102;"},
        {"veid not a number", "ve{veid=10x,status}", "", -1, "101 9/9 old101;102 9/9 old102;"},
        {"no veid", "ve{status}", "", -1, "101 9/9 old101;102 9/9 old102;"},
        {"template without name", "ve{veid=101,config{hostname=a,template{version=1}}}", "", -1,
         "101 9/9 a;102 9/9 old102;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rights travel beside the main reply. With only veid=101 in auth, the entry for 102 is
        // refused, rc is -1, and 102 keeps its seed.
        DirectorAnswer reply = DirectorAnswer::reply("data{vem{" + row.reply + "}}");
        if (!row.besides.empty())
            reply.beside(row.besides);
        node->script().set("vem", "ve_info", reply);
        VEs ves({101, 102});
        // The seed differs from every value a reply sets here, so untouched fields remain visible.
        for (int id : {101, 102}) {
            ves[id].setStatus(KRAVEStatus(9, 9));
            ves[id].setHostname(("old" + std::to_string(id)).c_str());
        }
        // Entries before a broken one stay applied. In "a VE outside the list", 101 is already 3/0
        // when veid=103 makes the call fail.
        EXPECT_EQ(row.rc, vem.getVEInfoList(&ves.list, 0xffffff));
        std::string states;
        for (int id : {101, 102})
            states += std::to_string(id) + " " + std::to_string(ves[id].state) + "/" +
                      std::to_string(ves[id].transition) + " " + hostOf(ves[id]) + ";";
        EXPECT_EQ(row.states, states);
        // Every refused reply leaves last error code -5 on the agent.
        if (row.rc != 0) {
            EXPECT_EQ(-5, vem.getLastError().code);
        }
    }
}

// The seeded nameserver and the qos list must come out replaced, not merged with the reply.
TEST_F(VEInfoClient, ConfigurationListsAreReplaced)
{
    answer("ve_info", "data{vem{ve{veid=101,config{nameserver=10.0.0.9,qos{id=KMEMSIZE,hard=7},"
                      "qos{id=BOGUS,hard=1}}}}}");
    VEs ves({101});
    // Seed that the reply's single nameserver must displace.
    ves[101].nameservers.push_back(KRAVMString("10.0.0.1"));
    ASSERT_EQ(0, vem.getVEInfoList(&ves.list, 0xffffff));
    ASSERT_EQ(1u, ves[101].nameservers.size());
    EXPECT_STREQ("10.0.0.9", ves[101].nameservers.begin()->c_str());
    // Only the parameter the node's vocabulary defines is kept.
    ASSERT_EQ(1u, ves[101].qos.size());
    // The stored name is the vocabulary's lower-case form, though the reply used upper case.
    EXPECT_STREQ("kmemsize", ves[101].qos.begin()->getName());
}

// The ubcs and ve_quota alert readers share one table, called through a pointer to member, so both
// must parse the same layout.
TEST_F(VEInfoClient, Alerts)
{
    typedef int (KRAVEInfoAgent::*Op)(KRAVECoreList*);
    struct Target {
        const char* target;
        Op op;
    } targets[] = {{"ubcs", &KRAVEInfoAgent::getVEUbcAlerts},
                   {"ve_quota", &KRAVEInfoAgent::getVEQuotaAlerts}};
    for (const Target& t : targets) {
        SCOPED_TRACE(t.target);
        const std::string root = std::string("data{") + t.target + "{";
        // BOGUS is dropped as unknown to the vocabulary. NUMPROC with hard=x is still kept, with
        // all four fields 0, and the call succeeds.
        answer(t.target, "get_alerts",
               root + "alerts{veid=101,alert{id=KMEMSIZE,hard=10,soft=5,cur=7,type=2},"
                      "alert{id=BOGUS,type=1},alert{id=NUMPROC,hard=x}},alerts{veid=102}}}");
        VEs ves({101, 102});
        ASSERT_EQ(0, (vem.*t.op)(&ves.list));
        EXPECT_EQ(t.target, lastSent().target);
        // The request names every VE of the list, in id order.
        EXPECT_EQ(root + "get_alerts{veid=101,veid=102}}}", lastSent().data);
        EXPECT_EQ("KMEMSIZE:10/5/7/2,NUMPROC:0/0/0/0", alertsOf(ves[101]));
        EXPECT_EQ("", alertsOf(ves[102]));
        // Asked again without clearing: appended.
        ASSERT_EQ(0, (vem.*t.op)(&ves.list));
        // A second call appends rather than replaces, so 2 alerts become 4.
        EXPECT_EQ(4u, ves[101].alerts.size());

        // Each broken reply runs on fresh cores. stored is what 101 holds after the failure, so
        // entries parsed before the bad one remain.
        struct Broken {
            const char* name;
            std::string alerts;
            std::string stored;
        } broken[] = {
            {"a VE outside the list",
             "alerts{veid=101,alert{id=NUMPROC,type=3}},alerts{veid=103,alert{id=NUMPROC}}",
             "NUMPROC:0/0/0/3"},
            {"an alert without id", "alerts{veid=101,alert{id=NUMPROC,type=3},alert{type=1}}",
             "NUMPROC:0/0/0/3"},
            {"alerts without veid", "alerts{alert{id=NUMPROC}}", ""},
        };
        for (const Broken& b : broken) {
            SCOPED_TRACE(b.name);
            answer(t.target, "get_alerts", root + b.alerts + "}}");
            VEs fresh({101, 102});
            // In every broken case the call returns -1. With "alerts without veid", nothing is
            // stored at all.
            EXPECT_EQ(-1, (vem.*t.op)(&fresh.list));
            EXPECT_EQ(b.stored, alertsOf(fresh[101]));
        }
    }
}

// A null list is refused with -6 before any request is built. The unchanged sent count proves
// nothing went out.
TEST_F(VEInfoClient, NullListsAreRefused)
{
    size_t before = sentCount();
    EXPECT_EQ(-6, vem.getVEInfoList(nullptr, 0));
    EXPECT_EQ(-6, vem.getVEUbcAlerts(nullptr));
    EXPECT_EQ(-6, vem.getVEQuotaAlerts(nullptr));
    EXPECT_EQ(before, sentCount());
}

TEST_F(VEInfoClient, AlertReaderStandsAlone)
{
    // Lower-case ids, unlike the upper case the other tests send.
    Message m = message("data{alerts{alert{id=kmemsize,hard=3},alert{id=numproc,type=1}}}");
    KRAMessageIteratorPtr cursor = cursorAt(m.get(), "data/alerts");
    KRAOffsetArray<KRAQOSAlert> alerts;
    // Names resolve through the node's vocabulary, in any letter case.
    EXPECT_EQ(0, KRAVEInfoAgent::parseVEAlerts(cursor.get(), alerts, node.get()));
    EXPECT_EQ(2u, alerts.size());
    // The reader leaves the cursor back on the alerts element it was given.
    EXPECT_EQ("alerts", cursor->curName());
    // A null cursor gives -1.
    EXPECT_EQ(-1, KRAVEInfoAgent::parseVEAlerts(nullptr, alerts, nullptr));

    // The message hooks reach the same reader once filled.
    KRAVEMessageHooks saved = KRAVEMessageHooks::table();
    kralib_clients::fillVEInfoHooks();
    // Reaches the same reader through the filled hook, appending to the two alerts already held,
    // hence 4.
    EXPECT_EQ(0, KRAVEMessageHooks::parseVEAlerts(cursor.get(), alerts, node.get()));
    EXPECT_EQ(4u, alerts.size());
    KRANodeClientHooks savedClients = KRANodeClientHooks::table();
    ASSERT_TRUE(KRANodeClientHooks::table().newVEInfoClient);
    // The client factory hook must produce a KRAVEInfoAgent; unique_ptr deletes it afterwards.
    std::unique_ptr<KRAVEInfo> client(KRANodeClientHooks::table().newVEInfoClient(node.get()));
    EXPECT_TRUE(dynamic_cast<KRAVEInfoAgent*>(client.get()));
    // Puts back the message hooks saved before the fill.
    KRAVEMessageHooks::table() = saved;
    KRANodeClientHooks::table() = savedClients;
}

namespace {

// One call of the per-VE operations and what it sends.
typedef std::function<int(KRAVEInfoAgent&)> Call;

// Result targets for the per-VE calls, shared by reference by the row lambdas. veid starts at 0 so
// a failed determineVE is visible.
struct Records {
    KRANetInfo net;
    KRAUBCInfo ubc;
    std::vector<KRAVEScript> scripts;
    KRAVEQuota quota;
    KRAUGIDQuotaGracePeriod grace;
    KRAUGIDQuotaLimits limits;
    std::string text;
    int veid = 0;
};

} // namespace

// Only the request each call builds is checked here. Replies are empty, and return codes are
// ignored.
TEST_F(VEInfoClient, PerVELayouts)
{
    Records r;
    KRAUGIDQuotaGracePeriod grace;
    grace.type = "user";
    grace.inodes = 5;
    grace.space = 6;
    KRAUGIDQuotaLimits limits;
    limits.type = "group";
    limits.id = 7;
    limits.diskinodes.hard = 10;
    limits.diskinodes.soft = 9;
    // Above the 32-bit range; the request must carry it as 20000000000 intact.
    limits.diskspace.hard = 20000000000LL;
    limits.diskspace.soft = 19;
    // kNoVE leaves veid out of the request, while 0 is sent as veid=0, so the two are distinct.
    const int none = KRAVEInfoAgent::kNoVE;
    // Row lambdas capture r, grace and limits by reference. The rows live in the same scope, so
    // the captures stay valid for the loop.
    struct Row {
        const char* command;
        Call call;
        std::string sent;
    } rows[] = {
        {"net_info", [&](KRAVEInfoAgent& a) { return a.getNetInfo(101, &r.net); },
         "net_info{veid=101}"},
        {"get_ubc", [&](KRAVEInfoAgent& a) { return a.getUBC(101, &r.ubc); }, "get_ubc{veid=101}"},
        {"set_script", [](KRAVEInfoAgent& a) { return a.setScript(101, "start", "echo hi"); },
         "set_script{veid=101,type=start,body}"},
        {"get_script", [&](KRAVEInfoAgent& a) { return a.getScript(101, &r.scripts, "start"); },
         "get_script{veid=101,type=start}"},
        {"get_script", [&](KRAVEInfoAgent& a) { return a.getScript(101, &r.scripts, ""); },
         "get_script{veid=101}"},
        {"del_script", [](KRAVEInfoAgent& a) { return a.delScript(101, ""); },
         "del_script{veid=101}"},
        {"del_script", [](KRAVEInfoAgent& a) { return a.delScript(101, "stop"); },
         "del_script{veid=101,type=stop}"},
        {"get_quota", [&](KRAVEInfoAgent& a) { return a.getQuota(101, &r.quota); },
         "get_quota{veid=101}"},
        {"set_ugid_quota", [&](KRAVEInfoAgent& a) { return a.setUGIDQuota(101, grace); },
         "set_ugid_quota{veid=101,type=user,grace_period{inodes=5,space=6}}"},
        {"get_ugid_quota", [&](KRAVEInfoAgent& a) { return a.getUGIDQuota(101, &r.grace, "user"); },
         "get_ugid_quota{veid=101,type=user,grace_period}"},
        {"set_ugid_quota", [&](KRAVEInfoAgent& a) { return a.setUGIDQuota(101, limits); },
         "set_ugid_quota{veid=101,type=group,id=7,diskinodes{hard=10,soft=9},"
         "diskspace{hard=20000000000,soft=19}}"},
        {"get_ugid_quota",
         [&](KRAVEInfoAgent& a) { return a.getUGIDQuota(101, &r.limits, "group", 7); },
         "get_ugid_quota{veid=101,type=group,id=7}"},
        {"put_private", [](KRAVEInfoAgent& a) { return a.putPrivate(101, "key", ""); },
         "put_private{veid=101,name=key}"},
        {"put_private", [](KRAVEInfoAgent& a) { return a.putPrivate(101, "key", "v"); },
         "put_private{veid=101,name=key,value}"},
        {"get_private", [&](KRAVEInfoAgent& a) { return a.getPrivate(101, "key", &r.text); },
         "get_private{veid=101,name=key}"},
        {"set_respond", [=](KRAVEInfoAgent& a) { return a.setRespond("ok", "http", none); },
         "set_respond{respond,protocol=http}"},
        {"set_respond", [](KRAVEInfoAgent& a) { return a.setRespond("ok", "http", 0); },
         "set_respond{respond,protocol=http,veid=0}"},
        {"get_respond", [&](KRAVEInfoAgent& a) { return a.getRespond(&r.text, "http", none); },
         "get_respond{protocol=http}"},
        {"get_respond", [&](KRAVEInfoAgent& a) { return a.getRespond(&r.text, "http", 0); },
         "get_respond{protocol=http,veid=0}"},
        {"determine_ve", [&](KRAVEInfoAgent& a) { return a.determineVE(&r.veid, "10.0.0.1"); },
         "determine_ve{ip=10.0.0.1}"},
    };
    // An empty type string, or an empty private value, drops that element from the request. A
    // non-empty value sends an element whose text is not shown on this link.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sent);
        // An empty answer: the setters are done, the readers find it broken.
        answer(row.command, "data{vem{ok}}");
        // The return code is not checked, since setters and readers react differently to the empty
        // reply.
        row.call(vem);
        // Byte values show empty on this link; BytesTravelInBase64 reads them.
        EXPECT_EQ("data{vem{" + row.sent + "}}", lastSent().data);
    }
}

// Each null output pointer is refused before anything is sent. The code differs by call, -1 for
// some and -6 for others, and the table fixes which.
TEST_F(VEInfoClient, NullResultsAreRefused)
{
    struct Row {
        const char* name;
        Call call;
        int rc;
    } rows[] = {
        {"net", [](KRAVEInfoAgent& a) { return a.getNetInfo(1, nullptr); }, -1},
        {"ubc", [](KRAVEInfoAgent& a) { return a.getUBC(1, nullptr); }, -6},
        {"scripts", [](KRAVEInfoAgent& a) { return a.getScript(1, nullptr, ""); }, -1},
        {"quota", [](KRAVEInfoAgent& a) { return a.getQuota(1, nullptr); }, -1},
        {"grace",
         [](KRAVEInfoAgent& a) {
             // The cast picks the grace-period overload, since a plain nullptr would be ambiguous.
             // The next row picks the limits one.
             return a.getUGIDQuota(1, static_cast<KRAUGIDQuotaGracePeriod*>(nullptr), "u");
         },
         -1},
        {"limits",
         [](KRAVEInfoAgent& a) {
             return a.getUGIDQuota(1, static_cast<KRAUGIDQuotaLimits*>(nullptr), "u", 1);
         },
         -1},
        {"private", [](KRAVEInfoAgent& a) { return a.getPrivate(1, "k", nullptr); }, -6},
        {"respond", [](KRAVEInfoAgent& a) { return a.getRespond(nullptr, "p", 1); }, -6},
        {"validation", [](KRAVEInfoAgent& a) { return a.validate(nullptr, KRAQOSList(nullptr)); },
         -1},
        {"veid", [](KRAVEInfoAgent& a) { return a.determineVE(nullptr, "ip"); }, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.rc, row.call(vem));
    }
    // No refused call may reach the node.
    EXPECT_EQ(0u, sentCount());
}

// Each row runs one reader against a scripted reply. It then renders what landed in a fresh
// Records, to show which fields a reply changed.
TEST_F(VEInfoClient, PerVEAnswers)
{
    const std::string fullLimits = "diskinodes{hard=10,soft=9,total=3},diskspace{hard=20,soft=19}";
    struct Row {
        const char* name;
        const char* command;
        std::string reply; // under data/vem
        int rc;
        std::string stored;
    } rows[] = {
        {"net info", "net_info",
         "net{veid=101,class{id=1,transfer{input{bytes=5,packets=1},output{bytes=6}}},"
         "class{id=2,transfer{input{bytes=7},output{bytes=8}}}}",
         0, "101:1=5/6,2=7/8"},
        {"net info without class", "net_info", "net{veid=101}", -1, "101:"},
        {"net info without net", "net_info", "ok", -1, "0:"},
        {"net info veid not a number", "net_info", "net{veid=1x,class{id=1}}", -1, "0:"},
        {"no script", "get_script", "ok", 0, ""},
        {"script without body", "get_script", "script{type=start}", -1, ""},
        {"grace period", "get_ugid_quota", "ugid_quota{type=user,grace_period{inodes=5,space=6}}",
         0, "user 5 6"},
        {"grace without type", "get_ugid_quota", "ugid_quota{grace_period{inodes=5,space=6}}", -1,
         " 0 0"},
        {"grace without grace_period", "get_ugid_quota", "ugid_quota{type=user}", -1, "user 0 0"},
        {"grace without inodes", "get_ugid_quota", "ugid_quota{type=u,grace_period{space=6}}", -1,
         "u 0 0"},
        {"grace without space", "get_ugid_quota", "ugid_quota{type=u,grace_period{inodes=5}}", -1,
         "u 5 0"},
        {"grace inodes not a number", "get_ugid_quota",
         "ugid_quota{type=u,grace_period{inodes=5x,space=6}}", -1, "u 0 0"},
        {"grace without ugid_quota", "get_ugid_quota", "ok", -1, " 0 0"},
        {"private without value", "get_private", "ok", -1, "kept"},
        {"determined VE", "determine_ve", "veid=105", 0, "105"},
        {"no VE determined", "determine_ve", "ok", -1, "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer(row.command, "data{vem{" + row.reply + "}}");
        // Fresh per row, with text seeded "kept", so a reader that fails leaves a visible trace of
        // not writing.
        Records r;
        r.text = "kept";
        std::string command = row.command;
        std::string stored;
        int rc = 0;
        if (command == "net_info") {
            rc = vem.getNetInfo(101, &r.net);
            // Renders as veid:class=in/out. The first row gives "101:1=5/6,2=7/8". The reply
            // without a class still stores veid 101 before failing.
            stored = std::to_string(r.net.veid) + ":";
            for (size_t i = 0; i < r.net.classes.size(); ++i)
                stored += std::string(i ? "," : "") + std::to_string(r.net.classes[i].key) + "=" +
                          std::to_string(r.net.classes[i].transfer.input.bytes) + "/" +
                          std::to_string(r.net.classes[i].transfer.output.bytes);
        } else if (command == "get_script") {
            // A reply with no script is a success with nothing added. A script without a body
            // fails.
            rc = vem.getScript(101, &r.scripts, "");
            for (const KRAVEScript& s : r.scripts)
                stored += (stored.empty() ? "" : ",") + s.type + "=" + s.body;
        } else if (command == "get_ugid_quota") {
            // Grace fields fill in order until the first missing or bad one. Without space, the
            // result reads "u 5 0". With inodes=5x, inodes stays 0 too.
            rc = vem.getUGIDQuota(101, &r.grace, "user");
            stored = r.grace.type + " " + std::to_string(r.grace.inodes) + " " +
                     std::to_string(r.grace.space);
        } else if (command == "get_private") {
            rc = vem.getPrivate(101, "key", &r.text);
            stored = r.text;
        } else if (command == "get_respond") {
            rc = vem.getRespond(&r.text, "http", 0);
            stored = r.text;
        } else {
            rc = vem.determineVE(&r.veid, "10.0.0.1");
            stored = std::to_string(r.veid);
        }
        EXPECT_EQ(row.rc, rc);
        EXPECT_EQ(row.stored, stored);
        // Any parse failure sets code -5 and the generic message below.
        if (row.rc != 0) {
            EXPECT_EQ(-5, vem.getLastError().code);
            EXPECT_STREQ("Can't parse kragent message", vem.getLastErrorStr());
        }
    }
}

// Limits fill in reply order and stop at the first gap. "no diskspace" keeps diskinodes 10/9/0.
// "no soft" keeps hard 10 only. An absent total is allowed, because "whole" succeeds with
// diskspace total 0.
TEST_F(VEInfoClient, QuotaLimitsAnswers)
{
    struct Row {
        const char* name;
        std::string reply;
        int rc;
        std::string stored; // type id inodes(hard/soft/total) space(hard/soft/total)
    } rows[] = {
        {"whole", "type=g,id=7,diskinodes{hard=10,soft=9,total=3},diskspace{hard=20,soft=19}", 0,
         "g 7 10/9/3 20/19/0"},
        {"no type", "id=7,diskinodes{hard=10,soft=9},diskspace{hard=20,soft=19}", -1,
         " 0 0/0/0 0/0/0"},
        {"no id", "type=g,diskinodes{hard=10,soft=9},diskspace{hard=20,soft=19}", -1,
         "g 0 0/0/0 0/0/0"},
        {"id not a number", "type=g,id=x,diskinodes{hard=1,soft=1},diskspace{hard=2,soft=2}", -1,
         "g 0 0/0/0 0/0/0"},
        {"no diskinodes", "type=g,id=7,diskspace{hard=20,soft=19}", -1, "g 7 0/0/0 0/0/0"},
        {"no diskspace", "type=g,id=7,diskinodes{hard=10,soft=9}", -1, "g 7 10/9/0 0/0/0"},
        {"no hard", "type=g,id=7,diskinodes{soft=9},diskspace{hard=20,soft=19}", -1,
         "g 7 0/0/0 0/0/0"},
        {"no soft", "type=g,id=7,diskinodes{hard=10},diskspace{hard=20,soft=19}", -1,
         "g 7 10/0/0 0/0/0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer("get_ugid_quota", "data{vem{ugid_quota{" + row.reply + "}}}");
        KRAUGIDQuotaLimits limits;
        EXPECT_EQ(row.rc, vem.getUGIDQuota(101, &limits, "g", 7));
        // Renders one limits block as hard/soft/total.
        auto block = [](const KRAQuotaLimits& l) {
            return std::to_string(l.hard) + "/" + std::to_string(l.soft) + "/" +
                   std::to_string(l.total);
        };
        EXPECT_EQ(row.stored, limits.type + " " + std::to_string(limits.id) + " " +
                                  block(limits.diskinodes) + " " + block(limits.diskspace));
    }
}

TEST_F(VEInfoClient, ResourceCountersAndQuota)
{
    // One counter plus the memory and vmemory blocks make a complete answer.
    const std::string ubc = "veid=101,ubc{id=numproc,fails=1,hard=50,soft=40,max=30,min=2},"
                            "memory{max=9,min=1,soft=5},vmemory{max=8,min=2,soft=6}";
    answer("get_ubc", "data{vem{" + ubc + "}}");
    KRAUBCInfo info;
    ASSERT_EQ(0, vem.getUBC(101, &info));
    EXPECT_EQ(101, info.veid);
    ASSERT_EQ(1u, info.counters.size());
    EXPECT_EQ("numproc", info.counters[0].id);
    EXPECT_EQ(50, info.counters[0].hard);
    EXPECT_EQ(8, info.vmemory.max);

    // A broken answer leaves the record as it was, counters and all.
    for (const std::string& broken :
         {std::string("veid=102,ubc{id=kmemsize,fails=1,hard=5,soft=4,max=3,min=2}"),
          "veid=abc," + ubc.substr(ubc.find(',') + 1)}) {
        SCOPED_TRACE(broken);
        answer("get_ubc", "data{vem{" + broken + "}}");
        EXPECT_EQ(-1, vem.getUBC(102, &info));
        EXPECT_EQ(101, info.veid);
        ASSERT_EQ(1u, info.counters.size());
        EXPECT_EQ("numproc", info.counters[0].id);
    }

    const std::string stats = "cur=1,hard=10,soft=9";
    struct Row {
        const char* name;
        std::string quota;
        int rc;
    } rows[] = {
        {"whole",
         "veid=101,diskinodes{" + stats + "},diskspace{" + stats + "},quotaugidlimit{cur=1,hard=5}",
         0},
        {"no veid",
         "diskinodes{" + stats + "},diskspace{" + stats + "},quotaugidlimit{" + stats + "}", -1},
        {"no diskinodes", "veid=101,diskspace{" + stats + "},quotaugidlimit{" + stats + "}", -1},
        {"no diskspace", "veid=101,diskinodes{" + stats + "},quotaugidlimit{" + stats + "}", -1},
        {"no quotaugidlimit", "veid=101,diskinodes{" + stats + "},diskspace{" + stats + "}", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer("get_quota", "data{vem{ve_quota{" + row.quota + "}}}");
        KRAVEQuota quota;
        EXPECT_EQ(row.rc, vem.getQuota(101, &quota));
        // Values are checked only on success; failures only check rc.
        if (row.rc == 0) {
            EXPECT_EQ(101, quota.veid);
            EXPECT_EQ(5, quota.quotaugidlimit.hard);
        }
    }
}

TEST_F(VEInfoClient, RemoteValidation)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRAQOSList qos(bufs.get());
    // The third and fourth KRAQOS arguments go out as soft and hard. KMEMSIZE is complex in the
    // vocabulary, so both are sent. NUMPROC is single-valued, so only hard=3 goes.
    qos.insert(KRAQOS("KMEMSIZE", voc.get(), 5, 10, 0));
    qos.insert(KRAQOS("NUMPROC", voc.get(), 2, 3, 0));
    answer("validate", "data{vem{validation{qos_id=kmemsize,qos_id=numproc,type=error,"
                       "warning=too small,formula=a},validation{qos_id=numproc,type=warning,"
                       "warning=w,formula=b}}}");
    // Seeded with one entry to show the reader appends: 1 + 2 = 3.
    std::vector<KRAVEValidation> result(1);
    ASSERT_EQ(0, vem.validate(&result, qos));
    EXPECT_EQ("data{vem{validate{qos{id=kmemsize,hard=10,soft=5},qos{id=numproc,hard=3}}}}",
              lastSent().data);
    ASSERT_EQ(3u, result.size());
    // Repeated qos_id elements collect in reply order into one validation.
    EXPECT_EQ((std::vector<std::string>{"kmemsize", "numproc"}), result[1].qosIds);
    EXPECT_EQ("error", result[1].type);
    EXPECT_EQ("too small", result[1].warning);
    EXPECT_EQ("a", result[1].formula);
    EXPECT_EQ((std::vector<std::string>{"numproc"}), result[2].qosIds);

    // kept counts entries appended before the failure. In "second broken", the first validation
    // stays.
    struct Row {
        const char* name;
        std::string reply;
        size_t kept;
    } broken[] = {
        {"no validation", "ok", 0},
        {"no qos_id", "validation{type=e,warning=w,formula=f}", 0},
        {"no formula", "validation{qos_id=a,type=e,warning=w}", 0},
        {"no warning", "validation{qos_id=a,type=e,formula=f}", 0},
        {"no type", "validation{qos_id=a,warning=w,formula=f}", 0},
        {"second broken", "validation{qos_id=a,type=e,warning=w,formula=f},validation{qos_id=b}",
         1},
    };
    for (const Row& row : broken) {
        SCOPED_TRACE(row.name);
        answer("validate", "data{vem{" + row.reply + "}}");
        std::vector<KRAVEValidation> none;
        EXPECT_EQ(-1, vem.validate(&none, qos));
        EXPECT_EQ(row.kept, none.size());
    }
}

namespace {

// The QoS parameters of the local check, in lower case as the checker's
// formulas name them: numproc (1), avnumproc (2), kmemsize (3, two values).
std::string checkParameters()
{
    using voctest::parameter;
    return voctest::category("qos") + voctest::category("kr_tune") +
           parameter("vocversion", "<data>veinfo-check</data>") +
           parameter("numproc", "<category>qos</category>") +
           parameter("avnumproc", "<category>qos</category>") +
           parameter("kmemsize", "<category>qos</category><complex>2</complex>");
}

// A formula of type error that is violated when text gives 0.
std::string formula(const std::string& id, const std::string& text)
{
    // An error-type kr_tune parameter. Its long text "<id> failed" becomes the warning of the
    // result.
    return voctest::parameter(id, "<category>kr_tune</category><type>error</type><data>" + text +
                                      "</data><long>" + id + " failed</long>");
}

// The parameters plus any formulas, so a checker per row differs only in its formulas.
voctest::Ref<KRAVOCLocal> checkVocabulary(const std::string& formulas)
{
    return voctest::vocabularyOf(voctest::vocabularyText(checkParameters() + formulas));
}

// bufs is declared before list, so the list is built over a live space and dropped before it.
struct QoSValues {
    QoSValues() : bufs(newInMemoryAccessBufs()), list(bufs.get()) {}
    // barrier comes before limit, matching the KRAQOS argument order.
    void add(const KRAVOC* voc, const char* name, long long barrier, long long limit)
    {
        list.insert(KRAQOS(name, voc, barrier, limit, 0));
    }
    std::unique_ptr<KRAVMAccessBufs> bufs;
    KRAQOSList list;
};

// Semicolons separate validations and commas separate ids, e.g. "avnumproc;avnumproc" or
// "numproc,kmemsize".
std::string idsOf(const std::vector<KRAVEValidation>& result)
{
    std::string text;
    for (const KRAVEValidation& v : result) {
        text += text.empty() ? "" : ";";
        for (size_t i = 0; i < v.qosIds.size(); ++i)
            text += (i ? "," : "") + v.qosIds[i];
    }
    return text;
}

} // namespace

TEST_F(VEInfoClient, LocalValidation)
{
    // The index map comes from this formula-free vocabulary, and the QoS values below resolve
    // through it.
    voctest::Ref<KRAVOCLocal> names = checkVocabulary("");
    ASSERT_EQ(0, KRAQOSList::initIndexMap(*names));
    struct Row {
        const char* name;
        long long numproc;   // barrier 0: a single value enters with its limit twice
        long long avnumproc; // 0: not given
        std::string formulas;
        // Without a given avnumproc, the checker takes numproc's limit halved by integer division.
        // 101 gives 50, so "soft - 50" is violated and "soft - 51" is not; 7 gives 3; -7 gives -3,
        // since truncation goes toward zero. "ascending indexes" violates through kmemsize soft 4
        // minus numproc hard 4, and the ids come in parameter order, not formula order.
        std::string ids;
    } rows[] = {
        {"halved", 101, 0,
         formula("a", "avnumproc.soft - 50") + formula("b", "avnumproc.hard - 50"),
         "avnumproc;avnumproc"},
        {"halved, nothing violated", 101, 0, formula("a", "avnumproc.soft - 51"), ""},
        {"seven", 7, 0, formula("a", "avnumproc.soft - 3"), "avnumproc"},
        {"minus seven", -7, 0, formula("a", "avnumproc.hard + 3"), "avnumproc"},
        {"given", 101, 9, formula("a", "avnumproc.soft - 9"), "avnumproc"},
        {"ascending indexes", 4, 0, formula("a", "kmemsize.soft - numproc.hard"),
         "numproc,kmemsize"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A vocabulary per row holds that row's formulas.
        voctest::Ref<KRAVOCLocal> checker = checkVocabulary(row.formulas);
        QoSValues qos;
        qos.add(names.get(), "kmemsize", 4, 8);
        qos.add(names.get(), "numproc", 0, row.numproc);
        if (row.avnumproc)
            qos.add(names.get(), "avnumproc", 0, row.avnumproc);
        std::vector<KRAVEValidation> result;
        KRARequestErrorData error;
        // The local overload checks without a request, as the sent count at the end confirms, and
        // it leaves the error record at code 0.
        EXPECT_EQ(0, vem.validate(&result, *checker, qos.list, &error));
        EXPECT_EQ(row.ids, idsOf(result));
        EXPECT_EQ(0, error.code);
        if (!result.empty()) {
            EXPECT_EQ("error", result[0].type);
            EXPECT_EQ("a failed", result[0].warning);
        }
        // Asked again: appended.
        EXPECT_EQ(0, vem.validate(&result, *checker, qos.list, nullptr));
        // One result per semicolon-separated group, doubled by the second call.
        // "avnumproc;avnumproc" gives 2, then 4.
        EXPECT_EQ(row.ids.empty() ? 0u : 2 * (std::count(row.ids.begin(), row.ids.end(), ';') + 1),
                  result.size());
    }
    EXPECT_EQ(0u, sentCount());
}

TEST_F(VEInfoClient, LocalValidationFailures)
{
    voctest::Ref<KRAVOCLocal> names = checkVocabulary("");
    ASSERT_EQ(0, KRAQOSList::initIndexMap(*names));
    QoSValues qos;
    qos.add(names.get(), "numproc", 0, 10);
    // One seeded entry, which no failing call below may add to.
    std::vector<KRAVEValidation> result(1);
    KRARequestErrorData error;

    QoSValues empty;
    // An empty QoS list is refused with -1.
    EXPECT_EQ(-1, vem.validate(&result, *names, empty.list, &error));

    // The formula names an unknown field. rc is negative, the error record repeats it with a
    // message, and nothing is appended.
    voctest::Ref<KRAVOCLocal> broken = checkVocabulary(formula("a", "numproc.bogus - 1"));
    int rc = vem.validate(&result, *broken, qos.list, &error);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(rc, error.code);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(1u, result.size());

    // A formula naming a parameter without a value; no record asked for.
    voctest::Ref<KRAVOCLocal> absent = checkVocabulary(formula("a", "kmemsize.soft - 1"));
    // Gives -3 with no error record, still appending nothing.
    EXPECT_EQ(-3, vem.validate(&result, *absent, qos.list, nullptr));
    EXPECT_EQ(1u, result.size());
}

TEST_F(VEInfoClient, AsynchronousVEInfoFillsTheCoresBeforeTheFinish)
{
    // The finish notes what the core held at that moment.
    class FinishProbe : public RecordingHandler {
    public:
        explicit FinishProbe(KRAVECore* core) : m_core(core) {}
        void handleFinish() override
        {
            // Notes the hostname at the moment of finish, which proves the reply was written into
            // the core before the handler finished.
            note("host:" + hostOf(*m_core));
            RecordingHandler::handleFinish();
        }

    private:
        KRAVECore* m_core;
    };
    VEs ves({101});
    // A progress event, then the reply after a delay, so the call returns before the cores are
    // filled.
    node->script().set("vem", "ve_info",
                       DirectorAnswer::reply("data{vem{ve{veid=101,config{hostname=late}}}}")
                           .withProgress("data{progress{percent=50}}")
                           .after(50));
    Ref<FinishProbe> handler(new FinishProbe(&ves[101]));
    handler->copy(); // the reference its finish releases
    // The asynchronous call returns 0 at once. The test then waits for the handler's "finish"
    // event.
    ASSERT_EQ(0, vem.async(handler.get(), nullptr)->getVEInfoList(&ves.list, 0xffffff));
    ASSERT_TRUE(eventually(
        [&] {
            std::vector<std::string> events = handler->events();
            return !events.empty() && events.back() == "finish";
        },
        10000));
    std::string joined = handler->joined();
    // "ok", then host "late", then "finish", in that order.
    EXPECT_NE(std::string::npos, joined.find("ok host:late finish")) << joined;
}

// Script bodies, private values and respond texts travel in Base64, whose
// text shows on a link in the text form.
TEST(VEInfoClientBytes, BytesTravelInBase64)
{
    // A node of the old version, on which Base64 values show as text in the sent tree.
    Ref<TestHWNode> node(new TestHWNode("", FakeDirector::kOldVersion));
    KRAVEInfoAgent vem(node.get());
    auto answer = [&](const char* command, const std::string& tree) {
        node->script().set("vem", command, DirectorAnswer::reply("data{vem{" + tree + "}}"));
    };
    answer("set_script", "ok");
    ASSERT_EQ(0, vem.setScript(101, "start", "echo hi"));
    // The body goes out Base64-encoded.
    EXPECT_EQ("data{vem{set_script{veid=101,type=start,body=ZWNobyBoaQ==}}}",
              lastSentTo(*node).data);
    answer("put_private", "ok");
    ASSERT_EQ(0, vem.putPrivate(101, "key", "v"));
    EXPECT_EQ("data{vem{put_private{veid=101,name=key,value=dg==}}}", lastSentTo(*node).data);
    answer("set_respond", "ok");
    ASSERT_EQ(0, vem.setRespond("ok", "http", 7));
    EXPECT_EQ("data{vem{set_respond{respond=b2s=,protocol=http,veid=7}}}", lastSentTo(*node).data);

    answer("get_script", "script{type=start,body=ZWNobyBoaQ==},script{type=stop,body=YQ==}");
    // One seeded script. The two decoded scripts are appended after it, giving 3.
    std::vector<KRAVEScript> scripts(1);
    ASSERT_EQ(0, vem.getScript(101, &scripts, ""));
    ASSERT_EQ(3u, scripts.size());
    EXPECT_EQ("echo hi", scripts[1].body);
    EXPECT_EQ("stop", scripts[2].type);
    EXPECT_EQ("a", scripts[2].body);
    answer("get_script", "script{type=start,body=ZWNobyBoaQ==},script{body=YQ==}");
    // A script without a type fails the call, yet the one parsed before it is appended, giving 4.
    EXPECT_EQ(-1, vem.getScript(101, &scripts, "start"));
    EXPECT_EQ(4u, scripts.size());

    std::string text;
    answer("get_private", "value=c2VjcmV0");
    // Decoded from Base64 into text.
    ASSERT_EQ(0, vem.getPrivate(101, "key", &text));
    EXPECT_EQ("secret", text);
    answer("get_respond", "respond=b2s=");
    // With kNoVE, the respond text is read and decoded the same way.
    ASSERT_EQ(0, vem.getRespond(&text, "http", KRAVEInfoAgent::kNoVE));
    EXPECT_EQ("ok", text);
}

// The firewall client: the rule element in its fixed order, the commands,
// rule lists and the firewall status read through the director and alone,
// and refused calls.
#include "lib/clients-services/NodeAccessTestSupport.h"

#include "lib/clients-services/KRAFWMAgent.h"
#include "lib/clients-services/KRAFWRule.h"
#include "lib/clients-services/KRAFWRuleListParser.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kralibtest;

namespace {

// Fixture where the four action commands answer ok and get answers with empty content.
class FWMClientTest : public ClientFixture<KRAFWMAgent> {
protected:
    FWMClientTest() : fwm(client)
    {
        for (const char* command : {"set", "delete", "enable", "disable"})
            node->script().set("fwm", command, ContentAnswers::ok("fwm"));
        node->script().set("fwm", "get", ContentAnswers::of("fwm", {}));
    }

    KRAFWMAgent& fwm;
};

// Every rule field is set, so a set shows all the keys a rule can carry.
KRAFWRule fullRule()
{
    KRAFWRule rule;
    rule.name = "web";
    rule.protocol = "tcp";
    rule.chain = "KR_INPUT";
    rule.policy = "ACCEPT";
    rule.allowed = true;
    rule.srcAddr = {"10.0.0.0", "255.0.0.0"};
    rule.dstAddr = {"10.1.2.3", "255.255.255.255"};
    rule.srcPorts = {1024, 65535};
    rule.dstPorts = {80, 88};
    rule.inputIface = "eth0";
    rule.outputIface = "venet0";
    return rule;
}

// Text that set and delete must send for fullRule(). Names, chain, policy, allowed and the
// interfaces come first, then the address and port children.
const char kFullRule[] = "rule{name=web,protocol=tcp,chain=KR_INPUT,policy=ACCEPT,allowed=1,"
                         "input_iface=eth0,output_iface=venet0,"
                         "src_addr{host=10.0.0.0,mask=255.0.0.0},"
                         "dst_addr{host=10.1.2.3,mask=255.255.255.255},"
                         "src_ports{first_port=1024,last_port=65535},"
                         "dst_ports{first_port=80,last_port=88}}";

} // namespace

// quiet checks what a rule leaves out: a false allowed and empty chain, policy and interfaces. An
// address without a host and ports without a first port are dropped too. A first port alone is
// sent alone, and an empty name still appears as a bare name key. deleteRule with null sends only
// veid.
TEST_F(FWMClientTest, Commands)
{
    KRAFWRule quiet;
    quiet.protocol = "udp";
    quiet.srcAddr = {"", "255.0.0.0"}; // a mask without a host: no address
    quiet.srcPorts = {-1, 99};         // a last port without a first: no ports
    quiet.dstPorts = {53, -1};
    const KRAFWRule full = fullRule();
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"full rule in its order", [&] { return fwm.set(5, full); },
         std::string("data{fwm{set{veid=5,") + kFullRule + "}}}"},
        {"allowed false, empty name, lone ports", [&] { return fwm.set(5, quiet); },
         "data{fwm{set{veid=5,rule{name,protocol=udp,dst_ports{first_port=53}}}}}"},
        {"delete a rule", [&] { return fwm.deleteRule(6, &full); },
         std::string("data{fwm{delete{veid=6,") + kFullRule + "}}}"},
        {"delete without rule", [&] { return fwm.deleteRule(6, nullptr); },
         "data{fwm{delete{veid=6}}}"},
        {"enable", [&] { return fwm.enable(7); }, "data{fwm{enable{veid=7}}}"},
        {"disable", [&] { return fwm.disable(7); }, "data{fwm{disable{veid=7}}}"},
    };
    // Every command must return 0 and produce its row's exact packet data.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        EXPECT_EQ(row.sent, lastSent().data);
    }
}

TEST_F(FWMClientTest, AnswersThroughTheDirector)
{
    node->script().set("fwm", "get",
                       ContentAnswers::of("fwm", {kFullRule, "rule{name=b,protocol=udp}"}));
    // One default rule comes first, so the two answered rules land at indices 1 and 2.
    std::vector<KRAFWRule> rules(1);
    ASSERT_EQ(0, fwm.get(9, &rules));
    EXPECT_EQ("data{fwm{get{veid=9}}}", lastSent().data);
    ASSERT_EQ(3u, rules.size());
    const KRAFWRule& read = rules[1];
    const KRAFWRule full = fullRule();
    EXPECT_EQ(full.name, read.name);
    EXPECT_EQ(full.chain, read.chain);
    EXPECT_EQ(full.policy, read.policy);
    EXPECT_TRUE(read.allowed);
    EXPECT_EQ(full.srcAddr, read.srcAddr);
    EXPECT_EQ(full.dstAddr, read.dstAddr);
    EXPECT_EQ(full.srcPorts, read.srcPorts);
    EXPECT_EQ(full.dstPorts, read.dstPorts);
    EXPECT_EQ(full.inputIface, read.inputIface);
    EXPECT_EQ(full.outputIface, read.outputIface);
    EXPECT_EQ("b", rules[2].name);

    // Each answer is read into a flag seeded with the opposite value, so the check proves
    // is_enabled wrote it.
    for (const char* status : {"0", "1"}) {
        SCOPED_TRACE(status);
        node->script().set("fwm", "is_enabled",
                           ContentAnswers::of("fwm", {std::string("status=") + status}));
        bool enabled = status[0] == '0';
        ASSERT_EQ(0, fwm.is_enabled(4, &enabled));
        EXPECT_EQ(status[0] == '1', enabled);
        EXPECT_EQ("data{fwm{is_enabled{veid=4}}}", lastSent().data);
    }
    // An ok without status makes is_enabled return -1 and leaves the caller's flag as it was.
    node->script().set("fwm", "is_enabled", ContentAnswers::ok("fwm"));
    bool kept = true;
    EXPECT_EQ(-1, fwm.is_enabled(4, &kept));
    EXPECT_TRUE(kept);
}

// name and protocol are required. allowed reads true for 1 or yes, and false for 0, false, empty
// or absent. A src_addr without host, or src_ports without first_port, fails. Absent addresses
// stay empty and absent ports read -1 to -1. A failure after one good rule returns -1 but keeps
// that rule.
TEST(FWMAnswerTest, RuleLists)
{
    struct Row {
        const char* name;
        std::string tree;
        int result;
        size_t appended;
        std::string last; // "allowed host/mask first-last" of the last rule appended
    } rows[] = {
        {"no rule", "ok", 0, 0, ""},
        {"defaults", "rule{name=a,protocol=tcp}", 0, 1, "0 / -1--1"},
        {"allowed 0", "rule{name=a,protocol=tcp,allowed=0}", 0, 1, "0 / -1--1"},
        {"allowed false", "rule{name=a,protocol=tcp,allowed=false}", 0, 1, "0 / -1--1"},
        {"allowed empty", "rule{name=a,protocol=tcp,allowed}", 0, 1, "0 / -1--1"},
        {"allowed 1", "rule{name=a,protocol=tcp,allowed=1}", 0, 1, "1 / -1--1"},
        {"allowed yes", "rule{name=a,protocol=tcp,allowed=yes}", 0, 1, "1 / -1--1"},
        {"host without mask, first port only",
         "rule{name=a,protocol=tcp,src_addr{host=h},dst_ports{first_port=22}}", 0, 1, "0 h/ -1--1"},
        {"source address without host",
         "rule{name=a,protocol=tcp},rule{name=b,protocol=tcp,src_addr{mask=m}}", -1, 1,
         "0 / -1--1"},
        {"ports without first port", "rule{name=a,protocol=tcp,src_ports{last_port=9}}", -1, 0, ""},
        {"no protocol", "rule{name=a}", -1, 0, ""},
        {"no name", "rule{protocol=tcp}", -1, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The seed rule shows that parsing appends and never changes what was already there.
        std::vector<KRAFWRule> rules(1);
        rules[0].name = "kept";
        EXPECT_EQ(row.result, parseAt("fwm", row.tree, KRAFWRuleListParser(rules)));
        ASSERT_EQ(1 + row.appended, rules.size());
        EXPECT_EQ("kept", rules[0].name);
        if (row.appended == 0)
            continue;
        const KRAFWRule& r = rules.back();
        EXPECT_EQ(row.last, std::to_string(r.allowed) + " " + r.srcAddr.first + "/" +
                                r.srcAddr.second + " " + std::to_string(r.srcPorts.first) + "-" +
                                std::to_string(r.srcPorts.second));
        // Fields the tree never set stay empty on the appended rule.
        EXPECT_EQ("", r.chain + r.policy + r.inputIface + r.outputIface + r.dstAddr.first);
    }
    // A port range with only first_port reads as (22, -1).
    std::vector<KRAFWRule> ports;
    ASSERT_EQ(0, parseAt("fwm", "rule{name=a,protocol=tcp,dst_ports{first_port=22}}",
                         KRAFWRuleListParser(ports)));
    EXPECT_EQ(std::make_pair(22, -1), ports.at(0).dstPorts);
}

TEST_F(FWMClientTest, NullOutputsAreRefused)
{
    // A null output for get or is_enabled is refused through the shared helper.
    expectRefused(fwm, *node, [&] { return fwm.get(1, nullptr); });
    expectRefused(fwm, *node, [&] { return fwm.is_enabled(1, nullptr); });
}

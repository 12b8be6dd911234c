// The support and check client: the selectors its commands carry for each
// mask, the password rule of repairs, the support-channel and problem
// report commands, and how a check answer fills the caller's record.
#include "lib/clients-services/ServicesTestSupport.h"

#include "lib/clients-services/KRATBSAgent.h"
#include "lib/clients-services/KRATBSRecords.h"

#include <gtest/gtest.h>

#include <climits>

using namespace kralibtest;

namespace {

// Fixture for the tbs proxy: "check" and "fix" are answered ok unless a test scripts them again,
// and tbs is only a second name for the fixture's client.
class TBSClientTest : public ServiceClientFixture<KRATBSAgent> {
protected:
    // The base class is built first, so client already exists when tbs binds to it.
    TBSClientTest() : ServiceClientFixture<KRATBSAgent>("tbs", {"check", "fix"}), tbs(client) {}

    // A check answered with data{tbs{tree}} into data; its result.
    int parseCheck(const std::string& tree, KRATBSData& data)
    {
        // This replaces the scripted check answer with data{tbs{tree}}. The check then asks with
        // mask 0, so whatever the record ends up holding (mask included) comes from the sections
        // in the answer, not from the mask the call was given.
        answer("check", {tree});
        return tbs.check(1, 0, &data);
    }

    // Each answer tree is broken, read into a record of its own.
    void expectBroken(const std::vector<std::string>& trees)
    {
        // Each tree gets a new record, so values read from an earlier tree cannot hide a failure.
        for (const std::string& tree : trees) {
            KRATBSData fresh;
            EXPECT_EQ(-1, parseCheck(tree, fresh)) << tree;
        }
    }

    KRATBSAgent& tbs;
};

} // namespace

// Mask bits, as the goldens below show: 0x1 ssh_config, 0x2 services, 0x4 and 0x8 diskquota
// corruption and overusage, 0x10 and 0x20 fs mount and util, 0x40 to 0x100 the three template
// selectors, 0x200 to 0x1000 the four network ones. Selectors with the same parent, such as
// diskquota{corruption,overusage}, go under one element.
TEST_F(TBSClientTest, SelectorsShareTheirParents)
{
    KRAProblemReport report;
    report.name = "Ann";
    report.company = "Acme";
    report.email = "ann@acme";
    report.subject = "down";
    report.problem_description = "it stopped";
    std::string requestId;
    int status = 0;
    // The problem report's answer carries the request id as Base64, and the proxy gives it back
    // decoded.
    answer("problem_report", {"request_id=" + b64("R-17")});
    // The support-channel answer holds two trees, and status is read from the second one.
    answer("support_channel", {"ok", "status=3"});
    // The fix mask uses its own table. In 0x37 = 0x20|0x10|0x4|0x2|0x1 the bits give skipbackup,
    // clean, diskquota reinit, network arp and ssh_config. 0x8 (resetpwdb) is the only bit that
    // carries the password, so 0x18 sends one and 0x37 sends an empty one.
    expectSent({
        {"check of nothing", [&] { return tbs.check(101, 0, nullptr); },
         "data{tbs{check{veid=101}}}"},
        {"check of every row", [&] { return tbs.check(101, 0x1FFF, nullptr); },
         "data{tbs{check{veid=101,ssh_config,services{state},diskquota{corruption,overusage},"
         "fs{mount,util},template{existence,consistency,verify},network{ip_unique,ping,arp,"
         "route}}}}"},
        {"bits above the table add nothing", [&] { return tbs.check(101, ~0x1FFF, nullptr); },
         "data{tbs{check{veid=101}}}"},
        {"check rows apart", [&] { return tbs.check(1, 0x8 | 0x800, nullptr); },
         "data{tbs{check{veid=1,diskquota{overusage},network{arp}}}}"},
        {"fix with the password", [&] { return tbs.fix(101, 0x18, "root pw"); },
         "data{tbs{fix{veid=101,template{recover{resetpwdb,clean,password=" + b64("root pw") +
             "}}}}}"},
        {"fix of every row", [&] { return tbs.fix(1, 0x37, ""); },
         "data{tbs{fix{veid=1,ssh_config,network{arp},diskquota{reinit},template{recover{"
         "clean,skipbackup}}}}}"},
        {"support key", [&] { return tbs.setSupportChannelKey("k3y"); },
         "data{tbs{support_channel{key=" + b64("k3y") + "}}}"},
        {"support key status", [&] { return tbs.getSupportChannelKeyStatus(&status); },
         "data{tbs{support_channel}}"},
        {"problem report", [&] { return tbs.problemReport(report, &requestId); },
         "data{tbs{problem_report{name=" + b64("Ann") + ",company=" + b64("Acme") +
             ",email=" + b64("ann@acme") + ",subject=" + b64("down") +
             ",problem_description=" + b64("it stopped") + "}}}"},
    });
    // Both outputs were written from the scripted answers while the rows ran.
    EXPECT_EQ("R-17", requestId);
    EXPECT_EQ(3, status);
}

// A password may be given only when the fix mask has 0x8 set, and 0x8 always needs one. A call
// that breaks this rule returns -1, not -6, and only its last error says -6.
TEST_F(TBSClientTest, APasswordNotMatchingTheMaskBeginsNothing)
{
    // 0x10 alone with a password is refused.
    EXPECT_EQ(-1, tbs.fix(1, 0x10, "pw"));
    EXPECT_EQ(-6, tbs.getLastError().code);
    // 0x8 with an empty password is refused the same way.
    EXPECT_EQ(-1, tbs.fix(1, 0x8, ""));
    EXPECT_EQ(0u, sentCount());

    // Inside a transaction the refused fix leaves nothing behind: the
    // other commands go alone, and a handler given for it is told at once.
    auto state = std::make_shared<CaptureState>();
    // No node here: the connection keeps every packet in state so the test can read it and answer
    // it.
    KRATBSAgent agent(nullptr);
    agent.connect(new CaptureConnection(state));
    // Inside a transaction, each command is added to a single packet that is held until
    // endTransaction.
    ASSERT_EQ(0, agent.beginTransaction());
    EXPECT_EQ(0, agent.check(5, 0x1, nullptr));
    Ref<RecordingHandler> refused(new RecordingHandler);
    refused->copy();
    // The handler given for the refused fix is answered right away, so it never waits on the
    // transaction.
    agent.async(refused.get(), nullptr);
    EXPECT_EQ(-1, agent.fix(5, 0x8, ""));
    EXPECT_EQ("start error:-6:Invalid parameters was specified finish", refused->joined());
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    agent.async(handler.get(), nullptr);
    // The key joins the same packet, after the check; the refused fix added nothing between them.
    EXPECT_EQ(0, agent.setSupportChannelKey("k"));
    // The binary form renders the key's bytes empty.
    EXPECT_EQ("data{tbs{check{veid=5,ssh_config}},tbs{support_channel{key}}}",
              TreeBuilder::renderAt(agent.getTmpRequestContext()->packet, "data"));
    // Nothing goes out before endTransaction.
    EXPECT_EQ(0u, state->size());
    ASSERT_EQ(0, agent.endTransaction(handler.get()));
    ASSERT_EQ(1u, state->size());
    // One reply answers both commands, and the handler given to endTransaction hears a single ok.
    replyTo(*state, 0, "data{tbs{ok},tbs{ok}}");
    EXPECT_EQ("start ok finish", handler->joined());
}

// Each proxy call that has a null output is refused, by the fixture's own check.
TEST_F(TBSClientTest, NullOutputsAreRefusedAndNothingIsSent)
{
    KRAProblemReport report;
    expectRefused({
        [&] { return tbs.getSupportChannelKeyStatus(nullptr); },
        [&] { return tbs.problemReport(report, nullptr); },
    });
}

TEST_F(TBSClientTest, CheckAnswerThroughTheDirector)
{
    // The answer has ssh_config and fs util, so the record's mask becomes 0x1|0x20 = 0x21, and the
    // util message is decoded from Base64.
    answer("check", {"ssh_config{permit_root=1,veid=101}", "fs{util{message=" + b64("90%") + "}}"});
    KRATBSData data;
    ASSERT_EQ(0, tbs.check(101, 0x21, &data));
    EXPECT_EQ(0x21u, data.mask);
    EXPECT_TRUE(data.permit_root);
    EXPECT_EQ(101, data.veid);
    EXPECT_EQ("90%", data.fs_util);
    answer("check", {"ssh_config{veid=3}"});
    // The failed read leaves the mask and fs_util as the first answer set them.
    EXPECT_EQ(-1, tbs.check(101, 0x1, &data)); // permit_root missing: broken
    EXPECT_EQ(101, data.veid);                 // read after permit_root
    EXPECT_EQ("90%", data.fs_util);            // what the record held stays
    EXPECT_EQ(0x21u, data.mask);
    // When the director answers with an error, its message becomes the proxy's last error message.
    node->script().set("tbs", "fix", DirectorAnswer::error(1455, "cannot repair"));
    EXPECT_EQ(-1, tbs.fix(1, 0x1, ""));
    EXPECT_EQ("cannot repair", tbs.getLastError().message);
}

// The mask comes from the subsections present: ip_unique with ping is 0x200|0x400 = 0x600, arp
// with route is 0x800|0x1000 = 0x1800, and a bare network element gives 0.
TEST_F(TBSClientTest, NetworkSection)
{
    struct Case {
        const char* name;
        std::string tree;
        uint32_t mask;
        size_t ipUnique, ping, arp, route;
    } cases[] = {
        {"two of each",
         "network{ip_unique{ip=1.1.1.1,veid=101},ip_unique{ip=1.1.1.2,mac=aa,"
         "iface=eth0},ping{ip=1.1.1.3,message=" +
             b64("lost") +
             "},ping{ip=1.1.1.4,"
             "message=" +
             b64("slow") + "}}",
         0x600, 2, 2, 0, 0},
        {"arp and route only", "network{arp=a1,arp=a2,route=r1}", 0x1800, 0, 0, 2, 1},
        {"empty", "network", 0, 0, 0, 0, 0},
    };
    // Each case reads into a record of its own, so the list sizes count that answer alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KRATBSData data;
        ASSERT_EQ(0, parseCheck(c.tree, data));
        EXPECT_EQ(c.mask, data.mask);
        EXPECT_EQ(c.ipUnique, data.ip_unique.size());
        EXPECT_EQ(c.ping, data.ping.size());
        EXPECT_EQ(c.arp, data.arp.size());
        EXPECT_EQ(c.route, data.route.size());
    }
    KRATBSData data;
    ASSERT_EQ(0, parseCheck(cases[0].tree, data));
    EXPECT_EQ(101, data.ip_unique[0].veid);
    // When a veid is given, mac and iface stay empty.
    EXPECT_EQ("", data.ip_unique[0].mac);
    EXPECT_EQ("", data.ip_unique[0].iface);
    // A missing veid is read as INT_MAX.
    EXPECT_EQ(INT_MAX, data.ip_unique[1].veid);
    EXPECT_EQ("aa", data.ip_unique[1].mac);
    EXPECT_EQ("eth0", data.ip_unique[1].iface);
    // A ping entry is a pair, and its second member holds the decoded message.
    EXPECT_EQ("slow", data.ping[1].second);
    // Each of these is broken: an ip_unique without an ip, a mac without an iface, a ping without
    // a message.
    expectBroken({
        "network{ip_unique{veid=1}}",
        "network{ip_unique{ip=1.1.1.1,mac=aa}}",
        "network{ping{ip=1.1.1.1}}",
    });
}

TEST_F(TBSClientTest, SectionsInAnyOrderAndTheirBits)
{
    KRATBSData data;
    // The sections come in the order fs, diskquota, service, which the reader accepts.
    ASSERT_EQ(0, parseCheck("fs{mount{message=" + b64("ro") + "}},diskquota{corruption{message=" +
                                b64("bad") + "},overusage{message=" + b64("full") +
                                "}},service{name=sshd,state=1}",
                            data));
    // 0x2 services, 0x4 corruption, 0x8 overusage and 0x10 fs mount add up to 0x1E.
    EXPECT_EQ(0x1Eu, data.mask); // no template section: done after fs
    EXPECT_EQ("ro", data.fs_mount);
    EXPECT_EQ("bad", data.diskquota_corruption);
    EXPECT_EQ("full", data.diskquota_overusage);
    ASSERT_EQ(1u, data.services.size());
    EXPECT_EQ("sshd", data.services[0].name);
    KRATBSData broken;
    // A corruption entry without a message breaks the read, and the fresh record's mask stays 0.
    EXPECT_EQ(-1, parseCheck("diskquota{corruption}", broken));
    EXPECT_EQ(0u, broken.mask);
}

TEST_F(TBSClientTest, ARecordHoldingServicesStillReadsTheLaterSections)
{
    // With services already held and none in the answer, the reader must
    // stay on the command element to find diskquota.
    KRATBSData data;
    // The record starts with one service already in it.
    data.services.resize(1);
    ASSERT_EQ(0, parseCheck("diskquota{overusage{message=" + b64("full") + "}}", data));
    EXPECT_EQ("full", data.diskquota_overusage);
    // The answer has no services, yet the mask is 0x2|0x8 = 0xA: the services bit comes from the
    // list the record already held.
    EXPECT_EQ(0xAu, data.mask);
}

TEST_F(TBSClientTest, TemplateSection)
{
    KRATBSData data;
    ASSERT_EQ(0, parseCheck("template{existence{name=gentoo,version=7},package{name=web},"
                            "consistency{name=deb},package{name=php,version=8},verify{message=" +
                                b64("changed") + ",package{name=bash,version=5}}}",
                            data));
    // existence 0x40, consistency 0x80 and verify 0x100 add up to 0x1C0.
    EXPECT_EQ(0x1C0u, data.mask);
    // Each run reads every following package sibling, so the one after
    // consistency is in both lists.
    EXPECT_EQ((std::vector<std::string>{"gentoo/7", "web", "php/8"}),
              names(data.template_existence));
    EXPECT_EQ((std::vector<std::string>{"deb", "php/8"}), names(data.template_consistency));
    ASSERT_EQ(1u, data.template_verify.size());
    EXPECT_EQ("changed", data.template_verify[0].message);
    EXPECT_EQ("bash", data.template_verify[0].name);
    EXPECT_EQ("5", data.template_verify[0].version);
    // Each of these is broken: an existence without a name, a verify without a message, a verify
    // package without a version.
    expectBroken({
        "template{existence{version=1}}",
        "template{verify{package{name=a,version=1}}}",
        "template{verify{message=eA==,package{name=a}}}",
    });
}

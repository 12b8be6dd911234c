// The mail template and the mail service clients: the commands they send
// for each operation, the answers they accept through the director, and
// the calls they refuse.
#include "lib/clients-services/ServicesTestSupport.h"

#include "lib/clients-services/KRAMailRecords.h"
#include "lib/clients-services/KRAMailTemplate.h"
#include "lib/clients-services/KRAMailcAgent.h"
#include "lib/clients-services/KRAMailercAgent.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kralibtest;

namespace {

// Fixture for the mail template client. The three command names passed here are the ones the tests
// below send without scripting an answer first; the list, template read and relay read are
// scripted with answer() in each test.
class MailcClientTest : public ServiceClientFixture<KRAMailcAgent> {
protected:
    MailcClientTest()
        : ServiceClientFixture<KRAMailcAgent>(
              "mailc", {"set_mail_template", "remove_mail_template", "set_relay"}),
          mailc(client)
    {}

    // The fixture's client under the agent's own type. Binding it in the initializer list is sound
    // because the base fixture, and so client, is built before this member.
    KRAMailcAgent& mailc;
};

// Fixture for the mail service client, with veid-addressed commands for forwards, mailboxes,
// mailing lists, subscribers and domains.
class MailercClientTest : public ServiceClientFixture<KRAMailercAgent> {
protected:
    // All nineteen mailerc commands are listed. CommandsInSlotOrder sends every one of them and
    // scripts only list_subscriber, whose reply must carry a subscriber (see
    // ListAnswersAppendAfterHeldItems).
    MailercClientTest()
        : ServiceClientFixture<KRAMailercAgent>(
              "mailerc",
              {"add_forward", "remove_forward", "list_forward", "add_mbox", "edit_mbox",
               "remove_mbox", "clean_mbox", "list_mbox", "add_mlist", "edit_mlist", "remove_mlist",
               "list_mlist", "get_mlist", "add_subscriber", "remove_subscriber", "list_subscriber",
               "add_domain", "list_domain", "remove_domain"}),
          mailerc(client)
    {}

    // The fixture's client under the agent's type, bound after the base is built.
    KRAMailercAgent& mailerc;
};

} // namespace

// Unlike the mailerc commands, no mailc command carries a veid element, and a template's read_only
// flag is never written into set_mail_template.
TEST_F(MailcClientTest, CommandsCarryNoVEAndNoReadOnlyMark)
{
    KRAMailTemplate greeting;
    greeting.name = "welcome";
    greeting.body = "Hello, world";
    greeting.read_only = true; // the operator's to decide: never sent
    std::vector<std::string> names;
    std::vector<KRAMailTemplate> templates;
    std::string relay;
    answer("mail_template_list", {"mail_template_list"});
    answer("get_mail_template", {});
    answer("get_relay", {"relay=smtp.example"});
    // Each row pairs a call with the exact data it must send. An empty template name sends a bare
    // get_mail_template with no name child, and only the body is passed through b64; name and
    // relay go as plain text.
    expectSent({
        {"list", [&] { return mailc.mailTemplateList(&names); }, "data{mailc{mail_template_list}}"},
        {"get all", [&] { return mailc.getMailTemplate(&templates, ""); },
         "data{mailc{get_mail_template}}"},
        {"get one", [&] { return mailc.getMailTemplate(&templates, "welcome"); },
         "data{mailc{get_mail_template{name=welcome}}}"},
        {"set", [&] { return mailc.setMailTemplate(greeting); },
         "data{mailc{set_mail_template{name=welcome,body=" + b64("Hello, world") + "}}}"},
        {"remove", [&] { return mailc.removeMailTemplate("welcome"); },
         "data{mailc{remove_mail_template{name=welcome}}}"},
        {"set relay", [&] { return mailc.setRelay("smtp.example"); },
         "data{mailc{set_relay{relay=smtp.example}}}"},
        {"get relay", [&] { return mailc.getRelay(&relay); }, "data{mailc{get_relay}}"},
    });
    EXPECT_EQ("smtp.example", relay);
}

TEST_F(MailcClientTest, Answers)
{
    // The list is appended after what the caller already holds. With "held" in place and names a
    // and b answered, the result is held, a, b.
    std::vector<std::string> names{"held"};
    answer("mail_template_list", {"mail_template_list{name=a,name=b}"});
    ASSERT_EQ(0, mailc.mailTemplateList(&names));
    EXPECT_EQ((std::vector<std::string>{"held", "a", "b"}), names);
    // A list element with no names is still a success and adds nothing, so the size stays at
    // three.
    answer("mail_template_list", {"mail_template_list"});
    EXPECT_EQ(0, mailc.mailTemplateList(&names));
    EXPECT_EQ(3u, names.size());
    // The misspelt neighbour of the dictionary is not the list.
    answer("mail_template_list", {"mail_tempate_list{name=c}"});
    EXPECT_EQ(-1, mailc.mailTemplateList(&names));
    // No list element at all fails and leaves the three names as they were.
    answer("mail_template_list", {});
    EXPECT_EQ(-1, mailc.mailTemplateList(&names));
    EXPECT_EQ(3u, names.size());

    std::vector<KRAMailTemplate> templates;
    // The third template has no body.
    answer("get_mail_template",
           {"mail_template{name=a,body=" + b64("x") + ",read_only=0}",
            "mail_template{name=b,body=" + b64("y") + "}", "mail_template{name=c}"});
    // The failure comes from the third template, yet the two read before it stay in the output, so
    // the parse stops at the first bad item rather than undoing what it read.
    EXPECT_EQ(-1, mailc.getMailTemplate(&templates, ""));
    ASSERT_EQ(2u, templates.size());
    EXPECT_TRUE(templates[0].read_only); // by presence, "0" or not
    EXPECT_EQ("x", templates[0].body);
    EXPECT_FALSE(templates[1].read_only);

    // An "ok" answer without a relay element fails the read.
    std::string relay = "kept";
    answer("get_relay", {"ok"});
    EXPECT_EQ(-1, mailc.getRelay(&relay));
    // A director error is reported as -1, with its code and message kept as the client's last
    // error.
    node->script().set("mailc", "set_relay", DirectorAnswer::error(1401, "relay refused"));
    EXPECT_EQ(-1, mailc.setRelay("x"));
    EXPECT_EQ(1401, mailc.getLastError().code);
    EXPECT_EQ("relay refused", mailc.getLastError().message);
}

TEST_F(MailercClientTest, CommandsInSlotOrder)
{
    // forward has no destinations, and forwardTwo copies it and adds two.
    KRAEMailForward forward;
    forward.origin = "info@a";
    KRAEMailForward forwardTwo = forward;
    forwardTwo.destinations = {"x@b", "y@c"};
    KRAMailBox plain;
    plain.name = "ann";
    // full sets every field a mailbox command can carry, so its row shows the complete edit_mbox
    // layout and the order of its elements.
    KRAMailBox full;
    full.name = "bob";
    full.size = 99; // never sent
    full.password = "s3cret";
    full.password_crypted = true;
    full.autoresponder.enable = true;
    full.autoresponder.from = "bob@a";
    full.autoresponder.message = "away";
    // Exclusions send only their non-empty parts. {"",""} becomes a bare exclude, a sender alone
    // becomes exclude{from}, and a subject alone becomes exclude{subject}.
    full.autoresponder.exclude = {{"", ""}, {"spam@x", ""}, {"", "re"}};
    KRAMailListInfoEx list;
    list.name = "devs";
    list.owner = "bob";
    // subscribers goes as a plain number, while the list's text fields go through b64, all except
    // subscribe_policy.
    list.subscribers = 4;
    list.intro = "hi";
    list.admin_password = "adm";
    list.approve_password = "apr";
    list.subject_prefix = "[d]";
    list.subscribe_policy = "open";
    list.message_fronter = "top";
    list.message_footer = "bottom";
    // bare has only name and owner, so edit_mlist sends no text fields at all.
    KRAMailListInfoEx bare;
    bare.name = "ops";
    bare.owner = "ann";
    // As a filter, an empty record still sends name and owner as empty elements, but no
    // subscribers. A filled filter sends name, owner and subscribers and none of its texts.
    KRAMailListInfo emptyFilter;
    std::vector<KRAEMailForward> forwards;
    std::vector<KRAMailBox> mboxes;
    std::vector<KRAMailListInfo> mlists;
    KRAMailListInfoEx got;
    std::vector<std::string> subscribers;
    std::vector<std::string> domains;
    // The one read that needs an answer here. An answer with no subscriber makes listSubscriber
    // fail.
    answer("list_subscriber", {"subscriber=x@y"});
    // A mailbox whose autoresponder is off still sends autoresponder{enable=0}, and one without a
    // password sends a bare password element.
    const std::string autoOff = "autoresponder{enable=0}";
    expectSent({
        {"add_forward without destinations", [&] { return mailerc.addForward(7, forward); },
         "data{mailerc{add_forward{veid=7,origin=info@a}}}"},
        {"add_forward", [&] { return mailerc.addForward(7, forwardTwo); },
         "data{mailerc{add_forward{veid=7,origin=info@a,destination=x@b,destination=y@c}}}"},
        {"remove_forward", [&] { return mailerc.removeForward(7, "info@a"); },
         "data{mailerc{remove_forward{veid=7,origin=info@a}}}"},
        {"list_forward of all", [&] { return mailerc.listForward(7, &forwards, ""); },
         "data{mailerc{list_forward{veid=7}}}"},
        {"list_forward of one", [&] { return mailerc.listForward(7, &forwards, "info@a"); },
         "data{mailerc{list_forward{veid=7,origin=info@a}}}"},
        {"add_mbox with nothing set", [&] { return mailerc.addMBox(7, plain); },
         "data{mailerc{add_mbox{veid=7,mbox=ann,password," + autoOff + "}}}"},
        {"edit_mbox with everything", [&] { return mailerc.editMBox(7, full); },
         "data{mailerc{edit_mbox{veid=7,mbox=bob,password=" + b64("s3cret") +
             ",password_crypted=1,autoresponder{enable=1,from=" + b64("bob@a") +
             ",message=" + b64("away") + ",exclude,exclude{from=" + b64("spam@x") +
             "},exclude{subject=" + b64("re") + "}}}}}"},
        {"remove_mbox", [&] { return mailerc.removeMBox(7, "ann"); },
         "data{mailerc{remove_mbox{veid=7,mbox=ann}}}"},
        {"clean_mbox", [&] { return mailerc.cleanMBox(7, "ann"); },
         "data{mailerc{clean_mbox{veid=7,mbox=ann}}}"},
        {"list_mbox of all", [&] { return mailerc.listMBox(7, &mboxes, ""); },
         "data{mailerc{list_mbox{veid=7}}}"},
        {"list_mbox of one", [&] { return mailerc.listMBox(7, &mboxes, "ann"); },
         "data{mailerc{list_mbox{veid=7,mbox=ann}}}"},
        {"add_mlist with every text", [&] { return mailerc.addMList(7, list); },
         "data{mailerc{add_mlist{veid=7,name=devs,owner=bob,subscribers=4,intro=" + b64("hi") +
             ",admin_password=" + b64("adm") + ",approve_password=" + b64("apr") +
             ",subject_prefix=" + b64("[d]") + ",subscribe_policy=open,message_fronter=" +
             b64("top") + ",message_footer=" + b64("bottom") + "}}}"},
        {"edit_mlist with no text", [&] { return mailerc.editMList(7, bare); },
         "data{mailerc{edit_mlist{veid=7,name=ops,owner=ann}}}"},
        {"remove_mlist", [&] { return mailerc.removeMList(7, "ops"); },
         "data{mailerc{remove_mlist{veid=7,name=ops}}}"},
        {"list_mlist of all", [&] { return mailerc.listMList(7, &mlists, nullptr); },
         "data{mailerc{list_mlist{veid=7}}}"},
        {"list_mlist with an empty filter",
         [&] { return mailerc.listMList(7, &mlists, &emptyFilter); },
         "data{mailerc{list_mlist{veid=7,name,owner}}}"},
        {"list_mlist with a filter", [&] { return mailerc.listMList(7, &mlists, &list); },
         "data{mailerc{list_mlist{veid=7,name=devs,owner=bob,subscribers=4}}}"},
        {"get_mlist", [&] { return mailerc.getMList(7, "devs", &got); },
         "data{mailerc{get_mlist{veid=7,name=devs}}}"},
        {"add_subscriber in list order",
         [&] {
             // Subscribers go in the order given, z@a before a@z, with no sorting.
             return mailerc.addSubscriber(7, "devs", {"z@a", "a@z"});
         },
         "data{mailerc{add_subscriber{veid=7,mlist=devs,subscriber=z@a,subscriber=a@z}}}"},
        {"remove_subscriber", [&] { return mailerc.removeSubscriber(7, "devs", "z@a"); },
         "data{mailerc{remove_subscriber{veid=7,mlist=devs,subscriber=z@a}}}"},
        {"list_subscriber", [&] { return mailerc.listSubscriber(7, "devs", &subscribers); },
         "data{mailerc{list_subscriber{veid=7,mlist=devs}}}"},
        {"add_domain", [&] { return mailerc.addDomain(7, "a.example"); },
         "data{mailerc{add_domain{veid=7,name=a.example}}}"},
        {"list_domain", [&] { return mailerc.listDomain(7, &domains); },
         "data{mailerc{list_domain{veid=7}}}"},
        {"remove_domain", [&] { return mailerc.removeDomain(7, "a.example"); },
         "data{mailerc{remove_domain{veid=7,name=a.example}}}"},
    });
    // The default list_forward answer carried no forward, so nothing was appended.
    EXPECT_TRUE(forwards.empty());
    EXPECT_EQ("", got.name); // an ok without mlist leaves the record
}

TEST_F(MailercClientTest, ListAnswersAppendAfterHeldItems)
{
    std::vector<KRAEMailForward> forwards(1);
    answer("list_forward", {"forward{origin=a,destination=x,destination=y}", "forward{origin=b}"});
    EXPECT_EQ(-1, mailerc.listForward(1, &forwards, "")); // the second has no destination
    // One held default record plus the first answered forward; the forward without a destination
    // is not kept.
    ASSERT_EQ(2u, forwards.size());
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), forwards[1].destinations);

    std::vector<KRAMailListInfo> mlists(1);
    // The second list has no subscriber count and is still accepted. Only name and owner are
    // required.
    answer("list_mlist", {"mlist{name=a,owner=o,subscribers=3}", "mlist{name=b,owner=p}"});
    ASSERT_EQ(0, mailerc.listMList(1, &mlists, nullptr));
    // One held record and two answered, so three in all.
    ASSERT_EQ(3u, mlists.size());
    EXPECT_EQ(3, mlists[1].subscribers);
    EXPECT_EQ("p", mlists[2].owner);
    answer("list_mlist", {"mlist{name=c}"});
    EXPECT_EQ(-1, mailerc.listMList(1, &mlists, nullptr)); // owner required

    std::vector<std::string> domains{"held"};
    answer("list_domain", {"domain{name=a}", "domain{name=b}"});
    ASSERT_EQ(0, mailerc.listDomain(1, &domains));
    EXPECT_EQ((std::vector<std::string>{"held", "a", "b"}), domains);
    // An empty domain answer succeeds, unlike a template list answer with no list element.
    answer("list_domain", {});
    EXPECT_EQ(0, mailerc.listDomain(1, &domains));

    std::vector<std::string> subscribers{"held"};
    answer("list_subscriber", {"subscriber=a", "subscriber=b"});
    ASSERT_EQ(0, mailerc.listSubscriber(1, "l", &subscribers));
    EXPECT_EQ((std::vector<std::string>{"held", "a", "b"}), subscribers);
    answer("list_subscriber", {"ok"});
    EXPECT_EQ(-1, mailerc.listSubscriber(1, "l", &subscribers)); // none: broken
    EXPECT_EQ(3u, subscribers.size());
}

TEST_F(MailercClientTest, MailboxesAndTheirExclusions)
{
    // Each case reads one list_mbox answer into an empty vector. count is how many mailboxes were
    // kept before the answer was accepted or broke off.
    struct Case {
        const char* name;
        std::string tree;
        int result;
        size_t count;
    } cases[] = {
        {"none", "ok", 0, 0},
        {"plain", "mbox{mbox=a,size=10}", 0, 1},
        {"without size breaks the answer", "mbox{mbox=a,size=1},mbox{mbox=b}", -1, 1},
        {"size not a number", "mbox{mbox=a,size=1k}", -1, 0},
        {"without name", "mbox{size=1}", -1, 0},
        {"autoresponder without enable", "mbox{mbox=a,size=1,autoresponder{from=" + b64("f") + "}}",
         -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KRAMailBox> mboxes;
        answer("list_mbox", {c.tree});
        EXPECT_EQ(c.result, mailerc.listMBox(1, &mboxes, ""));
        EXPECT_EQ(c.count, mboxes.size());
    }

    // One held record, so the parsed mailbox lands at index 1.
    std::vector<KRAMailBox> mboxes(1);
    answer("list_mbox", {"mbox{mbox=a,size=5,password=" + b64("pw") +
                         ",autoresponder{enable=1,message=" + b64("gone") +
                         ",exclude,exclude{subject=" + b64("re") + "},exclude{from=" + b64("x@y") +
                         ",subject=" + b64("hi") + "}}}"});
    ASSERT_EQ(0, mailerc.listMBox(1, &mboxes, ""));
    ASSERT_EQ(2u, mboxes.size());
    const KRAMailBox& box = mboxes[1];
    EXPECT_EQ("a", box.name);
    EXPECT_EQ(5, box.size);
    // The answer does carry a password, but reading a mailbox does not fill it.
    EXPECT_EQ("", box.password); // never read back
    EXPECT_TRUE(box.autoresponder.enable);
    EXPECT_EQ("gone", box.autoresponder.message);
    EXPECT_EQ("", box.autoresponder.from);
    typedef std::pair<std::string, std::string> Pair;
    // Three exclude elements give two pairs of (from, subject). The bare exclude adds nothing,
    // even though writing {"",""} sends exactly that bare element.
    EXPECT_EQ((std::vector<Pair>{{"", "re"}, {"x@y", "hi"}}), box.autoresponder.exclude);
}

TEST_F(MailercClientTest, FullListReadsTextsAndKeepsTheRest)
{
    KRAMailListInfoEx mlist;
    mlist.intro = "kept";
    mlist.subscribers = 8;
    // With no get_mlist answer scripted, the call succeeds and the record is untouched.
    EXPECT_EQ(0, mailerc.getMList(1, "l", &mlist));
    EXPECT_EQ("", mlist.name); // no mlist: unchanged
    answer("get_mlist", {"mlist{name=l,owner=o,subject_prefix=" + b64("[l]") +
                         ",subscribe_policy=closed,admin_password=" + b64("pw") + "}"});
    // Only the fields present in the answer are overwritten. subscribers stays at 8 and intro
    // stays "kept".
    ASSERT_EQ(0, mailerc.getMList(1, "l", &mlist));
    EXPECT_EQ("l", mlist.name);
    EXPECT_EQ(8, mlist.subscribers);
    EXPECT_EQ("kept", mlist.intro);
    EXPECT_EQ("[l]", mlist.subject_prefix);
    EXPECT_EQ("closed", mlist.subscribe_policy); // plain text
    EXPECT_EQ("pw", mlist.admin_password);
    answer("get_mlist", {"mlist{owner=o}"});
    // An mlist without a name fails the read.
    EXPECT_EQ(-1, mailerc.getMList(1, "l", &mlist));
}

TEST(MailRecordsTest, CopiesKeepEveryField)
{
    KRAMailBox box;
    box.name = "a";
    box.password = "pw";
    box.autoresponder.exclude = {{"x", "y"}};
    KRAMailBox other;
    other.password = "old";
    other = box;
    EXPECT_EQ("pw", other.password);
    EXPECT_EQ(1u, other.autoresponder.exclude.size());
    // Self-assignment must keep the fields, not clear them.
    other = other;
    EXPECT_EQ("pw", other.password);
    KRAMailListInfoEx list;
    list.name = "l";
    list.admin_password = "a";
    list.approve_password = "b";
    list.message_footer = "f";
    KRAMailListInfoEx copy(list);
    KRAMailListInfoEx assigned;
    assigned = copy;
    EXPECT_EQ("l", assigned.name);
    EXPECT_EQ("b", assigned.approve_password);
    EXPECT_EQ("f", assigned.message_footer);
}

TEST_F(MailercClientTest, NullOutputsAreRefusedAndNothingIsSent)
{
    // Each output-filling call given a null output must fail without sending any command.
    expectRefused({
        [&] { return mailerc.listForward(1, nullptr, ""); },
        [&] { return mailerc.listMBox(1, nullptr, ""); },
        [&] { return mailerc.listMList(1, nullptr, nullptr); },
        [&] { return mailerc.getMList(1, "l", nullptr); },
        [&] { return mailerc.listSubscriber(1, "l", nullptr); },
        [&] { return mailerc.listDomain(1, nullptr); },
    });
}

TEST_F(MailcClientTest, NullOutputsAreRefusedAndNothingIsSent)
{
    // The same refusal for the three mailc reads.
    expectRefused({
        [&] { return mailc.mailTemplateList(nullptr); },
        [&] { return mailc.getMailTemplate(nullptr, ""); },
        [&] { return mailc.getRelay(nullptr); },
    });
}

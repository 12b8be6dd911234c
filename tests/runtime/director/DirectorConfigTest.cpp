/*
 * Tests how the director installs, saves, rolls back, redacts and replaces its configuration. Each
 * test runs in a temporary root with the agent's etc directory made. It starts a TestDirector from
 * configuration text and talks to it through client Peers or the uplink. It reads the director's
 * own state on the loop thread through runOnLoop. The helpers below turn replies and stored
 * configurations into notation text, so the checks compare plain strings.
 */
#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/IDRangeArray.h"
#include "common/Logger.h"
#include "lib/TmpRoot.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "runtime/director/KRADirector.h"
#include "runtime/support/DirectorTestSupport.h"
#include "sys/platform/NodeUtils.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using kralibtest::TreeBuilder;
using kratest::configurationCommand;
using kratest::directorRequest;
using kratest::Peer;
using kratest::TestDirector;

namespace {

using Held = auto_destroy<KRAMessage>;

std::string confPath()
{
    return getAgentEtcPath("kragent.conf");
}

std::string storedText(const std::string& path)
{
    // A file that does not exist gives an empty string, because nothing is read from a stream that
    // never opened. The plug-in test relies on this when it expects no kragent.conf.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string configurationText(KRAMessage* message)
{
    // toText hands back a buffer that is freed here. A null message or a null text both give "",
    // and free of null does nothing.
    char* raw = message ? message->toText() : nullptr;
    std::string text = raw ? raw : "";
    free(raw);
    return text;
}

// The data of the next reply and whether it carried auth {0} (readable
// only by holders of all rights); "none" when nothing came.
std::string nextData(Peer& peer, bool* allRightsOnly = nullptr, int milliseconds = 5000)
{
    KRAMessage* got = peer.message(milliseconds);
    if (!got)
        return "none";
    if (allRightsOnly) {
        // The range holds only ID 101, the rights the tests give a limited requester. If a holder
        // of 101 alone may not read the reply, the reply is marked as readable only by holders of
        // all rights.
        IDRangeArray restricted;
        restricted.insert(101u);
        *allRightsOnly = !got->authorization.checkReadAccess(restricted);
    }
    return kratest::dataOf(got);
}

// The error code in a reply's data, 0 without one.
int errorIn(const std::string& data)
{
    // The offset 5 is the length of "code=". atoi stops at the first non-digit, so a reply holding
    // "code=407," gives 407.
    size_t at = data.find("code=");
    return at == std::string::npos ? 0 : std::atoi(data.c_str() + at + 5);
}

// The configuration's data in notation, read on the loop thread.
std::string installed(TestDirector& test)
{
    // "none" is kept when the director holds no configuration, so before and after can still be
    // compared on an unconfigured director.
    std::string data = "none";
    test.runOnLoop([&] {
        KRAMessage* held = test.director().getConfiguration();
        if (held)
            data = kratest::dataOf(held->copy());
    });
    return data;
}

// rawop's queue limit as get_state shows it.
int rawopLimit(Peer& client)
{
    client.write(directorRequest("s", "", "system/get_state"));
    std::string state = nextData(client);
    size_t at = state.find("operator=rawop");
    at = at == std::string::npos ? at : state.find("queue_limit=", at);
    return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + 12);
}

// The section that sets the queue limit of every single accesser.
std::string limits(int queue)
{
    // For example, limits(5) gives "director{configuration{default_single{queue=5}}}".
    return "director{configuration{default_single{queue=" + std::to_string(queue) + "}}}";
}

// ---- installing and saving ------------------------------------------------------

TEST(DirectorConfig, ACommandIsInstalledWithoutRoutingSavedAndApplied)
{
    // The director starts with limits(7) and is sent limits(5) plus a resourcer section. The test
    // checks that the command is answered ok, that the stored file matches the installed text,
    // that the read is for all rights only, and that rawop's limit changed from 7 to 5.
    IN_TMP_ROOT({
        ASSERT_TRUE(kratest::makeAgentEtc());
        TestDirector test("data/" + limits(7));
        Peer& c1 = test.client("c1");
        EXPECT_EQ(7, rawopLimit(c1));
        c1.write(configurationCommand(limits(5) + ",resourcer{configuration{id=r1}}"));
        EXPECT_EQ("data{system{ok}}", nextData(c1));

        std::string stored;
        test.runOnLoop([&] {
            KRAMessage* held = test.director().getConfiguration();
            KRAMessageIteratorPtr cursor(held->newIterator());
            // seekPresence returns 0 when the path exists, so these two checks prove that the
            // installed copy has no /src or /dst header.
            EXPECT_NE(0, cursor->seekPresence("/src"));
            EXPECT_NE(0, cursor->seekPresence("/dst"));
            stored = configurationText(held);
        });
        EXPECT_EQ(stored, storedText(confPath()));
        c1.write(directorRequest("g", "", "system/get_configuration"));
        bool allRightsOnly = false;
        std::string data = nextData(c1, &allRightsOnly);
        EXPECT_NE(std::string::npos, data.find("resourcer{configuration{id=r1}}")) << data;
        EXPECT_TRUE(allRightsOnly);
        EXPECT_EQ(5, rawopLimit(c1));
    });
}

// A director whose reconfigure refuses any configuration holding a
// resourcer section.
class PickyDirector : public KRADirector {
public:
    using KRADirector::KRADirector;
    int reconfigure() override
    {
        // With no configuration there is no cursor, and the base reconfigure runs. A
        // /data/resourcer node makes it return -1, which the failure table expects as reply code
        // 400.
        KRAMessageIteratorPtr cursor(m_configuration ? m_configuration->newIterator() : nullptr);
        if (cursor && cursor->seekPresence("/data/resourcer") == 0)
            return -1;
        return KRADirector::reconfigure();
    }
};

// One row of the failure table: how the director is set up, what is sent, the reply code expected
// and whether a copy must reach the uplink.
struct FailureCase {
    const char* what;
    bool directoryInPlace; // kragent.conf is a directory: the rename fails
    bool picky;
    // When true, the director starts from limits(7); otherwise it starts with no configuration.
    bool configured;
    // When true, the request is sent from the uplink with origin "upper" instead of from client
    // c1.
    bool fromUplink;
    const char* request;
    int code;        // of the reply, 0 for none
    bool up;         // a copy went to the uplink
};

TEST(DirectorConfig, FailuresRollBackAndAnswerTheErrorAlone)
{
    // Four rows. A directory at the file's path makes the save fail with 407. The picky director
    // refuses the resourcer section with 400. Reading a missing configuration from the uplink
    // gives 308. The same read from a client gets no reply within 300 ms, and a copy goes to the
    // uplink.
    const FailureCase cases[] = {
        {"the file cannot be replaced", true, false, true, false, "", 407, false},
        {"reconfigure refuses it", false, true, true, false, "", 400, false},
        {"nothing to read, asked from the uplink", false, false, false, true,
         "system/get_configuration", 308, false},
        {"nothing to read, asked by a client", false, false, false, false,
         "system/get_configuration", 0, true},
    };
    // Each case gets its own temporary root, so a directory or saved file from one case never
    // meets the next.
    for (const FailureCase& each : cases) {
        IN_TMP_ROOT({
            ASSERT_TRUE(kratest::makeAgentEtc());
            if (each.directoryInPlace) {
                ASSERT_EQ(0, mkdir(confPath().c_str(), 0755));
            }
            const std::string conf = each.configured ? "data/" + limits(7) : "";
            TestDirector::Maker make = [&](KRAEventLoop* loop, KRAMessage* given) -> KRADirector* {
                // The maker picks the director class for the case and passes the given
                // configuration through unchanged.
                if (each.picky)
                    return new PickyDirector("director", loop, given);
                return new KRADirector("director", loop, given);
            };
            TestDirector test(make, conf, true);
            Peer& c1 = test.client("c1");
            const std::string before = installed(test);
            KRAMessage* request = *each.request
                                      ? directorRequest("q", "", each.request)
                                      : configurationCommand(limits(5) + ",resourcer{configuration{id=r1}}");
            Peer& sender = each.fromUplink ? *test.uplink() : c1;
            if (each.fromUplink)
                request->setOrigin("upper");
            sender.write(request);
            std::string data = nextData(sender, nullptr, each.code ? 5000 : 300);
            EXPECT_EQ(each.code, data == "none" ? 0 : errorIn(data)) << each.what << ": " << data;
            EXPECT_EQ(std::string::npos, data.find("ok")) << each.what;
            if (each.code == 407) {
                // The 407 reply must name the path of the file that could not be replaced.
                EXPECT_NE(std::string::npos, data.find(confPath())) << data;
            }
            KRAMessage* up = each.fromUplink ? nullptr : test.uplink()->message(each.up ? 5000 : 300);
            EXPECT_EQ(each.up, up != nullptr) << each.what;
            if (up)
                up->destroy();
            EXPECT_EQ(before, installed(test)) << each.what;
            if (each.configured) {
                // A limit still at 7 shows that the refused limits(5) was never applied, even in
                // part.
                EXPECT_EQ(7, rawopLimit(c1)) << each.what;
            }
        });
    }
}

// ---- reading by rights -----------------------------------------------------------

const char kSecrets[] =
    "data{global{configuration{id=n1,map{node{id=n1,host=local}},password=p1}},"
    "system{configuration{distribution{dst_path=remote,item{path=p,type=dir}}}},"
    "ticketm{configuration{ticket=t1,session=s1,data{value=v1}}},"
    "backm{configuration{parameter{value=v2},ssh_key=k1,ssh_key2=k2,key=k3,key2=k4}},"
    "resourcer{configuration{admin_password=a1,approve_password=a2,password_crypted=a3,"
    "userpasswd=a4}}}";

// The values kSecrets must hide from a reader with only right 101.
const char* const kSecretValues[] = {"p1", "t1", "s1", "v1", "v2", "k1", "k2",
                                     "k3", "k4", "a1", "a2", "a3", "a4"};

bool holdsNoSecret(const std::string& data)
{
    // A value counts as leaked only in its "=value" form. Short values such as "k1" therefore
    // cannot match text elsewhere in the data.
    for (const char* value : kSecretValues) {
        if (data.find(std::string("=") + value) != std::string::npos)
            return false;
    }
    // The system section's distribution block must be gone as well.
    return data.find("distribution") == std::string::npos;
}

bool isRedactedForm(const std::string& data)
{
    // The redacted form holds no secret, carries a read_only marker, and still keeps the node map,
    // the node id and the resourcer section with its passwords removed.
    return holdsNoSecret(data) && data.find("read_only") != std::string::npos &&
           data.find("map{node{id=n1,host=local}}") != std::string::npos &&
           data.find("id=n1,") != std::string::npos &&
           data.find("resourcer{configuration") != std::string::npos;
}

TEST(DirectorConfig, EachReaderGetsTheFormItsRightsAllow)
{
    // A full read returns the installed whole for all rights only, and a read with right 101
    // returns the redacted form. Writing that form back is refused with 400, and a command sent
    // with right 101 gets 414. Each subscriber receives a publication in the form its rights
    // allow.
    IN_TMP_ROOT({
        ASSERT_TRUE(kratest::makeAgentEtc());
        TestDirector test(kSecrets);
        Peer& c1 = test.client("c1");
        const std::string whole = installed(test);

        c1.write(directorRequest("g", "", "system/get_configuration"));
        bool allRightsOnly = false;
        EXPECT_EQ(whole, nextData(c1, &allRightsOnly));
        EXPECT_TRUE(allRightsOnly);

        c1.write(directorRequest("g", "", "system/get_configuration", 101));
        std::string redacted = nextData(c1, &allRightsOnly);
        EXPECT_TRUE(isRedactedForm(redacted)) << redacted;
        EXPECT_FALSE(allRightsOnly);

        // Written back, the redacted copy would drop what it hides.
        KRAMessage* back = directorRequest("c", "", "value");
        {
            KRAMessageIteratorPtr cursor(back->newIterator());
            cursor->seek("/data");
            cursor->deleteFromChild();
            TreeBuilder::add(cursor.get(), redacted);
            cursor->seek("/data/system");
            TreeBuilder::add(cursor.get(), "configuration");
        }
        c1.write(back);
        EXPECT_EQ(400, errorIn(nextData(c1)));
        c1.write(configurationCommand("resourcer/configuration/id=r1", 101));
        EXPECT_EQ(414, errorIn(nextData(c1)));
        EXPECT_EQ(whole, installed(test));

        // Two subscribers of the publication, each its form.
        Peer& c2 = test.client("c2");
        c1.write(directorRequest("s", "", "system/subscribe/name=kraconf_subscription"));
        c2.write(directorRequest("s", "", "system/subscribe/name=kraconf_subscription", 101));
        EXPECT_EQ("data{system{ok}}", nextData(c1));
        EXPECT_EQ("data{system{ok}}", nextData(c2));
        test.runOnLoop([&] {
            // A copy of the installed configuration is dressed as a publication: ID "0", no
            // origin, target kraconf_subscription. Passing it to handleIncoming lets the director
            // send it to both subscribers.
            KRAMessage* publication = test.director().getConfiguration()->copy();
            publication->setID("0");
            publication->setOrigin("");
            publication->setTarget("kraconf_subscription");
            test.director().handleIncoming(publication, nullptr);
        });
        EXPECT_EQ(whole, nextData(c1, &allRightsOnly));
        EXPECT_TRUE(allRightsOnly);
        std::string published = nextData(c2, &allRightsOnly);
        EXPECT_TRUE(isRedactedForm(published)) << published;
        EXPECT_FALSE(allRightsOnly);
    });
}

// ---- plug-in sections ----------------------------------------------------------------

struct PluginCase {
    const char* what;
    // Either KRADirector::kMergeSections or kRemoveSections.
    int flags;
    bool fileMissing;
    // The operators whose sections are merged or removed.
    std::vector<std::string> names;
    // The expected return value of loadOpsConf.
    int result;
    const char* data; // the configuration afterwards
    bool logged;      // the kept section is logged
};

TEST(DirectorConfig, PluginSectionsAreMergedAndRemoved)
{
    // The installed backm section says id=mine, and the plug-in file's backm and resourcer
    // sections say id=plug.
    const char conf[] = "data{global{configuration{id=n1}},backm{configuration{id=mine}}}";
    // A merge adds resourcer and keeps backm as it was, logging a warning. ticketm has no section
    // in the file, so nothing changes. Removal drops backm and ignores the absent ticketm. A
    // missing file returns -1, changes nothing and saves no kragent.conf.
    const PluginCase cases[] = {
        {"merge: one new, one kept", KRADirector::kMergeSections, false, {"backm", "resourcer"}, 0,
         "data{global{configuration{id=n1}},backm{configuration{id=mine}},"
         "resourcer{configuration{id=plug}}}",
         true},
        {"an operator without a section in the file", KRADirector::kMergeSections, false,
         {"ticketm"}, 0, "data{global{configuration{id=n1}},backm{configuration{id=mine}}}", false},
        {"removal of a present and an absent section", KRADirector::kRemoveSections, false,
         {"backm", "ticketm"}, 0, "data{global{configuration{id=n1}}}", false},
        {"a missing file", KRADirector::kMergeSections, true, {"resourcer"}, -1,
         "data{global{configuration{id=n1}},backm{configuration{id=mine}}}", false},
    };
    for (const PluginCase& each : cases) {
        IN_TMP_ROOT({
            ASSERT_TRUE(kratest::makeAgentEtc());
            const std::string file = confPath() + ".plugin";
            if (!each.fileMissing) {
                // The plug-in file is written beside kragent.conf; the missing-file case skips
                // this.
                Held plugin(TreeBuilder::packet(
                    "data{backm{configuration{id=plug}},resourcer{configuration{id=plug}}}"));
                ASSERT_EQ(0, plugin->toTextFile(file));
            }
            TestDirector test(conf);
            int result = 1;
            const int level = debug_level;
            debug_level = KRA_LOG_WARNING;
            testing::internal::CaptureStderr();
            test.runOnLoop([&] { result = test.director().loadOpsConf(file, each.names, each.flags); });
            const std::string logged = testing::internal::GetCapturedStderr();
            debug_level = level;
            EXPECT_EQ(each.result, result) << each.what;
            EXPECT_EQ(each.data, installed(test)) << each.what;
            EXPECT_EQ(each.logged,
                      logged.find("loadPluginConf for library '" + file +
                                  "': config section for operator 'backm' already exist") !=
                          std::string::npos)
                << each.what << ": " << logged;
            std::string stored;
            test.runOnLoop([&] { stored = configurationText(test.director().getConfiguration()); });
            EXPECT_EQ(each.fileMissing ? "" : stored, storedText(confPath())) << each.what;
        });
    }
}

// ---- the file on disk -----------------------------------------------------------------

// Installs n configurations in a row on the loop thread.
void applyMany(TestDirector& test, int n)
{
    // Each pass installs a global configuration with its own id, n0, n1 and so on, and a two-node
    // map. Scratch iterators stand in for the request and the reply.
    test.runOnLoop([&] {
        for (int i = 0; i < n; ++i) {
            Held message(TreeBuilder::packet("data{global{configuration{id=n" + std::to_string(i) +
                                             ",map{node{id=a,host=local},node{id=b,host=hb}}}}}"));
            Held scratch(TreeBuilder::packet("data"));
            KRAMessageIteratorPtr request(scratch->newIterator()), reply(scratch->newIterator());
            EXPECT_EQ(0, test.director().applyConfiguration(request.get(), reply.get(),
                                                              message.get(), true));
        }
    }, 60000);
}

// A forked reader parses the file again and again while 200 configurations are installed. It exits
// 0 only if it had at least one good read and no partial one.
TEST(DirectorConfig, ReadersNeverMeetAPartialFile)
{
    IN_TMP_ROOT({
        ASSERT_TRUE(kratest::makeAgentEtc());
        // The reader starts before any thread does: a fork beside a running
        // thread may hang under the sanitizer.
        const std::string stop = confPath() + ".stop";
        pid_t reader = fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            int partial = 0, reads = 0;
            while (access(stop.c_str(), F_OK) != 0) {
                KRAMessage* read = KRAMsgFactory::createNew();
                // Cleared so that an errno left from earlier is not taken as the cause of this
                // read's failure.
                errno = 0;
                int rc = read->fromTextFile(confPath());
                KRAMessageIteratorPtr cursor(rc == 0 ? read->newIterator() : nullptr);
                // Every configuration applyMany installs has a map, so a parsed file without one
                // counts as partial.
                if (rc == 0 && (!cursor || cursor->seekPresence("/data/global/configuration/map") != 0))
                    ++partial;
                else if (rc != 0 && errno != ENOENT)
                    ++partial;
                reads += rc == 0;
                cursor.reset();
                read->destroy();
            }
            // _exit leaves the forked copy without running the test program's exit handlers.
            _exit(partial == 0 && reads > 0 ? 0 : 1);
        }
        {
            TestDirector test("data");
            applyMany(test, 200);
        }
        // Told to stop only once the director's loop is gone: the loop reaps
        // every child that ends while it runs, and waitpid would find none.
        std::ofstream(stop) << "";
        int status = 0;
        ASSERT_EQ(reader, waitpid(reader, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    });
}

TEST(DirectorConfig, TheFileKeepsItsModeAndANewOneIsPrivate)
{
    // With mode 0 no file exists beforehand, and the new one must be 0600. With 0640 an existing
    // file is replaced, and the replacement must keep 0640.
    for (mode_t mode : {mode_t(0), mode_t(0640)}) {
        IN_TMP_ROOT({
            ASSERT_TRUE(kratest::makeAgentEtc());
            if (mode) {
                // The content does not matter; only the file's mode is checked.
                std::ofstream(confPath()) << "<packet/>";
                ASSERT_EQ(0, chmod(confPath().c_str(), mode));
            }
            TestDirector test("data");
            applyMany(test, 1);
            struct stat info;
            ASSERT_EQ(0, stat(confPath().c_str(), &info));
            EXPECT_EQ(mode ? mode : 0600, info.st_mode & 07777);
        });
    }
}

} // namespace

// The web server's control program run in a VE over a scripted veexec: the
// version word, the configuration test, restart and reload results, and
// control-program paths that must never run.
#include "sys/support/PackageToolSupport.h"
#include "sys/support/SysRoot.h"
#include "sys/support/VEExecWords.h"

#include "lib/clients-services/KRAHTTPCRecords.h"
#include "lib/clients-services/KRAHTTPCTree.h"
#include "sys/registration/KRASystemFactory.h"
#include "sys/services/HTTPCLinux.h"
#include "sys/services/ServiceCodes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

using krasystest::answer;
using namespace krasys_services;

namespace {

// Wait-status form of exit code 1: the code sits in the second byte, so this is 1 * 256 = 256.
const int kHttpcExit1 = 1 << 8;
// Exit code 127 as a wait status, 127 * 256 = 32512. The cases below expect any mode to answer it
// with kServiceStartFailed.
const int kExit127 = 127 << 8;

} // namespace

TEST(HTTPCLinux, AnswersEachModeFromStatusAndOutput)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](krasystest::SysRoot& node) {
        node.addVE(101);
        // VE 102 is only used after the loop, to show that restart starts nothing for a VE in this
        // state.
        node.addVE(102, "", 1); // stopped
        struct Case {
            const char* what;
            HTTPCLinux::TMode mode;
            const char* out;
            int status;
            int result;
            const char* text; // the version word, or status|message
        } cases[] = {
            {"remark", HTTPCLinux::Version, "Server version: 2.4.1 (Unix)\n", 0, 0, "2.4.1"},
            {"no blank", HTTPCLinux::Version, "version:2.4\n", 0, 0, ".4"},
            {"next line", HTTPCLinux::Version, "version:\n2.4\n", 0, 0, "2.4"},
            {"colon last", HTTPCLinux::Version, "no version\nat all:\n", 0, kHTTPCNoVersion, ""},
            {"no colon", HTTPCLinux::Version, "nothing\n", 0, kHTTPCNoVersion, ""},
            {"exit 1 still", HTTPCLinux::Version, "v: 9.9\n", kHttpcExit1, 0, "9.9"},
            {"127 version", HTTPCLinux::Version, "v: 1\n", kExit127, kServiceStartFailed, ""},
            {"test fails", HTTPCLinux::Test, "Syntax error\n", kHttpcExit1, 0, "0|Syntax error\n"},
            {"test passes", HTTPCLinux::Test, "Syntax OK\n", 0, 0, "1|Syntax OK\n"},
            {"127 test", HTTPCLinux::Test, "", kExit127, kServiceStartFailed, "-"},
            {"restart", HTTPCLinux::Restart, "", 0, 0, ""},
            {"restart killed", HTTPCLinux::Restart, "", SIGKILL, kHTTPCSignalled, ""},
            {"reload", HTTPCLinux::Reload, "", 0, 0, ""},
            {"reload fails", HTTPCLinux::Reload, "", kHttpcExit1, kHTTPCFailed, ""},
        };
        // Indexed by c.mode, so the expected argument assumes Version, Test, Restart and Reload
        // are 0, 1, 2 and 3 in that order.
        const char* const arguments[] = {"-v", "-t", "restart", "reload"};
        HTTPCLinux httpc;
        for (const Case& c : cases) {
            // Each case must start the tool exactly once (checked below), so starts from earlier
            // cases are dropped first.
            node.tools.starts.clear();
            // One scripted answer per case: the tool's output and its wait status.
            node.tools.script(answer(c.out, c.status));
            // For Test cases, "-" stays only if validate never wrote a status. That is what the
            // 127 case expects.
            std::string text = "-";
            int result = 0;
            if (c.mode == HTTPCLinux::Version) {
                text.clear();
                result = httpc.getVersion(101, &text, "/usr/sbin/apachectl");
            } else if (c.mode == HTTPCLinux::Test) {
                KRAHTTPCValidate validation;
                // 7 is a marker. If validate leaves it, the status and message are not recorded
                // and text stays "-".
                validation.status = 7;
                result = httpc.validate(101, &validation, "/usr/sbin/apachectl");
                if (validation.status != 7)
                    text = std::to_string(validation.status) + "|" + validation.message;
            } else {
                text.clear();
                result = c.mode == HTTPCLinux::Restart ? httpc.restart(101, "/usr/sbin/apachectl")
                                                       : httpc.reload(101, "/usr/sbin/apachectl");
            }
            EXPECT_EQ(c.result, result) << c.what;
            EXPECT_EQ(c.text, text) << c.what;
            ASSERT_EQ(1u, node.tools.starts.size()) << c.what;
            // Behind the veexec wrapper, the command must be the given control-program path
            // followed by the mode's single argument.
            EXPECT_EQ((std::vector<std::string>{"/usr/sbin/apachectl", arguments[c.mode]}),
                      krasystest::veexecWords(node.tools.starts[0].argv).command)
                << c.what;
        }
        // Not running: nothing starts; unknown: -1.
        node.tools.starts.clear();
        // VE 102 was added in its non-running state, so restart gives kServiceStartFailed without
        // starting the tool.
        EXPECT_EQ(kServiceStartFailed, httpc.restart(102, "/usr/sbin/apachectl"));
        // VE 202 was never added, so reload gives -1.
        EXPECT_EQ(-1, httpc.reload(202, "/usr/sbin/apachectl"));
        EXPECT_TRUE(node.tools.starts.empty());
    }));
}

// Relative paths, paths with "." or ".." parts, doubled or trailing slashes, the empty path and
// "/" alone are all refused with -1.
TEST(HTTPCLinux, RunsNothingForAPathThatIsNotPlainAndAbsolute)
{
    // No answer is scripted here, so starts stays empty only if nothing runs.
    kratest::ScriptedChildRunner tools;
    tools.strict = true;
    HTTPCLinux httpc;
    for (const char* path : {"bin/httpd", "/x/../y", "/x/./y", "//y", "/y/", "", "/"})
        EXPECT_EQ(-1, httpc.restart(0, path)) << path;
    // A null output pointer gives -1 even with an acceptable path.
    EXPECT_EQ(-1, httpc.getVersion(0, nullptr, "/usr/sbin/httpd"));
    EXPECT_EQ(-1, httpc.validate(0, nullptr, "/usr/sbin/httpd"));
    EXPECT_TRUE(tools.starts.empty());
}

TEST(HTTPCLinux, ReadsALongVersionWordWhole)
{
    std::string word;
    std::string longWord(300, '7');
    // The word is taken whole after "Version: " and ends at the blank before " (x)", whatever its
    // length.
    ASSERT_TRUE(HTTPCLinux::versionWord("Version: " + longWord + " (x)", word));
    EXPECT_EQ(longWord, word);
    // A colon followed by nothing, or only by blanks, tabs and newlines, yields no word.
    EXPECT_FALSE(HTTPCLinux::versionWord("v:", word));
    EXPECT_FALSE(HTTPCLinux::versionWord("v: \t\n", word));
}

TEST(HTTPCLinux, EditingHasNoLocalFormAndTheFactoryMakesIt)
{
    std::unique_ptr<KRAHTTPC> httpc(KRASystemFactory::getSystemFactory()->getHTTPC());
    ASSERT_NE(nullptr, dynamic_cast<HTTPCLinux*>(httpc.get()));
    KRAHTTPCElementInfo element;
    KRAHTTPCTree tree;
    int stamp = 5;
    // Every editing call returns -1 and none of them touches the stamp, which stays 5.
    EXPECT_EQ(-1, httpc->insert(element, tree, &stamp, false, KRAHTTPC::OnTop));
    EXPECT_EQ(-1, httpc->put(element, &stamp));
    EXPECT_EQ(-1, httpc->deleteElem(element, &stamp));
    EXPECT_EQ(-1, httpc->get(element, &tree, &stamp, false));
    EXPECT_EQ(-1, httpc->analize(0, "/usr/sbin/httpd"));
    EXPECT_EQ(5, stamp);
}

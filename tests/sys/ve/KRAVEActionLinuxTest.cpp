// The local VE actions on a node tree with the control tool scripted: the
// raw statuses of the tool operations with their text left to the process,
// createVPS writing the configuration and creating the VE, and the slots
// that are not available locally.
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "common/IDRangeArray.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/ve/KRAVEActionLinux.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using kratest::ScriptedChildRunner;
using Words = std::vector<std::string>;

namespace {

// Joins the node's root path, the scripts directory and the id with ".conf", so VE 101 maps to
// "<root><scripts dir>101.conf"; createVPS is expected to write there.
std::string configPath(const SysRoot& node, int veid)
{
    return node.path() + krasys_paths::kKRScriptsDir + std::to_string(veid) + ".conf";
}

} // namespace

// Each of the five tool operations starts "krctl <command> <id>" once and returns the raw wait
// status, not a mapped code. The tool's text goes only to the process-wide error message, and the
// action's own last error stays at code 0 with an empty message.
TEST(KRAVEActionLinux, ToolOperationsGiveTheRawStatus)
{
    struct Case {
        const char* command;
        // A pointer to a member of the base class, so every call below goes through KRAVEAction's
        // virtual interface and reaches the KRAVEActionLinux override.
        int (KRAVEAction::*run)(int);
    };
    const Case cases[] = {{"destroy", &KRAVEAction::destroy},
                          {"start", &KRAVEAction::start},
                          {"stop", &KRAVEAction::stop},
                          {"mount", &KRAVEAction::mount},
                          {"umount", &KRAVEAction::umount}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A fresh runner on each pass, so starts holds only this command's launch and the size
        // check of 1 holds.
        ScriptedChildRunner tools;
        tools.script(ScriptedChildRunner::exiting(3, "VE 101 is busy\n"));
        KRAVEActionLinux local;
        KRAVEAction& action = local;
        // Exit code 3 appears as 3 << 8 = 768, the status word as the tool left it.
        EXPECT_EQ((action.*c.run)(101), 768);
        ASSERT_EQ(tools.starts.size(), 1u);
        EXPECT_EQ(tools.starts[0].argv, (Words{"krctl", c.command, "101"}));
        EXPECT_STREQ(getErrorMessage(), "VE 101 is busy\n");
        EXPECT_EQ(action.getLastError().code, 0);
        EXPECT_EQ(action.getLastError().message, "");
    }
    // A negative id is refused with -2 before anything runs, which the empty start list proves.
    ScriptedChildRunner tools;
    KRAVEActionLinux local;
    EXPECT_EQ(local.start(-1), -2);
    EXPECT_STREQ(getErrorMessage(), "invalid VE id -1");
    EXPECT_TRUE(tools.starts.empty());
}

TEST(KRAVEActionLinux, CreateVPSWritesTheConfigurationThenCreates)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
                  config->setOSTemplate(KRATemplate("centos", nullptr));
                  config->setHostname("web");
                  KRAVEActionLinux action;
                  int veid = 101;
                  bool done = false;
                  // With these arguments createVPS answers -1 and no configuration file for 101
                  // appears, so the refusal comes before anything is written.
                  EXPECT_EQ(
                      action.createVPS(&veid, false, *config, "x", nullptr, &done, true, true), -1);
                  EXPECT_NE(access(configPath(node, 101).c_str(), F_OK), 0);
                  // A negative id is refused too; across both refused calls no tool was started.
                  veid = -4;
                  EXPECT_EQ(action.createVPS(&veid, true, *config, "", nullptr, &done, 0, 0), -1);
                  EXPECT_TRUE(node.tools.starts.empty());

                  // With the tool exiting 0 the call succeeds and leaves the id as given. The file
                  // holds the hostname line, and krctl receives the template name after --pkgset.
                  node.tools.script(ScriptedChildRunner::exiting(0));
                  veid = 101;
                  EXPECT_EQ(action.createVPS(&veid, true, *config, "", nullptr, &done, 0, 0), 0);
                  EXPECT_EQ(veid, 101);
                  EXPECT_NE(kratest::readFile(configPath(node, 101)).find("HOSTNAME=\"web\""),
                            std::string::npos);
                  ASSERT_EQ(node.tools.starts.size(), 1u);
                  EXPECT_EQ(node.tools.starts[0].argv, (Words{"krctl", "create", "101", "--pkgset",
                                                              "centos", "--skip_app_templates"}));

                  // The tool's failure as VECtl maps it.
                  node.tools.script(ScriptedChildRunner::exiting(44));
                  // Exit code 44 is returned as -24 rather than as the raw status that destroy,
                  // start and the others give back.
                  veid = 102;
                  EXPECT_EQ(action.createVPS(&veid, true, *config, "", nullptr, &done, 0, 0), -24);
              }),
              0);
}

// Every slot listed here answers -1 without starting a tool. It also leaves both the process error
// message and the action's last error as they were.
TEST(KRAVEActionLinux, OtherSlotsAnswerMinusOneAtOnce)
{
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    IDRangeArray ids(201, 202);
    std::multiset<std::string> names{"a"};
    // Each entry pairs a trace label with one overload, called through the base reference so the
    // override is the one tested.
    const std::vector<std::pair<const char*, std::function<int(KRAVEAction&)>>> slots = {
        {"create",
         [](KRAVEAction& a) {
             int veid = 101;
             return a.create(&veid, true, KRATemplate("centos", "7"), true, "x", "y");
         }},
        {"restart", [](KRAVEAction& a) { return a.restart(101); }},
        {"uncache", [](KRAVEAction& a) { return a.uncache(101); }},
        {"repair", [](KRAVEAction& a) { return a.repair(101); }},
        {"stopRepair", [](KRAVEAction& a) { return a.stopRepair(101); }},
        {"clone", [&](KRAVEAction& a) { return a.clone(101, &ids, 0, "/p", "/r", true); }},
        {"move",
         [](KRAVEAction& a) {
             int veid = 301;
             return a.move(101, &veid, true, "/p", "/r");
         }},
        {"set configuration",
         [&](KRAVEAction& a) { return a.set(101, *config, "x", true, nullptr, nullptr, "y"); }},
        {"set name and value", [](KRAVEAction& a) { return a.set(101, "HOSTNAME", "web"); }},
        {"set two sets", [](KRAVEAction& a) { return a.set(101, "name", "value", {"a"}, {"b"}); }},
        {"set multisets", [&](KRAVEAction& a) { return a.set(101, &names, &names, true, &names); }},
    };
    ScriptedChildRunner tools;
    tools.strict = true;
    KRAVEActionLinux local;
    for (const auto& [name, run] : slots) {
        SCOPED_TRACE(name);
        // Seeding a known message lets the next check show that the slot did not write its own.
        setErrorMessage("untouched");
        EXPECT_EQ(run(local), -1);
        EXPECT_STREQ(getErrorMessage(), "untouched");
        EXPECT_EQ(local.getLastError().code, 0);
    }
    EXPECT_TRUE(tools.starts.empty());
}

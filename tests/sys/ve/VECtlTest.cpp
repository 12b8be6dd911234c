// VE control through the platform's tools, scripted: the exit-code mapping,
// the argument vector of each operation with the runs that follow one
// another (restart, destroy with the quota fallback, kill), the refusals
// before anything runs, and the offline settings' raw statuses. Then the
// action scripts on a node tree: the listing filter, mode, line handling and
// the names refused.
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "common/IDRangeArray.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "support/ScriptedChildRunner.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/ve/VECtl.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using kratest::ScriptedChildRunner;
using Words = std::vector<std::string>;

namespace {

// Builds a fresh VE object without touching any node. The state decides which tool runs some
// operations choose: the cases below call 5 running, 4 mounted and 3 stopped, and 1 is used before
// a VE is created.
std::unique_ptr<KRAVECore> ctlVeOf(int veid, int state = 5)
{
    std::unique_ptr<KRAVECore> ve(KRAVEAccess::getNewVE(veid));
    ve->state = state;
    return ve;
}

// Collects the argument vector of every start the scripted runner recorded, in order, so a case
// compares its whole sequence of runs at once, including runs that should not have happened.
std::vector<Words> vectors(const ScriptedChildRunner& tools)
{
    std::vector<Words> runs;
    for (const auto& start : tools.starts)
        runs.push_back(start.argv);
    return runs;
}

std::string lastError()
{
    return getErrorMessage();
}

} // namespace

// Each case scripts one answer for a single "krctl start" and checks the mapped code: exit 0 gives
// 0, exit 1 gives -2, 44 gives -24, 66 gives -26, and a killed or unstartable tool gives -2.
TEST(VECtl, MapsTheToolStatus)
{
    struct Case {
        const char* name;
        ScriptedChildRunner::Answer answer;
        int code;
        const char* text; // the last error, or null when not checked
    };
    // A raw wait status of SIGKILL reads as ended by signal 9, not as an exit code, which is why
    // it maps to the generic failure text.
    ScriptedChildRunner::Answer killed;
    killed.status = SIGKILL;
    ScriptedChildRunner::Answer missing;
    missing.execError = ENOENT;
    const Case cases[] = {
        {"exit 0", ScriptedChildRunner::exiting(0), 0, nullptr},
        {"exit 1 with output", ScriptedChildRunner::exiting(1, "VE is locked\n"), -2, "VE is locked\n"},
        {"exit 1 silent", ScriptedChildRunner::exiting(1), -2, "exit code [1]"},
        {"exit 44", ScriptedChildRunner::exiting(44), -24, nullptr},
        {"exit 66", ScriptedChildRunner::exiting(66), -26, nullptr},
        {"killed", killed, -2, "error running krctl utility"},
        {"not started", missing, -2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChildRunner tools;
        tools.script(c.answer);
        // Seeds the error so a checked text must have been set by this call rather than left over
        // from an earlier case; a silent exit 1 shows that "exit code [1]" replaces it.
        setErrorMessage("before");
        EXPECT_EQ(VECtl::start(*ctlVeOf(101), 0), c.code);
        // Every answer, even exec failure, leaves exactly one recorded start: start never retries.
        EXPECT_EQ(vectors(tools), (std::vector<Words>{{"krctl", "start", "101"}}));
        if (c.text) {
            EXPECT_EQ(lastError(), c.text);
        }
    }
}

// Each operation's runs in order, answered with the statuses given (0 for
// those not given), and its code.
TEST(VECtl, BuildsTheToolVectors)
{
    struct Case {
        const char* name;
        int state;
        std::function<int(const KRAVECore&)> run;
        std::vector<int> exits;
        int code;
        std::vector<Words> runs;
    };
    // centos has no version, so its create vector carries no --pkgver; debian's "12" becomes
    // "--pkgver 12".
    const KRATemplate centos("centos", nullptr);
    const KRATemplate debian("debian", "12");
    // Three targets show how clone chains its pairs: the first copies 101 to 201 and later ones
    // copy 201 onward, each with two empty colon-separated path fields after the identifiers.
    IDRangeArray targets(201, 203);
    // krmlocal exit 9 maps to -24 for both clone and move; other failures give -32 for clone and
    // -33 for move, and the vector is the same either way. A restart whose stop fails never runs
    // the start.
    const Case cases[] = {
        {"stop fast",
         5,
         [](const KRAVECore& ve) { return VECtl::stop(ve, 0, true); },
         {},
         0,
         {{"krctl", "stop", "101", "--fast"}}},
        {"stop fast with skiplock",
         5,
         [](const KRAVECore& ve) { return VECtl::stop(ve, 1, true); },
         {},
         0,
         {{"krctl", "--skiplock", "stop", "101", "--fast"}}},
        {"umount",
         4,
         [](const KRAVECore& ve) { return VECtl::umount(ve, 0); },
         {},
         0,
         {{"krctl", "umount", "101"}}},
        {"kind 3 without a host name",
         1,
         [](const KRAVECore&) { return VECtl::createFromSample(101, "basic", "10.0.0.1", "", 0); },
         {},
         0,
         {{"krctl", "create", "101", "--config", "basic", "--ipaddr", "10.0.0.1"}}},
        {"kind 2 from base 5, paths given",
         1,
         [&](const KRAVECore&) {
             // The empty root string is still passed as its own argument after --root, and the
             // skiplock value 1 puts --skiplock before the subcommand as in the stop case.
             return VECtl::createEnhanced(2, 102, 5, "/vz/private/102", "", debian, 1, nullptr,
                                          nullptr, nullptr);
         },
         {},
         0,
         {{"krctl", "--skiplock", "create", "102", "--private", "/vz/private/102", "--root", "",
           "--shared", "5", "--skip_app_templates"}}},
        {"kind 0 with an empty version",
         1,
         [&](const KRAVECore&) { return VECtl::create(101, centos, 0); },
         {},
         0,
         {{"krctl", "create", "101", "--pkgset", "centos", "--skip_app_templates"}}},
        {"kind 1",
         1,
         [&](const KRAVECore&) {
             // With base 0 the --shared value is the word "base" instead of an identifier, and the
             // empty trailing strings add no arguments.
             return VECtl::createEnhanced(1, 103, 0, nullptr, nullptr, debian, 0, "", "", "");
         },
         {},
         0,
         {{"krctl", "create", "103", "--pkgset", "debian", "--pkgver", "12", "--shared", "base",
           "--skip_app_templates"}}},
        {"clone to three",
         5,
         [&](const KRAVECore& ve) { return VECtl::clone(ve, targets, nullptr, nullptr); },
         {},
         0,
         {{"krmlocal", "-C", "101:201::", "201:202::", "201:203::"}}},
        {"clone busy",
         5,
         [&](const KRAVECore& ve) { return VECtl::clone(ve, targets, nullptr, nullptr); },
         {9},
         -24,
         {{"krmlocal", "-C", "101:201::", "201:202::", "201:203::"}}},
        {"clone failing",
         5,
         [&](const KRAVECore& ve) { return VECtl::clone(ve, targets, nullptr, nullptr); },
         {1},
         -32,
         {{"krmlocal", "-C", "101:201::", "201:202::", "201:203::"}}},
        {"move with paths",
         3,
         [](const KRAVECore& ve) { return VECtl::move(ve, 301, "/p/301", "/r/301"); },
         {},
         0,
         {{"krmlocal", "101:301:/p/301:/r/301"}}},
        {"move busy",
         3,
         [](const KRAVECore& ve) { return VECtl::move(ve, 301, nullptr, nullptr); },
         {9},
         -24,
         {{"krmlocal", "101:301::"}}},
        {"move failing",
         3,
         [](const KRAVECore& ve) { return VECtl::move(ve, 301, nullptr, nullptr); },
         {2},
         -33,
         {{"krmlocal", "101:301::"}}},
        {"restart",
         5,
         [](const KRAVECore& ve) { return VECtl::restart(ve, 0); },
         {},
         0,
         {{"krctl", "stop", "101"}, {"krctl", "start", "101"}}},
        {"restart whose stop fails",
         5,
         [](const KRAVECore& ve) { return VECtl::restart(ve, 0); },
         {1},
         -2,
         {{"krctl", "stop", "101"}}},
        {"destroy after the quota is off",
         3,
         [](const KRAVECore& ve) { return VECtl::destroy(ve, 0); },
         {66, 0, 0},
         0,
         {{"krctl", "destroy", "101"},
          {"/usr/sbin/krquota", "off", "101", "-f"},
          {"krctl", "destroy", "101"}}},
        {"destroy failing again",
         3,
         [](const KRAVECore& ve) { return VECtl::destroy(ve, 1); },
         {66, 0, 66},
         -26,
         {{"krctl", "--skiplock", "destroy", "101"},
          {"/usr/sbin/krquota", "off", "101", "-f"},
          {"krctl", "--skiplock", "destroy", "101"}}},
        {"kill a running VE",
         5,
         [](const KRAVECore& ve) { return VECtl::killVE(ve, 1); },
         {},
         0,
         {{"krctl", "--skiplock", "stop", "101"}, {"krctl", "--skiplock", "destroy", "101"}}},
        {"kill a mounted VE",
         4,
         [](const KRAVECore& ve) { return VECtl::killVE(ve, 0); },
         {},
         0,
         {{"krctl", "umount", "101"}, {"krctl", "destroy", "101"}}},
        {"kill a stopped VE",
         3,
         [](const KRAVECore& ve) { return VECtl::killVE(ve, 0); },
         {},
         0,
         {{"krctl", "destroy", "101"}}},
        {"kill whose stop fails",
         5,
         [](const KRAVECore& ve) { return VECtl::killVE(ve, 0); },
         {44},
         -24,
         {{"krctl", "stop", "101"}}},
        {"offline management off",
         5,
         [](const KRAVECore& ve) { return VECtl::setOfflineManagement(ve, 0, 1); },
         {},
         0,
         {{"krctl", "--skiplock", "set", "101", "--save", "--offline_management", "no"}}},
        {"offline management on, raw status",
         5,
         [](const KRAVECore& ve) { return VECtl::setOfflineManagement(ve, 1, 0); },
         {3},
         768,
         {{"krctl", "set", "101", "--save", "--offline_management", "yes"}}},
        {"offline services",
         5,
         [](const KRAVECore&) {
             // Each service adds its own --offline_service pair before --save; the empty list
             // below leaves only "set 101 --save".
             return VECtl::setOfflineService(101, {"a", "b"});
         },
         {},
         0,
         {{"krctl", "set", "101", "--offline_service", "a", "--offline_service", "b", "--save"}}},
        {"no offline services",
         5,
         [](const KRAVECore&) { return VECtl::setOfflineService(101, {}); },
         {},
         0,
         {{"krctl", "set", "101", "--save"}}},
    };
    // setOfflineManagement returns the tool's status unmapped: a scripted exit 3 comes back as the
    // wait status 768, that is 3 × 256.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChildRunner tools;
        // Only the statuses listed are scripted, in order; runs past them exit 0, so "destroy
        // after the quota is off" answers 66, then 0 for krquota, then 0 for the second destroy.
        for (int code : c.exits)
            tools.script(ScriptedChildRunner::exiting(code));
        // A new VE per case carries the case's state, which picks killVE's path: 5 stops then
        // destroys, 4 unmounts then destroys, 3 only destroys.
        EXPECT_EQ(c.run(*ctlVeOf(101, c.state)), c.code);
        // Exit 66 from destroy triggers "krquota off -f" and one more destroy whose status sets
        // the code, so 66 twice gives -26.
        EXPECT_EQ(vectors(tools), c.runs);
    }
}

// The quota tool fails here, so the second destroy never runs (two starts), the code stays -26
// from the first destroy, and the error holds the quota tool's output, not destroy's.
TEST(VECtl, DestroyKeepsTheQuotaToolsOutputWhenItFails)
{
    ScriptedChildRunner tools;
    tools.script(ScriptedChildRunner::exiting(66, "quota still on\n"));
    tools.script(ScriptedChildRunner::exiting(1, "quota file busy\n"));
    EXPECT_EQ(VECtl::destroy(*ctlVeOf(101, 3), 0), -26);
    EXPECT_EQ(tools.starts.size(), 2u);
    EXPECT_EQ(lastError(), "quota file busy\n");
}

// Nothing runs for an identifier that would read as an option, an unknown
// creation kind, or a path that would shift krmlocal's fields.
TEST(VECtl, RefusesBeforeAnythingRuns)
{
    struct Case {
        const char* name;
        std::function<int()> run;
        int code;
        const char* text;
    };
    IDRangeArray targets(201, 202);
    // Each refusal names the value it rejected; path refusals reuse the clone and move failure
    // codes, -32 and -33.
    const Case cases[] = {
        {"negative VE", [] { return VECtl::start(*ctlVeOf(-5), 0); }, -2, "invalid VE id -5"},
        {"negative new VE", [] { return VECtl::create(-7, KRATemplate(), 0); }, -2,
         "invalid VE id -7"},
        {"negative base",
         [] {
             return VECtl::createEnhanced(2, 101, -1, nullptr, nullptr, KRATemplate(), 0, nullptr,
                                          nullptr, nullptr);
         },
         -2, "invalid VE id -1"},
        {"negative offline VE", [] { return VECtl::setOfflineService(-3, {"a"}); }, -2,
         "invalid VE id -3"},
        {"kind 4",
         [] {
             return VECtl::createEnhanced(4, 101, 0, nullptr, nullptr, KRATemplate(), 0, nullptr,
                                          nullptr, nullptr);
         },
         -2, "invalid VE creation kind 4"},
        {"colon in a clone path",
         [&] { return VECtl::clone(*ctlVeOf(101), targets, "/vz/a:b", nullptr); }, -32,
         "invalid path for krmlocal [/vz/a:b]"},
        {"newline in a move path", [] { return VECtl::move(*ctlVeOf(101), 301, nullptr, "/r\n5"); },
         -33, "invalid path for krmlocal [/r\n5]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChildRunner tools;
        EXPECT_EQ(c.run(), c.code);
        // No recorded start proves the check happens before any tool is run, not after a failed
        // run.
        EXPECT_TRUE(tools.starts.empty());
        EXPECT_EQ(lastError(), c.text);
    }
}

// ---- action scripts

namespace {

// Script names are appended straight to this string, so the result already ends with the
// separator, as the expected "101.mount" path shows.
std::string scriptsDir(const SysRoot& node)
{
    return node.path() + krasys_paths::kKRScriptsDir;
}

// The agent's vocabulary with the action names given (none: no category).
void startVocabulary(SysRoot& node, const Words& actions)
{
    // getScriptList takes its action names from the saved vocabulary: the action_scripts category
    // is added only when actions are given, and each action becomes a parameter in it.
    const std::string dir = voctest::startAgentAt(node.path());
    std::string system = voctest::parameter("vocversion", "<data>4.0.0</data>");
    if (!actions.empty())
        system += voctest::category("action_scripts");
    for (const std::string& action : actions)
        system += voctest::parameter(action, "<category>action_scripts</category>");
    ASSERT_EQ(voctest::vocabularyOf(voctest::vocabularyText(system))
                  ->saveToFile(dir + "/kragent.voc.linux"),
              0);
}

// lstat reports a link's own mode instead of its target's; a missing path yields 0, and only
// permission and special bits are kept.
mode_t modeOf(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Adds the VE to the node tree with the given state, then reads it back through the default
// access, so script calls see what the node holds; the caller owns the result.
std::unique_ptr<KRAVECore> nodeVE(SysRoot& node, int veid, int state = 5)
{
    node.addVE(veid, std::string(), state);
    return std::unique_ptr<KRAVECore>(veaccess->getVE(veid));
}

} // namespace

TEST(VECtlScripts, ListsTheVEsScriptsOfDeclaredActions)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  // "start" is declared but 101 has no start script, so it must not appear.
                  startVocabulary(node, {"mount", "umount", "start"});
                  // Only "101." followed by exactly a declared action counts: another VE's prefix
                  // (1010, 102, +101, x101), an extra suffix (.bak), an empty or missing part, and
                  // the undeclared "stop" are all skipped.
                  for (const char* entry :
                       {"101.mount", "101.umount", "1010.mount", "101.mount.bak", "101.", ".mount",
                        "102.start", "+101.start", "101.stop", "x101.start"})
                      ASSERT_TRUE(kratest::writeFile(scriptsDir(node) + entry, "exit 0\n"));
                  // The list is appended to, so "kept" survives; the new names are sorted because
                  // directory order is not fixed.
                  Words names{"kept"};
                  EXPECT_EQ(VECtl::getScriptList(*ctlVeOf(101), names), 0);
                  std::sort(names.begin() + 1, names.end());
                  EXPECT_EQ(names, (Words{"kept", "mount", "umount"}));
              }),
              0);
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  startVocabulary(node, {});
                  Words names;
                  // A vocabulary without the action_scripts category gives -5.
                  EXPECT_EQ(VECtl::getScriptList(*ctlVeOf(101), names), -5);
                  ASSERT_EQ(rmdir(scriptsDir(node).c_str()), 0);
                  // With the scripts directory gone the call fails with -1 and its own message,
                  // and the list stays untouched.
                  EXPECT_EQ(VECtl::getScriptList(*ctlVeOf(101), names), -1);
                  EXPECT_EQ(lastError(), "invalid path to kr-scripts directory");
                  EXPECT_TRUE(names.empty());
              }),
              0);
}

TEST(VECtlScripts, WritesReadsAndDeletesScripts)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  auto ve = nodeVE(node, 101);
                  const std::string path = scriptsDir(node) + "101.mount";
                  EXPECT_EQ(VECtl::getScriptPath(*ve, "mount"), path);
                  // A restrictive umask shows that setScript sets the 0755 mode itself.
                  umask(077);
                  EXPECT_EQ(VECtl::setScript(*ve, "mount", "echo one\necho two"), 0);
                  EXPECT_EQ(modeOf(path), 0755u);
                  EXPECT_EQ(kratest::readFile(path), "echo one\necho two");
                  std::string text = "before\n";
                  // getScript appends to the text and ends the last line with a newline, so "echo
                  // two" comes back as "echo two\n".
                  EXPECT_EQ(VECtl::getScript(*ve, "mount", text), 0);
                  EXPECT_EQ(text, "before\necho one\necho two\n");

                  // A long line is kept whole.
                  const std::string line(10000, 'x');
                  EXPECT_EQ(VECtl::setScript(*ve, "umount", line + "\nexit 0\n"), 0);
                  text.clear();
                  EXPECT_EQ(VECtl::getScript(*ve, "umount", text), 0);
                  EXPECT_EQ(text, line + "\nexit 0\n");

                  // An empty text removes the script, a missing one too.
                  EXPECT_EQ(VECtl::setScript(*ve, "mount", ""), 0);
                  EXPECT_NE(access(path.c_str(), F_OK), 0);
                  EXPECT_EQ(VECtl::setScript(*ve, "mount", ""), 0);
                  EXPECT_EQ(VECtl::getScript(*ve, "mount", text), -22);
                  EXPECT_EQ(lastError(), "cannot read VE 101 action script [mount]");
                  EXPECT_EQ(VECtl::delScript(*ve, "umount"), 0);
                  EXPECT_NE(access((scriptsDir(node) + "101.umount").c_str(), F_OK), 0);
                  EXPECT_EQ(VECtl::delScript(*ve, "umount"), 0);
              }),
              0);
}

TEST(VECtlScripts, RefusesBadNamesMissingVEsAndLinks)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  auto ve = nodeVE(node, 101);
                  const std::string outside = node.path() + "/x";
                  ASSERT_TRUE(kratest::writeFile(outside, "kept"));
                  std::string text;
                  // Path separators, a leading dot, an empty name, blanks and shell characters are
                  // all refused with -1 by set, get and delete alike, before any file is touched.
                  for (const char* name : {"../x", "", ".hidden", "a/b", "a b", "m;rm"}) {
                      SCOPED_TRACE(name);
                      EXPECT_EQ(VECtl::setScript(*ve, name, "echo\n"), -1);
                      EXPECT_EQ(lastError(),
                                std::string("invalid action script name [") + name + "]");
                      EXPECT_EQ(VECtl::getScript(*ve, name, text), -1);
                      EXPECT_EQ(VECtl::delScript(*ve, name), -1);
                  }
                  EXPECT_EQ(kratest::readFile(outside), "kept");
                  // Only the VE's own config remains, so no refused name created a file.
                  EXPECT_EQ(kratest::directoryEntries(scriptsDir(node)), (Words{"101.conf"}));

                  // A VE in state 1 counts as absent: every script call returns -21.
                  auto gone = nodeVE(node, 150, 1);
                  EXPECT_EQ(VECtl::setScript(*gone, "mount", "echo\n"), -21);
                  EXPECT_EQ(lastError(), "requested VE 150 doesn't exist");
                  EXPECT_EQ(VECtl::getScript(*gone, "mount", text), -21);
                  EXPECT_EQ(VECtl::delScript(*gone, "mount"), -21);

                  // A link at the script's name is not written through.
                  ASSERT_EQ(symlink(outside.c_str(), (scriptsDir(node) + "101.mount").c_str()), 0);
                  // A symlink at the script's path makes setScript fail with -23 rather than write
                  // to the link's target, which stays "kept".
                  EXPECT_EQ(VECtl::setScript(*ve, "mount", "echo\n"), -23);
                  EXPECT_EQ(lastError(), "cannot write VE 101 action script [mount]");
                  EXPECT_EQ(kratest::readFile(outside), "kept");
              }),
              0);
}

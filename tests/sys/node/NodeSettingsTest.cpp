// The node's platform settings and redirect services on a node tree with the
// direct access: the vocabulary checks of every key before any tool runs or
// file is written, the tools that apply two settings at once (scripted), and
// the redirect service files with their rollback when the reload fails.
#include "sys/support/DirectAccessNode.h"
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "lib/clients-ve/KRARedirectService.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRAHWMSystem.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Words = std::vector<std::string>;
using Answer = kratest::ScriptedChildRunner::Answer;

namespace {

// The exit code is shifted into the second byte of a wait status, so exitedWith(1) stores 256.
Answer exitedWith(int code, const std::string& out = std::string())
{
    Answer answer;
    answer.status = code << 8;
    answer.out = out;
    return answer;
}

// Builds a settings object that holds only the given raw key and value pairs, in order; the caller
// owns it through the unique_ptr.
std::unique_ptr<KRAKRConfig> settings(const std::vector<std::pair<const char*, const char*>>& raw)
{
    std::unique_ptr<KRAKRConfig> config(KRAVEAccess::newKRConfig());
    for (const auto& pair : raw)
        config->rawKeys.push_back(KRARawValue(pair.first, pair.second));
    return config;
}

// Key names are matched in any case and reported in upper case. Every key is checked before any
// tool runs, so a bad key after VE0CPUUNITS stops krctl too. Any failure returns -11 and leaves
// the settings file as it was. VE0CPUUNITS is applied by krctl and krprivrange by sysctl. A
// failing tool's stdout, without its newline, ends the error message.
TEST(NodeSettings, KeysCheckedBeforeToolsAndSave)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> raw;
        std::vector<Answer> answers;
        int result;
        const char* message; // "" for success
        // The tool starts expected, in order; empty when no tool may run.
        std::vector<Words> argvs;
    } cases[] = {
        {"ve_root without $VEID",
         {{"ve_root", "/vz/root"}},
         {},
         -11,
         "parameter 'VE_ROOT' should contains $VEID",
         {}},
        {"ve_root with $VEID", {{"ve_root", "/vz/root/$VEID"}}, {}, 0, "", {}},
        {"unlisted key", {{"nosuch", "1"}}, {}, -11, "unknown parameter 'NOSUCH'", {}},
        {"read-only", {{"logfile", "/x"}}, {}, -11, "parameter is read-only 'LOGFILE'", {}},
        {"data 0 is writable", {{"LOCKDIR", "/l"}}, {}, 0, "", {}},
        {"cpu units",
         {{"VE0CPUUNITS", "1000"}},
         {exitedWith(0)},
         0,
         "",
         {{"krctl", "set", "0", "--cpuunits", "1000"}}},
        {"cpu units not a number",
         {{"VE0CPUUNITS", "-5"}},
         {},
         -11,
         "can't set parameter 'VE0CPUUNITS' : not a number",
         {}},
        {"krctl fails",
         {{"VE0CPUUNITS", "1000"}},
         {exitedWith(1, "no such VE\n")},
         -11,
         "can't set parameter 'VE0CPUUNITS' : no such VE",
         {{"krctl", "set", "0", "--cpuunits", "1000"}}},
        {"bad key after cpu units runs nothing",
         {{"VE0CPUUNITS", "1000"}, {"bogus", "1"}},
         {},
         -11,
         "unknown parameter 'BOGUS'",
         {}},
        {"priv range",
         {{"krprivrange", "7"}},
         {exitedWith(0)},
         0,
         "",
         {{"/sbin/sysctl", "-w", "kernel.krprivrange=7"}}},
        {"no raw keys", {}, {}, 0, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            0, runInSysRoot([&](SysRoot& node) {
                krasystest::useDirectAccess(node);
                const std::string file = node.path() + krasys_paths::kKRConfig;
                // A snapshot taken before the call, to show that a failed call writes nothing.
                const std::string before = kratest::readFile(file);
                for (const Answer& answer : c.answers)
                    node.tools.script(answer);
                KRAHWMSystem hwm;
                auto config = settings(c.raw);
                EXPECT_EQ(c.result, hwm.setKRConfig(*config));
                std::vector<Words> argvs;
                for (const auto& start : node.tools.starts)
                    argvs.push_back(start.argv);
                EXPECT_EQ(c.argvs, argvs);
                if (c.result != 0) {
                    // The expected message only has to appear within the shared error message,
                    // which is printed in full on a mismatch.
                    EXPECT_NE(std::string(getErrorMessage()).find(c.message), std::string::npos)
                        << getErrorMessage();
                    // Even when krctl fails after the checks pass, the settings file must be left
                    // as it was.
                    EXPECT_EQ(before, kratest::readFile(file));
                } else {
                    // After success the settings must still read back through the access layer.
                    std::unique_ptr<KRAKRConfig> saved(veaccess->getKRConfig());
                    ASSERT_NE(saved, nullptr);
                    // An empty key list must leave the file byte for byte as it was.
                    if (c.raw.empty()) {
                        EXPECT_EQ(before, kratest::readFile(file));
                    }
                }
            }));
    }
}

TEST(NodeSettings, CategoryMissing)
{
    EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                  // With false passed to useDirectAccess, the category 'kr_global' cannot be read,
                  // and even an empty key list fails with -11.
                  krasystest::useDirectAccess(node, false);
                  KRAHWMSystem hwm;
                  auto config = settings({});
                  EXPECT_EQ(-11, hwm.setKRConfig(*config));
                  EXPECT_STREQ("can't read category 'kr_global'", getErrorMessage());
              }));
}

// ---- redirect services

std::string serviceDir(SysRoot& node)
{
    // File names are appended directly to this path, so kRedirectDir ends in a separator.
    return node.path() + krasys_paths::kRedirectDir;
}

KRARedirectService service(const char* id, int port, int veid, bool isDefault)
{
    KRARedirectService record;
    record.id = id;
    record.port = port;
    record.dstVeid = veid;
    record.isDefault = isDefault;
    return record;
}

// The services listed, sorted by id, as "id:port:veid[:default]".
Words listed(KRAHWMSystem& hwm)
{
    // The listing call must succeed. Sorting makes the comparison independent of the order in
    // which the directory is read.
    std::vector<KRARedirectService> services;
    EXPECT_EQ(0, hwm.getRedirectServices(&services));
    Words out;
    for (const auto& s : services)
        out.push_back(s.id + ":" + std::to_string(s.port) + ":" + std::to_string(s.dstVeid) +
                      (s.isDefault ? ":default" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// A node with services "keep" and "drop" (the first a default) and files
// the listing must ignore.
void addServices(SysRoot& node)
{
    // mkdir fails when the directory already exists, so this runs once per node root.
    const std::string dir = serviceDir(node);
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    // Only *.conf files whose names do not begin with a dot are expected to be listed. ".a.conf",
    // "ab" and "x.conf~" must be ignored both by the listing and by a rewrite.
    ASSERT_TRUE(kratest::writeFile(dir + "keep.conf", "PORT=\"80\"\nDST_VEID=\"101\"\n"));
    ASSERT_TRUE(kratest::writeFile(dir + "drop.conf", "PORT=\"25\"\nDST_VEID=\"102\"\n"));
    for (const char* ignored : {".a.conf", "ab", "x.conf~"})
        ASSERT_TRUE(kratest::writeFile(dir + ignored, "PORT=\"1\"\n"));
    // The default service is the one named by OFFLINE_SERVICE in the settings file, appended to
    // what the file already holds.
    const std::string config = node.path() + krasys_paths::kKRConfig;
    ASSERT_TRUE(
        kratest::writeFile(config, kratest::readFile(config) + "OFFLINE_SERVICE=\"keep\"\n"));
}

TEST(RedirectServices, ListingAndRewrite)
{
    EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                  krasystest::useDirectAccess(node);
                  addServices(node);
                  KRAHWMSystem hwm;
                  EXPECT_EQ(listed(hwm), (Words{"drop:25:102", "keep:80:101:default"}));

                  // One answer for the single reload the rewrite is expected to run.
                  node.tools.script(exitedWith(0));
                  // The new list changes keep's port and clears its default, drops "drop", and
                  // adds "new" as the default.
                  EXPECT_EQ(0, hwm.setRedirectServices({service("keep", 8080, 101, false),
                                                        service("new", 22, 103, true)}));
                  EXPECT_EQ(listed(hwm), (Words{"keep:8080:101", "new:22:103:default"}));
                  ASSERT_EQ(1u, node.tools.starts.size());
                  // The rewrite ends with exactly one reload, "/etc/init.d/kr offsrvrestart".
                  EXPECT_EQ(node.tools.starts[0].argv, (Words{"/etc/init.d/kr", "offsrvrestart"}));
                  const std::string dir = serviceDir(node);
                  for (const char* ignored : {".a.conf", "ab", "x.conf~"})
                      EXPECT_EQ(kratest::readFile(dir + ignored), "PORT=\"1\"\n");

                  node.tools.script(exitedWith(0));
                  // An empty list removes every service file and the default. Only the ignored
                  // files remain, as the directory listing shows.
                  EXPECT_EQ(0, hwm.setRedirectServices({}));
                  EXPECT_EQ(listed(hwm), Words{});
                  EXPECT_EQ(kratest::directoryEntries(dir), (Words{".a.conf", "ab", "x.conf~"}));
              }));
}

// When the reload fails the call returns -1 with "reconfigure redirect : " in the error message.
// keep.conf, drop.conf and the settings file are restored to what they held, but new.conf is not
// removed.
TEST(RedirectServices, FailedReloadRestoresOldFiles)
{
    EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                  krasystest::useDirectAccess(node);
                  addServices(node);
                  const std::string dir = serviceDir(node);
                  const std::string config = node.path() + krasys_paths::kKRConfig;
                  const std::string keep = kratest::readFile(dir + "keep.conf");
                  const std::string drop = kratest::readFile(dir + "drop.conf");
                  const std::string configBefore = kratest::readFile(config);
                  node.tools.script(exitedWith(1, "reload failed\n"));
                  KRAHWMSystem hwm;
                  EXPECT_EQ(-1, hwm.setRedirectServices({service("keep", 8080, 101, false),
                                                         service("new", 22, 103, true)}));
                  EXPECT_NE(std::string(getErrorMessage()).find("reconfigure redirect : "),
                            std::string::npos);
                  EXPECT_EQ(keep, kratest::readFile(dir + "keep.conf"));
                  EXPECT_EQ(drop, kratest::readFile(dir + "drop.conf"));
                  EXPECT_EQ(configBefore, kratest::readFile(config));
                  // The file made for the new service stays.
                  EXPECT_NE(kratest::readFile(dir + "new.conf"), "");
              }));
}

TEST(RedirectServices, IdsThatAreNotFileNamesChangeNothing)
{
    // Ids with a path separator, a leading dot or no characters are refused with -1 and a message
    // quoting the id. No file changes and no reload runs.
    for (const char* id : {"../x", "a/b", ".hidden", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      krasystest::useDirectAccess(node);
                      addServices(node);
                      const std::string dir = serviceDir(node);
                      const Words before = kratest::directoryEntries(dir);
                      KRAHWMSystem hwm;
                      EXPECT_EQ(-1, hwm.setRedirectServices({service(id, 1, 101, false)}));
                      EXPECT_EQ(std::string("invalid redirect service id '") + id + "'",
                                getErrorMessage());
                      EXPECT_EQ(before, kratest::directoryEntries(dir));
                      EXPECT_TRUE(node.tools.starts.empty());
                  }));
    }
}

} // namespace

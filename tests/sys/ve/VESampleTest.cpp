// VE samples on a node tree: which directory entries are simple samples,
// special samples from the vocabulary, renaming and deleting, the split-node
// sample from the scripted tool, and names that could leave the directory.
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/ve/VESample.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Names = std::vector<std::string>;

namespace {

// Exercises VESample on a sandboxed node tree. Simple samples are ve-<name>.conf-sample files in
// the scripts directory, and special samples are vocabulary parameters of category special_configs
// whose data is a file path. Each test runs in its own root, writes files directly or through
// saveVESampleConfig, then checks the return codes, the error message and the directory contents.
// The split-node case scripts one answer per krsplit run and expects its output to pass through a
// file under tmp that is removed afterwards, even on failure.
std::string samplesDir(const SysRoot& node)
{
    return node.path() + krasys_paths::kKRScriptsDir;
}

std::string hostnameOf(const KRAVEConfig* config)
{
    return config && config->getHostname() ? config->getHostname() : "<none>";
}

// A fresh config carrying only a hostname, enough to tell samples apart after a save or a rename.
std::unique_ptr<KRAVEConfig> configNamed(const char* hostname)
{
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    config->setHostname(hostname);
    return config;
}

// The agent's vocabulary, with one special sample "big" whose file is
// given and a parameter "plain" of another category with a file too.
void startVocabulary(SysRoot& node, const std::string& bigFile, const std::string& plainFile)
{
    // Starts the agent's files under the node and saves the vocabulary there. "plain" shows that
    // only special_configs entries count as special samples.
    const std::string dir = voctest::startAgentAt(node.path());
    using voctest::category;
    using voctest::parameter;
    const std::string text = voctest::vocabularyText(
        category("qos") + category("special_configs") +
        parameter("vocversion", "<data>4.0.0</data>") +
        parameter("big", "<category>special_configs</category><data>" + bigFile + "</data>") +
        parameter("plain", "<category>qos</category><data>" + plainFile + "</data>"));
    ASSERT_EQ(voctest::vocabularyOf(text)->saveToFile(dir + "/kragent.voc.linux"), 0);
}

TEST(VESample, OnlyRegularFilesWithANameAreSimpleSamples)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  const std::string dir = samplesDir(node);
                  // Only ve-a.conf-sample qualifies. The others are skipped: ve- with an empty
                  // name, a name containing ~tmp, and files not ending in .conf-sample.
                  for (const char* name : {"ve-a.conf-sample", "ve-.conf-sample",
                                           "ve-b~tmp.conf-sample", "101.conf", "ve-d.conf"})
                      ASSERT_TRUE(kratest::writeFile(dir + name, "HOSTNAME=\"x\"\n"));
                  // ve-c has a valid name but is a symlink, not a regular file, so it is left out.
                  ASSERT_EQ(symlink((dir + "ve-a.conf-sample").c_str(),
                                    (dir + "ve-c.conf-sample").c_str()),
                            0);
                  Names names;
                  EXPECT_EQ(VESample::getSimpleSamplesList(names), 0);
                  EXPECT_EQ(names, Names{"a"});
              }),
              0);
}

TEST(VESample, SpecialSamplesComeFromTheVocabulary)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  Names names;
                  // Without a vocabulary the category can't be read, so the result is -1.
                  EXPECT_EQ(VESample::getSpecialSamplesList(names), -1) << "no vocabulary";
                  EXPECT_STREQ(getErrorMessage(), "can't read category 'special_configs'");
                  const std::string big = node.path() + "/big.conf";
                  const std::string plain = node.path() + "/plain.conf";
                  ASSERT_TRUE(kratest::writeFile(big, "HOSTNAME=\"big\"\n"));
                  ASSERT_TRUE(kratest::writeFile(plain, "HOSTNAME=\"plain\"\n"));
                  startVocabulary(node, big, plain);
                  EXPECT_EQ(VESample::getSpecialSamplesList(names), 0);
                  EXPECT_EQ(names, Names{"big"});

                  std::unique_ptr<KRAVEConfig> special(
                      VESample::getVESampleConfig("big", VESample::kSpecial));
                  EXPECT_EQ(hostnameOf(special.get()), "big");
                  // plain is not in special_configs and none is not in the vocabulary, so both
                  // give null.
                  EXPECT_EQ(VESample::getVESampleConfig("plain", VESample::kSpecial), nullptr);
                  EXPECT_EQ(VESample::getVESampleConfig("none", VESample::kSpecial), nullptr);
                  // Saving a special sample writes to the file given in its vocabulary data, as
                  // the reread shows.
                  EXPECT_EQ(VESample::saveVESampleConfig("big", VESample::kSpecial,
                                                         *configNamed("bigger"), false),
                            0);
                  special.reset(VESample::getVESampleConfig("big", VESample::kSpecial));
                  EXPECT_EQ(hostnameOf(special.get()), "bigger");
              }),
              0);
}

TEST(VESample, RenamingAndDeleting)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  const std::string dir = samplesDir(node);
                  // With the last argument true, an existing sample is refused with -36. The
                  // second argument, 0 or 2, still writes ve-<name>.conf-sample.
                  ASSERT_EQ(VESample::saveVESampleConfig("a", 0, *configNamed("first"), true), 0);
                  ASSERT_EQ(VESample::saveVESampleConfig("b", 2, *configNamed("second"), true), 0);
                  EXPECT_EQ(VESample::saveVESampleConfig("b", 0, *configNamed("third"), true), -36);
                  const std::string a = kratest::readFile(dir + "ve-a.conf-sample");
                  const std::string b = kratest::readFile(dir + "ve-b.conf-sample");

                  // A refused rename leaves both files exactly as they were.
                  EXPECT_EQ(VESample::renameSample("a", "b", true), -36);
                  EXPECT_STREQ(getErrorMessage(), "VE config file already exists");
                  EXPECT_EQ(kratest::readFile(dir + "ve-a.conf-sample"), a);
                  EXPECT_EQ(kratest::readFile(dir + "ve-b.conf-sample"), b);
                  // With false, b is replaced by a's content and a is gone. Renaming a again
                  // therefore gives -31, and deleting it gives -30.
                  EXPECT_EQ(VESample::renameSample("a", "b", false), 0);
                  EXPECT_EQ(kratest::readFile(dir + "ve-b.conf-sample"), a);
                  std::unique_ptr<KRAVEConfig> read(VESample::getVESampleConfig("b", 0));
                  EXPECT_EQ(hostnameOf(read.get()), "first");
                  EXPECT_EQ(VESample::renameSample("a", "c", false), -31);

                  EXPECT_EQ(VESample::deleteSample("a"), -30);
                  EXPECT_EQ(VESample::deleteSample("b"), 0);
                  // After b is deleted no sample file remains.
                  EXPECT_EQ(kratest::directoryEntries(dir), Names{});
              }),
              0);
}

// Each unsafe name is refused by every operation before a path is made:
// nothing is read, written, renamed or removed outside the samples.
TEST(VESample, UnsafeNamesAreRefused)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  const std::string outside = node.path() + "/etc/sysconfig/victim.conf-sample";
                  ASSERT_TRUE(kratest::writeFile(outside, "HOSTNAME=\"kept\"\n"));
                  ASSERT_EQ(VESample::saveVESampleConfig("good", 0, *configNamed("g"), true), 0);
                  auto config = configNamed("bad");
                  // The names checked are empty, containing a slash, containing ~tmp, and dot
                  // names. The message is checked after the first call for each name.
                  for (const char* name : {"", "../../victim", "a/b", "x~tmp", ".", "..", "../x"}) {
                      SCOPED_TRACE(name);
                      const std::string text = std::string("invalid sample name '") + name + "'";
                      EXPECT_EQ(VESample::getVESampleConfig(name, 0), nullptr);
                      EXPECT_STREQ(getErrorMessage(), text.c_str());
                      EXPECT_EQ(VESample::getVESampleConfig(name, VESample::kSpecial), nullptr);
                      EXPECT_EQ(VESample::saveVESampleConfig(name, 0, *config, false), -1);
                      EXPECT_EQ(VESample::deleteSample(name), -1);
                      EXPECT_EQ(VESample::renameSample("good", name, false), -1);
                      EXPECT_EQ(VESample::renameSample(name, "good", false), -1);
                      // On refusal, getSimpleSamplePath also leaves path untouched and empty.
                      std::string path;
                      EXPECT_EQ(VESample::getSimpleSamplePath(name, path), -1);
                      EXPECT_TRUE(path.empty());
                  }
                  // A null name is refused as well.
                  EXPECT_EQ(VESample::getVESampleConfig(nullptr, 0), nullptr);
                  EXPECT_EQ(kratest::readFile(outside), "HOSTNAME=\"kept\"\n");
                  EXPECT_EQ(kratest::directoryEntries(samplesDir(node)),
                            Names{"ve-good.conf-sample"});
              }),
              0);
}

TEST(VESample, SplitNodeSampleFromTheTool)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  const std::string tmp = node.path() + "/tmp";
                  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
                  // The tool's standard output becomes the sample, and it is run as krsplit -n
                  // with the VE count.
                  kratest::ScriptedChildRunner::Answer split;
                  split.out = "HOSTNAME=\"split\"\nONBOOT=\"yes\"\n";
                  node.tools.script(split);
                  std::unique_ptr<KRAVEConfig> config(VESample::getSplitNodeVESampleConfig(4));
                  EXPECT_EQ(hostnameOf(config.get()), "split");
                  ASSERT_EQ(node.tools.starts.size(), 1u);
                  EXPECT_EQ(node.tools.starts[0].argv, (Names{"krsplit", "-n", "4"}));
                  EXPECT_EQ(kratest::directoryEntries(tmp), Names{});

                  kratest::ScriptedChildRunner::Answer failing;
                  failing.out = "krsplit: too many VEs\n";
                  // Exit status 1 in wait form gives null. The error message carries the tool's
                  // output, and no file is left under tmp.
                  failing.status = 1 << 8;
                  node.tools.script(failing);
                  EXPECT_EQ(VESample::getSplitNodeVESampleConfig(100000), nullptr);
                  EXPECT_NE(std::string(getErrorMessage()).find("krsplit: too many VEs"),
                            std::string::npos);
                  EXPECT_EQ(kratest::directoryEntries(tmp), Names{});

                  // Nowhere to keep the output.
                  ASSERT_EQ(rmdir(tmp.c_str()), 0);
                  node.tools.script(split);
                  // Without tmp the output can't be written, so there is no config and the message
                  // names the file it could not write.
                  EXPECT_EQ(VESample::getSplitNodeVESampleConfig(4), nullptr);
                  EXPECT_NE(std::string(getErrorMessage()).find("can't write to file '"),
                            std::string::npos);
              }),
              0);
}

} // namespace

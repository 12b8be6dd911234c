// The node's direct access on a node tree: reading a file only when its time
// changed, replacing files whole (content refused, full disk, mode kept, a
// reader never meeting a partial file), the list of configured VEs, and the
// registration at load with its vocabulary-dependent preparation.
#include "sys/support/FakeKernel.h"
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/vemodel/KRADirectVEConfigPacker.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/ve/VEDirectLinux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Names = std::vector<std::string>;

namespace {

const time_t kPast = 1000000000;

// Sets both the access and modification times to the whole second given, with zero nanoseconds.
// Flag 0 follows links. An ASSERT failure here returns only from this helper, but it still marks
// the calling test as failed.
void setTime(const std::string& path, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Keeps the permission bits together with the setuid, setgid and sticky bits (mask 07777). A
// failed stat gives 0, so a missing file never matches an expected mode such as 0644.
mode_t directModeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A VE configuration with a host name, on its own buffers.
std::unique_ptr<KRAVEConfig> configNamed(const std::string& hostname)
{
    // The new configuration comes as a raw pointer and is owned by the unique_ptr from here on;
    // only the host name is set.
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    config->setHostname(hostname.c_str());
    return config;
}

// One file read through updateConfig into one long-lived entry, as the
// cache writer holds it.
struct Reader {
    // Each Reader has its own in-memory buffers. The offset kept in entry therefore only has
    // meaning when read back through these same bufs, as hostname() does.
    explicit Reader(std::string file) : path(std::move(file)), bufs(newInMemoryAccessBufs()) {}

    // A fresh packer over the reader's buffers is made for every call. The tests expect -1 for a
    // missing file, 0 when the file was read into the entry, and 1 when the read was skipped
    // because the recorded time still matches.
    int update(bool force)
    {
        KRADirectVEConfigPacker packer(bufs.get(), nullptr);
        return access.updateConfig(entry, packer, KRADirectRawFilePath(path.c_str()), force);
    }
    std::string hostname() const
    {
        KRAVEConfig config(nullptr, bufs.get(), entry.offset);
        return config.getHostname() ? config.getHostname() : "<none>";
    }

    std::string path;
    std::unique_ptr<KRAVMAccessBufs> bufs;
    VEDirectLinux access;
    KRAConfigEntry entry;
};

TEST(VEDirectLinux, ReadsOnlyChangedFiles)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  Reader reader(node.path() + "/a.conf");
                  // With no file, the call fails and the entry's offset stays at -1, so nothing
                  // was stored.
                  EXPECT_EQ(reader.update(false), -1) << "no file yet";
                  EXPECT_EQ(reader.entry.offset, -1);

                  ASSERT_TRUE(kratest::writeFile(reader.path, "HOSTNAME=\"one\"\n"));
                  // Stamping the file with kPast keeps its time away from the current second. The
                  // time stored in the entry can then be checked exactly.
                  setTime(reader.path, kPast);
                  EXPECT_EQ(reader.update(false), 0) << "an empty entry reads";
                  EXPECT_EQ(reader.entry.mtime.time, kPast);
                  EXPECT_EQ(reader.hostname(), "one");

                  // Changed content under the old time is not seen without force.
                  ASSERT_TRUE(kratest::writeFile(reader.path, "HOSTNAME=\"two\"\n"));
                  setTime(reader.path, kPast);
                  // A copy taken before the call, so the test can prove that the skipped read
                  // changes neither the offset nor the stored time.
                  const KRAConfigEntry kept = reader.entry;
                  // The time matches the one recorded, so update returns 1 and the entry still
                  // shows "one" although the file now says "two". Passing force on the next call
                  // reads the file regardless.
                  EXPECT_EQ(reader.update(false), 1);
                  EXPECT_EQ(reader.entry.offset, kept.offset);
                  EXPECT_EQ(reader.entry.mtime, kept.mtime);
                  EXPECT_EQ(reader.hostname(), "one");
                  EXPECT_EQ(reader.update(true), 0);
                  EXPECT_EQ(reader.hostname(), "two");

                  // Written in the current second: read again at the next call,
                  // though its time does not change meanwhile.
                  const time_t now = time(nullptr);
                  // A file stamped with the current second is read, but its time is not recorded
                  // (see the EXPECT_NE below). The next call therefore sees a difference and reads
                  // again. That is how the rewrite to "three" is caught even though the stamp
                  // stays the same.
                  setTime(reader.path, now);
                  EXPECT_EQ(reader.update(false), 0);
                  EXPECT_NE(reader.entry.mtime.time, now);
                  ASSERT_TRUE(kratest::writeFile(reader.path, "HOSTNAME=\"three\"\n"));
                  setTime(reader.path, now);
                  EXPECT_EQ(reader.update(false), 0);
                  EXPECT_EQ(reader.hostname(), "three");
              }),
              0);
}

TEST(VEDirectLinux, SavesOnlyOverAnEmptyFileWhenItMustNotExist)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  VEDirectLinux access;
                  const std::string dir = node.path() + "/samples";
                  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
                  const std::string full = dir + "/full", empty = dir + "/empty";
                  ASSERT_TRUE(kratest::writeFile(full, "x"));
                  ASSERT_TRUE(kratest::writeFile(empty, ""));
                  auto config = configNamed("web");
                  // When the file must not exist, a target holding "x" is refused with -36 and the
                  // quoted message, and its content is left unchanged.
                  EXPECT_EQ(access.saveVEConfigByPath(*config, full.c_str(), true), -36);
                  EXPECT_STREQ(getErrorMessage(), "VE config file already exists");
                  EXPECT_EQ(kratest::readFile(full), "x");
                  // A zero-length file is treated as absent, so the save goes ahead and writes the
                  // HOSTNAME line into it.
                  EXPECT_EQ(access.saveVEConfigByPath(*config, empty.c_str(), true), 0);
                  EXPECT_NE(kratest::readFile(empty).find("HOSTNAME=\"web\""), std::string::npos);
                  // Without the must-not-exist flag, the non-empty file is replaced.
                  EXPECT_EQ(access.saveVEConfigByPath(*config, full.c_str(), false), 0);
                  // After three saves, only the two original names remain in the directory, so no
                  // other file is left beside the targets.
                  EXPECT_EQ(kratest::directoryEntries(dir), (Names{"empty", "full"}));
              }),
              0);
}

TEST(VEDirectLinux, SavingKeepsModeAndMakesNewFilesReadable)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  VEDirectLinux access;
                  const std::string kept = node.path() + "/kept", fresh = node.path() + "/fresh";
                  ASSERT_TRUE(kratest::writeFile(kept, "ONBOOT=\"yes\"\n", 0640));
                  // The chmod makes the mode exactly 0640 whatever umask applied when the file was
                  // created, so the later check tests the save and not file creation.
                  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
                  auto config = configNamed("web");
                  // Replacing an existing file keeps its 0640 mode. A file that did not exist
                  // before comes out 0644.
                  EXPECT_EQ(access.saveVEConfigByPath(*config, kept.c_str(), false), 0);
                  EXPECT_EQ(directModeOf(kept), 0640u);
                  EXPECT_EQ(access.saveVEConfigByPath(*config, fresh.c_str(), true), 0);
                  EXPECT_EQ(directModeOf(fresh), 0644u);
              }),
              0);
}

// Refused content and a write the file-size limit stops (which stops root
// too) both keep the target and leave nothing beside it.
TEST(VEDirectLinux, FailedSavesKeepTheTarget)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  VEDirectLinux access;
                  const std::string dir = node.path() + "/d", target = dir + "/101.conf";
                  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
                  ASSERT_TRUE(kratest::writeFile(target, "HOSTNAME=\"old\"\n"));

                  // A host name containing a newline is refused with -1 before the target is
                  // touched. The directory listing afterwards shows that no other entry was left.
                  EXPECT_EQ(access.saveVEConfigByPath(*configNamed("a\nb"), target.c_str(), false),
                            -1);
                  EXPECT_EQ(kratest::readFile(target), "HOSTNAME=\"old\"\n");
                  EXPECT_EQ(kratest::directoryEntries(dir), Names{"101.conf"});

                  // With SIGXFSZ ignored, a write past the 256-byte size limit fails with an error
                  // instead of ending the process. The 4096-character host name is far over that
                  // limit.
                  signal(SIGXFSZ, SIG_IGN);
                  struct rlimit limit = {256, 256};
                  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
                  EXPECT_EQ(access.saveVEConfigByPath(*configNamed(std::string(4096, 'h')),
                                                      target.c_str(), false),
                            -1);
                  // The target still holds its old text and stands alone, so a save stopped
                  // partway by the size limit leaves nothing behind.
                  EXPECT_EQ(kratest::readFile(target), "HOSTNAME=\"old\"\n");
                  EXPECT_EQ(kratest::directoryEntries(dir), Names{"101.conf"});
              }),
              0);
}

// A reader parsing the file over and over while it is saved a thousand
// times: every text it meets is one whole version.
TEST(VEDirectLinux, ReadersNeverMeetAPartialFile)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            VEDirectLinux access;
            const std::string target = node.path() + "/101.conf";
            const std::string stop = node.path() + "/stop";
            // Every version saved has a host name of exactly 2000 characters. A missing name or
            // one of any other length therefore means the reader saw a partial file.
            const size_t length = 2000;
            ASSERT_EQ(access.saveVEConfigByPath(*configNamed(std::string(length, 'a')),
                                                target.c_str(), false),
                      0);
            // The child keeps parsing until the stop file appears and counts bad reads. It leaves
            // through _exit, which skips atexit handlers and stdio flushing inherited from the
            // parent, and reports any partial read through a nonzero exit status.
            pid_t reader = fork();
            if (reader == 0) {
                int partial = 0;
                while (::access(stop.c_str(), F_OK) != 0) {
                    std::unique_ptr<KRAVEConfig> read(access.getVEConfigByPath(target.c_str()));
                    const char* name = read ? read->getHostname() : nullptr;
                    if (name == nullptr || strlen(name) != length)
                        ++partial;
                }
                _exit(partial == 0 ? 0 : 1);
            }
            // A thousand saves that alternate between 'b' and 'c' names of the same length. Each
            // one replaces the whole file while the child reads.
            for (int i = 0; i < 1000; ++i) {
                std::string name(length, i % 2 ? 'b' : 'c');
                ASSERT_EQ(access.saveVEConfigByPath(*configNamed(name), target.c_str(), false), 0);
            }
            // Creating the stop file ends the child's loop. waitpid then collects its status,
            // which is 0 only if no bad read was counted.
            ASSERT_TRUE(kratest::writeFile(stop, ""));
            int status = -1;
            ASSERT_EQ(waitpid(reader, &status, 0), reader);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }),
        0);
}

TEST(VEDirectLinux, ListsConfiguredVEsWhenTheDirectoryChanged)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  VEDirectLinux access;
                  const std::string dir = node.path() + krasys_paths::kKRScriptsDir;
                  // Of these names, only "0.conf" and "101.conf" are listed. The others are
                  // skipped: added suffixes, letters in the number, a sign, a number out of range,
                  // and an empty number.
                  for (const char* name : {"0.conf", "101.conf", "12a.conf", "12.conf.bak",
                                           "101.conf-sample", "ve-x.conf-sample", "101.mount",
                                           "-1.conf", "+7.conf", "99999999999.conf", ".conf"})
                      ASSERT_TRUE(kratest::writeFile(dir + name, ""));
                  // Pinning the directory's time to a known second is what lets the later calls be
                  // seen as unchanged, and then as changed once it moves by one second.
                  setTime(dir, kPast);
                  IDRangeArray ids;
                  int mask = 0;
                  // The first listing fills the set and sets kVEUpdateConfigs in the mask.
                  EXPECT_EQ(access.getVEIDsList(&mask, &ids), 0);
                  EXPECT_EQ(std::string(ids), "0,101");
                  EXPECT_EQ(mask, kVEUpdateConfigs);

                  // Unchanged: neither the set nor the mask is touched.
                  ids.insert(999);
                  mask = 0;
                  EXPECT_EQ(access.getVEIDsList(&mask, &ids), 0);
                  EXPECT_EQ(std::string(ids), "0,101,999");
                  EXPECT_EQ(mask, 0);
                  // With kVEUpdateConfigs already set on entry, the list is rebuilt even though
                  // the time did not change, and the hand-added 999 is dropped.
                  mask = kVEUpdateConfigs;
                  EXPECT_EQ(access.getVEIDsList(&mask, &ids), 0);
                  EXPECT_EQ(std::string(ids), "0,101");

                  ASSERT_TRUE(kratest::writeFile(dir + "7.conf", ""));
                  setTime(dir, kPast + 1);
                  mask = 0;
                  EXPECT_EQ(access.getVEIDsList(&mask, &ids), 0);
                  EXPECT_EQ(std::string(ids), "0,7,101");
                  EXPECT_EQ(mask, kVEUpdateConfigs);

                  // Once the directory has been moved away, the call fails with -1 and the set
                  // keeps its last contents.
                  ASSERT_EQ(rename(dir.c_str(), (node.path() + "/gone").c_str()), 0);
                  EXPECT_EQ(access.getVEIDsList(&mask, &ids), -1);
                  EXPECT_EQ(std::string(ids), "0,7,101");
              }),
              0);
}

// The registered access needs the vocabulary's QoS definitions: a selection
// without them fails and is tried again once they are there.
TEST(VEDirectLinux, RegisteredAtLoadAndPreparedOnSelection)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  krasystest::FakeKernel kernel;
                  // The direct access is already registered when the test starts, and its dynamic
                  // type is VEDirectLinux.
                  KRAVEDirect* direct = KRAVEAccess::direct();
                  ASSERT_NE(dynamic_cast<VEDirectLinux*>(direct), nullptr);
                  const std::string confDir = voctest::startAgentAt(node.path());
                  // Before the vocabulary file exists, construct returns nonzero and choosing the
                  // default access fails. Once kragent.voc.linux is saved, both succeed and
                  // veaccess points at the same object.
                  EXPECT_NE(direct->construct(), 0);
                  EXPECT_EQ(KRAVEAccess::setDefaultAccess(typeid(VEDirectLinux)), -1);
                  ASSERT_EQ(voctest::vocabularyOf(voctest::agentVocabularyText())
                                ->saveToFile(confDir + "/kragent.voc.linux"),
                            0);
                  EXPECT_EQ(direct->construct(), 0);
                  EXPECT_EQ(KRAVEAccess::setDefaultAccess(typeid(VEDirectLinux)), 0);
                  EXPECT_EQ(veaccess, static_cast<KRAVEAccess*>(direct));

                  ASSERT_EQ(mkdir(node.vePrivate(150).c_str(), 0755), 0);
                  auto config = configNamed("web");
                  config->setVEPrivateVar(node.vePrivate(150).c_str());
                  EXPECT_EQ(direct->saveVEConfig(150, *config, true), 0);
                  // A second save with the must-not-exist flag gets the same -36 as
                  // saveVEConfigByPath does, because 150.conf now has content.
                  EXPECT_EQ(direct->saveVEConfig(150, *config, true), -36);
                  std::unique_ptr<KRAVECore> ve(direct->getVE(150));
                  ASSERT_NE(ve, nullptr);
                  EXPECT_STREQ(ve->getHostname(), "web");
                  // The VE whose private directory exists and whose file is saved reports state 3.
                  EXPECT_EQ(ve->state, 3);
                  EXPECT_EQ(directModeOf(node.path() + krasys_paths::kKRScriptsDir + "150.conf"), 0644u);
                  // Without a file: still a VE, configured (no private area).
                  std::unique_ptr<KRAVECore> unknown(direct->getVE(151));
                  ASSERT_NE(unknown, nullptr);
                  EXPECT_EQ(unknown->state, 2);
                  // The list is built from the configuration files, so it holds 150 but not 151,
                  // even though getVE answers for 151.
                  std::unique_ptr<KRAVEList> list(direct->getVEList());
                  ASSERT_NE(list, nullptr);
                  EXPECT_NE(list->find(150), list->end());
                  EXPECT_EQ(list->find(151), list->end());
              }),
              0);
}

} // namespace

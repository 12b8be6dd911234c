// Account changes through Debian's own account tools, run for real inside
// fixture VE trees (VEToolRunner: private mounts and chroot, root only): the
// VE's files show each change, passwords never stand in a vector or the
// log, and the machine's own account files stay as they were.
#include "sys/support/AccountVE.h"
#include "sys/support/PrivateRoot.h"
#include "sys/support/VEToolRunner.h"

#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "support/TestSupport.h"
#include "sys/users/UGM.h"

#include <crypt.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

using krasystest::addAccountVE;
using krasystest::readVEFile;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using krasystest::VEToolRunner;
using krasystest::writeVEFile;

namespace {

// This value is passed for the two unsigned id arguments of every addUser and editUser call here.
const unsigned kNoId = static_cast<unsigned>(-1);
const char* const kAccountFiles[] = {"/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow"};

// The machine's own account files are read by their host paths, to show the VE changes never reach
// them.
std::map<std::string, std::string> machineAccounts()
{
    std::map<std::string, std::string> files;
    for (const char* path : kAccountFiles)
        files[path] = kratest::readFile(path);
    return files;
}

// The line of name in a VE's account file, empty when none.
std::string lineOf(SysRoot& node, int veid, const char* path, const std::string& name)
{
    // rfind gives the last line that starts with the name. The first line has no newline before
    // it, so it is checked on its own and takes precedence. For "bob:x\n…" the result is 0, and
    // otherwise at + 1 steps past the newline.
    std::string text = readVEFile(node, veid, path);
    size_t at = text.rfind("\n" + name + ":");
    at = text.compare(0, name.size() + 1, name + ":") == 0 ? 0
         : at == std::string::npos                         ? at
                                                           : at + 1;
    if (at == std::string::npos)
        return std::string();
    // On a last line without a newline, find returns npos and substr takes the rest of the text.
    return text.substr(at, text.find('\n', at) - at);
}

std::string allLogs(const std::string& dir)
{
    std::string text;
    // A missing directory yields empty text. dir must end in '/' because names are appended
    // directly. Entries starting with '.' are skipped, which covers "." and "..".
    if (DIR* entries = opendir(dir.c_str())) {
        while (dirent* entry = readdir(entries))
            if (entry->d_name[0] != '.')
                text += kratest::readFile(dir + entry->d_name);
        closedir(entries);
    }
    return text;
}

TEST(UGMRealTools, ChangesLandInTheVEsFiles)
{
    std::string reason = VEToolRunner::unavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    // The snapshot is taken outside runInSysRoot so the final comparison sees the machine's real
    // files.
    std::map<std::string, std::string> before = machineAccounts();
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            ASSERT_TRUE(krasystest::enterPrivateMounts());
            ::mkdir("/var/log/kragent", 0755);
            debug_level = 4;
            addAccountVE(node, 101);
            addAccountVE(node, 1);
            for (int veid : {101, 1})
                VEToolRunner::prepareVETree(node.veRoot(veid));
            // The VE starts with root as its only account, so bob's uid and group come from
            // useradd alone.
            writeVEFile(node, 101, "/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
            writeVEFile(node, 101, "/etc/group", "root:x:0:\n");
            writeVEFile(node, 101, "/etc/shadow", "root:*:19000:0:99999:7:::\n");
            writeVEFile(node, 101, "/etc/gshadow", "root:*::\n");
            writeVEFile(node, 1, "/etc/kragent.passwd", "amy:7\nbob:9\n");
            ::rmdir((node.veRoot(101) + "/home/bob").c_str()); // useradd makes it bob's
            VEToolRunner tools;
            UGM ugm;

            KRAUser bob;
            bob.name = "bob";
            bob.shell = "/bin/sh";
            bob.initialGroup.name = "bob";
            bob.password = "Pa55 word";
            EXPECT_EQ(ugm.addUser(101, nullptr, bob, 1, 1, kNoId, kNoId, 0), 0)
                << getErrorMessage();
            std::string passwd = lineOf(node, 101, "/etc/passwd", "bob");
            EXPECT_EQ(passwd.substr(0, 6), "bob:x:") << passwd;
            EXPECT_NE(lineOf(node, 101, "/etc/group", "bob"), "");
            std::string shadow = lineOf(node, 101, "/etc/shadow", "bob");
            // The hash is shadow's second field; bob's line starts "bob:", so it begins at index
            // 4.
            std::string hash = shadow.substr(4, shadow.find(':', 4) - 4);
            crypt_data data{};
            // crypt_r salted with the stored hash reproduces that hash only for the password that
            // made it.
            EXPECT_EQ(std::string(crypt_r("Pa55 word", hash.c_str(), &data)), hash) << shadow;
            struct stat home;
            EXPECT_EQ(::stat((node.veRoot(101) + "/home/bob").c_str(), &home), 0);

            // A taken uid is useradd's 4.
            KRAUser dan;
            dan.name = "dan";
            dan.initialGroup.name = "bob";
            // stoi stops at the ':' after the uid, so this takes bob's uid from his passwd line.
            dan.uid = std::stoi(passwd.substr(6));
            EXPECT_EQ(ugm.addUser(101, nullptr, dan, 0, 0, kNoId, kNoId, 0), 0x2004);

            EXPECT_EQ(ugm.addGroup(101, nullptr, "staff", 700, 710), 0) << getErrorMessage();
            // The new group gets 700, the lowest id in the range 700 to 710.
            EXPECT_EQ(lineOf(node, 101, "/etc/group", "staff"), "staff:x:700:");
            EXPECT_EQ(ugm.groupSetUsers(101, "staff", {"bob", "root"}, {}), 0) << getErrorMessage();
            EXPECT_EQ(lineOf(node, 101, "/etc/group", "staff"), "staff:x:700:bob,root");
            // The member list is replaced, not added to, so root is gone after this call.
            EXPECT_EQ(ugm.groupSetUsers(101, "staff", {"bob"}, {}), 0);
            EXPECT_EQ(lineOf(node, 101, "/etc/group", "staff"), "staff:x:700:bob");

            // Deleting bob removes his passwd line, his group line and his home directory.
            EXPECT_EQ(ugm.delUser(101, "bob", true, true), 0) << getErrorMessage();
            EXPECT_EQ(lineOf(node, 101, "/etc/passwd", "bob"), "");
            EXPECT_EQ(lineOf(node, 101, "/etc/group", "bob"), "");
            EXPECT_NE(::stat((node.veRoot(101) + "/home/bob").c_str(), &home), 0);

            // The Service VE: home moved, own group renamed, ranges under the new name.
            KRAUser rob;
            rob.name = "rob";
            rob.veList.insert(101, 103);
            // Renaming bob in VE 1 also rewrites his range line: amy's line stays and bob's
            // becomes rob's with the new ranges.
            EXPECT_EQ(ugm.editUser(1, "bob", rob, kNoId, kNoId, 0), 0) << getErrorMessage();
            EXPECT_EQ(lineOf(node, 1, "/etc/passwd", "rob"),
                      "rob:x:502:502::/home/rob:/usr/sbin/kracon");
            EXPECT_EQ(lineOf(node, 1, "/etc/group", "rob"), "rob:x:502:");
            EXPECT_EQ(::stat((node.veRoot(1) + "/home/rob").c_str(), &home), 0);
            EXPECT_EQ(readVEFile(node, 1, "/etc/kragent.passwd"), "amy:7\nrob:101-103\n");

            // Every recorded command line from the runner is checked word by word for the password
            // and its hash.
            for (const auto& argv : tools.starts)
                for (const std::string& word : argv) {
                    EXPECT_EQ(word.find("Pa55"), std::string::npos) << word;
                    EXPECT_EQ(word.find(hash), std::string::npos) << word;
                }
            std::string logs = allLogs("/var/log/kragent/");
            EXPECT_EQ(logs.find("Pa55"), std::string::npos);
            EXPECT_EQ(logs.find(hash), std::string::npos);
        }),
        0);
    // The host's four account files must be byte-for-byte the same as before the test.
    EXPECT_EQ(machineAccounts(), before);
}

} // namespace

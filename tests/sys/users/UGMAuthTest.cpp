// Password checks: the node's own users against a fixture shadow database
// (private mounts, root only), other VEs through the scripted platform
// tool; the hashes cryptPassword makes; and the Service VE's agent users
// seen from inside the Service VE.
#include "sys/support/AccountVE.h"
#include "sys/support/PrivateRoot.h"

#include "lib/request/KRANameID.h"
#include "support/TestSupport.h"
#include "sys/users/UGM.h"

#include <crypt.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Words = std::vector<std::string>;
using Answer = kratest::ScriptedChildRunner::Answer;

namespace {

// The 64 characters allowed in the eight-character salt that cryptPassword puts after "$1$".
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";

// Skipped where a private mount namespace is unavailable, because /etc/shadow is bound over inside
// the child.
TEST(UGMAuth, NodeUsersAgainstTheShadowDatabase)
{
    std::string reason = krasystest::privateMountsUnavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  // Entered first, so the bind over /etc/shadow stays inside this child and never
                  // reaches the machine's file.
                  ASSERT_TRUE(krasystest::enterPrivateMounts());
                  crypt_data data{};
                  // One known hash of "right"; amy uses it as it is, and locked uses it behind
                  // '!'.
                  std::string hash = crypt_r("right", "$1$saltsalt$", &data);
                  std::string shadow = node.path() + "/shadow";
                  // Four accounts: amy has a valid hash, locked has a '!' prefix, empty has no
                  // hash, and star has '*'. Only amy with "right" is expected to pass.
                  ASSERT_TRUE(kratest::writeFile(shadow, "amy:" + hash +
                                                             ":19000::::::\n"
                                                             "locked:!" +
                                                             hash +
                                                             ":19000::::::\n"
                                                             "empty::19000::::::\n"
                                                             "star:*:19000::::::\n"));
                  ASSERT_TRUE(krasystest::bindOver(shadow, "/etc/shadow"));
                  UGM ugm;
                  struct Case {
                      const char* user;
                      const char* password;
                      const char* type;
                      bool expected;
                  } cases[] = {{"amy", "right", "", true},     {"amy", "right", "system", true},
                               {"amy", "wrong", "", false},    {"nobody", "right", "", false},
                               {"locked", "right", "", false}, {"empty", "", "", false},
                               {"star", "*", "", false}};
                  for (const Case& c : cases) {
                      // Starts as the opposite of the expectation, so a call that never sets
                      // result fails the check.
                      bool result = !c.expected;
                      // The call returns 0 even for an unknown user or a wrong password; the
                      // verdict comes only through result. For VE 0, the type "system" behaves
                      // like an empty type.
                      EXPECT_EQ(ugm.authenticate(0, &result, c.user, c.password, c.type), 0);
                      EXPECT_EQ(result, c.expected) << c.user << " " << c.password;
                  }
                  // Neither an empty type nor "system" on VE 0 starts a tool.
                  EXPECT_TRUE(node.tools.starts.empty());
              }),
              0);
}

// The status values are raw wait statuses: an exit code shifted into the high byte, or 9 alone as
// a signal. Exit 0 succeeds, and exit 3 with "pam" is a refusal. Exit 7 maps to 405, while exit 9,
// a signal and a failed exec all map to 3.
TEST(UGMAuth, OtherVEsThroughThePlatformTool)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  UGM ugm;
                  struct Case {
                      const char* type;
                      int status;
                      int result;
                      int set; // -1: untouched
                  } cases[] = {{"", 0, 0, 1},
                               {"pam", 3 << 8, 0, 0},
                               {"", 7 << 8, 405, -1},
                               {"", 9 << 8, 3, -1},
                               {"", 9, 3, -1}}; // a signal
                  for (const Case& c : cases) {
                      node.tools.starts.clear();
                      Answer answer;
                      answer.status = c.status;
                      node.tools.script(answer);
                      // Set only when authenticate returns 0, so -1 marks any call that failed.
                      int value = -1;
                      bool result = false;
                      int code = ugm.authenticate(5, &result, "bob", "pa ss\n", c.type);
                      if (code == 0)
                          value = result ? 1 : 0;
                      EXPECT_EQ(code, c.result) << c.status;
                      EXPECT_EQ(value, c.set) << c.status;
                      ASSERT_EQ(node.tools.starts.size(), 1u);
                      // The expected vector is krauth, then -t <type> only for a non-empty type,
                      // then the VE id and the user. The password appears only on standard input,
                      // unchanged, spaces and newline included.
                      Words expected = {"krauth"};
                      if (*c.type)
                          expected.insert(expected.end(), {"-t", c.type});
                      expected.insert(expected.end(), {"5", "bob"});
                      EXPECT_EQ(node.tools.starts[0].argv, expected);
                      EXPECT_EQ(node.tools.starts[0].in, "pa ss\n");
                  }
                  // VE 0 with a type of its own goes to the tool too.
                  node.tools.script({});
                  bool result = false;
                  EXPECT_EQ(ugm.authenticate(0, &result, "bob", "x", "ldap"), 0);
                  EXPECT_TRUE(result);
                  Answer fails;
                  fails.execError = ENOENT;
                  // A tool that cannot be executed gives the same code, 3, as exit 9 and a signal.
                  node.tools.script(fails);
                  EXPECT_EQ(ugm.authenticate(5, &result, "bob", "x", ""), 3);
              }),
              0);
}

// Each of 1000 hashes must have the form "$1$" + 8 salt characters + "$". Every salt must use only
// the alphabet, all salts must be distinct, and crypt_r with the hash as setting must reproduce
// the hash.
TEST(UGMAuth, CryptPasswordMakesFreshVerifiableHashes)
{
    std::set<std::string> salts;
    const std::string alphabet = kAlphabet;
    crypt_data data{};
    for (int i = 0; i < 1000; ++i) {
        std::string password = "pw" + std::to_string(i);
        const char* made = cryptPassword(password.c_str());
        ASSERT_NE(made, nullptr);
        std::string hash = made;
        ASSERT_EQ(hash.compare(0, 3, "$1$"), 0) << hash;
        // Index 11 follows the three-character prefix (indexes 0–2) and the eight salt characters
        // (indexes 3–10).
        ASSERT_EQ(hash[11], '$') << hash;
        std::string salt = hash.substr(3, 8);
        EXPECT_EQ(salt.find_first_not_of(alphabet), std::string::npos) << salt;
        salts.insert(salt);
        EXPECT_EQ(std::string(crypt_r(password.c_str(), hash.c_str(), &data)), hash);
    }
    EXPECT_EQ(salts.size(), 1000u);
}

TEST(UGMAuth, ServiceVEAgentUsers)
{
    std::string reason = krasystest::privateMountsUnavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    // The agent runs inside the Service VE: its "/" is the VE's root.
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  ASSERT_TRUE(krasystest::enterPrivateMounts());
                  // A tmpfs over /etc inside the private namespace, so the test can write the
                  // Service VE's /etc/passwd without touching the machine.
                  ASSERT_EQ(mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755"), 0);
                  ASSERT_TRUE(kratest::writeFile(
                      "/etc/passwd", "kragent0:x:600:600::/home/kragent0:/usr/sbin/kracon\n"
                                     "kragent1:x:601:600::/home/kragent1:/usr/sbin/kracon\n"));
                  KRAUser user;
                  EXPECT_EQ(UGMSVE::getUser("kragent0", user), 0);
                  EXPECT_EQ(user.uid, 600);
                  // With no /etc/kragent.passwd yet, the user gets no VE list and no groups.
                  EXPECT_TRUE(user.veList.empty());
                  EXPECT_TRUE(user.groups.empty());
                  KRAUser byUid;
                  EXPECT_EQ(UGMSVE::getUser(600, byUid), 0);
                  EXPECT_EQ(byUid.name, "kragent0");
                  // A line of "name:range" gives that user the VE list "101-103".
                  ASSERT_TRUE(kratest::writeFile("/etc/kragent.passwd", "kragent1:101-103\n"));
                  KRAUser ranged;
                  EXPECT_EQ(UGMSVE::getUser(KRANameID(601), ranged), 0);
                  EXPECT_EQ(std::string(ranged.veList), "101-103");
                  // An unknown agent user gives 1536.
                  EXPECT_EQ(UGMSVE::getUser("nobody", user), 1536);
                  (void)node;
              }),
              0);
}

} // namespace

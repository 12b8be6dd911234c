/*
 * Sets up a VE on a SysRoot node whose /etc holds a fixed set of users and groups, and reads and
 * writes single files below that VE's root. addAccountVE adds the VE, makes its directories and
 * writes the account files. The writeVEFile and readVEFile helpers take paths as seen inside the
 * VE. fixtureVE hands the VE back as an owned KRAVECore.
 */
#include "sys/support/AccountVE.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace krasystest {

// With the UID_MIN 500 of kLoginDefs, alice, alic and bob (500 to 502) and the user named 500 (uid
// 700) fall in range, while root and six do not.
const char kPasswd[] = "root:x:0:0:root:/root:/bin/bash\n"
                       "# the accounts of the fixture\n"
                       "six:x:9:9:only:six\n"
                       "500:x:700:700::/home/n500:/bin/sh\n"
                       "alice:x:500:500:Alice:/home/alice:/bin/sh\n"
                       "alic:x:501:600::/home/alic:/bin/sh\n"
                       "bob:x:502:502::/home/bob:/bin/sh\n";
const char kGroup[] = "root:x:0:\n"
                      "users:x:500:alice,alicex\n"
                      "staff:x:600:alic,bob,alic\n"
                      "bob:x:502:\n";
const char kLoginDefs[] = "# limits\nUID_MIN 500\nUID_MAX 60000\nGID_MIN 500\nGID_MAX 60000\n";

void writeVEFile(SysRoot& node, int veid, const std::string& path, const std::string& text)
{
    // A failed write is recorded but the test goes on, with the path in the message.
    EXPECT_TRUE(kratest::writeFile(node.veRoot(veid) + path, text)) << path;
}

std::string readVEFile(SysRoot& node, int veid, const std::string& path)
{
    return kratest::readFile(node.veRoot(veid) + path);
}

void addAccountVE(SysRoot& node, int veid)
{
    node.addVE(veid);
    // mkdir makes one level at a time, so /etc comes before /etc/skel and /home before its users.
    // Results are ignored, so existing directories do no harm.
    for (const char* dir : {"/etc", "/etc/skel", "/home", "/home/bob", "/home/alice"})
        ::mkdir((node.veRoot(veid) + dir).c_str(), 0755);
    writeVEFile(node, veid, "/etc/passwd", kPasswd);
    writeVEFile(node, veid, "/etc/group", kGroup);
    writeVEFile(node, veid, "/etc/shadow",
                "root:*:19000:0:99999:7:::\n500:!:19000::::::\nalice:!:19000::::::\n"
                "alic:!:19000::::::\nbob:!:19000::::::\n");
    writeVEFile(node, veid, "/etc/gshadow",
                "root:*::\nusers:!::alice\nstaff:!::alic,bob\nbob:!::\n");
    writeVEFile(node, veid, "/etc/login.defs", kLoginDefs);
    // Only shadow is narrowed to 0640; the other files keep the mode writeFile gave them.
    chmod((node.veRoot(veid) + "/etc/shadow").c_str(), 0640);
}

std::unique_ptr<KRAVECore> fixtureVE(SysRoot& node, int veid)
{
    // The returned pointer owns what getVE gives and deletes it when it goes.
    return std::unique_ptr<KRAVECore>(node.access.getVE(veid));
}

} // namespace krasystest

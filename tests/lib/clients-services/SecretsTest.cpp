// Secrets handed to the mail and support clients (mailbox and list
// passwords, the repair password, the support-channel key) travel only in
// the packet: with the process logging everything, neither they nor their
// Base64 text reach the log, standard error or a last error.
#include "lib/clients-services/ServicesTestSupport.h"

#include "common/Logger.h"
#include "lib/clients-services/KRAMailRecords.h"
#include "lib/clients-services/KRAMailercAgent.h"
#include "lib/clients-services/KRATBSAgent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// Standard error goes to a file for the life of the object.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : m_saved(dup(2))
    {
        fflush(stderr);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture()
    {
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

private:
    int m_saved;
};

const std::vector<std::string> kSecrets = {"mbox-pw-5521", "admin-pw-7731", "approve-pw-9043",
                                           "fix-pw-2287", "channel-key-6619"};

} // namespace

TEST(ServiceSecretsTest, SecretsStayOutOfLogsAndErrors)
{
    kratest::TempDir dir;
    std::string captured = dir.path() + "/stderr";
    // The node's loop thread logs too: the level is raised before it starts
    // and put back after it ended.
    int saved = debug_level;
    debug_level = KRA_LOG_PACKETS;
    std::vector<std::string> errors;
    size_t sent = 0;
    {
        Ref<TestHWNode> node(new TestHWNode(""));
        KRAMailercAgent mailerc(node.get());
        KRATBSAgent tbs(node.get());
        node->script().set("mailerc", "add_mbox", DirectorAnswer::error(1342, "mailbox refused"));
        node->script().set("mailerc", "add_mlist", DirectorAnswer::error(1352, "list refused"));
        node->script().set("tbs", "fix", DirectorAnswer::error(1472, "repair refused"));
        node->script().set("tbs", "support_channel", DirectorAnswer::error(1800, "key refused"));
        StderrCapture capture(captured);
        KRAMailBox box;
        box.name = "ann";
        box.password = kSecrets[0];
        EXPECT_EQ(-1, mailerc.addMBox(1, box));
        errors.push_back(mailerc.getLastError().message);
        KRAMailListInfoEx list;
        list.name = "devs";
        list.admin_password = kSecrets[1];
        list.approve_password = kSecrets[2];
        EXPECT_EQ(-1, mailerc.addMList(1, list));
        errors.push_back(mailerc.getLastError().message);
        EXPECT_EQ(-1, tbs.fix(1, 0x8, kSecrets[3]));
        errors.push_back(tbs.getLastError().message);
        EXPECT_EQ(-1, tbs.fix(1, 0x10, kSecrets[3])); // refused before sending
        errors.push_back(tbs.getLastError().message);
        EXPECT_EQ(-1, tbs.setSupportChannelKey(kSecrets[4]));
        errors.push_back(tbs.getLastError().message);
        sent = sentCountTo(*node);
    }
    debug_level = saved;
    EXPECT_EQ(4u, sent); // the secrets did go out, in the packets
    std::vector<std::string> texts = errors;
    texts.push_back(kratest::readFile(captured));
    std::string logFile = Log.currentFile();
    if (!logFile.empty())
        texts.push_back(kratest::readFile(logFile));
    for (const std::string& secret : kSecrets) {
        for (const std::string& text : texts) {
            EXPECT_EQ(std::string::npos, text.find(secret)) << text;
            EXPECT_EQ(std::string::npos, text.find(b64(secret))) << text;
        }
    }
}

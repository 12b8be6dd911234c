// The backup storage client: the commands it sends to "backm", the answers
// of get_conf, the calls it refuses without sending, the secrets it keeps
// out of every text, and the registry's backup storage area.
#include "lib/clients-backup/BackupTestSupport.h"

#include "lib/clients-backup/KRABackupMetaData.h"
#include "lib/clients-backup/KRABackupRecords.h"
#include "lib/clients-backup/KRABackupStorageAgent.h"
#include "lib/clients-backup/KRABackupStorageConfig.h"
#include "lib/clients-backup/StorageConfigParser.h"
#include "lib/registration/KRALibRegistration.h"
#include "lib/request/KRALibFunctionality.h"

#include "common/Base64.h"
#include "common/Logger.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// The node's director speaks the text form, so Base64 values show as
// their texts both ways.
class BackupStorageClientTest : public ::testing::Test {
protected:
    BackupStorageClientTest()
        : node(new TestHWNode(nullptr, FakeDirector::kOldVersion)), storage(node.get())
    {
        for (const char* command : {"set_conf", "put_metadata"})
            answer(command, "data{backm{ok}}");
    }

    void answer(const char* command, const std::string& tree)
    {
        node->script().set("backm", command, DirectorAnswer::reply(tree));
    }

    FakeDirector::Packet lastSent() { return lastSentTo(*node); }
    size_t sentCount() { return sentCountTo(*node); }

    Ref<TestHWNode> node;
    KRABackupStorageAgent storage;
};

KRABackupStorageConfig configOf(const char* type, const char* path, const char* login,
                                const char* password)
{
    KRABackupStorageConfig config;
    config.type = type;
    config.path = path;
    config.login = login;
    config.password = password;
    return config;
}

// Metadata whose blob cannot be made.
class UnwritableMetaData : public KRABackupMetaData {
public:
    int get(std::string*) const override { return -1; }
    int set(const std::string&) override { return -1; }
};

std::string storageBase64(const std::string& text)
{
    return Base64::encode(text);
}

} // namespace

TEST_F(BackupStorageClientTest, CommandsAndTheirTrees)
{
    KRAVEBackupMetaData metadata(101, nullptr, false);
    std::string blob;
    ASSERT_EQ(0, metadata.get(&blob));
    UnwritableMetaData unwritable;
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"configuration with path only",
         [&] { return storage.setStorageConfig(configOf("", "/srv/backups", "", "")); },
         "data{backm{set_conf{config{location{path=" + storageBase64("/srv/backups") + "}}}}}"},
        {"configuration in full",
         [&] { return storage.setStorageConfig(configOf("nfs", "/srv/b", "bob", "pw")); },
         "data{backm{set_conf{config{location{path=" + storageBase64("/srv/b") +
             ",type=nfs,login=bob,password=" + storageBase64("pw") + "}}}}}"},
        {"metadata", [&] { return storage.putMetaData("b1", metadata); },
         "data{backm{put_metadata{data=" + storageBase64(blob) + ",id=b1}}}"},
        {"metadata that cannot be written", [&] { return storage.putMetaData("b2", unwritable); },
         "data{backm{put_metadata{id=b2}}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        EXPECT_EQ("backm", lastSent().target);
        EXPECT_EQ(row.sent, lastSent().data);
    }

    node->script().set("backm", "set_conf", DirectorAnswer::error(5, "x"));
    EXPECT_EQ(-1, storage.setStorageConfig(configOf("file", "/b", "", "")));
    EXPECT_EQ(5, storage.getLastError().code);
    EXPECT_EQ("x", storage.getLastError().message);
}

TEST(BackupStorageConfigTest, ElementForm)
{
    const std::string path = "/srv/b\xc3\xa4"
                             "ckups";
    OwnedMessage message(treeMessage("data"));
    KRAMessageIteratorPtr it(message->newIterator());
    ASSERT_EQ(0, it->seek("data"));
    ASSERT_EQ(0, KRABackupStorageAgent::serializeConfig(configOf("nfs", path.c_str(), "bob", "pw"),
                                                        it.get()));
    EXPECT_EQ("data", it->curName());
    ASSERT_EQ(0, it->seek("config/location"));
    std::string text;
    // Path and password are bytes (Base64 in the text form); type and
    // login plain texts.
    EXPECT_EQ(0, it->getValueBase64(&text, idOf("path")));
    EXPECT_EQ(path, text);
    EXPECT_EQ(0, it->getValueBase64(&text, idOf("password")));
    EXPECT_EQ("pw", text);
    EXPECT_NE(0, it->getValueBase64(&text, idOf("type")));
    EXPECT_EQ(0, it->getValue(&text, idOf("login")));
    EXPECT_EQ("bob", text);

    // Written with an empty type, it does not read back: the type is required.
    OwnedMessage bare(treeMessage("data"));
    KRAMessageIteratorPtr at(bare->newIterator());
    at->seek("data");
    KRABackupStorageAgent::serializeConfig(configOf("", "/b", "", ""), at.get());
    KRABackupStorageConfig read;
    EXPECT_EQ(-1, KRABackupStorageAgent::deserializeConfig(at.get(), &read));
    EXPECT_EQ("data", at->curName());
    EXPECT_EQ(-1, KRABackupStorageAgent::deserializeConfig(at.get(), nullptr));

    KRALocation location("/srv/backups");
    EXPECT_EQ("file", location.type);
    EXPECT_EQ("/srv/backups", location.path);
    EXPECT_EQ("", location.login);
    EXPECT_EQ("", location.password);
}

TEST_F(BackupStorageClientTest, ConfigurationAnswers)
{
    const std::string location = "location{path=" + storageBase64("/srv/b") + ",type=nfs,login=bob," +
                                 "password=" + storageBase64("pw") + "}";
    struct Row {
        const char* name;
        std::string reply;
        int result;
        KRABackupStorageConfig read; // from {file, /old, me, old}
    } rows[] = {
        {"in full", "data{backm{config{" + location + "}}}", 0,
         configOf("nfs", "/srv/b", "bob", "pw")},
        {"type only", "data{backm{config{location{type=smb}}}}", 0,
         configOf("smb", "/old", "me", "old")},
        {"no login keeps the caller's",
         "data{backm{config{location{type=nfs,path=" + storageBase64("/p") + "}}}}", 0,
         configOf("nfs", "/p", "me", "old")},
        {"no type: broken", "data{backm{config{location{path=" + storageBase64("/p") + "}}}}", -1,
         configOf("file", "/old", "me", "old")},
        {"no location: broken", "data{backm{config}}", -1, configOf("file", "/old", "me", "old")},
        {"no config: broken", "data{backm{ok}}", -1, configOf("file", "/old", "me", "old")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer("get_conf", row.reply);
        KRABackupStorageConfig config = configOf("file", "/old", "me", "old");
        EXPECT_EQ(row.result, storage.getStorageConfig(&config));
        EXPECT_EQ("data{backm{get_conf}}", lastSent().data);
        EXPECT_EQ(row.read.type, config.type);
        EXPECT_EQ(row.read.path, config.path);
        EXPECT_EQ(row.read.login, config.login);
        EXPECT_EQ(row.read.password, config.password);
    }
    EXPECT_EQ(-5, storage.getLastError().code);
}

TEST_F(BackupStorageClientTest, RefusedCallsSendNothing)
{
    KRABackupStorageInfo info;
    KRABackupInfo backupInfo;
    KRAVEBackupMetaData metadata;
    std::vector<std::string> ids;
    const std::string unsupported =
        "start error:-1:Operation is not supported by this client finish";
    const std::vector<RefusedCall> calls = {
        {"storage information", [&] { return storage.getStorageInfo(&info); }, -1, unsupported},
        {"backup information", [&] { return storage.getBackupInfo("b", &backupInfo); }, -1,
         unsupported},
        {"metadata read", [&] { return storage.getMetaData("b", &metadata); }, -1, unsupported},
        {"removal", [&] { return storage.removeBackup("b"); }, -1, unsupported},
        {"listing", [&] { return storage.listBackups(&ids); }, -1, unsupported},
        {"no configuration", [&] { return storage.getStorageConfig(nullptr); }, -6,
         "start error:-6:Invalid parameters was specified finish"},
    };
    expectRefusedUnsent(storage, calls,
                        [&] { return storage.setStorageConfig(configOf("file", "/b", "", "")); });
    EXPECT_EQ(calls.size(), sentCount());
}

TEST_F(BackupStorageClientTest, SecretsStayOutOfTexts)
{
    const std::string secret = "s3cr3t!";
    answer("get_conf",
           "data{backm{config{location{type=nfs,login=bob,password=" + storageBase64(secret) + "}}}}");
    int level = debug_level;
    debug_level = KRA_LOG_PACKETS;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, storage.setStorageConfig(
                     configOf("nfs", "nfs://bob:s3cr3t!@store/b", "bob", secret.c_str())));
    KRABackupStorageConfig read;
    EXPECT_EQ(0, storage.getStorageConfig(&read));
    std::string log = testing::internal::GetCapturedStderr();
    debug_level = level;
    EXPECT_EQ(secret, read.password);
    EXPECT_NE(std::string::npos, log.find("nfs nfs://***@store/b")) << log;
    for (const std::string& text : {secret, storageBase64(secret)}) {
        EXPECT_EQ(std::string::npos, log.find(text)) << text;
        EXPECT_EQ(std::string::npos, storage.getLastError().message.find(text));
    }

    struct Row {
        const char* path;
        const char* shown;
    } rows[] = {
        {"/srv/b", "file /srv/b"},
        {"smb://bob:pw@host/share", "file smb://***@host/share"},
        {"smb://bob@host", "file smb://***@host"},
        {"smb://host/a@b", "file smb://host/a@b"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.shown, KRALocation(row.path).describe());
}

TEST(BackupStorageRegistryTest, RemoteNodesGetTheProxy)
{
    // Registration replaces the factories without freeing them: kept to a
    // child, as the other registry tests do.
    EXPECT_IN_CHILD({
        KRALibFunctionality& kit = KRAFunctionality<KRALibFunctionality>::kit();
        Ref<TestHWNode> node(new TestHWNode(""));
        initKRAFunctionalityAgent();
        std::unique_ptr<KRABackupStorage> made(kit.getBackupStorage(node.get()));
        KRABackupStorageAgent* agent = dynamic_cast<KRABackupStorageAgent*>(made.get());
        ASSERT_NE(nullptr, agent);
        EXPECT_EQ(node.get(), agent->node());
        EXPECT_EQ(agent, agent->getThis());
        EXPECT_EQ(nullptr, kit.getBackupStorage(nullptr));
    });
}

// Backup metadata where XML is the process's default message form: the blob
// is an XML document and reads back through the same record.
#include "lib/clients-backup/KRABackupMetaData.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

TEST(BackupMetaDataXml, BlobRoundTrip)
{
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    ASSERT_TRUE(config);
    config->setHostname("web1");
    KRAVEBackupMetaData written(101, config.get(), true);
    written.node.address = "10.1.1.1";
    std::string blob;
    ASSERT_EQ(0, written.get(&blob));
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ('<', blob[0]); // the premise of this program

    KRAVEBackupMetaData read;
    ASSERT_EQ(0, read.set(blob));
    EXPECT_EQ(101, read.veid);
    EXPECT_STREQ("web1", read.config()->getHostname());
    EXPECT_EQ("10.1.1.1", read.node.address);

    // The bytes that are no message of any form are refused here too.
    EXPECT_EQ(-1, read.set("<packet"));
    EXPECT_EQ(101, read.veid);
}

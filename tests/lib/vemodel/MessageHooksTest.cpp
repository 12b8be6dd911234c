/*
 * Tests the process-wide KRAVEMessageHooks table through which KRAVEConfig saves and reads its
 * file. writeConfig and readConfig are small test forms that store the host name and the comment
 * as two values. FilledHooks installs them for one scope and clears both entries on exit, so later
 * tests see an empty table. One test round-trips a configuration. The other checks that an empty
 * table makes save, read and alert parsing fail with one shared message, without creating a file
 * or marking the target modified.
 */
#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAQOSAlert.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "lib/vemodel/KRAVEMessageHooks.h"
#include "msg/KRAMessageIterator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

// Test forms: the host name and the comment as two children of the root.
int writeConfig(const KRAVEConfig& config, KRAMessageIterator* cursor, KRAMessageIterator*,
                const KRAVOC*, bool)
{
    // A null field is skipped, so a configuration without a comment writes only the host name.
    for (auto field : {std::make_pair("hostname", config.getHostname()),
                       std::make_pair("description", config.getComment())}) {
        if (field.second == nullptr)
            continue;
        if (cursor->putValue(field.second, field.first) != 0)
            return -1;
    }
    return 0;
}

// The host name is required, while a missing description still counts as success.
int readConfig(KRAMessageIterator* cursor, KRAVEConfig& config, KRANode*, bool, bool)
{
    std::string text;
    if (cursor->getValue(&text, "hostname") != 0)
        return -1;
    if (config.setHostname(text.c_str()) != 0)
        return -1;
    if (cursor->getValue(&text, "description") == 0)
        return config.setComment(text.c_str());
    return 0;
}

// Fills the table for a scope and empties it again.
struct FilledHooks {
    FilledHooks()
    {
        KRAVEMessageHooks::table().addVEConfigHook = writeConfig;
        KRAVEMessageHooks::table().parseVEConfigHook = readConfig;
    }
    ~FilledHooks()
    {
        // The table is process-wide, so leaving these entries filled would change every later
        // test.
        KRAVEMessageHooks::table().addVEConfigHook = nullptr;
        KRAVEMessageHooks::table().parseVEConfigHook = nullptr;
    }
};

TEST(MessageHooks, SaveAndReadThroughRegisteredForms)
{
    kratest::TempDir dir;
    std::string path = dir.path() + "/ve.conf";
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRAVEConfig config(nullptr, bufs.get(), -1);
    config.setHostname("ve101.example");
    config.setComment("web server");

    FilledHooks hooks;
    ASSERT_EQ(config.saveToFile(path), 0);
    KRAVEConfig back(nullptr, bufs.get(), -1);
    ASSERT_EQ(back.readFromFile(path, nullptr), 0);
    EXPECT_STREQ(back.getHostname(), "ve101.example");
    EXPECT_STREQ(back.getComment(), "web server");

    KRAVEConfig untouched(nullptr, bufs.get(), -1);
    // A missing file fails and leaves the target unmodified.
    EXPECT_EQ(untouched.readFromFile(dir.path() + "/missing", nullptr), -1);
    EXPECT_FALSE(untouched.isModified());
}

TEST(MessageHooks, EmptyTableFailsWithItsText)
{
    kratest::TempDir dir;
    std::string path = dir.path() + "/ve.conf";
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRAVEConfig config(nullptr, bufs.get(), -1);
    config.setHostname("h");
    {
        FilledHooks hooks;
        ASSERT_EQ(config.saveToFile(path), 0);
    }
    const std::string text = "no VE configuration message form is registered";
    setErrorMessage("none");
    EXPECT_EQ(config.saveToFile(dir.path() + "/other"), -1);
    EXPECT_EQ(getErrorMessage(), text);
    struct stat st;
    // The failed save creates no file at all.
    EXPECT_NE(stat((dir.path() + "/other").c_str(), &st), 0);

    KRAVEConfig target(nullptr, bufs.get(), -1);
    setErrorMessage("none");
    EXPECT_EQ(target.readFromFile(path, nullptr), -1);
    EXPECT_EQ(getErrorMessage(), text);
    EXPECT_FALSE(target.isModified());

    KRAOffsetArray<KRAQOSAlert> alerts;
    setErrorMessage("none");
    // The alert parser needs no arguments to fail here, and the list stays empty.
    EXPECT_EQ(KRAVEMessageHooks::parseVEAlerts(nullptr, alerts, nullptr), -1);
    EXPECT_EQ(alerts.size(), 0u);
    EXPECT_EQ(getErrorMessage(), text);
    // The node configuration reader is filled when the library loads.
    KRAVEMessageHooks::table().parseKRConfigHook = nullptr;
    // hooks() follows the table, so clearing the entry leaves no node configuration reader.
    EXPECT_FALSE(KRAVEMessageHooks::hooks().parseKRConfig);
}

} // namespace

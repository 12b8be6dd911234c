// The node's file manager: the settings init keeps, list and stat through
// getDriveInfo, and every file operation refused without a text.
#include "lib/LibTestSupport.h"
#include "support/TestSupport.h"

#include "common/ErrorMessage.h"
#include "lib/request/KRALibFunctionality.h"
#include "lib/request/KRALocalNode.h"
#include "sys/content/KRAFileManagerSystem.h"
#include "sys/registration/KRASysFunctionality.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Paths = std::vector<std::string>;

TEST(FileManagerSystem, TheRegistryGivesOneThatKeepsItsSettings)
{
    EXPECT_EQ(0, kratest::runInChild([] {
                  initKRAFunctionalitySystem();
                  kralibtest::Ref<KRALocalNode> node(new KRALocalNode("local"));
                  std::unique_ptr<KRAFileManager> files(
                      KRAFunctionality<KRALibFunctionality>::kit().getFileManager(node.get()));
                  ASSERT_NE(dynamic_cast<KRAFileManagerSystem*>(files.get()), nullptr);
                  // Before any init the working directory reads as an empty string.
                  EXPECT_EQ(files->pwd(), "");
                  KRAUserCredentials before(7, 8);
                  files->setCred(before);
                  // A known error text is set first, so the check at the end shows that none of
                  // the refused calls below replaced it.
                  setErrorMessage("%s", "kept");
                  // An empty path makes pwd report "/", and the next init shows that a non-empty
                  // path is kept exactly as given.
                  EXPECT_EQ(files->init("", 101, nullptr, true), 0);
                  EXPECT_EQ(files->pwd(), "/");
                  EXPECT_EQ(files->init("/home", 101, nullptr, true), 0);
                  EXPECT_EQ(files->pwd(), "/home");
                  KRAUserCredentials given(5, 6);
                  // Passing credentials with the last argument false still succeeds; this test
                  // checks only the return value, not what was stored.
                  EXPECT_EQ(files->init("/home", 101, &given, false), 0);
                  // list and stat refuse any paths, and so does the rest.
                  for (const Paths& paths : {Paths{}, Paths{"/"}, Paths{""}}) {
                      // Each of the three path lists (empty, root, empty string) makes both list
                      // and stat return -1 on the registry's manager.
                      EXPECT_EQ(files->list(nullptr, paths, nullptr, KRAFileManager::NoUsage, false,
                                            false, 10),
                                -1);
                      EXPECT_EQ(files->stat(nullptr, paths, KRAFileManager::NoUsage, false), -1);
                  }
                  std::string target;
                  EXPECT_EQ(files->readlink("/a", target), -1);
                  EXPECT_EQ(files->move({"/a"}, "/b", false), -1);
                  EXPECT_EQ(files->remove({"/a"}, true, false), -1);
                  EXPECT_EQ(files->mkdir({"/a"}, 0755, false), -1);
                  EXPECT_EQ(files->upload(nullptr), -1);
                  // Every refusal above leaves the earlier error text in place rather than setting
                  // one of its own.
                  EXPECT_STREQ(getErrorMessage(), "kept");
              }));
}

namespace {

// What init stored, seen from a derived class.
class Probe : public DRAFileManagerSystem {
public:
    // These accessors read protected state that init fills in: m_veid, m_wildcard and the user id
    // inside m_credentials.
    int veid() const { return m_veid; }
    bool wildcard() const { return m_wildcard; }
    int uid() const { return m_credentials.user.getID(); }
    // Each call's paths and count are logged before delegating, so the test can see which list and
    // stat calls reach getDriveInfo and with what arguments.
    int getDriveInfo(const Paths& paths, KRAFileList* list, int n) override
    {
        asked.push_back({paths, n});
        return DRAFileManagerSystem::getDriveInfo(paths, list, n);
    }
    // One entry per getDriveInfo call, in call order.
    std::vector<std::pair<Paths, int>> asked;
};

} // namespace

TEST(FileManagerSystem, TheBaseAnswersThroughGetDriveInfo)
{
    Probe files;
    // A fresh object starts with veid 0, an empty pwd and wildcard off.
    EXPECT_EQ(files.veid(), 0);
    EXPECT_EQ(files.pwd(), "");
    EXPECT_FALSE(files.wildcard());
    KRAUserCredentials stored(7, 8);
    files.setCred(stored);
    // Init stores the VE id and the boolean as the wildcard flag; with null credentials the ones
    // set earlier stay, so the uid is still 7.
    EXPECT_EQ(files.init("/srv", 102, nullptr, true), 0);
    EXPECT_EQ(files.veid(), 102);
    EXPECT_TRUE(files.wildcard());
    EXPECT_EQ(files.uid(), 7);
    KRAUserCredentials given(5, 6);
    // Given credentials replace the stored ones, so the uid becomes 5.
    EXPECT_EQ(files.init("/srv", 102, &given, false), 0);
    EXPECT_EQ(files.uid(), 5);

    EXPECT_EQ(files.list(nullptr, {"/"}, nullptr, KRAFileManager::NoUsage, false, false, 10), 0);
    EXPECT_EQ(files.list(nullptr, {}, nullptr, KRAFileManager::NoUsage, false, false, 10), -1);
    EXPECT_EQ(files.stat(nullptr, {"", "/etc"}, KRAFileManager::UsageAllFS, true), 0);
    // The three calls above leave exactly two entries: the root list with count 10, then an empty
    // path list with count -1.
    const std::vector<std::pair<Paths, int>> asked = {{Paths{"/"}, 10}, {Paths{}, -1}};
    EXPECT_EQ(files.asked, asked);
}

// The caches of a hardware node: the vocabulary with its per-user cache
// file, the agent configuration, and the facts read from them.
#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TmpRoot.h"
#include "lib/TreeBuilder.h"
#include "lib/VocabularyTestSupport.h"

#include "common/ErrorMessage.h"
#include "connection/internal/KeyDirectory.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRAVOCAgent.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// A node with no pipe, no-op time-out registration and an empty agent address; only its caches are
// exercised.
class BareNode : public KRAHWNodeGeneric {
public:
    BareNode() : KRAHWNodeGeneric(nullptr) {}
    KRAPipe* createPipe() override { return nullptr; }
    int addTimeoutHandler(KRATimeoutHandler*) override { return 0; }
    int delTimeoutHandler(KRATimeoutHandler*) override { return 0; }
    std::string getAgentAddress() override { return std::string(); }
};

// An agent vocabulary whose version parameter holds version, with extra
// parameters; no version parameter at all when version is null.
KRAVOCAgent* agentVocabulary(const char* version, const std::string& extra = std::string())
{
    // The extra parameters come first, and the version parameter is appended after them.
    std::string system = extra;
    // A null version leaves the parameter out entirely, which VocabularyFailuresKeepTheStoredOne
    // relies on.
    if (version)
        system += voctest::parameter("vocversion", std::string("<data>") + version + "</data>");
    KRAVOCAgent* voc = new KRAVOCAgent;
    voc->reset(voctest::messageOf(voctest::vocabularyText(system)));
    return voc;
}

// The names in directory, sorted, without "." and "..".
std::vector<std::string> listDirectory(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    // A directory that cannot be opened gives an empty list.
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // Sorted because readdir gives entries in no fixed order, and the tests compare whole vectors.
    std::sort(names.begin(), names.end());
    return names;
}

// Records its events; the test releases it.
class CacheWaiter : public KRARequestHandler {
public:
    void handleOk() override { events.push_back("ok"); }
    void handleError(const KRARequestErrorData&) override { events.push_back("error"); }
    void handleFinish() override { events.push_back("finish"); }
    // Events in the order the request delivered them.
    std::vector<std::string> events;
};

bool hasParameter(KRAHWNodeGeneric* node, const std::string& name)
{
    // Parameters of the vocabulary are seen through the node's feature check.
    return node->hasFeature(name);
}

} // namespace

// The version names the cache file: a whole vocabulary is kept under it, and
// a later node with the same version takes it from there.
TEST(NodeCachesTest, VocabularyIsCachedPerVersion)
{
    // runInTmpRoot runs this body under a temporary root, so getKRDir inside it names a directory
    // of that root.
    auto body = [&](const std::string& root) {
        (void)root;
        Ref<BareNode> first(new BareNode);
        Ref<KRAVOCAgent> full(agentVocabulary("4.0.0", voctest::parameter("vem.netmask")));
        // Storing a full vocabulary under state 4 returns 2; the version-only cases below return 1
        // when no file is found.
        EXPECT_EQ(2, first->setKRAVocabulary(full.get(), 4));
        // Only the state given is set: 4 is inited, 2 is not.
        EXPECT_TRUE(first->isInited(4));
        EXPECT_FALSE(first->isInited(2));
        std::string name;
        EXPECT_EQ(0, KRAHWNodeGeneric::getVocabularyFileName(*full, name));
        // The file name is the key directory followed by the version and ".voc".
        EXPECT_EQ(getKRDir() + "4.0.0.voc", name);
        struct stat st;
        ASSERT_EQ(0, stat(name.c_str(), &st));
        // The permission bits must be exactly 0600, read and write for the owner only.
        EXPECT_EQ(0600u, st.st_mode & 0777);

        // With the file: the version step settles both states.
        Ref<BareNode> second(new BareNode);
        Ref<KRAVOCAgent> versionOnly(agentVocabulary("4.0.0"));
        // Only the version is given under state 2, but the cached file settles 4 as well, so 6 (2
        // | 4) is inited.
        EXPECT_EQ(2, second->setKRAVocabulary(versionOnly.get(), 2));
        EXPECT_TRUE(second->isInited(6));
        // netmask was never in this vocabulary; it comes from the cache file written by the first
        // node.
        EXPECT_TRUE(hasParameter(second.get(), "vem.netmask"));

        // Without one: only the version is known.
        Ref<BareNode> third(new BareNode);
        Ref<KRAVOCAgent> unknown(agentVocabulary("5.1"));
        // No file exists for 5.1, so only state 2 is set.
        EXPECT_EQ(1, third->setKRAVocabulary(unknown.get(), 2));
        EXPECT_TRUE(third->isInited(2));
        EXPECT_FALSE(third->isInited(4));
        EXPECT_FALSE(hasParameter(third.get(), "vem.netmask"));

        // Removing clears both states.
        EXPECT_EQ(0, second->setKRAVocabulary(nullptr, 0));
        EXPECT_FALSE(second->isInited(2));
        EXPECT_FALSE(second->isInited(4));
        EXPECT_EQ(nullptr, second->getVocabulary());
    };
    EXPECT_EQ(0, runInTmpRoot(body));
}

// A version that could name a path outside the key directory names no file:
// nothing is read or written, and the vocabulary is stored as for a version
// never seen.
TEST(NodeCachesTest, UnsafeVersionsUseNoCacheFile)
{
    auto body = [&](const std::string& root) {
        (void)root;
        // The key directory under the temporary root; the planted file sits one level above it.
        std::string directory = getKRDir();
        // A planted file that "../x" would otherwise reach.
        std::ofstream(directory + "../x.voc") << "<packet><data><system>"
                                                 "<parameter><id>vem.netmask</id></parameter>"
                                                 "</system></data></packet>\n";
        // A parent step, a slash, a single dot, an empty version and 65 characters, one more than
        // the longest name allowed.
        for (const std::string& version :
             std::vector<std::string>{"../x", "a/b", ".", "", std::string(65, 'v')}) {
            SCOPED_TRACE(version);
            Ref<BareNode> node(new BareNode);
            Ref<KRAVOCAgent> versionOnly(agentVocabulary(version.c_str()));
            // Each version is handled as one never seen: 1 is returned and no cached parameter
            // appears.
            EXPECT_EQ(1, node->setKRAVocabulary(versionOnly.get(), 2));
            EXPECT_FALSE(node->isInited(4));
            EXPECT_FALSE(hasParameter(node.get(), "vem.netmask"));
            Ref<KRAVOCAgent> full(agentVocabulary(version.c_str(), voctest::parameter("vem.vlan")));
            // The full vocabulary is still stored in memory and sets both states.
            EXPECT_EQ(2, node->setKRAVocabulary(full.get(), 4));
            EXPECT_TRUE(node->isInited(6));
            EXPECT_TRUE(hasParameter(node.get(), "vem.vlan"));
            std::string name;
            // No file name is produced for these versions.
            EXPECT_EQ(-1, KRAHWNodeGeneric::getVocabularyFileName(*full, name));
            // The key directory stays empty after each case, so no file was written.
            EXPECT_TRUE(listDirectory(directory).empty());
        }
        // 64 characters of the allowed set do name a file.
        Ref<BareNode> node(new BareNode);
        // 62 letters plus '-' and '_' make 64 characters.
        std::string longest = std::string(62, 'a') + "-_";
        Ref<KRAVOCAgent> full(agentVocabulary(longest.c_str()));
        EXPECT_EQ(2, node->setKRAVocabulary(full.get(), 4));
        // Exactly one file, named after the version, is written.
        EXPECT_EQ(std::vector<std::string>{longest + ".voc"}, listDirectory(directory));
    };
    EXPECT_EQ(0, runInTmpRoot(body));
}

TEST(NodeCachesTest, VocabularyFailuresKeepTheStoredOne)
{
    auto body = [&](const std::string& root) {
        (void)root;
        Ref<BareNode> node(new BareNode);
        // The version-only vocabulary stored here must survive every failure below.
        Ref<KRAVOCAgent> stored(agentVocabulary("1.0"));
        EXPECT_EQ(1, node->setKRAVocabulary(stored.get(), 2));

        Ref<KRAVOCAgent> noVersion(agentVocabulary(nullptr));
        // A vocabulary without a version parameter is refused with -1 and an error message.
        EXPECT_EQ(-1, node->setKRAVocabulary(noVersion.get(), 2));
        EXPECT_STREQ("can't find parameter 'vocversion' in vocabulary", getErrorMessage());
        std::string name;
        EXPECT_EQ(-1, KRAHWNodeGeneric::getVocabularyFileName(*noVersion, name));

        Ref<KRAVOCAgent> noData(new KRAVOCAgent);
        // This vocabulary has a vocversion parameter but no data field in it.
        noData->reset(
            voctest::messageOf(voctest::vocabularyText(voctest::parameter("vocversion"))));
        EXPECT_EQ(-1, node->setKRAVocabulary(noData.get(), 2));
        EXPECT_STREQ("can't find field 'data' in parameter 'vocversion'", getErrorMessage());

        // A cache file that cannot be written: the full vocabulary is refused.
        ASSERT_EQ(0, mkdir((getKRDir() + "2.0.voc").c_str(), 0700));
        // The cache path for 2.0 is now a directory, so the file cannot be written.
        Ref<KRAVOCAgent> full(agentVocabulary("2.0", voctest::parameter("vem.vlan")));
        EXPECT_EQ(-1, node->setKRAVocabulary(full.get(), 4));
        // Neither state 4 nor the new parameter is set after the refusal.
        EXPECT_FALSE(node->isInited(4));
        EXPECT_FALSE(hasParameter(node.get(), "vem.vlan"));
        const KRAVOC* held = node->getVocabulary();
        ASSERT_TRUE(held);
        // The vocabulary held is still 1.0.
        EXPECT_EQ("1.0", held->getVersion());
        held->destroy();
        // Only the directory is in the key directory; no file was written beside it.
        EXPECT_EQ((std::vector<std::string>{"2.0.voc"}), listDirectory(getKRDir()));
    };
    EXPECT_EQ(0, runInTmpRoot(body));
}

TEST(NodeCachesTest, PlatformIsReadExactly)
{
    auto body = [&](const std::string& root) {
        (void)root;
        // Each row pairs a platform value with the code getPlatform must report; matching is
        // case-sensitive, so "linux" gives 0, the same as no parameter.
        struct Row {
            const char* platform;
            int code;
        } rows[] = {{"Linux", 2}, {"FreeBSD", 3}, {"Windows", 1}, {"linux", 0}, {nullptr, 0}};
        for (const Row& row : rows) {
            SCOPED_TRACE(row.platform ? row.platform : "none");
            Ref<BareNode> node(new BareNode);
            // A fresh node reports platform 0 and no platform feature.
            EXPECT_EQ(0, node->getPlatform());
            EXPECT_FALSE(node->hasFeature("platform"));
            std::string extra = row.platform
                                    ? voctest::parameter("platform", std::string("<data>") +
                                                                         row.platform + "</data>")
                                    : std::string();
            Ref<KRAVOCAgent> voc(agentVocabulary("7.0", extra));
            EXPECT_EQ(1, node->setKRAVocabulary(voc.get(), 2));
            EXPECT_EQ(row.code, node->getPlatform());
            // The feature is present whenever the parameter is, even for a value with code 0 such
            // as "linux".
            EXPECT_EQ(row.platform != nullptr, node->hasFeature("platform"));
        }
    };
    EXPECT_EQ(0, runInTmpRoot(body));
}

// The configuration subscribes on the node's connection when stored; the
// master facts read its section "global".
TEST(NodeCachesTest, ConfigurationAndMasterFacts)
{
    // A BareNode creates no pipe, so the configuration cannot subscribe.
    Ref<BareNode> bare(new BareNode);
    Ref<KRAConfiguration> any(new KRAConfiguration(TreeBuilder::packet("data{vem}")));
    // The subscription failure returns -1 and leaves the state unset and nothing stored.
    EXPECT_EQ(-1, bare->setKRAConfiguration(any.get(), 1)); // cannot subscribe
    EXPECT_FALSE(bare->isInited(1));
    EXPECT_EQ(nullptr, bare->getKRAConfiguration());

    Ref<TestHWNode> node(new TestHWNode);
    std::string id;
    EXPECT_FALSE(node->isMaster());
    // With no configuration there is no master id.
    EXPECT_EQ(-1, node->getMaster(&id));
    struct Row {
        const char* name;
        const char* global;
        bool master;
        const char* masterId;
        const char* address;
    } rows[] = {
        {"master with a map entry",
         "{id=na,master{id=na},cluster{node{id=nb}},map{node{id=na,host=ha}}}", true, "na", "ha"},
        {"client, master without a map entry", "{id=nb,master{id=na},map{node{id=nb,host=hb}}}",
         false, "na", nullptr},
        {"no master", "{id=nc}", false, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Builds data{global{configuration...}} from the row's text.
        Ref<KRAConfiguration> conf(new KRAConfiguration(
            TreeBuilder::packet(std::string("data{global{configuration") + row.global + "}}")));
        // Each row replaces the configuration stored by the row before.
        EXPECT_EQ(2, node->setKRAConfiguration(conf.get(), 1));
        EXPECT_TRUE(node->isInited(1));
        // The test owns the iterator returned and frees it at the end of the row.
        std::unique_ptr<KRAConfigurationIterator> it(node->getKRAConfiguration());
        EXPECT_TRUE(it);
        // Only the first row is master: its own id na equals the master's id na.
        EXPECT_EQ(row.master, node->isMaster());
        id.clear();
        EXPECT_EQ(row.masterId ? 0 : -1, node->getMaster(&id));
        EXPECT_EQ(row.masterId ? row.masterId : "", id);
        std::string address;
        // The address comes from the map node whose id is the master's: ha in the first row; the
        // second row's map has only nb, so -1.
        EXPECT_EQ(row.address ? 0 : -1, node->getMasterAddress(&address));
        EXPECT_EQ(row.address ? row.address : "", address);
    }
    // Removing the configuration clears the state, the stored configuration and the master fact.
    EXPECT_EQ(0, node->setKRAConfiguration(nullptr, 0));
    EXPECT_FALSE(node->isInited(1));
    EXPECT_EQ(nullptr, node->getKRAConfiguration());
    EXPECT_FALSE(node->isMaster());
}

// Storing the writer held already changes nothing but finishes the given
// state again; removing it clears every VE cache state.
TEST(NodeCachesTest, SameWriterFinishesTheStateAgain)
{
    Ref<BareNode> node(new BareNode);
    KRAVECacheWriteAgent* writer = new KRAVECacheWriteAgent(node.get());
    // The writer is stored under state 8.
    EXPECT_EQ(2, node->setVECacheWriter(writer, 8));
    KRAVEAccess* reader = node->getVEAccess();
    EXPECT_TRUE(reader);
    Ref<KRARequestHandler> first(new CacheWaiter);
    CacheWaiter* second = new CacheWaiter;
    Ref<KRARequestHandler> secondRef(second);
    // Two handlers wait for state 16 before any writer is stored for it; the calls return 0 and
    // then 1.
    EXPECT_EQ(0, node->requireStateInit(16, first.get()));
    EXPECT_EQ(1, node->requireStateInit(16, second));
    // Storing the same writer under 16 keeps the reader that was handed out under 8.
    EXPECT_EQ(2, node->setVECacheWriter(writer, 16));
    EXPECT_EQ(reader, node->getVEAccess());
    EXPECT_TRUE(node->isInited(8 | 16));
    // The second waiting handler got ok and nothing else.
    EXPECT_EQ(std::vector<std::string>{"ok"}, second->events);
    // Removing the writer clears states 8 and 16, the reader and the current writer.
    EXPECT_EQ(0, node->setVECacheWriter(nullptr, 0));
    EXPECT_FALSE(node->isInited(8));
    EXPECT_FALSE(node->isInited(16));
    EXPECT_EQ(nullptr, node->getVEAccess());
    EXPECT_EQ(nullptr, node->getCurrentCacheWriter());
    // The test destroys the writer itself once the node no longer holds it.
    writer->destroy();
}

/*
 * Checks the per-version QoS definition maps. A map is fetched by vocabulary version, filled once
 * from the parameters in the vocabulary's qos category, and matches names without regard to case.
 * A name the vocabulary lacks still gets a definition, marked unlisted. Every definition gets a
 * process-wide index that getIdxDef resolves back to it, and that index table is shared by all
 * version maps. The tests check that fresh processes reading one node vocabulary agree on listed
 * indexes, and that concurrent registration gives dense, unique indexes.
 */
#include "lib/VocabularyTestSupport.h"
#include "lib/request/KRAVOC.h"
#include "lib/vemodel/KRAQOSDefinitionMap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

using namespace voctest;

namespace {

// A vocabulary of the given version whose category "qos" holds the given
// parameters (each with its children).
Ref<KRAVOCLocal> qosVocabulary(const std::string& version,
                               const std::vector<std::string>& parameters)
{
    // The vocversion data becomes the version that getVersion returns, which is the text the tests
    // use to pick a map.
    std::string system = category("qos") + parameter("vocversion", "<data>" + version + "</data>");
    for (const std::string& p : parameters)
        system += p;
    return vocabularyOf(vocabularyText(system));
}

// A complexity of 0 writes no complex child; the fill test shows that such a parameter reads back
// with complexity 1.
std::string qos(const std::string& id, int complexity = 0)
{
    std::string children = "<category>qos</category>";
    if (complexity)
        children += "<complex>" + std::to_string(complexity) + "</complex>";
    return parameter(id, children);
}

} // namespace

TEST(QOSDefinition, VersionMapsAndIndexLookups)
{
    // Maps are kept per version text. The same text returns the same pointer, and an empty version
    // gives none.
    KRAQOSDefinitionMap* map = KRAQOSDefinitionMap::getQOSDefMap("qos-maps");
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(map, KRAQOSDefinitionMap::getQOSDefMap("qos-maps"));
    EXPECT_EQ(nullptr, KRAQOSDefinitionMap::getQOSDefMap(""));
    // A map that was fetched but never filled from a vocabulary holds no definitions, yet
    // getVocDef below still hands out a definition for any name.
    EXPECT_TRUE(map->empty());

    const KRAQOSDefinition* def = map->getVocDef("MapsProbe", 0);
    ASSERT_NE(nullptr, def);
    // Valid indexes run from 0 to the table size minus one, so -1 and the size itself both resolve
    // to null.
    EXPECT_EQ(def, KRAQOSDefinitionMap::getIdxDef(def->getIndex()));
    EXPECT_EQ(nullptr, KRAQOSDefinitionMap::getIdxDef(-1));
    EXPECT_EQ(nullptr,
              KRAQOSDefinitionMap::getIdxDef(int(KRAQOSDefinitionMap::m_IndexToQOSMap.size())));

    // A default-built definition has not been registered, so its index is -1 and it has no names.
    KRAQOSDefinition fresh;
    EXPECT_EQ(-1, fresh.getIndex());
    EXPECT_EQ(0, fresh.getComplexity());
    EXPECT_EQ(nullptr, fresh.getUpperName());
    EXPECT_FALSE(fresh.isUnlisted());
}

TEST(QOSDefinition, VocabularyFillsItsVersionInOrder)
{
    auto first = qosVocabulary("fill-1", {qos("FillHeld", 2), qos("fillBar")});
    KRAQOSDefinitionMap* map = KRAQOSDefinitionMap::getQOSDefMap(first->getVersion());
    // initVoc returns 0 after reading the two qos parameters in vocabulary order, which is why
    // bar's index is one more than held's.
    ASSERT_EQ(0, map->initVoc(*first));
    EXPECT_TRUE(map->isFilledFromVocabulary());
    ASSERT_EQ(2u, map->size());
    const KRAQOSDefinition* held = map->getVocDef("fillheld", 0);
    // Lookups ignore case, and the complexity argument plays no part once the name is known: 7
    // still finds the entry with complexity 1.
    const KRAQOSDefinition* bar = map->getVocDef("FILLBAR", 7);
    ASSERT_TRUE(held && bar);
    EXPECT_EQ(2, held->getComplexity());
    // fillBar had no complex child, so its complexity defaults to 1.
    EXPECT_EQ(1, bar->getComplexity());
    EXPECT_FALSE(held->isUnlisted() || bar->isUnlisted());
    EXPECT_EQ(held->getIndex() + 1, bar->getIndex());
    EXPECT_STREQ("FILLBAR", bar->getUpperName());
    EXPECT_STREQ("fillbar", bar->getLowerName());

    // The same triple in another version is the same definition; another
    // complexity a new one with the same interned texts.
    auto second = qosVocabulary("fill-2", {qos("FILLHELD", 2), qos("FillBar", 3)});
    KRAQOSDefinitionMap* other = KRAQOSDefinitionMap::getQOSDefMap("fill-2");
    ASSERT_EQ(0, other->initVoc(*second));
    // FILLHELD with complexity 2 matches the definition made for fill-1, so definitions are shared
    // across version maps and keyed by name and complexity.
    EXPECT_EQ(held, other->getVocDef("FillHeld", 0));
    const KRAQOSDefinition* bar3 = other->getVocDef("fillbar", 0);
    EXPECT_NE(bar, bar3);
    EXPECT_EQ(3, bar3->getComplexity());
    // A different complexity gives a distinct definition, but the name texts are the same
    // pointers, so equal names are stored once.
    EXPECT_EQ(bar->getUpperName(), bar3->getUpperName());
    EXPECT_EQ(bar->getLowerName(), bar3->getLowerName());

    // A filled map reads nothing more.
    auto third = qosVocabulary("fill-1", {qos("FillOther")});
    // A second initVoc on a map that is already filled returns 0 and adds nothing, so the size
    // stays 2.
    EXPECT_EQ(0, map->initVoc(*third));
    EXPECT_EQ(2u, map->size());
}

TEST(QOSDefinition, UnlistedNamesAndMissingCategories)
{
    KRAQOSDefinitionMap* map = KRAQOSDefinitionMap::getQOSDefMap("unlisted");
    // With no vocabulary read, an unknown name still gets a definition, marked unlisted with
    // complexity 1.
    const KRAQOSDefinition* def = map->getVocDef("odd_name", 0);
    ASSERT_NE(nullptr, def);
    EXPECT_TRUE(def->isUnlisted());
    EXPECT_EQ(1, def->getComplexity());
    EXPECT_STREQ("ODD_NAME", def->getUpperName());
    EXPECT_STREQ("odd_name", def->getLowerName());
    // The upper-case form of the name, given with another complexity, finds the same unlisted
    // definition.
    EXPECT_EQ(def, map->getVocDef("ODD_NAME", 4));
    EXPECT_EQ(nullptr, map->getVocDef(nullptr, 0));

    KRAQOSDefinitionMap* bare = KRAQOSDefinitionMap::getQOSDefMap("no-qos");
    auto noCategory = vocabularyOf(vocabularyText(category("qos") + parameter("X")));
    // This vocabulary has neither a version parameter nor any parameter in the qos category, so
    // initVoc fails with -1 and the map stays empty and unfilled.
    EXPECT_EQ(-1, bare->initVoc(*noCategory));
    EXPECT_TRUE(bare->empty());
    EXPECT_FALSE(bare->isFilledFromVocabulary());
}

TEST(QOSDefinition, EarlyLookupsDoNotHideTheVocabulary)
{
    KRAQOSDefinitionMap* map = KRAQOSDefinitionMap::getQOSDefMap("early");
    // These lookups, made before any vocabulary is read, create unlisted placeholders.
    const KRAQOSDefinition* placeholder = map->getVocDef("EarlyProc", 0);
    const KRAQOSDefinition* stranger = map->getVocDef("EarlyStranger", 0);
    ASSERT_TRUE(placeholder && placeholder->isUnlisted());

    auto vocabulary = qosVocabulary("early", {qos("EARLYPROC", 2), qos("EarlyUnits")});
    ASSERT_EQ(0, map->initVoc(*vocabulary));
    const KRAQOSDefinition* listed = map->getVocDef("earlyproc", 0);
    // After initVoc, the listed name resolves to a new definition instead of its placeholder,
    // while a name the vocabulary lacks keeps its earlier definition.
    EXPECT_NE(placeholder, listed);
    EXPECT_FALSE(listed->isUnlisted());
    EXPECT_EQ(2, listed->getComplexity());
    EXPECT_FALSE(map->getVocDef("EARLYUNITS", 0)->isUnlisted());
    EXPECT_EQ(stranger, map->getVocDef("EARLYSTRANGER", 0));
    // A value made before keeps its placeholder.
    EXPECT_TRUE(placeholder->isUnlisted());
    // The placeholder's index still resolves to the placeholder, not to the listed definition that
    // replaced it in lookups.
    EXPECT_EQ(placeholder, KRAQOSDefinitionMap::getIdxDef(placeholder->getIndex()));
}

// One process of a node, started fresh (the index tables of a forked child
// would carry this process's registrations): it registers unlisted names of
// its own first (QOS_OWN, in that order), then reads the node vocabulary and
// writes the index of every listed name to QOS_OUT.
TEST(QOSNodeChild, RegisterAndReport)
{
    const char* out = getenv("QOS_OUT");
    const char* own = getenv("QOS_OWN");
    // The test is skipped unless the parent test started this process with both variables set and
    // a fresh root.
    if (!out || !own || !freshRoot())
        GTEST_SKIP() << "run by ProcessesOfOneNodeAgreeOnListedIndexes";
    // The agent is pointed at the fresh root, so the vocabulary obtained below comes from the node
    // root the parent prepared.
    startAgentAt(freshRoot());
    KRAQOSDefinitionMap* other = KRAQOSDefinitionMap::getQOSDefMap("elsewhere");
    std::stringstream names(own);
    // Own names are registered in the map of another version first, so each process uses up a
    // different number of indexes before reading the vocabulary. NUMPROC is registered here as
    // unlisted, yet after initVoc it must resolve to a listed definition.
    for (std::string name; std::getline(names, name, ',');)
        ASSERT_NE(nullptr, other->getVocDef(name.c_str(), 0));
    Ref<KRAVOC> vocabulary(KRAVOC::getVOC());
    KRAQOSDefinitionMap* map = KRAQOSDefinitionMap::getQOSDefMap(vocabulary->getVersion());
    ASSERT_NE(nullptr, map);
    ASSERT_EQ(0, map->initVoc(*vocabulary));
    std::ofstream file(out);
    // Each of these four names must be listed in the agent vocabulary; the assertion fails
    // otherwise.
    for (const char* name : {"KMEMSIZE", "NUMPROC", "AVNUMPROC", "CPUUNITS"}) {
        const KRAQOSDefinition* def = map->getVocDef(name, 0);
        ASSERT_FALSE(def->isUnlisted());
        file << name << ' ' << def->getIndex() << '\n';
    }
}

TEST(QOSDefinition, ProcessesOfOneNodeAgreeOnListedIndexes)
{
    kratest::TempDir root;
    std::string dir = root.path() + "/etc/sysconfig/kragent";
    std::error_code made;
    // create_directories returns false when it creates nothing, so a directory that already exists
    // also fails here; made carries the error text.
    ASSERT_TRUE(std::filesystem::create_directories(dir, made)) << made.message();
    ASSERT_TRUE(kratest::writeFile(dir + "/kragent.voc.linux", agentVocabularyText()));
    const char* node = "QOSNodeChild.RegisterAndReport";
    // The two runs register three and four own names respectively, in different orders and letter
    // case, before each reads the vocabulary.
    ASSERT_EQ(
        0, runFreshAt(node, root.path(), {"QOS_OUT=" + root.file("a"), "QOS_OWN=ONE,TWO,NUMPROC"}));
    ASSERT_EQ(0, runFreshAt(node, root.path(),
                            {"QOS_OUT=" + root.file("b"), "QOS_OWN=THREE,numproc,TWO,FOUR"}));
    std::string a = kratest::readFile(root.file("a"));
    EXPECT_EQ(a, kratest::readFile(root.file("b")));
    // Both files must match and give the listed names indexes 0 to 3. This means listed names take
    // the lowest indexes, however many unlisted names the process registered first.
    EXPECT_EQ("KMEMSIZE 0\nNUMPROC 1\nAVNUMPROC 2\nCPUUNITS 3\n", a);
}

TEST(QOSDefinition, ThreadsRegisteringAtOnceGetDenseUniqueIndexes)
{
    const int threads = 8, names = 100;
    KRAQOSDefinitionMap* map = KRAQOSDefinitionMap::getQOSDefMap("threads");
    // Indexes are global, so the expected range starts at the table size left behind by earlier
    // tests.
    size_t before = KRAQOSDefinitionMap::m_IndexToQOSMap.size();
    std::vector<std::vector<const KRAQOSDefinition*>> defs(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t]() {
            for (int i = 0; i < names; ++i) {
                std::string name = "THREAD" + std::to_string(t) + "_" + std::to_string(i);
                // Every name is distinct, and the complexities cycle through 1 to 3 with i.
                defs[t].push_back(map->getVocDef(name.c_str(), 1 + i % 3));
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    std::vector<int> indexes;
    for (const auto& list : defs) {
        for (const KRAQOSDefinition* def : list) {
            ASSERT_NE(nullptr, def);
            EXPECT_EQ(def, KRAQOSDefinitionMap::getIdxDef(def->getIndex()));
            indexes.push_back(def->getIndex());
        }
    }
    // Once sorted, the 800 indexes must be exactly before, before+1, and so on up to before+799:
    // no gaps and no duplicates.
    std::sort(indexes.begin(), indexes.end());
    ASSERT_EQ(size_t(threads * names), indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i)
        EXPECT_EQ(int(before + i), indexes[i]);
    // The map counts all 800 because no earlier lookup used the threads version.
    EXPECT_EQ(size_t(threads * names), map->size());
}

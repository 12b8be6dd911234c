/*
 * Tests the registry of VE accesses using stubs over maps of VE states. CacheAccess and
 * RefusingAccess are declared as accesses, and FileAccess as a direct access whose calls go to its
 * own map. Before each test, Selected selects the cache and file accesses and clears both maps.
 * The tests cover selection by type, the search for free identifiers, resolving VEs through the
 * default access with a fallback to the direct one, and new VEs and configuration factories.
 */
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEDirect.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// An access over a map of VE states; construct() answers as told.
class MapAccess : public KRAVEAccess {
public:
    // Builds a list in fresh in-memory buffers, with one entry per map id that carries the map's
    // state.
    KRAVEList* getVEList() override
    {
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        auto* list = new KRAVEList(bufs.get(), -1, nullptr);
        for (const auto& ve : states)
            (*list)[ve.first]->setState(ve.second);
        return list;
    }
    KRAKRConfig* getKRConfig() override { return newKRConfig(); }
    // Returns null for an id missing from the map. Otherwise it returns a core carrying the map's
    // state.
    KRAVECore* getVE(int veid) override
    {
        auto it = states.find(veid);
        if (it == states.end())
            return nullptr;
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        auto* ve = new KRAVECore(veid, bufs.get());
        ve->state = it->second;
        return ve;
    }
    int saveKRConfig(const KRAKRConfig&) override { return 0; }
    // Records the id and type of the last save, which NewVEFollowsTheDefaultAccess checks after
    // changeVEType.
    int saveVEConfig(int veid, const KRAVEConfig& config, bool) override
    {
        savedVE = veid;
        savedType = config.getType().getType();
        return 0;
    }
    int construct() override { return ready; }

    std::map<int, int> states;
    int ready = 0;
    int savedVE = 0;
    int savedType = 0;
};

// A distinct type, so the registry, which selects by typeid, can tell it apart from MapAccess.
class CacheAccess : public MapAccess {};
class RefusingAccess : public MapAccess {
public:
    // A construct result of -1 makes selection of this access fail.
    int construct() override { return -1; }
};

// A direct access: the map access with the file operations stubbed.
class FileAccess : public KRAVEDirect {
public:
    KRAVEList* getVEList() override { return map.getVEList(); }
    KRAKRConfig* getKRConfig() override { return map.getKRConfig(); }
    KRAVECore* getVE(int veid) override { return map.getVE(veid); }
    int saveKRConfig(const KRAKRConfig& c) override { return map.saveKRConfig(c); }
    int saveVEConfig(int veid, const KRAVEConfig& c, bool f) override
    {
        return map.saveVEConfig(veid, c, f);
    }
    int construct() override { return 0; }
    int updateVEInList(KRAVEList&, int, const IDRangeArray&) override { return 0; }
    int updateVEConfig(int, KRAVMAccessBufs&, KRAConfigEntry&, bool) override { return 0; }
    int updateKRConfig(KRAVMAccessBufs&, KRAConfigEntry&, bool) override { return 0; }
    int getVEIDsList(int*, IDRangeArray*) override { return 0; }
    KRAVEConfig* getVEConfigByPath(const char*) override { return nullptr; }
    int saveVEConfigByPath(const KRAVEConfig&, const char*, bool) override { return 0; }
    KRARawConfig* getKRARawConfigByPath(const char*) override { return nullptr; }
    int saveKRARawConfigByPath(const KRARawConfig&, const char*, bool) override { return 0; }

    MapAccess map;
};

// Declared instances that the registry finds by type. The tests reach their maps directly.
KRADeclareVEAccess<CacheAccess> cacheAccess;
KRADeclareVEAccess<RefusingAccess> refusingAccess;
KRADeclareDirectVEAccess<FileAccess> fileAccess;

// Selects the cache access for a test and clears the maps' states.
struct Selected {
    // Gives every test empty maps and the same selection, so no test depends on the order in which
    // tests run.
    Selected()
    {
        cacheAccess.states.clear();
        fileAccess.map.states.clear();
        EXPECT_EQ(KRAVEAccess::setDefaultAccess(typeid(CacheAccess)), 0);
        EXPECT_EQ(KRAVEAccess::setDirectAccess(typeid(FileAccess)), 0);
    }
};

TEST(AccessRegistry, SelectionByType)
{
    Selected selected;
    EXPECT_EQ(veaccess, static_cast<KRAVEAccess*>(&cacheAccess));
    EXPECT_EQ(KRAVEAccess::direct(), static_cast<KRAVEDirect*>(&fileAccess));
    // MapAccess is never declared, so it cannot be selected.
    EXPECT_EQ(KRAVEAccess::setDefaultAccess(typeid(MapAccess)), -1);
    // RefusingAccess is declared but its construct fails, so the selection fails and the cache
    // access stays the default.
    EXPECT_EQ(KRAVEAccess::setDefaultAccess(typeid(RefusingAccess)), -1);
    EXPECT_EQ(veaccess, static_cast<KRAVEAccess*>(&cacheAccess));
    // CacheAccess is not a direct access, so it cannot become the direct one.
    EXPECT_EQ(KRAVEAccess::setDirectAccess(typeid(CacheAccess)), -1);
    // FileAccess is also an access, so it can serve as the default.
    EXPECT_EQ(KRAVEAccess::setDefaultAccess(typeid(FileAccess)), 0);
    EXPECT_EQ(veaccess, static_cast<KRAVEAccess*>(&fileAccess));
}

TEST(AccessRegistry, FreeIdentifiers)
{
    Selected selected;
    cacheAccess.states = {{101, 3}, {102, 1}, {104, 5}};
    struct Case {
        int start, expected;
    } cases[] = {{0, 103}, {101, 103}, {104, 105}, {200, 200}};
    for (const Case& c : cases) {
        std::unique_ptr<KRAVECore> ve(cacheAccess.getFreeVE(c.start));
        ASSERT_NE(ve, nullptr);
        EXPECT_EQ(ve->veid(), c.expected) << c.start;
        EXPECT_EQ(ve->state, 1);
    }
    cacheAccess.states.clear();
    // With an empty list, a start of 5 still gives 101.
    std::unique_ptr<KRAVECore> first(cacheAccess.getFreeVE(5));
    EXPECT_EQ(first->veid(), 101);
}

TEST(AccessRegistry, ResolvingVEs)
{
    Selected selected;
    // Id 0 resolves to a running node rooted at "/", even though both maps are empty.
    std::unique_ptr<KRAVECore> node(veaccess->resolveVE(0));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->veid(), 0);
    EXPECT_TRUE(node->isRunning());
    EXPECT_STREQ(node->getVERoot(), "/");
    EXPECT_STREQ(node->getVEPrivate(), "/");
    std::unique_ptr<KRAVECore> copy(node->copy());
    EXPECT_STREQ(copy->getVERoot(), "/");

    cacheAccess.states[101] = 2;
    fileAccess.map.states[101] = 2;
    // With state 2 in both maps, resolveVE returns null. With state 3 in the direct access's map,
    // the VE comes from there.
    EXPECT_EQ(veaccess->resolveVE(101), nullptr);
    fileAccess.map.states[101] = 3;
    std::unique_ptr<KRAVECore> fromFiles(veaccess->resolveVE(101));
    ASSERT_NE(fromFiles, nullptr);
    EXPECT_EQ(fromFiles->state, 3);

    // With no direct access the files are simply not asked.
    KRAVEDirect* saved = KRAVEAccess::DirectAccess;
    KRAVEAccess::DirectAccess = nullptr;
    EXPECT_EQ(veaccess->resolveVE(101), nullptr);
    KRAVEAccess::DirectAccess = saved;
}

TEST(AccessRegistry, NewVEFollowsTheDefaultAccess)
{
    Selected selected;
    std::unique_ptr<KRAVECore> fresh(KRAVEAccess::getNewVE(150));
    // isExisted looks the id up at each call, so it turns true once the map holds 150. The new VE
    // keeps state 1.
    EXPECT_FALSE(fresh->isExisted());
    cacheAccess.states[150] = 5;
    EXPECT_TRUE(fresh->isExisted());
    EXPECT_EQ(fresh->state, 1);
    std::unique_ptr<KRAVECore> copy(fresh->copy());
    EXPECT_TRUE(copy->isExisted());

    // Changing the type saves the VE's configuration through saveVEConfig, which records id 150
    // and type 2.
    ASSERT_EQ(cacheAccess.changeVEType(*fresh, KRAVEType(2, 101)), 0);
    EXPECT_EQ(cacheAccess.savedVE, 150);
    EXPECT_EQ(cacheAccess.savedType, 2);

    std::unique_ptr<KRAKRConfig> node(KRAVEAccess::newKRConfig());
    std::unique_ptr<KRAVEConfig> ve(KRAVEAccess::newVEConfig());
    std::unique_ptr<KRARawConfig> raw(KRAVEAccess::newKRARawConfig());
    // The factories' defaults: an offset of -1, no KR configuration, and no raw keys.
    EXPECT_EQ(node->getOffset(), -1);
    EXPECT_EQ(ve->getKRConfig(), nullptr);
    EXPECT_EQ(raw->rawKeys.size(), 0u);
}

} // namespace

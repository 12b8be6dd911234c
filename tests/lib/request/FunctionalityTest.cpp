// The functionality registry and the interface pattern: a proxy sends its
// command to a director, a local class answers in-process, both are deleted
// through KRAFunctional; each area resolves local and remote nodes through
// its own two slots, without falling back from one kind to the other.
#include "lib/InterfaceStubs.h"
#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"

#include "common/IDRangeArray.h"
#include "lib/request/KRAFunctionalFactoryAgent.h"
#include "lib/request/KRAFunctionalFactorySystem.h"
#include "lib/request/KRALibFunctionality.h"
#include "lib/request/KRALocalNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// What kind of implementation an object handed out is.
struct LocalTag {
    virtual ~LocalTag() {}
};
struct RemoteTag {
    virtual ~RemoteTag() {}
};

// A local implementation of interface I whose operations answer -1.
template <class I, class Stubs>
class LocalOf : public KRARequestModificatorDummy<I>, public Stubs, public LocalTag {
public:
    // getThis hands back the object as the interface type I, as the request base expects from each
    // implementation.
    I* getThis() override { return this; }
};

// A proxy of interface I whose operations answer -1.
template <class I, class Stubs>
class AgentOf : public KRARequestModificatorImpl<I>, public Stubs, public RemoteTag {
public:
    explicit AgentOf(KRANodeGeneric* node) : KRARequestModificatorImpl<I>(node, "test") {}
    I* getThis() override { return this; }
};

// A file manager proxy as the content clients build it: init() places it.
class FileManagerAgent : public KRARequestModificatorImpl<KRAFileManager>,
                         public FileManagerStubs,
                         public RemoteTag {
public:
    // The constructor calls init with null credentials, so m_credentials keeps its default value;
    // the file manager test later reads that as user 0 and group 0.
    FileManagerAgent(KRANodeGeneric* node, int veid, const std::string& directory, bool wildcard)
        : KRARequestModificatorImpl<KRAFileManager>(node, "filem")
    {
        init(directory, veid, nullptr, wildcard);
    }
    KRAFileManager* getThis() override { return this; }
    // The credentials are copied only when a pointer is given, so a call with null keeps whatever
    // was stored before.
    int init(const std::string& directory, int veid, const KRAUserCredentials* credentials,
             bool wildcard) override
    {
        m_veid = veid;
        m_directory = directory;
        m_wildcard = wildcard;
        if (credentials)
            m_credentials = *credentials;
        return 0;
    }
    int veid() const { return m_veid; }
    bool wildcard() const { return m_wildcard; }
    const KRAUserCredentials& credentials() const { return m_credentials; }
};

// The hardware node both ways: the proxy sends list_ve to "hwm", the local
// class fills the set itself.
class HWMAgent : public KRARequestModificatorImpl<KRAHWM>, public HWMStubs {
public:
    explicit HWMAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRAHWM>(node, "hwm") {}
    KRAHWM* getThis() override { return this; }
    // The argument is ignored and only the list_ve command goes out; the result is whatever
    // endCommand reports for the scripted reply.
    int getVEIDList(IDRangeArray*) override
    {
        KRAMessageIteratorPtr it(beginCommand("list_ve"));
        return endCommand();
    }
};

class HWMLocal : public KRARequestModificatorDummy<KRAHWM>, public HWMStubs {
public:
    KRAHWM* getThis() override { return this; }
    // An inclusive range of 101..103 gives three IDs, which ProxyAndLocalClassThroughOneInterface
    // checks with count() == 3.
    int getVEIDList(IDRangeArray* ids) override
    {
        ids->insert(101, 103);
        return 0;
    }
};

// The test factories of one area, made once per process.
template <class I, class Stubs, class Agent = AgentOf<I, Stubs>>
struct AreaFactories {
    // The factories are function-local statics: there is one per template instantiation, and it
    // lives for the whole process. This matters because the registry keeps only a pointer to it,
    // and that pointer must stay valid after each test ends.
    static KRAFunctionalFactorySystemBase* local()
    {
        static KRAFunctionalFactorySystem<LocalOf<I, Stubs>> factory;
        return &factory;
    }
    static KRAFunctionalFactoryAgentBase* remote()
    {
        static KRAFunctionalFactoryAgent<Agent> factory;
        return &factory;
    }
};

using Registry = KRALibFunctionality;

// One area: how to register its factories (null where the area has no
// setter of that kind) and its plain getter.
struct Area {
    // The name is used for SCOPED_TRACE output and to skip an area when it is compared against the
    // others.
    const char* name;
    // Left null when the registry has no local setter for this area; the resolution test then
    // expects a null result for local and null nodes.
    std::function<void(Registry&)> setLocal;
    std::function<void(Registry&)> setRemote;
    // Wraps the area's typed getter so that every area can be checked the same way through the
    // KRAFunctional base.
    std::function<KRAFunctional*(Registry&, KRANodeGeneric*)> get;
};

template <class I, class S, class A = AgentOf<I, S>>
using F = AreaFactories<I, S, A>;

// There are twelve areas. BackupFileManager has neither setter, so its getter must return null in
// every test. The FileManager area registers FileManagerAgent so the file manager test can cast
// the proxy back to that class.
std::vector<Area> areas()
{
    using FM = F<KRAFileManager, FileManagerStubs, FileManagerAgent>;
    return {
        {"VEAction",
         [](Registry& r) { r.setVEActionSystem(F<KRAVEAction, VEActionStubs>::local()); }, nullptr,
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getVEAction(n); }},
        {"VEBackup", nullptr,
         [](Registry& r) { r.setVEBackupAgent(F<KRABackup, BackupStubs>::remote()); },
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getVEBackup(n); }},
        {"BackupStorage", nullptr,
         [](Registry& r) {
             r.setBackupStorageAgent(F<KRABackupStorage, BackupStorageStubs>::remote());
         },
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getBackupStorage(n); }},
        {"System", [](Registry& r) { r.setSystemSystem(F<KRASystem, SystemStubs>::local()); },
         [](Registry& r) { r.setSystemAgent(F<KRASystem, SystemStubs>::remote()); },
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getSystem(n); }},
        {"HWM", [](Registry& r) { r.setHWMSystem(F<KRAHWM, HWMStubs>::local()); },
         [](Registry& r) { r.setHWMAgent(F<KRAHWM, HWMStubs>::remote()); },
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getHWM(n); }},
        {"Dev", [](Registry& r) { r.setDevSystem(F<KRADev, DevStubs>::local()); },
         [](Registry& r) { r.setDevAgent(F<KRADev, DevStubs>::remote()); },
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getDev(n); }},
        {"Migrator", nullptr,
         [](Registry& r) { r.setMigratorAgent(F<KRAMigrator, MigratorStubs>::remote()); },
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getMigrator(n); }},
        {"FileManager", [](Registry& r) { r.setFileManagerSystem(FM::local()); },
         [](Registry& r) { r.setFileManagerAgent(FM::remote()); },
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getFileManager(n); }},
        {"ProgManagement", nullptr,
         [](Registry& r) {
             r.setProgManagementAgent(F<KRAProgManagement, ProgManagementStubs>::remote());
         },
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getProgManagement(n); }},
        {"PackageManager",
         [](Registry& r) {
             r.setPackageManagerSystem(F<KRAPackageManager, PackageManagerStubs>::local());
         },
         [](Registry& r) {
             r.setPackageManagerAgent(F<KRAPackageManager, PackageManagerStubs>::remote());
         },
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getPackageManager(n); }},
        {"Snapshot",
         [](Registry& r) { r.setSnapshotSystem(F<KRASnapshot, SnapshotStubs>::local()); },
         [](Registry& r) { r.setSnapshotAgent(F<KRASnapshot, SnapshotStubs>::remote()); },
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* { return r.getSnapshot(n); }},
        {"BackupFileManager", nullptr, nullptr,
         [](Registry& r, KRANodeGeneric* n) -> KRAFunctional* {
             return r.getBackupFileManager(n);
         }},
    };
}

// A nameless subclass of KRALocalNode, used to check that a derived local node still resolves
// through the local slot.
class SubLocalNode : public KRALocalNode {};

// The process's registry, emptied for the test and put back after it.
struct FunctionalityTest : public ::testing::Test {
    // saved is initialised from kit() before the constructor body empties it. The destructor
    // copies it back, so registrations made in a test do not reach later tests.
    FunctionalityTest() : saved(kit()) { kit() = Registry(); }
    ~FunctionalityTest() override { kit() = saved; }
    static Registry& kit() { return KRAFunctionality<Registry>::kit(); }

    Registry saved;
    // remote is a TestHWNode, so the getters treat it as a remote node; local and subLocal take
    // the local path.
    Ref<TestHWNode> remote{new TestHWNode("remote")};
    Ref<KRALocalNode> local{new KRALocalNode("local")};
    Ref<KRALocalNode> subLocal{new SubLocalNode};
};

// The kind of what a getter returned: "" for null, "local" or "remote".
std::string kindOf(KRAFunctional* object)
{
    // The result is deleted before the kind is returned, so each object a getter hands out is
    // freed here. "other" marks an object that has neither tag.
    std::string kind = !object                            ? ""
                       : dynamic_cast<LocalTag*>(object)  ? "local"
                       : dynamic_cast<RemoteTag*>(object) ? "remote"
                                                          : "other";
    delete object;
    return kind;
}

} // namespace

TEST_F(FunctionalityTest, EveryGetterIsNullBeforeRegistration)
{
    Registry& registry = kit();
    for (const Area& area : areas()) {
        SCOPED_TRACE(area.name);
        // Each getter is tried with no node, a local node and a remote node; all three must give
        // null while nothing is registered.
        for (KRANodeGeneric* node :
             {static_cast<KRANodeGeneric*>(nullptr), static_cast<KRANodeGeneric*>(local.get()),
              static_cast<KRANodeGeneric*>(remote.get())})
            EXPECT_EQ("", kindOf(area.get(registry, node)));
    }
    EXPECT_EQ(nullptr, registry.getHWMSystem());
    EXPECT_EQ(nullptr, registry.getHWMAgent(remote.get()));
}

// Each area on an otherwise empty registry: it answers from its own slots
// only, and no other area answers.
TEST_F(FunctionalityTest, EachAreaResolvesThroughItsOwnSlotsWithoutFallback)
{
    std::vector<Area> all = areas();
    for (const Area& area : all) {
        SCOPED_TRACE(area.name);
        // A fresh Registry for each area, separate from kit(), so only this area's setters have
        // run on it.
        Registry registry;
        if (area.setLocal)
            area.setLocal(registry);
        if (area.setRemote)
            area.setRemote(registry);
        // The local kind is expected for a null node, a local node and a subclass of it. The
        // remote kind is expected only for the TestHWNode, and only when a remote setter exists.
        std::string localKind = area.setLocal ? "local" : "";
        EXPECT_EQ(localKind, kindOf(area.get(registry, nullptr)));
        EXPECT_EQ(localKind, kindOf(area.get(registry, local.get())));
        EXPECT_EQ(localKind, kindOf(area.get(registry, subLocal.get())));
        EXPECT_EQ(area.setRemote ? "remote" : "", kindOf(area.get(registry, remote.get())));
        // Every other area must stay null for both null and remote nodes, which shows that areas
        // do not share slots.
        for (const Area& other : all) {
            if (other.name == area.name)
                continue;
            EXPECT_EQ("", kindOf(other.get(registry, nullptr))) << other.name;
            EXPECT_EQ("", kindOf(other.get(registry, remote.get()))) << other.name;
        }
    }
}

// A setter replaces the slot; the process-wide registry is the one kit().
TEST_F(FunctionalityTest, LaterRegistrationWinsInTheProcessRegistry)
{
    // Both factories live on the stack and are used only within this test; the fixture's
    // destructor restores the saved registry afterwards.
    KRAFunctionalFactoryAgent<AgentOf<KRAHWM, HWMStubs>> first;
    KRAFunctionalFactoryAgent<HWMAgent> second;
    kit().setHWMAgent(&first);
    kit().setHWMAgent(&second);
    // The second setter replaced the first, so the proxy that comes back is an HWMAgent rather
    // than the generic AgentOf.
    std::unique_ptr<KRAHWM> hwm(KRAFunctionality<Registry>::kit().getHWM(remote.get()));
    EXPECT_NE(nullptr, dynamic_cast<HWMAgent*>(hwm.get()));
}

TEST_F(FunctionalityTest, ProxyHoldsItsNodeUntilDeleted)
{
    bool gone = false;
    // onTeardown runs when the node is destroyed, so gone shows when the last reference has been
    // released.
    remote->onTeardown = [&gone](TestHWNode&) { gone = true; };
    kit().setProgManagementAgent(F<KRAProgManagement, ProgManagementStubs>::remote());
    // Only an agent factory is registered here, so asking with no node finds no local
    // implementation and returns null.
    EXPECT_EQ(nullptr, kit().getProgManagement(nullptr));
    KRAProgManagement* proxy = kit().getProgManagement(remote.get());
    ASSERT_NE(nullptr, proxy);
    auto* request = dynamic_cast<KRARequest*>(proxy);
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(remote.get(), request->node());
    // This drops the test's own reference; from here on the proxy's reference is the only thing
    // keeping the node alive.
    remote.reset();
    EXPECT_FALSE(gone); // the proxy's reference keeps the node
    // Deleting through the KRAFunctional base releases the proxy's node reference, and the
    // teardown then fires.
    delete static_cast<KRAFunctional*>(proxy);
    EXPECT_TRUE(gone);
}

TEST_F(FunctionalityTest, TwoObjectsAreIndependent)
{
    kit().setHWMSystem(F<KRAHWM, HWMStubs>::local());
    kit().setHWMAgent(F<KRAHWM, HWMStubs>::remote());
    for (KRANodeGeneric* node :
         {static_cast<KRANodeGeneric*>(nullptr), static_cast<KRANodeGeneric*>(remote.get())}) {
        // Each getHWM call builds a new object, so errors set on one must not show on the other,
        // even after the first is deleted.
        std::unique_ptr<KRAHWM> first(kit().getHWM(node));
        std::unique_ptr<KRAHWM> second(kit().getHWM(node));
        ASSERT_TRUE(first && second);
        EXPECT_NE(first.get(), second.get());
        first->setLastError({7, "first"});
        EXPECT_EQ(0, second->getLastError().code);
        first.reset();
        EXPECT_EQ("", std::string(second->getLastErrorStr()));
        // The stubs answer -1 for operations the test class does not override.
        EXPECT_EQ(-1, second->reboot(false));
    }
}

TEST_F(FunctionalityTest, FileManagerProxyStartsOnVEZeroAtRoot)
{
    kit().setFileManagerAgent(F<KRAFileManager, FileManagerStubs, FileManagerAgent>::remote());
    std::unique_ptr<KRAFileManager> files(kit().getFileManager(remote.get()));
    auto* agent = dynamic_cast<FileManagerAgent*>(files.get());
    ASSERT_NE(nullptr, agent);
    EXPECT_EQ(0, agent->veid());
    // The proxy built by the registered factory starts at VE 0 in "/" with wildcards off and
    // credentials zero.
    EXPECT_EQ("/", files->pwd());
    EXPECT_FALSE(agent->wildcard());
    EXPECT_EQ(0, static_cast<int>(agent->credentials().user));
    EXPECT_EQ(0, static_cast<int>(agent->credentials().group));

    // These calls go through the interface; the checks below read the fields that the agent's init
    // fills in.
    files->useWildcard(true);
    files->setCred(KRAUserCredentials(500, 501));
    EXPECT_TRUE(agent->wildcard());
    EXPECT_EQ(500, agent->credentials().user.getID());
    EXPECT_EQ(501, agent->credentials().group.getID());
    // The credentials were built from a user and a group only, so the supplementary group list
    // stays empty.
    EXPECT_TRUE(agent->credentials().groups.empty());
}

TEST_F(FunctionalityTest, ProxyAndLocalClassThroughOneInterface)
{
    // The script answers list_ve on the "hwm" director with an ok reply, so the proxy's endCommand
    // can return 0.
    remote->script().set("hwm", "list_ve", DirectorAnswer::reply("data{hwm{ok}}"));
    std::vector<KRAHWM*> both = {new HWMAgent(remote.get()), new HWMLocal};
    for (KRAHWM* hwm : both) {
        IDRangeArray ids;
        // timeout returns the object itself, so the call can be chained. Both implementations must
        // return 0: the proxy through the scripted reply, the local class directly.
        EXPECT_EQ(0, hwm->timeout(30, false)->getVEIDList(&ids));
    }
    // Only the proxy reached the director, so list_ve was counted once.
    EXPECT_EQ(1, remote->directorAt(0).count("hwm", "list_ve"));
    IDRangeArray ids;
    both[1]->getVEIDList(&ids);
    EXPECT_EQ(3u, ids.count());
    for (KRAHWM* hwm : both)
        delete static_cast<KRAFunctional*>(hwm);
}

TEST(NameIDTest, NumericAndNamedReferences)
{
    KRANameID byId(42);
    KRANameID byName(std::string("www"));
    EXPECT_TRUE(byId.isID());
    EXPECT_EQ(42, static_cast<int>(byId));
    EXPECT_EQ("42", static_cast<std::string>(byId));
    EXPECT_TRUE(byName.isName());
    // Converting a named reference to int gives -1.
    EXPECT_EQ(-1, static_cast<int>(byName));
    EXPECT_EQ("www", static_cast<std::string>(byName));
    // Assigning an ID-based value to a copy of a named one switches it to the ID kind.
    KRANameID copy = byName;
    copy = byId;
    EXPECT_TRUE(copy.isID());
    EXPECT_EQ(42, copy.getID());
}

namespace {

// Counts its deletions, to see what the owning containers delete.
struct Counted {
    // Each Counted keeps a reference to one shared counter and adds one to it when it is
    // destroyed.
    explicit Counted(int& deletions) : count(deletions) {}
    ~Counted() { ++count; }
    int& count;
};

} // namespace

TEST(OwningContainersTest, ClearAndDestructionDeleteEveryElement)
{
    int deletions = 0;
    {
        vptr_vector<Counted> list;
        list.push_back(new Counted(deletions));
        // A null element is allowed; clear deletes the two real elements, so the count is 2.
        list.push_back(nullptr);
        list.push_back(new Counted(deletions));
        list.clear();
        EXPECT_EQ(2, deletions);
        EXPECT_TRUE(list.empty());
        list.push_back(new Counted(deletions));
        // The move passes ownership without deleting anything. At scope end moved deletes the
        // third element, giving 3 in total.
        vptr_vector<Counted> moved(std::move(list));
        EXPECT_EQ(2, deletions);
    }
    EXPECT_EQ(3, deletions);

    deletions = 0;
    {
        vptr_map<std::string, Counted> map;
        map["a"] = new Counted(deletions);
        // operator[] on a missing key inserts a null entry, which adds nothing to the count.
        EXPECT_EQ(nullptr, map["b"]);
        map["c"] = new Counted(deletions);
        vptr_map<std::string, Counted> other;
        other["x"] = new Counted(deletions);
        // The move assignment deletes other's earlier "x" element, giving 1. At scope end other
        // deletes "a" and "c", giving 3.
        other = std::move(map);
        EXPECT_EQ(1, deletions);
    }
    EXPECT_EQ(3, deletions);
}

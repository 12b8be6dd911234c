// The registry of haul pieces: the choosing getters take the local form for
// a null node or a KRALocalNode and the remote form otherwise, never fall
// back to the other form, and hand out only pieces of the promised kind.
#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"

#include "lib/haul/DRAHaulControl.h"
#include "lib/haul/DRAHaulControlFactory.h"
#include "lib/haul/DRAHaulSerializerBaseLocal.h"
#include "lib/request/KRAFunctionalFactoryAgent.h"
#include "lib/request/KRAFunctionalFactorySystem.h"
#include "lib/request/KRALocalNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

using namespace kralibtest;

namespace {

// A function-local static counter that every Counted shares. The tests expect it to be back at
// zero, so any piece a getter makes but does not hand out has to be deleted by the getter.
int& livePieces()
{
    static int count = 0;
    return count;
}

// Pieces that count themselves; the remote form remembers its node.
struct Counted {
    // Each construction adds one to the counter and each destruction takes one away, so a piece
    // that is never deleted shows up as a nonzero count.
    Counted() { ++livePieces(); }
    ~Counted() { --livePieces(); }
};
// The overrides do nothing, so the control can be instantiated. The node field is set only by
// remotePiece, which lets the test see which node an agent factory was given.
struct TestControl : DRAHaulControl, Counted {
    int run() override { return 0; }
    DRAHaulSerializerBase* makeSerializer() override { return nullptr; }
    DRAHaulSerializerBase* makeDeserializer() override { return nullptr; }
    KRANodeGeneric* node = nullptr;
};
// The piece derives from both the serializer base and KRAFunctional. The factories return
// KRAFunctional*, so a getter must convert that into a DRAHaulSerializerBase* to hand it out.
struct TestEnd : DRAHaulSerializerBaseLocal, KRAFunctional, Counted {
    KRANodeGeneric* node = nullptr;
};
// A product that is neither a control nor a serializer. It lets the test check that getters refuse
// objects of the wrong kind.
struct NotAPiece : KRAFunctional, Counted {};

class SystemFactory : public KRAFunctionalFactorySystemBase {
public:
    explicit SystemFactory(std::function<KRAFunctional*()> make) : m_make(make) {}
    // Counts calls so the test can tell whether the getter used the local (system) slot.
    KRAFunctional* createNew() override
    {
        ++calls;
        return m_make();
    }
    int calls = 0;

private:
    std::function<KRAFunctional*()> m_make;
};

class AgentFactory : public KRAFunctionalFactoryAgentBase {
public:
    explicit AgentFactory(std::function<KRAFunctional*(KRANodeGeneric*)> make) : m_make(make) {}
    // Counts calls and passes the node through, so the remote slot's use and its node argument can
    // both be checked.
    KRAFunctional* createNew(KRANodeGeneric* node) override
    {
        ++calls;
        return m_make(node);
    }
    int calls = 0;

private:
    std::function<KRAFunctional*(KRANodeGeneric*)> m_make;
};

template <class Piece>
KRAFunctional* remotePiece(KRANodeGeneric* node)
{
    Piece* piece = new Piece;
    piece->node = node;
    return piece;
}

using F = DRAHaulControlFactory;
// A table row: the getter under test plus the data-member pointers of the system slot and the
// agent slot that the getter chooses between.
template <class T>
struct Row {
    const char* name;
    T* (F::*choose)(KRANodeGeneric*);
    KRAFunctionalFactorySystemBase* F::*system;
    KRAFunctionalFactoryAgentBase* F::*agent;
};

// Runs every choosing getter of rows over a null node, a local node and a
// remote node, with the local slot, the remote slot or both filled.
template <class T, class Piece>
void checkChoosing(const std::vector<Row<T>>& rows)
{
    Ref<KRALocalNode> local(new KRALocalNode("here"));
    Ref<TestHWNode> remote(new TestHWNode("far"));
    for (const Row<T>& row : rows) {
        // filled is a bit mask: 1 fills only the system slot, 2 only the agent slot, 3 both. An
        // empty factory is covered by the wrong-kind test instead.
        for (int filled = 1; filled <= 3; ++filled) {
            for (KRANodeGeneric* node :
                 {static_cast<KRANodeGeneric*>(nullptr), static_cast<KRANodeGeneric*>(local.get()),
                  static_cast<KRANodeGeneric*>(remote.get())}) {
                SCOPED_TRACE(std::string(row.name) + " slots " + std::to_string(filled) +
                             (node == remote.get() ? " remote"
                              : node               ? " local"
                                                   : " null"));
                SystemFactory system([] { return new Piece; });
                AgentFactory agent(remotePiece<Piece>);
                F factory;
                // Zeroes every slot of the factory, so a getter sees null everywhere except the
                // slots set just below.
                std::memset(static_cast<void*>(&factory), 0, sizeof factory);
                if (filled & 1)
                    factory.*row.system = &system;
                if (filled & 2)
                    factory.*row.agent = &agent;
                // The unique_ptr takes ownership of what the getter returns, so the piece is
                // deleted and livePieces can return to zero.
                std::unique_ptr<T> made((factory.*row.choose)(node));
                bool remoteChosen = node == remote.get();
                // A remote node needs the agent bit, and a null or local node needs the system
                // bit. For example, filled 2 with the local node expects null, because the getter
                // does not fall back to the agent slot.
                bool expected = remoteChosen ? (filled & 2) : (filled & 1);
                EXPECT_EQ(expected, made != nullptr);
                EXPECT_EQ(!remoteChosen && (filled & 1) ? 1 : 0, system.calls);
                EXPECT_EQ(remoteChosen && (filled & 2) ? 1 : 0, agent.calls);
                if (made && remoteChosen) {
                    EXPECT_EQ(node, dynamic_cast<Piece*>(made.get())->node);
                }
            }
        }
    }
    // After every row and case, no piece may be left alive.
    EXPECT_EQ(0, livePieces());
}

} // namespace

TEST(HaulFactoryTest, ChoosingGettersOfEveryPiece)
{
    checkChoosing<DRAHaulControl, TestControl>({
        {"BackupControl", &F::getBackupControl, &F::backupControlSystem, &F::backupControlAgent},
        {"RestoreControl", &F::getRestoreControl, &F::restoreControlSystem,
         &F::restoreControlAgent},
        {"SelectiveRestoreControl", &F::getSelectiveRestoreControl,
         &F::selectiveRestoreControlSystem, &F::selectiveRestoreControlAgent},
        {"MigrateV2PControl", &F::getMigrateV2PControl, &F::migrateV2PControlSystem,
         &F::migrateV2PControlAgent},
        {"MigrateP2VControl", &F::getMigrateP2VControl, &F::migrateP2VControlSystem,
         &F::migrateP2VControlAgent},
        {"MigrateV2VControl", &F::getMigrateV2VControl, &F::migrateV2VControlSystem,
         &F::migrateV2VControlAgent},
    });
    // Serializers and deserializers share one piece type, TestEnd, because each getter only has to
    // yield a DRAHaulSerializerBase.
    checkChoosing<DRAHaulSerializerBase, TestEnd>({
        {"BackupSerializer", &F::getBackupSerializer, &F::backupSerializerSystem,
         &F::backupSerializerAgent},
        {"BackupDeserializer", &F::getBackupDeserializer, &F::backupDeserializerSystem,
         &F::backupDeserializerAgent},
        {"RestoreSerializer", &F::getRestoreSerializer, &F::restoreSerializerSystem,
         &F::restoreSerializerAgent},
        {"RestoreDeserializer", &F::getRestoreDeserializer, &F::restoreDeserializerSystem,
         &F::restoreDeserializerAgent},
        {"SelectiveRestoreSerializer", &F::getSelectiveRestoreSerializer,
         &F::selectiveRestoreSerializerSystem, &F::selectiveRestoreSerializerAgent},
        {"SelectiveRestoreDeserializer", &F::getSelectiveRestoreDeserializer,
         &F::selectiveRestoreDeserializerSystem, &F::selectiveRestoreDeserializerAgent},
        {"MigrateV2PSerializer", &F::getMigrateV2PSerializer, &F::migrateV2PSerializerSystem,
         &F::migrateV2PSerializerAgent},
        {"MigrateV2PDeserializer", &F::getMigrateV2PDeserializer, &F::migrateV2PDeserializerSystem,
         &F::migrateV2PDeserializerAgent},
        {"MigrateP2VSerializer", &F::getMigrateP2VSerializer, &F::migrateP2VSerializerSystem,
         &F::migrateP2VSerializerAgent},
        {"MigrateP2VDeserializer", &F::getMigrateP2VDeserializer, &F::migrateP2VDeserializerSystem,
         &F::migrateP2VDeserializerAgent},
        {"MigrateV2VSerializer", &F::getMigrateV2VSerializer, &F::migrateV2VSerializerSystem,
         &F::migrateV2VSerializerAgent},
        {"MigrateV2VDeserializer", &F::getMigrateV2VDeserializer, &F::migrateV2VDeserializerSystem,
         &F::migrateV2VDeserializerAgent},
    });
}

TEST(HaulFactoryTest, CollectorAndPiecesOfTheWrongKind)
{
    F factory;
    std::memset(static_cast<void*>(&factory), 0, sizeof factory);
    // An empty collector slot gives null rather than failing in some other way.
    EXPECT_EQ(nullptr, factory.getBackupCollectorSystem());
    SystemFactory collector([] { return new NotAPiece; });
    factory.backupCollectorSystem = &collector;
    // The collector getter returns a plain KRAFunctional, so even a NotAPiece product is accepted
    // and handed out.
    std::unique_ptr<KRAFunctional> made(factory.getBackupCollectorSystem());
    EXPECT_NE(nullptr, made);
    // Deletes the collector product before the live count is checked at the end.
    made.reset();

    // A slot whose factory makes something else gives null, and the object
    // does not leak.
    SystemFactory wrong([] { return new NotAPiece; });
    // One wrong-kind factory fills both a serializer slot and a control slot.
    factory.backupSerializerSystem = &wrong;
    factory.restoreControlSystem = &wrong;
    EXPECT_EQ(nullptr, factory.getBackupSerializer(nullptr));
    EXPECT_EQ(nullptr, factory.getRestoreControlSystem());
    EXPECT_EQ(2, wrong.calls);
    EXPECT_EQ(0, livePieces());
}

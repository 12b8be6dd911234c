// initKRAFunctionalitySystem fills the local areas of the functionality
// registry: each registered area hands out a new local object per call for
// no node and for the local node; the others answer null. Each case runs in
// a child process, so the registry it fills is its own.
#include "lib/InterfaceStubs.h"
#include "lib/LibTestSupport.h"
#include "support/TestSupport.h"

#include "lib/request/KRALocalNode.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/registration/KRASysFunctionality.h"
#include "sys/registration/internal/SystemRows.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>
#include <type_traits>

using namespace kralibtest;

namespace {

KRALibFunctionality& registry()
{
    return KRAFunctionality<KRALibFunctionality>::kit();
}

// One area: whether a local class is registered for it, and the check.
struct Area {
    const char* name;
    bool local;
    void (*check)(bool local);
};

// Two calls for each kind of local node give two objects of the interface,
// each its own getThis(); or null for an area without a local class.
template <class I, I* (KRALibFunctionality::*get)(KRANodeGeneric*)>
void checkArea(bool local)
{
    Ref<KRALocalNode> node(new KRALocalNode("local"));
    for (KRANodeGeneric* asked :
         {static_cast<KRANodeGeneric*>(nullptr), static_cast<KRANodeGeneric*>(node.get())}) {
        std::unique_ptr<I> first((registry().*get)(asked));
        std::unique_ptr<I> second((registry().*get)(asked));
        if (!local) {
            EXPECT_EQ(first, nullptr);
            continue;
        }
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        if constexpr (!std::is_same_v<I, KRAFunctional>) {
            EXPECT_EQ(first->getThis(), first.get());
        }
    }
}

// Every area of the registry. A local class that joins the library turns
// its row's "false" into "true".
const Area kAreas[] = {
    {"hardware node", true, &checkArea<KRAHWM, &KRALibFunctionality::getHWM>},
    {"system", true, &checkArea<KRASystem, &KRALibFunctionality::getSystem>},
    {"VE action", true, &checkArea<KRAVEAction, &KRALibFunctionality::getVEAction>},
    {"package manager", true,
     &checkArea<KRAPackageManager, &KRALibFunctionality::getPackageManager>},
    {"snapshot", true, &checkArea<KRASnapshot, &KRALibFunctionality::getSnapshot>},
    {"devices", true, &checkArea<KRADev, &KRALibFunctionality::getDev>},
    {"file manager", true, &checkArea<KRAFileManager, &KRALibFunctionality::getFileManager>},
    // Never a local class.
    {"VE backup", false, &checkArea<KRABackup, &KRALibFunctionality::getVEBackup>},
    {"backup storage", false, &checkArea<KRABackupStorage, &KRALibFunctionality::getBackupStorage>},
    {"backup file manager", false,
     &checkArea<KRAFunctional, &KRALibFunctionality::getBackupFileManager>},
    {"migrator", false, &checkArea<KRAMigrator, &KRALibFunctionality::getMigrator>},
    {"program management", false,
     &checkArea<KRAProgManagement, &KRALibFunctionality::getProgManagement>},
};

void checkAreas()
{
    for (const Area& area : kAreas) {
        SCOPED_TRACE(area.name);
        area.check(area.local);
    }
}

// A local hardware node class for the registration itself.
class LocalHWM : public KRARequestModificatorDummy<KRAHWM>, public HWMStubs {
public:
    KRAHWM* getThis() override { return this; }
};

int factoriesMade = 0;

KRAFunctionalFactorySystemBase* countedFactory()
{
    ++factoriesMade;
    return newSystemFactory<LocalHWM>();
}

} // namespace

TEST(SystemRegistration, AreasAfterInit)
{
    EXPECT_EQ(0, kratest::runInChild([] {
                  initKRAFunctionalitySystem();
                  checkAreas();
                  initKRAFunctionalitySystem();
                  checkAreas();
                  std::unique_ptr<KRAHWM> local(registry().getHWM(nullptr));
                  EXPECT_NE(dynamic_cast<KRAHWMSystem*>(local.get()), nullptr);
              }));
}

TEST(SystemRegistration, EachCallRegistersANewSet)
{
    EXPECT_EQ(0, kratest::runInChild([] {
                  const std::vector<KRASystemRow> rows = {
                      {&KRALibFunctionality::setHWMSystem, &countedFactory}};
                  registerSystemRows(rows);
                  std::unique_ptr<KRAHWM> fromFirst(registry().getHWM(nullptr));
                  registerSystemRows(rows);
                  EXPECT_EQ(factoriesMade, 2);
                  checkArea<KRAHWM, &KRALibFunctionality::getHWM>(true);
                  ASSERT_NE(fromFirst, nullptr);
                  EXPECT_EQ(fromFirst->getThis(), fromFirst.get());
#if defined(__SANITIZE_ADDRESS__)
                  // The replaced factory is still reachable: nothing leaks.
                  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
              }));
}

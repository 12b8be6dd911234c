// A plug-in that registers a hardware-node proxy factory of its own in the
// process's functionality registry when asked to.
#include "lib/InterfaceStubs.h"

#include "lib/request/KRAFunctionalFactoryAgent.h"
#include "lib/request/KRALibFunctionality.h"

namespace {

class PluginHWMAgent : public KRARequestModificatorImpl<KRAHWM>, public kralibtest::HWMStubs {
public:
    explicit PluginHWMAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRAHWM>(node, "hwm")
    {}
    KRAHWM* getThis() override { return this; }
    // Tells the program whose object it holds.
    int reboot(bool) override { return 4242; }
};

} // namespace

extern "C" __attribute__((visibility("default"))) void registerPluginFactories()
{
    static KRAFunctionalFactoryAgent<PluginHWMAgent> factory;
    KRAFunctionality<KRALibFunctionality>::kit().setHWMAgent(&factory);
}

// Loads the plug-in given as argument with RTLD_LOCAL, lets it register a
// factory, and finds that factory's objects through its own view of the
// registry: the library and the plug-in share one registry object.
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRAHWM.h"
#include "lib/request/KRALibFunctionality.h"

#include <cstdio>
#include <dlfcn.h>

#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
            return 1;                                                         \
        }                                                                     \
    } while (0)

int main(int argc, char** argv)
{
    CHECK(argc == 2);
    KRALibFunctionality& registry = KRAFunctionality<KRALibFunctionality>::kit();
    CHECK(registry.getHWMAgent(nullptr) == nullptr);
    // The plug-in's factory stays registered: it is never unloaded.
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    CHECK(plugin != nullptr);
    auto registerFactories = reinterpret_cast<void (*)()>(dlsym(plugin, "registerPluginFactories"));
    CHECK(registerFactories != nullptr);
    registerFactories();

    KRAHWM* hwm = registry.getHWMAgent(nullptr);
    CHECK(hwm != nullptr);
    CHECK(hwm->reboot(false) == 4242);
    delete static_cast<KRAFunctional*>(hwm);
    dlclose(plugin);
    return 0;
}

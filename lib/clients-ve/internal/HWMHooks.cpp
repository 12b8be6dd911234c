#include "lib/clients-ve/internal/HWMHooks.h"

#include "lib/clients-ve/KRAHWMAgent.h"
#include "lib/request/KRANodeClientHooks.h"
#include "lib/vemodel/KRAVEMessageHooks.h"

#include <new>

namespace {

KRAHWM* newHWMClient(KRANodeGeneric* node)
{
    return new (std::nothrow) KRAHWMAgent(node);
}

// Fills the tables while the library's static objects are built, so a
// program that links the library finds the client in place.
struct FillAtLoad {
    FillAtLoad() { kralib_clients::fillHWMHooks(); }
} fillAtLoad;

} // namespace

namespace kralib_clients {

void fillHWMHooks()
{
    KRANodeClientHooks::table().newHWMClient = newHWMClient;
    KRAVEMessageHooks::table().parseKRConfigHook = KRAHWMAgent::parseKRConfig;
}

} // namespace kralib_clients

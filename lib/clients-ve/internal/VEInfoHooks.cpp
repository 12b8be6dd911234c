#include "lib/clients-ve/internal/VEInfoHooks.h"

#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/request/KRANodeClientHooks.h"
#include "lib/vemodel/KRAVEMessageHooks.h"

#include <new>

namespace {

KRAVEInfo* newVEInfoClient(KRANodeGeneric* node)
{
    return new (std::nothrow) KRAVEInfoAgent(node);
}

// Fills the tables while the library's static objects are built, so a
// program that links the library finds the client in place.
struct FillAtLoad {
    FillAtLoad() { kralib_clients::fillVEInfoHooks(); }
} fillAtLoad;

} // namespace

namespace kralib_clients {

void fillVEInfoHooks()
{
    KRANodeClientHooks::table().newVEInfoClient = newVEInfoClient;
    KRAVEMessageHooks::table().parseVEAlertsHook = KRAVEInfoAgent::parseVEAlerts;
}

} // namespace kralib_clients

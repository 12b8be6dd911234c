#include "lib/clients-ve/internal/VEConfigHooks.h"

#include "lib/clients-ve/KRAVEActionAgentParse.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/vemodel/KRAVEMessageHooks.h"

namespace {

// The hook has a result; the writer never fails.
int writeVEConfig(const KRAVEConfig& config, KRAMessageIterator* cursor, KRAMessageIterator* filter,
                  const KRAVOC* voc, bool checkFeatures)
{
    KRAVEActionAgentParse::addVEConfig(config, cursor, filter, voc, checkFeatures);
    return 0;
}

// Fills the table while the library's static objects are built, so a
// program that links the library finds the configuration form in place.
struct FillAtLoad {
    FillAtLoad() { kralib_clients::fillVEConfigHooks(); }
} fillAtLoad;

} // namespace

namespace kralib_clients {

void fillVEConfigHooks()
{
    KRAVEMessageHooks& table = KRAVEMessageHooks::table();
    table.addVEConfigHook = writeVEConfig;
    table.parseVEConfigHook = KRAVEInfoAgent::parseVEConfig;
}

} // namespace kralib_clients

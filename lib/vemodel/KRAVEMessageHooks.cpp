/*
 * Holds one process-wide table of client function pointers and routes each message operation
 * through it, failing with -1 and an error text while the matching entry is null.
 */
#include "lib/vemodel/KRAVEMessageHooks.h"

#include "common/ErrorMessage.h"

KRAVEMessageHooks& KRAVEMessageHooks::table()
{
    // Built on the first call; clients fill entries by writing through the returned reference.
    static KRAVEMessageHooks hooks{nullptr, nullptr, nullptr, nullptr};
    return hooks;
}

KRAVEMessageHooks::Filled KRAVEMessageHooks::hooks()
{
    const KRAVEMessageHooks& t = table();
    return Filled{t.addVEConfigHook != nullptr, t.parseVEConfigHook != nullptr,
                  t.parseVEAlertsHook != nullptr, t.parseKRConfigHook != nullptr};
}

void KRAVEMessageHooks::reportMissing()
{
    setErrorMessage("no VE configuration message form is registered");
}

namespace {

// The hook's result, or -1 with the error text when it is empty.
template <class Hook, class... Args>
int callHook(Hook hook, Args&&... args)
{
    // Each forwarding call below passes its arguments unchanged and returns the hook's own result.
    if (hook == nullptr) {
        KRAVEMessageHooks::reportMissing();
        return -1;
    }
    return hook(args...);
}

} // namespace

int KRAVEMessageHooks::addVEConfig(const KRAVEConfig& config, KRAMessageIterator* cursor,
                                   KRAMessageIterator* filter, const KRAVOC* voc, bool flag)
{
    // The table is read at each call, so an entry filled after a failed call is used by the next
    // one.
    return callHook(table().addVEConfigHook, config, cursor, filter, voc, flag);
}

int KRAVEMessageHooks::parseVEConfig(KRAMessageIterator* cursor, KRAVEConfig& config, KRANode* node,
                                     bool replaceLists, bool validQoSOnly)
{
    return callHook(table().parseVEConfigHook, cursor, config, node, replaceLists, validQoSOnly);
}

int KRAVEMessageHooks::parseVEAlerts(KRAMessageIterator* cursor,
                                     KRAOffsetArray<KRAQOSAlert>& alerts, KRANode* node)
{
    return callHook(table().parseVEAlertsHook, cursor, alerts, node);
}

int KRAVEMessageHooks::parseKRConfig(KRAMessageIterator* in, KRADirectKRConfigPacker& packer)
{
    return callHook(table().parseKRConfigHook, in, packer);
}

// A listener of the client VE cache: told of every VE status, VE
// configuration, node configuration and QoS alert change the cache's writer
// applies.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/vemodel/KRAOffsetArray.h"

class KRAKRConfig;
class KRAQOSAlert;
class KRAVEConfig;
class KRAVEStatus;

// Registered through the node; the writer calls it on the thread that runs
// the node's event loop. Every operation does nothing by default, so a
// listener overrides only what it wants to hear; a request's own outcome
// (handleOk, handleError) never reaches a listener.
class KRA_EXPORT KRAVECacheUpdateHandler : public KRARequestHandler {
public:
    KRAVECacheUpdateHandler() = default;
    ~KRAVECacheUpdateHandler() override = default;

    void handleOk() override {}
    void handleError(const KRARequestErrorData& error) override;

    // Asked before every notification about one VE: false skips this
    // listener for that VE. True by default.
    virtual bool acceptVE(int veid);
    // Nothing calls it; it keeps its place among the operations.
    virtual void reserved();
    virtual void veStatusChanged(int veid, const KRAVEStatus& oldStatus,
                                 const KRAVEStatus& newStatus);
    virtual void veConfigChanged(int veid, const KRAVEConfig& oldConfig,
                                 const KRAVEConfig& newConfig);
    // Told of every node configuration change, without acceptVE.
    virtual void krConfigChanged(const KRAKRConfig& config);
    virtual void veAlertsChanged(int veid, const KRAOffsetArray<KRAQOSAlert>& alerts);
};

// The VE access object of a node reached through the agent: answers from the
// in-memory VE cache that the node's cache writer keeps in this process.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAVECache.h"

class KRAHWNodeGeneric;

// Reads the writer's live cache space in place; whatever a caller changes in
// the objects it receives goes to a private space and never reaches the
// cache. It never waits for the cache to be seeded and saves nothing.
class KRA_EXPORT KRAVECacheAgent : public KRAVECache {
public:
    // Holds a reference to the node while it lives.
    explicit KRAVECacheAgent(KRAHWNodeGeneric* node);
    ~KRAVECacheAgent() override;

    // -1: the client cache is not where configurations are saved.
    int saveVEConfig(int veid, const KRAVEConfig& config, bool flag) override;
    int saveKRConfig(const KRAKRConfig& config) override;
    // The node's current writer's space as the read space and a new
    // in-memory write space, owned by the caller; null without a node or a
    // writer.
    KRAVMAccessBufs* getCacheAccessBufs() override;
    // Never waits: false.
    bool waitCacheInitialize() override;
    // Nothing to prepare: 0.
    int construct() override;

private:
    KRAHWNodeGeneric* m_node;
};

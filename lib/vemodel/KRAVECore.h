// One VE as the data model sees it: its configuration, status, identifier
// and QoS alerts, with its root and private paths.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAQOSAlert.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "lib/vemodel/KRAVEEntry.h"
#include "lib/vemodel/KRAVEStatus.h"

#include <string>

// Copies share the configuration storage (handles of one record); status,
// identifier and the cached paths are each copy's own. Changing a core's
// status changes no list entry: entries change through the VE list.
class KRA_EXPORT KRAVECore : public KRAVEConfig, public KRAVEStatus {
public:
    // The VE of a list entry, its configuration taking defaults from node.
    KRAVECore(const KRAVEEntry& entry, KRAKRConfig* node, KRAVMAccessBufs* bufs);
    // A VE that does not exist yet: empty configuration, nonexistent, no
    // alerts.
    KRAVECore(int veid, KRAVMAccessBufs* bufs);
    // The cached paths start empty.
    KRAVECore(const KRAVECore& other);
    KRAVECore& operator=(const KRAVECore&) = delete;
    ~KRAVECore() override = default;

    KRAVECore* copy() const override;

    int veid() const { return m_veid; }
    void setStatus(const KRAVEStatus& status) { KRAVEStatus::operator=(status); }
    // The VE root setting with the identifier substituted, computed once
    // and kept while the core lives; null while there is no setting.
    virtual const char* getVERoot() const;
    virtual const char* getVEPrivate() const;
    // The configuration carries QoS values: a full configuration rather
    // than a status alone.
    bool isComplete() const { return qos.size() != 0; }

    // Builds and starts the repair VE of this broken VE (the repair mode of
    // VECtl, whose library defines it): 0 or a failure code with its text.
    int repair_helper();

    // Replaces every "$VEID", then every "${VEID}", in text by veid.
    static void veidSubstitute(int veid, std::string& text);

    KRAOffsetArray<KRAQOSAlert> alerts;

private:
    const char* cachedPath(std::string& cache, const char* setting) const;

    int32_t m_veid;
    mutable std::string m_root;
    mutable std::string m_private;
};

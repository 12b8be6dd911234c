// The message form of VE configurations, alerts and node configurations,
// which belongs to the VE and node management clients: those clients fill
// this table when the library loads, and the data model reaches them only
// through it.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"

class KRADirectKRConfigPacker;
class KRAMessageIterator;
class KRANode;
class KRAQOSAlert;
class KRAVEConfig;
class KRAVOC;

// Each entry has the signature of the client operation it stands for and
// starts null. While an entry is null its call fails with -1 and the last
// error text "no VE configuration message form is registered".
struct KRA_EXPORT KRAVEMessageHooks {
    // Writes config as the VE configuration elements under the cursor's
    // current element.
    int (*addVEConfigHook)(const KRAVEConfig& config, KRAMessageIterator* cursor,
                           KRAMessageIterator* filter, const KRAVOC* voc, bool flag);
    // Reads the VE configuration elements below the cursor into config.
    int (*parseVEConfigHook)(KRAMessageIterator* cursor, KRAVEConfig& config, KRANode* node,
                             bool replaceLists, bool validQoSOnly);
    // Appends the alerts of the element at the cursor to alerts.
    int (*parseVEAlertsHook)(KRAMessageIterator* cursor, KRAOffsetArray<KRAQOSAlert>& alerts,
                             KRANode* node);
    // Reads the node configuration's parameter items into packer.
    int (*parseKRConfigHook)(KRAMessageIterator* in, KRADirectKRConfigPacker& packer);

    struct Filled {
        bool addVEConfig;
        bool parseVEConfig;
        bool parseVEAlerts;
        bool parseKRConfig;
    };

    // The process-wide table.
    static KRAVEMessageHooks& table();
    // Which entries are filled.
    static Filled hooks();

    static int addVEConfig(const KRAVEConfig& config, KRAMessageIterator* cursor,
                           KRAMessageIterator* filter, const KRAVOC* voc, bool flag);
    static int parseVEConfig(KRAMessageIterator* cursor, KRAVEConfig& config, KRANode* node,
                             bool replaceLists, bool validQoSOnly);
    static int parseVEAlerts(KRAMessageIterator* cursor, KRAOffsetArray<KRAQOSAlert>& alerts,
                             KRANode* node);
    static int parseKRConfig(KRAMessageIterator* in, KRADirectKRConfigPacker& packer);

    // Sets the last error text of an empty entry.
    static void reportMissing();
};

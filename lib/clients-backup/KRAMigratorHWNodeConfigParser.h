// The answer of calc_hwconf: the calculated VE configuration, then the
// warnings and left-out paths that came with it.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRACalculateHWNodeNotes;
class KRANode;
class KRAVEConfig;

// Holds a reference on the node (its vocabulary names the QoS values) until
// it goes, since an asynchronous answer may come after the caller dropped
// the node. config and notes are the caller's.
class KRA_EXPORT KRAMigratorHWNodeConfigParser : public KRARequestComplexAnswer {
public:
    KRAMigratorHWNodeConfigParser(KRAVEConfig* config, KRACalculateHWNodeNotes* notes,
                                  KRANode* node);
    ~KRAMigratorHWNodeConfigParser() override;
    KRAMigratorHWNodeConfigParser(const KRAMigratorHWNodeConfigParser&) = delete;
    KRAMigratorHWNodeConfigParser& operator=(const KRAMigratorHWNodeConfigParser&) = delete;

    // ve_config is required and read with the lists replaced and unknown
    // QoS names skipped (-1 when absent or unreadable: a broken answer);
    // the notes beside it are appended to the caller's lists.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAVEConfig* m_config;
    KRACalculateHWNodeNotes* m_notes;
    KRANode* m_node;
};

// The operations history retrieval behind KRAOperations::getOps: a
// multi-step request that asks "dbm" for a file of the matching operations,
// asks the file transfer operator for its size and reads it whole on the
// connection that answered "dbm", then appends one progress record per
// operation to the caller's list. No step names are reported.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRADBMRecords.h"
#include "lib/request/KRARequestComplexHandler.h"
#include "lib/request/KRARequestProgressData.h"

#include <string>
#include <vector>

class KRAConnection;
class KRANodeGeneric;
class KRATmpRequestContext;

class KRA_EXPORT KRAGetOpsHandler : public KRARequestComplexHandler {
public:
    // Takes the caller's handler out of pending and a reference of its own
    // to node; operations is the caller's and must live until its handler's
    // finish.
    KRAGetOpsHandler(KRATmpRequestContext* pending, KRANodeGeneric* node,
                     const KRAOpsGetOptions& options,
                     std::vector<KRARequestProgressData>* operations);
    ~KRAGetOpsHandler() override;

    // Keeps the connection of the first accepted answer for the file steps.
    void handleOk() override;
    int nextStep() override;

private:
    enum Step { kGetPath, kGetSize, kRead, kParse, kDone };

    KRANodeGeneric* m_node;
    KRAOpsGetOptions m_options;
    KRAConnection* m_connection; // owned; null until dbm answered
    std::string m_logPath;
    int m_fileSize;
    std::string m_contents;
    std::vector<KRARequestProgressData>* m_operations;
    Step m_step;
};

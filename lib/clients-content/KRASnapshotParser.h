// Answer parser of the snapshot operator: the "snapshot" elements of an
// answer appended to the caller's list, which must outlive the request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <vector>

class DRASnapshotInfo;

class KRA_EXPORT KRASnapshotParser : public KRARequestComplexAnswer {
public:
    // A null list ignores the answer; allowEmpty accepts one without any
    // snapshot.
    KRASnapshotParser(std::vector<DRASnapshotInfo>* snapshots, bool allowEmpty)
        : m_snapshots(snapshots), m_allowEmpty(allowEmpty)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<DRASnapshotInfo>* m_snapshots;
    bool m_allowEmpty;
};

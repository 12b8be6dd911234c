// The client proxy of snapshots: every call becomes one command to the
// operator "snapshotm" on the proxy's node. Its static members write and
// read snapshots and snapshot identifiers as message elements.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRASnapshot.h"

#include <string>
#include <vector>

class KRAMessageIterator;
class KRANodeGeneric;

class KRA_EXPORT KRASnapshotAgent : public KRARequestModificatorImpl<KRASnapshot>,
                                    public virtual KRASnapshot {
public:
    explicit KRASnapshotAgent(KRANodeGeneric* node);
    ~KRASnapshotAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. Snapshots read are appended to result (null: not read); list
    // accepts an answer without any, create does not.
    int list(std::vector<DRASnapshotInfo>* result) override;
    int create(const vptr_vector<DRAPackage>& packages,
               std::vector<DRASnapshotInfo>* result) override;
    int remove(const std::vector<std::string>& ids) override;
    int update(const std::vector<std::string>& ids) override;

    KRASnapshot* getThis() override { return this; }

    // One "snapshot" element per record, in order. Always 0.
    static int writeParams(KRAMessageIterator* cursor, const std::vector<DRASnapshotInfo>& list);
    // Appends a record per "snapshot" child; none: 0 when allowEmpty, else
    // -1. A snapshot that cannot be read stops the list with -1.
    static int readParams(KRAMessageIterator* cursor, std::vector<DRASnapshotInfo>& list,
                          bool allowEmpty);
    // One "id" element per identifier, in order. Always 0.
    static int writeIds(KRAMessageIterator* cursor, const std::vector<std::string>& ids);
    // Appends every "id" child's value; none: -1.
    static int readIds(KRAMessageIterator* cursor, std::vector<std::string>& ids);

private:
    int sendIds(int command, const std::vector<std::string>& ids);
};

// Writes one "snapshot" element per record (std::for_each over a list).
class KRA_EXPORT SerializeSnapshot {
public:
    explicit SerializeSnapshot(KRAMessageIterator& cursor) : m_cursor(cursor) {}
    void operator()(const DRASnapshotInfo& snapshot);

private:
    KRAMessageIterator& m_cursor;
};

// Writes one "id" element per identifier.
class KRA_EXPORT SerializeSnapshotID {
public:
    explicit SerializeSnapshotID(KRAMessageIterator& cursor) : m_cursor(cursor) {}
    void operator()(const std::string& id);

private:
    KRAMessageIterator& m_cursor;
};

// Reads the "snapshot" element at the cursor into snapshot: its id when
// present and its "krtemplate" package, which is required. 0 or -1.
KRA_EXPORT int readSnapshot(KRAMessageIterator* cursor, DRASnapshotInfo& snapshot);

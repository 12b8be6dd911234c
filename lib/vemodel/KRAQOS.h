// One QoS parameter of a VE: barrier and limit, bound to the shared
// definition of the parameter.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"
#include "lib/vemodel/KRAQOSDefinition.h"

#include <cstdint>

class KRAVOC;

// Stored record (allocationSize() bytes requested, the QoS part 24): i64
// barrier, i64 limit, i32 index of the definition in the process-wide
// definition table, u8 unlisted flag, three zero bytes. The index is resolved
// against the table of the loading process; an index outside it loads as a
// value without definition.
class KRA_EXPORT KRAQOS : public KRATOffsetItem {
public:
    static constexpr uint32_t kRecordSize = 24;

    KRAQOS() : m_barrier(0), m_limit(0), m_definition(nullptr) {}
    KRAQOS(const char* name, long long barrier, long long limit, int complexity);
    // Against voc, or the process vocabulary when voc is null.
    KRAQOS(const char* name, const KRAVOC* voc, long long barrier, long long limit, int complexity);
    KRAQOS(const KRAQOS&) = default;
    KRAQOS& operator=(const KRAQOS&) = default;

    void encode(const void* raw) override;
    // -1 without a definition.
    int decode(KRAVMBuf* buf) const override;
    // Both have definitions, other's is listed, and the lower-case names
    // agree; barrier and limit are not compared.
    bool operator==(const KRATOffsetItem& other) const override;
    virtual unsigned int allocationSize() const { return kRecordSize; }

    // The process vocabulary, fetched once and kept for the process.
    const KRAVOC* getLocalVOC() const;
    // Binds the definition of name in voc's version when there is none yet.
    void updateDef(const KRAVOC& voc, const char* name, int complexity);

    const char* getName() const;
    const char* getUpperCaseName() const;
    // Only for a value with a definition.
    int getComplexity() const { return m_definition->getComplexity(); }
    bool isValid() const { return m_definition != nullptr && !m_definition->isUnlisted(); }
    const KRAQOSDefinition* getDefinition() const { return m_definition; }

    long long getBarrier() const { return m_barrier; }
    long long getLimit() const { return m_limit; }
    void setBarrier(long long barrier) { m_barrier = barrier; }
    void setLimit(long long limit) { m_limit = limit; }

    static const KRAVOC* m_localVOC;

protected:
    // Loads the 24-byte QoS part; false (and the value emptied) when the
    // record is shorter than size.
    bool encodeQOS(const void* raw, uint32_t size);
    // Allocates allocationSize() bytes and writes the QoS part; the offset,
    // or -1.
    int decodeQOS(KRAVMBuf* buf) const;

private:
    int64_t m_barrier;
    int64_t m_limit;
    const KRAQOSDefinition* m_definition;
};

extern template class KRAOffsetArrayIterator<KRAQOS>;
extern template class KRAOffsetArrayConstIterator<KRAQOS>;
extern template class KRAOffsetArray<KRAQOS>;

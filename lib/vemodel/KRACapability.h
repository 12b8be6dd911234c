// A capability of a VE: a named on/off switch whose names the process
// registers at run time.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"

#include <cstdint>

// A registered name and its index; registered definitions live for the
// process and never change.
struct KRA_EXPORT KRACapabilityDefinition {
    KRACapabilityDefinition() : index(-1), name(nullptr) {}

    int32_t index;
    const char* name;
};

// Stored record: 8 bytes, the i32 definition index (-1 without one), then the
// i32 value. An index means something only inside the process that stored
// it: indexes follow the order in which a process first meets the names. The
// node's own VE files carry no capabilities, so the node's cache writer never
// stores them and no other process reads them.
class KRA_EXPORT KRACapability : public KRATOffsetItem {
public:
    static constexpr uint32_t kRecordSize = 8;

    KRACapability() : m_value(0), m_definition(nullptr) {}
    // Value 1 or 0; a name is registered when new. A null name gives an
    // invalid capability.
    KRACapability(const char* name, bool value);
    KRACapability(const KRACapability&) = default;
    KRACapability& operator=(const KRACapability&) = default;
    ~KRACapability() override = default;

    // Value from the second word, definition by the index in the first (none
    // when no name has that index here, or the record is too short).
    void encode(const void* raw) override;
    int decode(KRAVMBuf* buf) const override;
    void deallocate(KRAVMBuf* buf, int offset) override { KRATOffsetItem::deallocate(buf, offset); }
    // Both have definitions with the same index; values are not compared.
    bool operator==(const KRATOffsetItem& other) const override;
    virtual unsigned int allocationSize() const { return kRecordSize; }

    const char* getId() const { return m_definition == nullptr ? nullptr : m_definition->name; }
    bool getValueBool() const { return m_value > 0; }
    int getValue() const { return m_value; }
    bool isValid() const { return m_definition != nullptr; }

    // The registry entry of name, registered when new; null for a null name
    // or when memory runs out.
    static const KRACapabilityDefinition* getCapabilityDefinition(const char* name);
    // The registry entry with that index, or null.
    static const KRACapabilityDefinition* getCapabilityDefinition(int index);

private:
    int32_t m_value;
    const KRACapabilityDefinition* m_definition;
};

extern template class KRAOffsetArrayIterator<KRACapability>;
extern template class KRAOffsetArrayConstIterator<KRACapability>;
extern template class KRAOffsetArray<KRACapability>;

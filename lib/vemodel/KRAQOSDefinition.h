// One QoS parameter definition: its names, complexity and whether the node
// vocabulary lists it. Every stored QoS value refers to one by its index.
#pragma once

#include "common/Compiler.h"

#include <cstdint>

// Registered definitions are never changed or removed; their name texts are
// interned, shared by every definition of the same upper-case name.
class KRA_EXPORT KRAQOSDefinition {
public:
    KRAQOSDefinition();

    // Position in the process-wide index table; -1 until registered.
    int32_t getIndex() const { return m_index; }
    // As the vocabulary gives it, 1 when it gives none.
    int32_t getComplexity() const { return m_complexity; }
    const char* getLowerName() const { return m_lowerName; }
    const char* getUpperName() const { return m_upperName; }
    // Set when the asking version's vocabulary does not list the name.
    bool isUnlisted() const { return m_unlisted; }

private:
    friend class KRAQOSDefinitionMap;

    int32_t m_index;
    int32_t m_complexity;
    const char* m_lowerName;
    const char* m_upperName;
    bool m_unlisted;
};

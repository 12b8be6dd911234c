/*
 * Copies and grows BinaryPath's entries, which start in the object's inline array and move to a
 * malloc'ed block growing by 32 entries at a time; the destructor frees only that block.
 */
#include "msg/BinaryPath.h"

#include <cstdlib>
#include <cstring>

namespace {
const int kGrowth = 32;
}

BinaryPath::BinaryPath(const BinaryPath& other) : BinaryPath()
{
    *this = other;
}

BinaryPath& BinaryPath::operator=(const BinaryPath& other)
{
    if (this == &other)
        return *this;
    // A copy grows to fit but never shrinks, so it stays inline while the other path's entries fit
    // there.
    while (m_capacity < other.m_count)
        expand();
    m_count = other.m_count;
    if (m_count)
        memcpy(m_entries, other.m_entries, sizeof(Entry) * size_t(m_count));
    return *this;
}

BinaryPath::~BinaryPath()
{
    if (m_entries != m_inline)
        free(m_entries);
}

void BinaryPath::expand()
{
    const size_t bytes = sizeof(Entry) * size_t(m_capacity + kGrowth);
    void* grown;
    if (m_entries == m_inline) {
        grown = malloc(bytes);
        if (grown)
            memcpy(grown, m_inline, sizeof m_inline);
    } else {
        grown = realloc(m_entries, bytes);
    }
    if (!grown)
        abort(); // a path has no failure result: one entry per nesting level
    m_entries = static_cast<Entry*>(grown);
    m_capacity += kGrowth;
}

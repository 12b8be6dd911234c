#include "msg/BinaryPath.h"

#include <cstdlib>
#include <cstring>

namespace {
const int kGrowth = 32;
}

BinaryPath::BinaryPath() : m_entries(nullptr), m_count(0), m_capacity(0)
{
    expand();
}

BinaryPath::BinaryPath(const BinaryPath& other) : m_entries(nullptr), m_count(0), m_capacity(0)
{
    *this = other;
}

BinaryPath& BinaryPath::operator=(const BinaryPath& other)
{
    if (this == &other)
        return *this;
    while (m_capacity < other.m_count)
        expand();
    m_count = other.m_count;
    if (m_count)
        memcpy(m_entries, other.m_entries, sizeof(Entry) * size_t(m_count));
    return *this;
}

BinaryPath::~BinaryPath()
{
    free(m_entries);
}

void BinaryPath::expand()
{
    void* grown = realloc(m_entries, sizeof(Entry) * size_t(m_capacity + kGrowth));
    if (!grown)
        abort(); // a path has no failure result: one entry per nesting level
    m_entries = static_cast<Entry*>(grown);
    m_capacity += kGrowth;
}

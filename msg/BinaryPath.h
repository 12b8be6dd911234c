// The way from the root to a cursor's node in a binary packet: (element id,
// byte offset) pairs that stay valid when the packet buffer moves. The first
// levels live in the object itself: most cursors are made for a few steps
// near the root, and an allocation per cursor cost more than its walk.
#pragma once

#include "common/Compiler.h"

#include <cstdint>

class KRA_EXPORT BinaryPath {
public:
    struct Entry {
        int32_t id;
        int32_t offset; // from the start of the packet buffer
    };

    BinaryPath() : m_entries(m_inline), m_count(0), m_capacity(kInline) {}
    // Kept for the callers that asked for a path without storage: the
    // inline entries cost nothing until used.
    struct Unallocated {};
    explicit BinaryPath(Unallocated) : BinaryPath() {}
    BinaryPath(const BinaryPath& other);
    BinaryPath& operator=(const BinaryPath& other);
    ~BinaryPath();

    int size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    Entry& back() { return m_entries[m_count - 1]; }
    const Entry& back() const { return m_entries[m_count - 1]; }
    Entry* begin() { return m_entries; }
    Entry* end() { return m_entries + m_count; }
    const Entry* begin() const { return m_entries; }
    const Entry* end() const { return m_entries + m_count; }
    Entry* operator[](int i) { return m_entries + i; }
    const Entry* operator[](int i) const { return m_entries + i; }

    // Appends {id, offset} and returns offset; the process ends when the
    // entries cannot grow.
    int push_back(int id, int offset)
    {
        if (m_count == m_capacity)
            expand();
        m_entries[m_count].id = id;
        m_entries[m_count].offset = offset;
        ++m_count;
        return offset;
    }
    void pop_back() { --m_count; }
    void resize(int count) { m_count = count; }
    // Grows the entries by 32, onto the heap once the inline ones are full.
    void expand();

private:
    static constexpr int kInline = 8;

    Entry* m_entries; // m_inline, or a malloc'ed block once deeper
    int m_count;
    int m_capacity;
    Entry m_inline[kInline];
};

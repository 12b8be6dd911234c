// The head record of a VE cache: the one record every reader finds without an
// index, at offset 4 of the cache space, naming the stored VE list and the
// stored node configuration with their modification stamps.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAConfigEntry.h"
#include "lib/vemodel/KRAModTime.h"

#include <cstdint>

// Stored record (a storage format; 28 bytes, every word little-endian):
// u32 flags (bit 0: obsolete), i32 VE list offset (-1: none), i32 VE list
// time, i32 VE list counter, i32 configuration offset (-1: none), i32
// configuration time, i32 configuration counter.
//
// The object IS the record, used in place through a pointer into the cache
// space while other threads and processes read it. Every word is loaded
// with an acquire load and stored with a release store; the stamp words go
// before the offset they describe, so a reader that sees a new offset sees
// its stamp too, and a record is complete before its offset is stored.
class KRA_EXPORT KRAVECacheHeadType {
public:
    static constexpr uint32_t kObsolete = 1;

    // A cleared head: not obsolete, no list, no configuration.
    KRAVECacheHeadType() { clear(); }
    KRAVECacheHeadType(const KRAVECacheHeadType& other) { *this = other; }
    // Copies all four fields, word by word.
    KRAVECacheHeadType& operator=(const KRAVECacheHeadType& other);

    // Marks the cache as replaced: readers attach again at their next query.
    void obsolete();
    bool isObsolete() const { return (load(m_flags) & kObsolete) != 0; }
    // Flags 0, no list, no configuration (stamp {0, 0}). The list stamp is
    // assigned time 0 as a time, so a stamp already at time 0 counts up: a
    // fresh zeroed head reads {0, 1}.
    void clear();

    uint32_t flags() const { return load(m_flags); }
    int veList() const { return static_cast<int>(load(m_veList)); }
    void setVEList(int offset) { store(m_veList, static_cast<uint32_t>(offset)); }
    KRAModTime stamp() const;
    void setStamp(const KRAModTime& stamp);
    // Sets the list offset after its stamp.
    void setVEList(int offset, const KRAModTime& stamp);
    KRAConfigEntry config() const;
    // The stamp words go first, the offset last.
    void setConfig(const KRAConfigEntry& config);

private:
    static uint32_t load(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
    static void store(uint32_t& word, uint32_t value)
    {
        __atomic_store_n(&word, value, __ATOMIC_RELEASE);
    }

    uint32_t m_flags = 0;
    uint32_t m_veList = 0;
    uint32_t m_listTime = 0;
    uint32_t m_listCounter = 0;
    uint32_t m_configOffset = 0;
    uint32_t m_configTime = 0;
    uint32_t m_configCounter = 0;
};

static_assert(sizeof(KRAVECacheHeadType) == 28, "the stored cache head is 28 bytes");

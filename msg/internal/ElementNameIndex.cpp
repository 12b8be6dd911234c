#include "msg/internal/ElementNameIndex.h"

#include "msg/dictionary/ProtocolDictionary.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The helpers below run for every name a cursor call is given: forced
// inline, so a lookup is one straight run of code without calls.
#define NAME_INDEX_INLINE inline __attribute__((always_inline))

NAME_INDEX_INLINE uint64_t mixWord(uint64_t h, uint64_t word)
{
    h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 29);
}

// Hash of every byte of the name, a word at a time: full 8-byte words, then
// the last 8 (or 4, or up to 3) bytes again as one overlapping word. Element
// names are mostly 4 to 12 bytes, which takes one or two multiplications.
NAME_INDEX_INLINE uint64_t hashName(const char* name, size_t length)
{
    uint64_t h = (uint64_t(length) + 1) * 0x9e3779b97f4a7c15ull;
    if (length >= 8) {
        for (size_t at = 0; at + 8 < length; at += 8)
            h = mixWord(h, ElementNameIndex::load64(name + at));
        h = mixWord(h, ElementNameIndex::load64(name + length - 8));
    } else if (length >= 4) {
        h = mixWord(h, (uint64_t(ElementNameIndex::load32(name)) << 32) |
                           ElementNameIndex::load32(name + length - 4));
    } else if (length > 0) {
        uint64_t word = uint8_t(name[0]) | uint64_t(uint8_t(name[length / 2])) << 8 |
                        uint64_t(uint8_t(name[length - 1])) << 16;
        h = mixWord(h, word);
    }
    return h ^ (h >> 32);
}

// Built on first use from the dictionary (which is complete before any
// caller can reach the library) and never changed afterwards, so any
// number of threads may read it.
class Index {
public:
    Index()
    {
        size_t slots = 1;
        while (slots < TextIDMap.size() * 2 + 2) // load at most one half
            slots <<= 1;
        m_mask = slots - 1;
        m_slots.assign(slots, Slot{0, 0, 0});
        for (const auto& entry : TextIDMap)
            add(entry.first, entry.second);
    }

    NAME_INDEX_INLINE int find(const char* name, size_t length) const
    {
        uint64_t h = hashName(name, length);
        uint32_t check = uint32_t(h >> 32);
        for (size_t i = size_t(h) & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.id == 0)
                return -1;
            if (slot.check == check && sameName(slot, name, length))
                return slot.id;
        }
    }

private:
    // An element: the upper half of its hash (most misses end here without
    // touching the names), where its name starts in m_names and its number;
    // number 0, which no element has, marks an empty slot.
    struct Slot {
        uint32_t check;
        uint16_t offset;
        uint16_t id;
    };

    // Each name is stored as its length byte followed by its bytes.
    NAME_INDEX_INLINE bool sameName(const Slot& slot, const char* name, size_t length) const
    {
        const char* stored = m_names.data() + slot.offset;
        return uint8_t(stored[0]) == length &&
               ElementNameIndex::sameBytes(stored + 1, name, length);
    }

    void add(const std::string& name, int id)
    {
        // The dictionary is fixed: these limits hold for it with room to spare.
        if (name.size() > UINT8_MAX || m_names.size() > UINT16_MAX || id <= 0 || id > UINT16_MAX)
            abort();
        uint64_t h = hashName(name.data(), name.size());
        size_t i = size_t(h) & m_mask;
        while (m_slots[i].id != 0)
            i = (i + 1) & m_mask;
        m_slots[i] = Slot{uint32_t(h >> 32), uint16_t(m_names.size()), uint16_t(id)};
        m_names.push_back(char(name.size()));
        m_names.append(name);
    }

    std::vector<Slot> m_slots;
    std::string m_names;
    size_t m_mask = 0;
};

} // namespace

int ElementNameIndex::idOf(const char* name, size_t length)
{
    static const Index index;
    return index.find(name, length);
}

#include "msg/internal/ElementNameIndex.h"

#include "msg/dictionary/ProtocolDictionary.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t hashName(const char* name, size_t length)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (size_t i = 0; i < length; ++i)
        h = (h ^ uint8_t(name[i])) * 16777619u;
    return h;
}

// Names are short: an inline loop beats a call to memcmp.
bool sameBytes(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Built on first use from the dictionary (which is complete before any
// caller can reach the library) and never changed afterwards, so any
// number of threads may read it.
class Index {
public:
    Index()
    {
        size_t slots = 1;
        while (slots < TextIDMap.size() * 4)
            slots <<= 1;
        m_mask = slots - 1;
        m_slots.assign(slots, Slot{nullptr, 0, -1});
        for (const auto& entry : TextIDMap) {
            const std::string& name = entry.first;
            size_t i = hashName(name.data(), name.size()) & m_mask;
            while (m_slots[i].name)
                i = (i + 1) & m_mask;
            m_slots[i] = Slot{name.c_str(), name.size(), entry.second};
        }
    }

    int find(const char* name, size_t length) const
    {
        for (size_t i = hashName(name, length) & m_mask; m_slots[i].name; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.length == length && sameBytes(slot.name, name, length))
                return slot.id;
        }
        return -1;
    }

private:
    struct Slot {
        const char* name; // points into TextIDMap's keys, which live as long
        size_t length;
        int id;
    };
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
};

} // namespace

int ElementNameIndex::idOf(const char* name, size_t length)
{
    static const Index index;
    return index.find(name, length);
}

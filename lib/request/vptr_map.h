// An ordered map from keys to pointers that owns what they point to:
// clear() and the destructor delete every value; operator[] gives the
// pointer slot of a key (null for a new key). It cannot be copied (two
// owners would delete twice), only moved.
#pragma once

#include "lib/request/vptr_vector.h"

#include <map>

template <class K, class V>
class KRA_EXPORT vptr_map : public std::map<K, V*> {
public:
    vptr_map() {}
    ~vptr_map() { clear(); }
    vptr_map(const vptr_map&) = delete;
    vptr_map& operator=(const vptr_map&) = delete;
    vptr_map(vptr_map&& other) noexcept : std::map<K, V*>(std::move(other)) {}
    vptr_map& operator=(vptr_map&& other) noexcept
    {
        if (this != &other) {
            clear();
            std::map<K, V*>::swap(other);
        }
        return *this;
    }

    // Deletes every value, then empties the map.
    void clear()
    {
        for (auto& entry : *this)
            deleter<V>(entry.second);
        std::map<K, V*>::clear();
    }
};

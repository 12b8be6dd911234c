// A vector of pointers that owns what they point to: clear() and the
// destructor delete every element. Record lists of the clients are kept in
// it. It cannot be copied (two owners would delete twice), only moved.
#pragma once

#include "common/Compiler.h"

#include <vector>

// Deletes a non-null record and ignores null: the release function of the
// owning containers.
template <class T>
void deleter(T* item)
{
    delete item;
}

template <class T>
class KRA_EXPORT vptr_vector : public std::vector<T*> {
public:
    vptr_vector() {}
    ~vptr_vector() { clear(); }
    vptr_vector(const vptr_vector&) = delete;
    vptr_vector& operator=(const vptr_vector&) = delete;
    vptr_vector(vptr_vector&& other) noexcept : std::vector<T*>(std::move(other)) {}
    vptr_vector& operator=(vptr_vector&& other) noexcept
    {
        if (this != &other) {
            clear();
            std::vector<T*>::swap(other);
        }
        return *this;
    }

    // Deletes every element, then empties the vector.
    void clear()
    {
        for (T* item : *this)
            deleter<T>(item);
        std::vector<T*>::clear();
    }
};

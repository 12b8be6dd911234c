// Heap-ordered queue whose entries can also be removed by value: the timer
// queue of the event loop, where a timer may be cancelled before it is due.
#pragma once

#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

template <class T, class Sequence = std::vector<T>, class Compare = std::less<T>>
class priority_direct_queue : public std::priority_queue<T, Sequence, Compare> {
public:
    // Removes every entry equal to value; true when any was there.
    bool erase(const T& value)
    {
        auto last = std::remove(this->c.begin(), this->c.end(), value);
        if (last == this->c.end())
            return false;
        this->c.erase(last, this->c.end());
        reorder();
        return true;
    }

    // The entries in heap order, for callers that change their keys; they
    // must call reorder() afterwards.
    Sequence& entries() { return this->c; }

    // Restores the heap property after keys were changed in place.
    void reorder() { std::make_heap(this->c.begin(), this->c.end(), this->comp); }
};

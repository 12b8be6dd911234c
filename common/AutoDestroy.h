// Scope holder for objects that end with destroy() rather than delete:
// messages, and the pipes, nodes, handlers and handles built the same way.
// It either adopts a reference the caller already owns or takes one of its
// own, as a call that may drop the last other reference must.
#pragma once

#include "common/ConstRef.h"

#include <type_traits>

// Tag of the taking constructor: auto_destroy<T> hold(object, take_ref).
struct take_ref_t {
    explicit take_ref_t() = default;
};
inline constexpr take_ref_t take_ref{};

template <class T>
class auto_destroy {
public:
    // Adopts p: the reference the caller owned is the holder's now.
    explicit auto_destroy(T* p = nullptr) : m_held(p) {}

    // Takes a reference of its own with copy(); the caller's reference
    // stays the caller's. Only ConstRef's copy() adds one to p itself
    // (SharedRef's makes a new holder), hence the check.
    auto_destroy(T* p, take_ref_t) : m_held(p)
    {
        static_assert(std::is_base_of<ConstRef, T>::value,
                      "taking a reference needs ConstRef's count");
        if (m_held)
            m_held->copy();
    }

    ~auto_destroy()
    {
        if (m_held)
            m_held->destroy();
    }

    auto_destroy(const auto_destroy&) = delete;
    auto_destroy& operator=(const auto_destroy&) = delete;

    T* get() const { return m_held; }
    T& operator*() const { return *m_held; }
    T* operator->() const { return m_held; }

    // Hands the reference back to the caller; the holder keeps nothing.
    T* release()
    {
        T* p = m_held;
        m_held = nullptr;
        return p;
    }

    // Ends the held object (unless it is p itself) and holds p instead.
    void reset(T* p = nullptr)
    {
        if (p != m_held && m_held)
            m_held->destroy();
        m_held = p;
    }

private:
    T* m_held;
};

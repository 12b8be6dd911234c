// Scope holder for objects that end with destroy() rather than delete:
// messages, and the pipes, nodes, handlers and handles built the same way.
#pragma once

template <class T>
class auto_destroy {
public:
    explicit auto_destroy(T* p = nullptr) : m_held(p) {}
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

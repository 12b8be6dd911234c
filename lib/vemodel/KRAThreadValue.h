// A holder of one value of a cache object: one value per object, shared by
// every thread that uses the object.
#pragma once

// Whoever shares the object across threads guards the value (the cache
// reader holds it under its lock; the writer has one thread at a time).
template <class T>
class KRAThreadValue {
public:
    KRAThreadValue() : m_value() {}
    explicit KRAThreadValue(T value) : m_value(value) {}

    T get() const { return m_value; }
    void set(T value) { m_value = value; }

private:
    T m_value;
};

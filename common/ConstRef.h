// Intrusive reference count of objects shared by pointer: copy() takes a
// reference, destroy() drops one; destruct() runs whenever the count reaches 0.
#pragma once

#include "common/Compiler.h"

#include "common/KRALock.h"

#include <cstdint>

// Meant as a virtual base: a class reaching it along several paths keeps one
// count. Shared objects are never deleted directly, only through destroy().
class KRA_EXPORT ConstRef {
public:
    ConstRef();

    // Gives up one reference. When it was the last one, destruct() runs with
    // the object still whole (and count 1, so it may take new references);
    // the object is deleted unless such a reference was taken.
    virtual void destroy() const;
    virtual ~ConstRef();

    // Hook run when the last reference is given up; does nothing here.
    virtual void destruct();

    ConstRef* copy();
    const ConstRef* copy() const;

private:
    mutable KRALock m_lock;
    mutable int32_t m_count;
};

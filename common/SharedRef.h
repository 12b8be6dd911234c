// A count and lock shared by every handle that fronts one underlying resource
// (a buffer, a mapped file, a connection); the last handle frees the resource.
#pragma once

#include "common/Compiler.h"

#include "common/KRALock.h"

#include <cstdint>

class KRA_EXPORT SharedRef {
public:
    SharedRef();
    SharedRef(const SharedRef& other);
    virtual ~SharedRef();

    // Each derived class returns a new holder of its own class, owned by the caller.
    virtual SharedRef* copy() const = 0;

    // True when this holder is the only one of its family. Read without the
    // lock: reliable only while no holder of the family is made or dropped.
    bool isLast() const;

    SharedRef& operator=(const SharedRef&) = delete;

private:
    int32_t* m_count;
    KRALock* m_lock;
};

// One end of a haul's byte stream, shared by reference: blocking reads and
// writes, closing, and the descriptors behind it when it has any.
#pragma once

#include "common/Compiler.h"
#include "common/ConstRef.h"

class KRA_EXPORT DRAHandle : public virtual ConstRef {
public:
    ~DRAHandle() override;

    // Reads at most len bytes into buf, waiting for data; *done takes the
    // count (0 at the end of the stream). 0, or -1 on failure.
    virtual int blockedRead(void* buf, unsigned int len, unsigned int* done) = 0;
    // Writes at most len bytes from buf, waiting until the stream takes some;
    // *done takes the count, which may be less than len. 0 or -1.
    virtual int blockedWrite(void* buf, unsigned int len, unsigned int* done) = 0;
    virtual int closeHandle() = 0;
    // The descriptor to read from or to write to, or -1 without one.
    virtual int getReadHandle() = 0;
    virtual int getWriteHandle() = 0;

    DRAHandle* copy()
    {
        ConstRef::copy();
        return this;
    }
};

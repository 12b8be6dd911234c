// A haul stream end in this process: one end of a connected pair of local
// stream sockets, held by the connection layer's pipe, which reads and
// writes it with its blocking raw calls. The one descriptor serves both
// directions.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAIOPipe.h"
#include "lib/haul/DRAHandle.h"

class KRA_EXPORT DRAHandleLocal : public KRAIOPipe, public DRAHandle {
public:
    // Not connected until attached to a descriptor.
    DRAHandleLocal();
    // Closes the handle, then the pipe goes.
    ~DRAHandleLocal() override;

    // Without a descriptor, or once closed, both fail with -1 at once. A
    // write returns once every byte was taken (or an error came after some).
    int blockedRead(void* buf, unsigned int len, unsigned int* done) override;
    int blockedWrite(void* buf, unsigned int len, unsigned int* done) override;
    // The pipe's close(0): the peer then reads the end of the stream. 0 when
    // the handle was not connected.
    int closeHandle() override;
    int getReadHandle() override;
    int getWriteHandle() override;

    DRAHandleLocal* copy()
    {
        ConstRef::copy();
        return this;
    }
};

// A haul stream end over a raw stream hand-over: the descriptors of a
// client received from its connection process (KRAStreamPipe), read and
// written with blocking calls, optionally bound to the process's event loop.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAEventLoopPipe.h"
#include "lib/haul/DRAHandle.h"
#include "runtime/clientconn/KRAStreamPipe.h"

class KRA_EXPORT DRAHandleAgentInternal : public KRAEventLoopPipe<KRAStreamPipe>, public DRAHandle {
public:
    DRAHandleAgentInternal();
    // Closes the stream (closeHandle()).
    ~DRAHandleAgentInternal() override;

    // One blocking raw read or write; *done takes the count (0 at the end
    // of the stream). 0 or -1.
    int blockedRead(void* buf, unsigned int len, unsigned int* done) override;
    int blockedWrite(void* buf, unsigned int len, unsigned int* done) override;
    // Bound to a loop: the binding's close(0), which also drops the
    // binding's reference; otherwise the stream's close(0). Closing a
    // closed handle gives 0.
    int closeHandle() override;
    using KRAEventLoopPipe<KRAStreamPipe>::closeHandle;
    int getReadHandle() override;
    int getWriteHandle() override;

    DRAHandleAgentInternal* copy() override
    {
        ConstRef::copy();
        return this;
    }
};

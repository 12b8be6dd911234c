// The client proxy of the FTP server settings of a VE: every call becomes
// one command to the operator "ftpc" on the proxy's node, with the VE id
// first.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFTPC.h"
#include "lib/request/KRARequestModificator.h"

class KRAFTPConfig;
class KRAMessageIterator;
class KRANodeGeneric;

class KRA_EXPORT KRAFTPCAgent : public KRARequestModificatorImpl<KRAFTPC>, public virtual KRAFTPC {
public:
    explicit KRAFTPCAgent(KRANodeGeneric* node);
    ~KRAFTPCAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. A null config of get is refused with -1 (last error -6) and
    // nothing is sent.
    //
    // Sends a flag only when it is set (as 1) and a limit only when it is
    // not -1: a set cannot switch a flag off.
    int set(int veid, const KRAFTPConfig& config) override;
    // The answer's fields overwrite those of *config; absent ones stay.
    int get(int veid, KRAFTPConfig* config) override;
    int restart(int veid) override;

    KRAFTPC* getThis() override { return this; }

    // Opens command with the VE id as its first child; null when no packet
    // could be made.
    KRAMessageIterator* beginCommand(int command, int veid);
};

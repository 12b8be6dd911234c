// The stream pair of an in-process haul: two DRAHandleLocal on the two ends
// of one connected pair of local stream sockets; what is written on one end
// is read from the other.
#pragma once

#include "common/Compiler.h"
#include "lib/haul/DRAHandlePair.h"

class DRAHandleLocal;

class KRA_EXPORT DRAHandlePairLocal : public DRAHandlePair {
public:
    // Both ends made, neither connected.
    DRAHandlePairLocal();
    // Releases both ends; each closes its socket with its last reference.
    ~DRAHandlePairLocal() override;
    DRAHandlePairLocal(const DRAHandlePairLocal&) = delete;
    DRAHandlePairLocal& operator=(const DRAHandlePairLocal&) = delete;

    // Connects the ends to a new socket pair (close-on-exec, non-blocking),
    // the source to the first socket and the destination to the second. 0,
    // or -1 with both ends left unconnected.
    int create();
    DRAHandle* getSrc() override;
    DRAHandle* getDst() override;

private:
    DRAHandleLocal* m_src;
    DRAHandleLocal* m_dst;
};

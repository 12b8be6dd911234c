// The answer parsers of the resource allocator's allocate_ve and allocate
// commands. Both are made by the proxy and owned by the request; the
// caller's targets must outlive the request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class AllocateResources;
class KRAMessageIterator;

// node/ve/veid into the caller's int, which changes only when the whole
// path is there and veid reads as a whole decimal integer (else -1).
class KRA_EXPORT KRAAllocateVEAnswer : public KRARequestComplexAnswer {
public:
    explicit KRAAllocateVEAnswer(int* veid) : m_veid(veid) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    int* m_veid;
};

// Reads the granted pool node/ve/ip_pool and hands it out to the caller's
// entries: each fixed entry must be in the pool and takes its address out
// of it; then each free entry gets the lowest address left. Too few
// addresses: -1, with the free entries before the shortage already filled.
// Addresses nobody took and the answer's VE identifier are ignored.
class KRA_EXPORT KRAAllocateAnswer : public KRARequestComplexAnswer {
public:
    KRAAllocateAnswer(int veid, AllocateResources* resources) : m_veid(veid), m_resources(resources)
    {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    [[maybe_unused]] int m_veid; // the call's identifier, kept for the record
    AllocateResources* m_resources;
};

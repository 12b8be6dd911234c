// The example daemon's ve_cache operator: the one writer of the node's VE
// cache file ("vecache"), in a process of its own on a single accesser. It
// writes the whole cache when it starts and refreshes the VEs an update_ve
// names; the readers (the director's clients, the other operators) map the
// file and see each change in place.
#pragma once

#include "runtime/core/KRAOpFactory.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <memory>

class VECacheLinuxWrite;

class VECacheOp : public KRAOperatorFunctional {
public:
    VECacheOp();
    ~VECacheOp() override;

    // The full write on the first configuration, before any request.
    int reconfigure() override;
    // update_ve {ve_list}: those VEs read again; ok, or error 500 with why.
    int updateVE(KRAMessageIterator* request, KRAMessageIterator* reply);

private:
    std::unique_ptr<VECacheLinuxWrite> m_writer;
    bool m_written = false;
};

// Registers ve_cache in the operator vocabulary as it is built: a program
// that declares one as a static object has ve_cache in its director. One
// process per node (a single accesser): the cache file has one writer.
class VECacheOpFactory : public KRAOpFactory {
public:
    VECacheOpFactory();
    KRAOperator* newOperator() override;
    KRAAccesser* newAccesser(KRAOperator* owner) override;
};

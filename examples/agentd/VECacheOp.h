// The example daemon's ve_cache operator: the one writer of the node's VE
// cache file ("vecache"), in a process of its own on a single accesser. It
// writes the whole cache when it starts and refreshes the VEs an update_ve
// names; the readers (the director's clients, the other operators) map the
// file and see each change in place.
#pragma once

#include "runtime/functional/KRAOperatorFunctional.h"

#include <memory>

class KRAOpFactory;
class VECacheLinuxWrite;

class VECacheOp : public KRAOperatorFunctional {
public:
    VECacheOp();
    ~VECacheOp() override;

    // The full write on the first configuration, before any request.
    int reconfigure() override;
    // update_ve {ve_list}: those VEs read again; ok, or error 500 with why.
    int updateVE(KRAMessageIterator* request, KRAMessageIterator* reply);

    // The factory, registered in the operator vocabulary when first asked
    // for: a program that never asks keeps ve_cache out of its director.
    static KRAOpFactory& factory();

private:
    std::unique_ptr<VECacheLinuxWrite> m_writer;
    bool m_written = false;
};

// Factories of the local implementations that the functionality registry
// hands out for the local machine; the system layer registers one per area
// it implements.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"

class KRA_EXPORT KRAFunctionalFactorySystemBase {
public:
    // A new local implementation, owned by the caller.
    virtual KRAFunctional* createNew() = 0;
    virtual ~KRAFunctionalFactorySystemBase();
};

// T is the local class.
template <class T>
class KRA_EXPORT KRAFunctionalFactorySystem : public KRAFunctionalFactorySystemBase {
public:
    KRAFunctional* createNew() override { return new T; }
};

// Factories of the client proxies that the functionality registry hands out
// for remote nodes: one per area, each building a new proxy bound to the
// node it is given.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFileManager.h"
#include "lib/request/KRAFunctional.h"

#include <type_traits>

class KRANodeGeneric;

class KRA_EXPORT KRAFunctionalFactoryAgentBase {
public:
    // A new proxy bound to node, owned by the caller.
    virtual KRAFunctional* createNew(KRANodeGeneric* node) = 0;
    virtual ~KRAFunctionalFactoryAgentBase();
};

// T is the proxy class. A file manager proxy starts on VE 0 in the
// directory "/" without wildcards; the caller moves it with init().
template <class T>
class KRA_EXPORT KRAFunctionalFactoryAgent : public KRAFunctionalFactoryAgentBase {
public:
    KRAFunctional* createNew(KRANodeGeneric* node) override
    {
        if constexpr (std::is_base_of<KRAFileManager, T>::value)
            return new T(node, 0, "/", false);
        else
            return new T(node);
    }
};

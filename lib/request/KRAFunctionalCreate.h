// Checked creation through registered factories, shared by every registry
// that hands out pieces by node (the functionality registry, the haul
// factory, and the system layer's and runtime's own): a factory yields
// KRAFunctional, and the piece must also be of the kind its slot promises.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRAFunctionalFactoryAgent.h"
#include "lib/request/KRAFunctionalFactorySystem.h"

class KRANodeGeneric;

// The object as the interface I. A factory registered in the wrong slot
// would hand out another interface: its object is deleted and the caller
// gets null rather than a pointer of the wrong type.
template <class I>
I* asInterface(KRAFunctional* object)
{
    I* typed = dynamic_cast<I*>(object);
    if (!typed)
        delete object;
    return typed;
}

// A new local piece of type I, owned by the caller; null without a factory
// or when the factory makes something else.
template <class I>
I* createLocal(KRAFunctionalFactorySystemBase* factory)
{
    return factory ? asInterface<I>(factory->createNew()) : nullptr;
}

// A new proxy of type I bound to node, owned by the caller; null as above.
template <class I>
I* createRemote(KRAFunctionalFactoryAgentBase* factory, KRANodeGeneric* node)
{
    return factory ? asInterface<I>(factory->createNew(node)) : nullptr;
}

// No node, or a node whose type is (or derives from) the local machine's:
// such a node is served by the local piece.
KRA_EXPORT bool isLocal(KRANodeGeneric* node);

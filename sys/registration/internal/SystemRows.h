// The rows that register the local classes, and the one way they are
// registered: each call allocates new factories, kept in a process-wide
// list that frees them at exit (the registry itself never frees a factory).
#pragma once

#include "lib/request/KRAFunctionalFactorySystem.h"
#include "lib/request/KRALibFunctionality.h"

#include <vector>

// One local area: its setter and a new factory of its local class.
struct KRASystemRow {
    void (KRALibFunctionality::*set)(KRAFunctionalFactorySystemBase*);
    KRAFunctionalFactorySystemBase* (*newFactory)();
};

template <class T>
KRAFunctionalFactorySystemBase* newSystemFactory()
{
    return new KRAFunctionalFactorySystem<T>;
}

// The rows of this library, in registration order.
std::vector<KRASystemRow> systemRows();

// Stores a new factory of each row, top to bottom, through its setter.
void registerSystemRows(const std::vector<KRASystemRow>& rows);

// The one process-wide instance of a registry type. The object itself is
// defined by the library that owns the registry type, once, and exported,
// so every library and plug-in of a process reaches the same object.
#pragma once

#include "common/Compiler.h"

template <class T>
class KRA_EXPORT KRAFunctionality {
public:
    static T& kit() { return m_kit; }

private:
    static T m_kit;
};

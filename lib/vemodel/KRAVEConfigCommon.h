// The VE root and private directory settings that the VE and the node
// configuration both hold; the texts may carry the VE identifier placeholder,
// which the VE core substitutes.
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT KRAVEConfigCommon {
public:
    // The setters refuse a null text with -1.
    virtual int setVERootVar(const char* text) = 0;
    virtual const char* getVERootVar() const = 0;
    virtual int setVEPrivateVar(const char* text) = 0;
    virtual const char* getVEPrivateVar() const = 0;
    virtual ~KRAVEConfigCommon() = default;
};

// The address of a local stream socket: the path of its socket file.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAAddress.h"

#include <string>

class KRA_EXPORT KRANamedPipeAddress : public KRAAddress {
public:
    KRANamedPipeAddress() {}
    explicit KRANamedPipeAddress(const std::string& socketPath) : path(socketPath) {}
    KRANamedPipeAddress(const KRANamedPipeAddress& other) : KRAAddress(other), path(other.path) {}
    ~KRANamedPipeAddress() override {}
    KRANamedPipeAddress& operator=(const KRANamedPipeAddress& other)
    {
        path = other.path;
        return *this;
    }

    std::string path;
};

// The address of a client's stream socket, by the client's name: the socket
// its connection process listens on to hand the client's descriptors over.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAAddress.h"

#include <string>

class KRA_EXPORT KRAStreamPipeAddress : public KRAAddress {
public:
    explicit KRAStreamPipeAddress(const std::string& name) : m_name(name) {}

    const std::string& getName() const { return m_name; }
    // The socket's path, "" when the name is not one path component (it
    // reaches no socket then) or the client's directory cannot be made.
    std::string getPath() const;

private:
    std::string m_name;
};

// The address of a peer that runs as a local program: the program's standard
// input and output are the connection (an agent console, an ssh client).
#pragma once

#include "common/Compiler.h"

#include "connection/KRAAddress.h"

#include <string>
#include <vector>

class KRA_EXPORT KRALocalCommandAddress : public KRAAddress {
public:
    KRALocalCommandAddress() {}
    KRALocalCommandAddress(const KRALocalCommandAddress& other) : KRAAddress(other) {}
    ~KRALocalCommandAddress() override {}
    KRALocalCommandAddress& operator=(const KRALocalCommandAddress&) { return *this; }

    // A printable address of the peer.
    virtual std::string getAddress() = 0;
    // The command line of the peer program with extra inserted where the
    // address puts additional arguments. For logs and tests only: it is never
    // given to a shell.
    virtual std::string getCommand(const std::string& extra) = 0;
    // The argument vector that is executed (argv[0] is the program, searched
    // on PATH unless it holds a "/"); extra, when not empty, is one argument.
    // 0, or -1 (last error set) when the address cannot be used.
    virtual int getArguments(const std::string& extra, std::vector<std::string>& argv) = 0;
};

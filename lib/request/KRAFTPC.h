// The management interface of FTP configuration. Its client proxy sends every
// call to the operator "ftpc". The operations keep their slot order, which is
// the contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

class KRAFTPConfig;

class KRA_EXPORT KRAFTPC : public virtual KRARequestModificator<KRAFTPC> {
public:
    ~KRAFTPC() override {}

    virtual int set(int, const KRAFTPConfig&) = 0;
    virtual int get(int, KRAFTPConfig*) = 0;
    virtual int restart(int) = 0;
};

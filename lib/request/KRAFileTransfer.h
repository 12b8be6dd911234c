// The management interface of file transfer. Its client proxy sends every call
// to the operator "file_transfer". The operations keep their slot order, which
// is the contract between the client proxies, the local implementations and
// every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>

class KRA_EXPORT KRAFileTransfer : public virtual KRARequestModificator<KRAFileTransfer> {
public:
    ~KRAFileTransfer() override {}

    virtual int getFileSize(const char*, int*) = 0;
    virtual int readFile(const char*, int, std::string*) = 0;
    virtual int writeFile(const char*, long long, int, char*, int*) = 0;
};

// The client proxy of file transfer: every call becomes one command to the
// target "file_transfer" on the proxy's node. File content never travels in
// a message: it follows the command (write) or the answer (read) as raw
// bytes on the request's asynchronous connection.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFileTransfer.h"
#include "lib/request/KRARequestModificator.h"

#include <string>

class KRANodeGeneric;

class KRA_EXPORT KRAFileTransferAgent : public KRARequestModificatorImpl<KRAFileTransfer>,
                                        public virtual KRAFileTransfer {
public:
    explicit KRAFileTransferAgent(KRANodeGeneric* node);
    ~KRAFileTransferAgent() override;

    // Results: synchronous calls 0 when the answer was accepted, else -1
    // with the last error; asynchronous calls 0 once sent. readFile and
    // writeFile carry raw bytes, so they need an asynchronous handler; without
    // one, and for writeFile with a null data or result pointer or a negative
    // size, the call is
    // refused with -1 (invalid parameters) and nothing is sent.
    int getFileSize(const char* path, int* size) override;
    // Appends at most size bytes of the file's start to *data.
    int readFile(const char* path, int size, std::string* data) override;
    // Sends size bytes of data, not copied: data must stay valid until the
    // handler's finish.
    int writeFile(const char* path, long long offset, int size, char* data, int* written) override;

    KRAFileTransfer* getThis() override { return this; }
};

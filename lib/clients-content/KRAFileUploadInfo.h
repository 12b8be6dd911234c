// One file of an upload: where it goes in the VE, how many bytes it
// contributes to the stream, and the chunk to send next. A subclass fills
// the chunk from its source; the base sends only what a caller put into
// the buffer beforehand.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT KRAFileUploadInfo {
public:
    KRAFileUploadInfo();
    virtual ~KRAFileUploadInfo();

    // Puts the next chunk into buffer and its length into bytesInBuffer.
    // 0 or -1; the base has no source and returns -1.
    virtual int fillBuffer();
    // Prepares the file before its first chunk; 0 or -1.
    virtual int start();
    // Releases what start took, once the file's last byte went out.
    virtual void finish();

    std::string remotePath;
    long long size; // bytes of this file in the stream
    bool fromStart; // false: offset is sent
    long long offset;
    int mode;     // of a file the operator creates
    char* buffer; // the next chunk, not owned by the base
    int bytesInBuffer;
    long long sent; // bytes of this file written to the stream
};

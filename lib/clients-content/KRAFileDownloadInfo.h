// One file of a download: what to ask for in the VE and how much of the
// length the stream announced for it has arrived. A subclass stores the
// chunks wherever they belong.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <string>

class KRA_EXPORT KRAFileDownloadInfo {
public:
    KRAFileDownloadInfo();
    virtual ~KRAFileDownloadInfo();

    // Stores the next len bytes of the file; 0 or -1.
    virtual int saveBuffer(const char* data, int len) = 0;
    // Prepares the target once the file's length arrived; 0 or -1.
    virtual int start();
    // Releases what start took, once the file's last byte was stored.
    virtual void finish();

    std::string remotePath;
    int size;         // bytes asked for, -1 for the whole file
    long long offset; // where reading starts in the VE file
    uint32_t received;
    uint32_t length; // announced by the stream, valid once lengthKnown
    bool overwrite;  // whether an existing local target may be written
    bool lengthKnown;
};

// Uploads a local regular file: its size is taken when the object is made,
// and its content is read in chunks of at most 64 KiB into one buffer that
// lives from start to finish.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/KRAErrorReporter.h"
#include "lib/clients-content/KRAFileUploadInfo.h"

#include <string>

class KRA_EXPORT KRAUploadFromFile : public KRAFileUploadInfo, public KRAErrorReporter {
public:
    // A local path that cannot be stat'ed or is not a regular file gives
    // size 0 and error -1101 to handler at once.
    KRAUploadFromFile(const std::string& localPath, const std::string& remotePath, int mode,
                      KRARequestHandler* handler);
    ~KRAUploadFromFile() override;
    KRAUploadFromFile(const KRAUploadFromFile&) = delete;
    KRAUploadFromFile& operator=(const KRAUploadFromFile&) = delete;

    int fillBuffer() override;
    // Opens the file (a regular file only, never blocking on a FIFO) and
    // allocates the buffer; -1101 on failure.
    int start() override;
    void finish() override;

private:
    void release();

    int m_capacity;
    int m_fd;
    std::string m_localPath;
};

// Downloads into a local file named by the caller: the file is opened when
// its length arrives and written as the bytes come, straight from the
// connection's buffer.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/KRAErrorReporter.h"
#include "lib/clients-content/KRAFileDownloadInfo.h"

#include <string>

class KRA_EXPORT KRADownloadToFile : public KRAFileDownloadInfo, public KRAErrorReporter {
public:
    KRADownloadToFile(const std::string& remotePath, const std::string& localPath,
                      KRARequestHandler* handler);
    ~KRADownloadToFile() override;
    KRADownloadToFile(const KRADownloadToFile&) = delete;
    KRADownloadToFile& operator=(const KRADownloadToFile&) = delete;

    int saveBuffer(const char* data, int len) override;
    // One open: an existing file is cut when overwrite is set and refused
    // (-1104) otherwise; a symbolic link as the last component fails
    // (-1101), so nothing is written outside the named file. New files get
    // 0666 less the umask.
    int start() override;
    void finish() override;

private:
    int m_fd;
    std::string m_localPath;
};

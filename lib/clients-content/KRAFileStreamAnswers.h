// Answer parsers of upload and download: they arm raw mode once the command
// is written, stream the files' content when the operator switches the
// connection to raw bytes, and take the operator's "ok" afterwards. A stream
// that fails closes the connection, since the operator would read later
// messages as file content.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/KRARequestProgressData.h"

#include <vector>

class KRAFileDownloadInfo;
class KRAFileUploadInfo;

// Every file's bytes back to back, exactly its size each, in vector order,
// one chunk written at a time.
class KRA_EXPORT KRAUploadParser : public KRARequestComplexAnswer {
public:
    // files is the caller's and must outlive the request.
    KRAUploadParser(std::vector<KRAFileUploadInfo*>* files, int veid);
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
    int writeFinished(KRARequestContext* context) override;

    // Percent of a file's bytes sent, in 64-bit arithmetic.
    static int percent(long long sent, long long size);

private:
    // Writes the current file's next chunk, finishing and starting files on
    // the way; ends raw mode after the last.
    int sendNext(KRARequestContext* context);

    KRARequestProgressData m_progress;
    std::vector<KRAFileUploadInfo*>* m_files;
    int m_index;
    bool m_started;
};

// Per file a 4-byte big-endian length and that many bytes; an incomplete
// length field stays in the connection's buffer, and bytes after the last
// file stay for the next message.
class KRA_EXPORT KRADownloadParser : public KRARequestComplexAnswer {
public:
    // files is the caller's and must outlive the request.
    KRADownloadParser(std::vector<KRAFileDownloadInfo*>* files, int veid);
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
    int writeFinished(KRARequestContext* context) override;
    int readFinished(KRARequestContext* context, char* data, int len, int* used) override;

    // Percent of an announced length received, in 32-bit arithmetic.
    static int percent(uint32_t received, uint32_t length);

private:
    KRARequestProgressData m_progress;
    std::vector<KRAFileDownloadInfo*>* m_files;
    int m_index;
    bool m_started;
};

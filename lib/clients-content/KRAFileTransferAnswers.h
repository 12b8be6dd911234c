// Answer parsers of file transfer. The cursor they get stands on the answer's
// "data" element. Reads take the raw bytes that follow the answer; writes
// send the caller's buffer right after the command.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <string>

// The "size" of "get_size" into the caller's int.
class KRA_EXPORT KRAGetFileSizeParser : public KRARequestComplexAnswer {
public:
    explicit KRAGetFileSizeParser(int* size) : m_size(size) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    int* m_size;
};

// The announced count of "read", then exactly that many raw bytes appended
// to the caller's string; later bytes stay for the next message. A count
// below 1 or above what was asked is broken, so the caller's memory stays
// bounded by its own request.
class KRA_EXPORT KRAReadFileParser : public KRARequestComplexAnswer {
public:
    KRAReadFileParser(std::string* out, int asked)
        : m_out(out), m_asked(asked), m_expected(-1), m_received(0)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
    int readFinished(KRARequestContext* context, char* data, int len, int* used) override;

private:
    std::string* m_out; // the caller's, not owned
    int m_asked;
    int m_expected; // -1 until the answer is parsed
    int m_received;
};

// Sends the caller's buffer as one raw write once the command is written,
// then reads the count the server reports.
class KRA_EXPORT KRAWriteFileParser : public KRARequestComplexAnswer {
public:
    KRAWriteFileParser(char* data, int* written, int len)
        : m_data(data), m_written(written), m_len(len), m_sent(false)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
    int writeFinished(KRARequestContext* context) override;

private:
    char* m_data; // the caller's, not owned and not copied
    int* m_written;
    int m_len;
    bool m_sent;
};

// The answer parser of the FTP server settings: the "config" element of the
// answer into the caller's record, which must outlive the request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRAFTPConfig;

// No "config": -1 and the record untouched. Each field present in it
// overwrites the record's; the others keep the caller's values.
class KRA_EXPORT KRAFTPConfigParser : public KRARequestComplexAnswer {
public:
    explicit KRAFTPConfigParser(KRAFTPConfig& config) : m_config(config) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAFTPConfig& m_config;
};

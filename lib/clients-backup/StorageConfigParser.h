// The answer of get_conf: the storage configuration, read into the
// caller's record, which must outlive an asynchronous request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRABackupStorageConfig;

class KRA_EXPORT StorageConfigParser : public KRARequestComplexAnswer {
public:
    explicit StorageConfigParser(KRABackupStorageConfig& config) : m_config(config) {}
    // config{location{type, ...}} required: -1 (a broken answer) without.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRABackupStorageConfig& m_config;
};

// The answer parser of a haul end's create: the operator's director writes
// the number of the process that keeps the end as src/index at the answer's
// root, and it becomes the proxy's index.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class DRAHaulSerializerBaseAgent;

class KRA_EXPORT DRACreateSerializerParser : public KRARequestComplexAnswer {
public:
    // proxy must outlive the request.
    explicit DRACreateSerializerParser(DRAHaulSerializerBaseAgent* proxy);

    // 0 once the index was read; -1, the index unchanged, when src or its
    // index is missing or empty.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    DRAHaulSerializerBaseAgent* m_proxy;
};

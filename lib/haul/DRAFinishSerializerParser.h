// The answer parser of a haul end's finish: the end's result parameters,
// read by the concrete proxy into the record it holds.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class DRAHaulSerializerBaseAgent;

class KRA_EXPORT DRAFinishSerializerParser : public KRARequestComplexAnswer {
public:
    // proxy must outlive the request.
    explicit DRAFinishSerializerParser(DRAHaulSerializerBaseAgent* proxy);

    // 0 when the proxy holds no record; otherwise 0 when its
    // deserializeParams() read the results, -1 when it failed.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    DRAHaulSerializerBaseAgent* m_proxy;
};

// The answer parser of a haul end's connect: the names of the two stream
// handles the operator joined, handle_pair{src{value}, dst{value}}.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class DRAHandlePairAgent;

class KRA_EXPORT DRAConnectSerializerParser : public KRARequestComplexAnswer {
public:
    // Holds a reference to pair until the parser goes, so an asynchronous
    // answer never fills a pair its caller already released.
    explicit DRAConnectSerializerParser(DRAHandlePairAgent* pair);
    ~DRAConnectSerializerParser() override;
    DRAConnectSerializerParser(const DRAConnectSerializerParser&) = delete;
    DRAConnectSerializerParser& operator=(const DRAConnectSerializerParser&) = delete;

    // 0 once both names were stored; -1, the pair unchanged, when the
    // handle_pair is missing or incomplete.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    DRAHandlePairAgent* m_pair;
};

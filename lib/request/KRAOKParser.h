// The answer parser of a reply that only has to hold "ok", optionally
// keeping the request open for further replies (the acknowledgement of a
// monitor's start is followed by its data packets).
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRA_EXPORT KRAOKParser : public KRARequestComplexAnswer {
public:
    explicit KRAOKParser(bool keepOpen) : m_keepOpen(keepOpen) {}

    // -1 without an "ok" child; otherwise kMore when keeping the request
    // open, else 0. The cursor does not move.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    bool m_keepOpen;
};

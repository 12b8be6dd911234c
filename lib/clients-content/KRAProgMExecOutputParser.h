// Answer parser of a program run in collected mode: the "exec" element's
// status and output into the caller's record, which must outlive the
// request. It never reports a broken answer: whatever is missing leaves
// its field as it was.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRAProgMExecOutput;

class KRA_EXPORT KRAProgMExecOutputParser : public KRARequestComplexAnswer {
public:
    explicit KRAProgMExecOutputParser(KRAProgMExecOutput& record) : output(record) {}
    // Always 0.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAProgMExecOutput& output;
};

// An answer parser: reads the result element of one command of a reply
// into the caller's variables and tells the request whether the command is
// done, broken, or waits for more replies or raw data.
#pragma once

#include "common/Compiler.h"

class KRAMessageIterator;
class KRARequestContext;

class KRA_EXPORT KRARequestComplexAnswer {
public:
    // parse() result that keeps the command open for the next reply, and
    // readFinished() result that asks for more raw data.
    static constexpr int kMore = 1001;

    virtual ~KRARequestComplexAnswer() {}

    // reply is a cursor on the command's result element, deleted by the
    // caller afterwards. 0: done; kMore: offer the next reply too; any other
    // value: the reply is broken.
    virtual int parse(KRARequestContext* context, KRAMessageIterator* reply) = 0;
    // A raw write ended or raw mode began; -1 breaks the request.
    virtual int writeFinished(KRARequestContext* context);
    // Raw data arrived; *used takes the bytes consumed. -1: broken (also
    // the default: a parser that asked for no raw data breaks the request);
    // kMore: wants more; anything else: done.
    virtual int readFinished(KRARequestContext* context, char* data, int len, int* used);
};

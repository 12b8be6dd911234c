// A request handler for requests that exchange raw byte streams: the
// context hands it the raw events of its command, and it drives the stream
// through its context.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestHandler.h"

class KRA_EXPORT KRARequestStreamModeHandler : public KRARequestHandler {
public:
    ~KRARequestStreamModeHandler() override {}

    // Raw data arrived; *used takes the bytes consumed. -1: broken; 1001:
    // wants more; anything else: the command is done.
    virtual int handleRawRead(char* data, int len, int* used) = 0;
    // A raw write ended or raw mode began; -1 breaks the request.
    virtual int handleRawWrite() = 0;

    // Forward to the context; -1 without one.
    int write(char* data, int len);
    int startStreamMode();
    int endStreamMode();
    int processRead();
};

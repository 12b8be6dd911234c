// One progress report of a running operation, as progress handlers receive it.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"

#include <cstdint>
#include <string>

struct KRA_EXPORT KRARequestProgressData {
    KRARequestProgressData() : percent(0), status(0), time(0) {}
    explicit KRARequestProgressData(const std::string& text)
        : message(text), percent(0), status(0), time(0)
    {}

    std::string id;      // the identifier the report carries
    std::string message; // its text
    std::string op;      // the operation that reports
    int32_t percent;
    int32_t status;
    int32_t time;       // seconds since the epoch
    IDRangeArray veids; // the VEs the report is about
};

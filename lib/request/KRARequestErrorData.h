// The error record of a request: a numeric code and its text, as request
// handlers receive it and as every object keeps its last error.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <string>

struct KRA_EXPORT KRARequestErrorData {
    KRARequestErrorData() : code(0) {}
    KRARequestErrorData(int errorCode, const std::string& text) : code(errorCode), message(text) {}

    int32_t code;
    std::string message;
};

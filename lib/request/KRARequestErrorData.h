// The error record that request handlers and checkers pass on: a code and
// its message.
#pragma once

#include <string>

// A plain record, copied member by member.
struct KRARequestErrorData {
    KRARequestErrorData() : code(0) {}
    KRARequestErrorData(int errorCode, const std::string& errorMessage)
        : code(errorCode), message(errorMessage)
    {}

    int code;
    std::string message;
};

// Answer parsers of the file manager that are not listings: the target of a
// symbolic link, and the stream socket prepared by "create_socket".
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <string>

// The "name" (bytes) of "file" into the caller's string; both required.
class KRA_EXPORT KRAReadLinkParser : public KRARequestComplexAnswer {
public:
    explicit KRAReadLinkParser(std::string& target) : m_target(target) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::string& m_target;
};

// "create_socket" holding "ok" below the answer's data.
class KRA_EXPORT KRACreateSocketParser : public KRARequestComplexAnswer {
public:
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
};

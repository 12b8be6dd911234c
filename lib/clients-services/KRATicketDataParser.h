// Answer parser of the login ticket operator's data: every "data" pair of
// an answer appended to the caller's list, which must outlive the request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <string>
#include <utility>
#include <vector>

// No "data" is 0. A pair without its key or its Base64 value ends the list
// with -1; the pairs read before stay.
class KRA_EXPORT KRATicketDataParser : public KRARequestComplexAnswer {
public:
    explicit KRATicketDataParser(std::vector<std::pair<std::string, std::string>>* data)
        : m_data(data)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<std::pair<std::string, std::string>>* m_data;
};

// Answer parser of the firewall operator's rule lists: every "rule" of an
// answer appended to the caller's list, which must outlive the request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <vector>

class KRAFWRule;

// No "rule" is 0. A rule missing its name or protocol, or an address
// without its host or ports without their first port, ends the list with
// -1; the rules read before stay.
class KRA_EXPORT KRAFWRuleListParser : public KRARequestComplexAnswer {
public:
    explicit KRAFWRuleListParser(std::vector<KRAFWRule>& rules) : m_rules(rules) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAFWRule>& m_rules;
};

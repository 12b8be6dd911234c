// What the VE firewall's tests and fuzz target share: a valid rule in a few
// words, and a list of rules as the rules file holds it.
#pragma once

#include "sys/services/FWConfig.h"

#include <sstream>
#include <string>
#include <vector>

namespace krasystest {

// A tcp rule that accepts, in the chain given.
inline FWRule firewallRule(const std::string& name, int allowed,
                           const std::string& chain = "KR_INPUT")
{
    FWRule made;
    made.name = name;
    made.allowed = allowed;
    made.chain = chain;
    made.protocol = "tcp";
    made.policy = "ACCEPT";
    return made;
}

inline std::string writtenRules(const std::vector<FWRule>& rules)
{
    std::ostringstream out;
    for (const FWRule& rule : rules)
        out << rule;
    return out.str();
}

} // namespace krasystest

// The texts of a firewall rule as the VE's rules file holds them: each is the
// value of a "%keyword value" line of its own, so none may end that line
// early. What the rules list and the firewall agree on before a new rule is
// taken or written.
#pragma once

#include <array>
#include <string>

struct FWRule;

namespace krasys_services {

// Every text field of the rule, in the writer's order; empty ones too.
std::array<const std::string*, 10> ruleTexts(const FWRule& rule);

// A new rule the list may take: valid, and no text of it holding a line
// feed or a carriage return.
bool isStorableRule(const FWRule& rule);

} // namespace krasys_services

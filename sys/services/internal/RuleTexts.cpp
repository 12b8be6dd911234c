/*
 * Gathers a firewall rule's ten text fields as pointers, and accepts a rule for storing only when
 * it is valid and none of those texts holds a line break.
 */
#include "sys/services/internal/RuleTexts.h"

#include "sys/internal/LineBreaks.h"
#include "sys/services/FWConfig.h"

#include <algorithm>

namespace krasys_services {

// The pointers reach into rule, so they are valid only as long as rule lives.
std::array<const std::string*, 10> ruleTexts(const FWRule& rule)
{
    return {&rule.chain,
            &rule.protocol,
            &rule.policy,
            &rule.name,
            &rule.inputInterface,
            &rule.outputInterface,
            &rule.sourceAddress.address,
            &rule.sourceAddress.mask,
            &rule.destinationAddress.address,
            &rule.destinationAddress.mask};
}

bool isStorableRule(const FWRule& rule)
{
    auto texts = ruleTexts(rule);
    return rule.isValid() && std::none_of(texts.begin(), texts.end(), [](const std::string* text) {
               return krasys_files::holdsLineBreak(*text);
           });
}

} // namespace krasys_services

// What the template configuration tests and the fuzz target share: one line
// of text that shows every field of a configuration record, so two records
// compare as texts and a failure shows the field that differs.
#pragma once

#include "lib/clients-content/KRATemplateConfigInfo.h"

#include <string>

namespace krasystest {

inline std::string describe(const KRATemplateConfigInfo& config)
{
    std::string text = "name=" + config.name + "|description=" + config.description +
                       "|cached=" + std::to_string(config.cached) + "|basedir=" + config.basedir +
                       "|base=" + std::to_string(config.base) + "|mark=" + config.mark +
                       "|packages=";
    for (const auto& entry : config.packages) {
        text += entry.first + (entry.second.active ? "" : "(off)");
        for (const std::string& removed : entry.second.removed)
            text += "-" + removed;
        text += ",";
    }
    text += "|sets=";
    for (auto set = config.compatibleSets.begin(); set != config.compatibleSets.end(); ++set)
        text += std::string(set->name ? set->name : "") + ",";
    text += "|parameters=";
    for (const auto& parameter : config.packageManager)
        text += parameter.first + "=" + parameter.second + ",";
    text += "|first=";
    for (const std::string& name : config.rpmFirst)
        text += name + ",";
    return text + "|postinstall=" + config.postinstall + "|preinstall=" + config.preinstall;
}

} // namespace krasystest

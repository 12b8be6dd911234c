// Helpers of the service client tests: web-server configuration trees built
// in code and shown as one-line text, and the names and values of the tree
// elements in reply notation.
#pragma once

#include "lib/clients-content/ContentTestSupport.h"

#include "lib/clients-services/KRAHTTPCTree.h"

#include <string>

namespace kralibtest {

// The Base64 "name" and "value" of one tree item in reply notation.
inline std::string nameValue(const std::string& name, const std::string& value)
{
    return "name==" + name + ",value==" + value;
}

// A tree as text: each section "name=value{...}" with its level in braces
// (sections first), each directive "name=value"; items joined by ",".
inline std::string describe(const KRAHTTPCTree& tree)
{
    std::string text;
    for (const KRAHTTPCSection* section : tree.sections)
        text += (text.empty() ? "" : ",") + section->name + "=" + section->value + "{" +
                describe(section->tree) + "}";
    for (const KRAHTTPCDirective* directive : tree.directives)
        text += (text.empty() ? "" : ",") + directive->name + "=" + directive->value;
    return text;
}

// Appends a new section or directive to a level; the section's own level.
inline KRAHTTPCTree& addSection(KRAHTTPCTree& tree, const std::string& name,
                                const std::string& value = std::string())
{
    KRAHTTPCSection* section = new KRAHTTPCSection;
    section->name = name;
    section->value = value;
    tree.sections.push_back(section);
    return section->tree;
}

inline void addDirective(KRAHTTPCTree& tree, const std::string& name,
                         const std::string& value = std::string())
{
    KRAHTTPCDirective* directive = new KRAHTTPCDirective;
    directive->name = name;
    directive->value = value;
    tree.directives.push_back(directive);
}

// A chain of levels sections, each the only item of the one above.
inline void addChain(KRAHTTPCTree& tree, int levels)
{
    KRAHTTPCTree* level = &tree;
    for (int i = 0; i < levels; ++i)
        level = &addSection(*level, "s");
}

} // namespace kralibtest

// Helpers of the content client tests: parsers run over one-line reply
// trees, and template lists built from name/version pairs.
#pragma once

#include "lib/clients-ve/ClientTestSupport.h"

#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/vemodel/KRATemplate.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kralibtest {

// Runs parser over data{<op>{tree}} with the cursor on data/<op>; edit,
// when given, runs first on that cursor. The parse result.
inline int parseAt(const std::string& op, const std::string& tree, KRARequestComplexAnswer&& parser,
                   const std::function<void(KRAMessageIterator*)>& edit = nullptr)
{
    OwnedMessage reply =
        treeMessage(tree.empty() ? "data/" + op : "data{" + op + "{" + tree + "}}");
    KRAMessageIteratorPtr cursor(reply->newIterator());
    EXPECT_EQ(0, cursor->seek("data/" + op));
    if (edit)
        edit(cursor.get());
    return parser.parse(nullptr, cursor.get());
}

// A stored list of templates; a null version stores an empty one.
inline KRAOffsetArray<KRATemplate>
templateList(const std::vector<std::pair<const char*, const char*>>& items)
{
    KRAOffsetArray<KRATemplate> list;
    for (const auto& item : items)
        list.push_back(KRATemplate(item.first, item.second));
    return list;
}

// "name/version" of each template of a list.
inline std::vector<std::string> names(const KRAOffsetArray<KRATemplate>& list)
{
    std::vector<std::string> out;
    for (KRAOffsetArray<KRATemplate>::const_iterator it = list.begin(); it != list.end(); ++it)
        out.push_back(it->toString());
    return out;
}

} // namespace kralibtest

// Small helpers of the client library tests: dictionary numbers by name and
// counted references held for a scope.
#pragma once

#include "connection/PipeTestSupport.h"
#include "msg/dictionary/ProtocolDictionary.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kralibtest {

// The dictionary number of an element name; 0 for an unknown name.
inline int idOf(const std::string& name)
{
    const DictionaryTextMap& names = TextIDMap;
    DictionaryTextMap::const_iterator it = names.find(name);
    return it == names.end() ? 0 : it->second;
}

// Polls condition for up to timeoutMs milliseconds; true once it holds.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return pipetest::eventually(condition, std::chrono::milliseconds(timeoutMs));
}

// Gives up one reference (destroy()) at the end of the scope.
using pipetest::Ref;

} // namespace kralibtest

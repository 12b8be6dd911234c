// Hardware nodes by name, each entry holding one reference to its node.
#pragma once

#include "common/Compiler.h"

#include <map>
#include <string>

class KRAHWNodeGeneric;

class KRA_EXPORT KRAHWNodesList : public std::map<std::string, KRAHWNodeGeneric*> {
public:
    KRAHWNodesList() {}
    // Releases the reference of every entry, from the first.
    ~KRAHWNodesList();
    KRAHWNodesList(const KRAHWNodesList&) = delete;
    KRAHWNodesList& operator=(const KRAHWNodesList&) = delete;
};

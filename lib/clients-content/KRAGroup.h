// A group of a VE: its name, its numeric id and the names of its member
// users and member groups. Shared by the users-and-groups client and the
// local implementation of the same interface.
#pragma once

#include "common/Compiler.h"

#include <set>
#include <string>

class KRA_EXPORT KRAGroup {
public:
    std::string name;
    int gid = -1; // -1: not set
    // Ordered, so member references go out in ascending name order.
    std::set<std::string> users;
    std::set<std::string> memberGroups;
};

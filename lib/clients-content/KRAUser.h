// A user of a VE: login name, initial and supplementary groups (only their
// names and ids count), numeric id, shell, password, home directory,
// comment and the VEs associated with the user. The password is wiped from
// memory whenever the record lets go of it.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"
#include "lib/clients-content/KRAGroup.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAUser {
public:
    KRAUser() = default;
    KRAUser(const KRAUser& other) = default;
    // Both wipe the password held before.
    KRAUser& operator=(const KRAUser& other);
    ~KRAUser();

    std::string name;
    KRAGroup initialGroup;
    std::vector<KRAGroup> groups;
    int uid = -1; // -1: not set
    std::string shell;
    // Clear text or already in crypt form; the sender says which.
    std::string password;
    std::string homeDir;
    std::string comment;
    IDRangeArray veList;
};

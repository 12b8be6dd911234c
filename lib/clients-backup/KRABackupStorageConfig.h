// Where backups are kept: a storage type ("file" by default), a path, and a
// login and password for a storage that needs them. The password is wiped
// from memory whenever a record lets go of it, and the one text that names
// a location for people (describe) never holds the login or password.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT KRALocation {
public:
    KRALocation() = default;
    // Type "file" at path.
    explicit KRALocation(const std::string& location) : path(location) {}
    KRALocation(const KRALocation& other) = default;
    // Wipes the password held before.
    KRALocation& operator=(const KRALocation& other);
    ~KRALocation();

    // Type and path for logs and error texts: a "scheme://user:secret@host"
    // path shows as "scheme://***@host".
    std::string describe() const;

    std::string type = "file";
    std::string path;
    std::string login;
    std::string password;
};

// The storage configuration of a backup node: its backup location. Travels
// as config{location{...}}.
class KRA_EXPORT KRABackupStorageConfig : public KRALocation {
public:
    using KRALocation::KRALocation;
};

// What the storage as a whole reports; this client fills nothing in.
class KRA_EXPORT KRABackupStorageInfo {};

#include "lib/clients-backup/KRABackupStorageConfig.h"

#include "lib/internal/SecretText.h"

using kralib_clients::wipeText;

namespace {

// "scheme://user:secret@host/..." as "scheme://***@host/...": the user
// part of a network path may carry the password itself.
std::string withoutUser(const std::string& path)
{
    size_t scheme = path.find("://");
    if (scheme == std::string::npos)
        return path;
    size_t host = scheme + 3;
    size_t end = path.find('/', host);
    size_t at = path.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < host)
        return path;
    return path.substr(0, host) + "***" + path.substr(at);
}

} // namespace

KRALocation& KRALocation::operator=(const KRALocation& other)
{
    if (this == &other)
        return *this;
    type = other.type;
    path = other.path;
    login = other.login;
    wipeText(password);
    password = other.password;
    return *this;
}

KRALocation::~KRALocation()
{
    wipeText(password);
}

std::string KRALocation::describe() const
{
    return type + " " + withoutUser(path);
}

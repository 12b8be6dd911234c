// The template tools' configuration: repository servers by repository type
// and the HTTP proxy with its credentials. The proxy password is wiped from
// memory when the record is destroyed or assigned over.
#pragma once

#include "common/Compiler.h"

#include <map>
#include <string>

class KRA_EXPORT KRAEzConfig {
public:
    KRAEzConfig() = default;
    KRAEzConfig(const KRAEzConfig& other) = default;
    KRAEzConfig& operator=(const KRAEzConfig& other);
    ~KRAEzConfig();

    // Address by repository type.
    std::map<std::string, std::string> servers;
    // Empty: no proxy.
    std::string httpProxy;
    std::string httpProxyUser;
    std::string httpProxyPassword;
};

#include "lib/clients-content/KRAEzConfig.h"

#include "lib/internal/SecretText.h"

KRAEzConfig& KRAEzConfig::operator=(const KRAEzConfig& other)
{
    if (this == &other)
        return *this;
    servers = other.servers;
    httpProxy = other.httpProxy;
    httpProxyUser = other.httpProxyUser;
    // The old password's characters are overwritten before the text is
    // reused or freed.
    kralib_clients::wipeText(httpProxyPassword);
    httpProxyPassword = other.httpProxyPassword;
    return *this;
}

KRAEzConfig::~KRAEzConfig()
{
    kralib_clients::wipeText(httpProxyPassword);
}

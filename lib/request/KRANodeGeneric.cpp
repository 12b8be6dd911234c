/*
 * Resolves the agent's host to an address, falling back to the host text when the lookup fails.
 */
#include "lib/request/KRANodeGeneric.h"

#include "connection/KRASshAddress.h"

std::string KRANodeGeneric::getAgentIPAddress()
{
    std::string host = getAgentAddress();
    std::string address;
    if (KRASshAddress::getIpAddressByHostname(host, address) == 0)
        return address;
    return host;
}

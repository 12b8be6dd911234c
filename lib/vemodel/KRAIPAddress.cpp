/*
 * IP addresses compare by their ip text alone; any other kind of item is unequal.
 */
#include "lib/vemodel/KRAIPAddress.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <cstring>

using namespace kralib_vm;

bool KRAIPAddress::operator==(const KRATOffsetItem& other) const
{
    const auto* address = dynamic_cast<const KRAIPAddress*>(&other);
    return address != nullptr && sameText(ip, address->ip);
}

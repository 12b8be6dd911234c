// The migration operations of the hardware-node client. Migration is not
// served yet: every call answers -1 and sends nothing.
#include "lib/clients-ve/KRAHWMAgent.h"

int KRAHWMAgent::migrate(const std::string&, const std::vector<std::pair<int, int>>&, bool, bool,
                         int, const std::string&)
{
    return -1;
}

int KRAHWMAgent::migrate(const std::string&, const KRAOffsetArray<KRATemplate>&, bool, bool, int)
{
    return -1;
}

int KRAHWMAgent::prepare_migration(const std::string&, const std::string&,
                                   const std::vector<std::pair<int, int>>&, const std::string&)
{
    return -1;
}

int KRAHWMAgent::migrate(const std::string&, const std::string&,
                         const std::vector<std::pair<int, int>>&, bool, bool, int,
                         const std::string&)
{
    return -1;
}

int KRAHWMAgent::prepare_migration(const std::string&, const std::string&,
                                   const KRAOffsetArray<KRATemplate>&)
{
    return -1;
}

int KRAHWMAgent::migrate(const std::string&, const std::string&, const KRAOffsetArray<KRATemplate>&,
                         bool, bool, int)
{
    return -1;
}

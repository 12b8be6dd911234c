/*
 * Checks backups in two separate passes, one over the store's summary (dates) and one over the VE
 * metadata. Each check skips any bound that is not set, so a default filter passes every backup.
 */
#include "lib/clients-backup/KRAVEBackupListFilter.h"

#include "lib/clients-backup/KRABackupMetaData.h"
#include "lib/vemodel/KRAVEConfig.h"

#include <fnmatch.h>

namespace {

bool matches(const std::string& pattern, const char* text)
{
    // A null text never matches. With flags 0, fnmatch lets "*" match "/" and a leading dot.
    return text && fnmatch(pattern.c_str(), text, 0) == 0;
}

bool anyAddressMatches(const std::string& pattern, const KRAVEConfig& config)
{
    for (auto it = config.ipAddresses.begin(); it != config.ipAddresses.end(); ++it) {
        if (matches(pattern, it->ip))
            return true;
    }
    return false;
}

} // namespace

bool KRAVEBackupListFilter::isBackupInfoRequired() const
{
    return start_date != 0 || end_date != 0;
}

bool KRAVEBackupListFilter::checkBackupInfo(const KRABackupInfo& info) const
{
    // With start 100 and end 0, date 99 fails and 5000 passes.
    if (start_date != 0 && info.date < start_date)
        return false;
    return end_date == 0 || info.date <= end_date;
}

bool KRAVEBackupListFilter::isMetaDataRequired() const
{
    // INT_MAX means unset, so a bound of INT_MAX itself cannot be asked for.
    return start_veid != INT_MAX || end_veid != INT_MAX || !node.empty() || !hostname.empty() ||
           !ip.empty();
}

bool KRAVEBackupListFilter::checkMetaData(const KRAVEBackupMetaData& metadata) const
{
    if (start_veid != INT_MAX && metadata.veid < start_veid)
        return false;
    // With start 100 and end 200, veid 150 passes and 201 fails; with only end 200 set, any veid
    // up to 200 passes.
    if (end_veid != INT_MAX && metadata.veid > end_veid)
        return false;
    if (!node.empty() && metadata.node != node)
        return false;
    const KRAVEConfig* config = metadata.config();
    if (!hostname.empty() && config && !matches(hostname, config->getHostname()))
        return false;
    if (!ip.empty() && config && !anyAddressMatches(ip, *config))
        return false;
    return true;
}

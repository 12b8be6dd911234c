// What narrows a listing of backups: VE ids, the client node, shell
// patterns for the VE's hostname and addresses, a date range, the latest
// backup only, backup ids. A lister asks which sources the filter needs,
// fetches only those and keeps a backup when every needed check passes.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-backup/KRABackupRecords.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

class KRAVEBackupMetaData;

class KRA_EXPORT KRAVEBackupListFilter {
public:
    // A store's summary is needed when a date bound is set.
    bool isBackupInfoRequired() const;
    // Both date bounds inclusive; an end date of 0 leaves the range open.
    bool checkBackupInfo(const KRABackupInfo& info) const;
    // The metadata is needed when a VE bound, the node, hostname or ip is set.
    bool isMetaDataRequired() const;
    // VE bounds, node (ids only), hostname, then any one address; the
    // patterns are shell patterns (fnmatch, flags 0) and pass when the
    // record holds no configuration.
    bool checkMetaData(const KRAVEBackupMetaData& metadata) const;

    // INT_MAX: not set.
    int start_veid = INT_MAX;
    int end_veid = INT_MAX;
    KRABackupNodeInfo node;
    std::string hostname;
    std::string ip;
    // 0: not set.
    int32_t start_date = 0;
    int32_t end_date = 0;
    // Carried to the operator in the list command; not checked here.
    bool latest = false;
    std::vector<std::string> ids;
};

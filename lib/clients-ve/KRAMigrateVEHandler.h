// Migration of VEs: pairs of source and destination VE identifiers and the
// operator's migration type.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-ve/KRAMigrateHandler.h"

#include <string>
#include <utility>
#include <vector>

class KRA_EXPORT KRAMigrateVEHandler : public KRAMigrateHandler {
public:
    KRAMigrateVEHandler(KRATmpRequestContext* context, KRANodeGeneric* node, const std::string& dst,
                        const std::vector<std::pair<int, int>>& ves, bool force, bool nostart,
                        int remove, const std::string& type);
    ~KRAMigrateVEHandler() override;

    int migrate() override;
    int prepareMigration() override;

private:
    std::vector<std::pair<int, int>> m_ves;
    std::string m_type;
};

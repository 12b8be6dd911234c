// Migration of templates.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-ve/KRAMigrateHandler.h"
#include "lib/vemodel/KRATemplate.h"

#include <string>

// Template migration. The caller's templates are copied into an array of its own at construction,
// and both commands send them through the hardware-node agent with the source host and the
// destination.
class KRA_EXPORT KRAMigrateTmplHandler : public KRAMigrateHandler {
public:
    KRAMigrateTmplHandler(KRATmpRequestContext* context, KRANodeGeneric* node,
                          const std::string& dst, const KRAOffsetArray<KRATemplate>& templates,
                          bool force, bool nostart, int remove);
    ~KRAMigrateTmplHandler() override;

    int migrate() override;
    int prepareMigration() override;

private:
    KRAOffsetArray<KRATemplate> m_templates;
};

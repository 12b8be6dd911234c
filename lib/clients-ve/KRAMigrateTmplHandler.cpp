#include "lib/clients-ve/KRAMigrateTmplHandler.h"

#include "lib/clients-ve/KRAHWMAgent.h"

KRAMigrateTmplHandler::KRAMigrateTmplHandler(KRATmpRequestContext* context, KRANodeGeneric* node,
                                             const std::string& dst,
                                             const KRAOffsetArray<KRATemplate>& templates,
                                             bool force, bool nostart, int remove)
    : KRAMigrateHandler(context, node, dst, force, nostart, remove)
{
    // A list of its own: the caller's may be a view into a record that goes
    // before the last step runs.
    for (auto it = templates.begin(); it != templates.end(); ++it)
        m_templates.push_back(*it);
}

KRAMigrateTmplHandler::~KRAMigrateTmplHandler()
{}

int KRAMigrateTmplHandler::migrate()
{
    return hwm()->migrate(sourceHost(), destination(), m_templates, force(), nostart(),
                          removeOption());
}

int KRAMigrateTmplHandler::prepareMigration()
{
    return hwm()->prepare_migration(sourceHost(), destination(), m_templates);
}

/*
 * VE migration. The VE pairs and the type are copied at construction, and both commands send them
 * through the base's hardware-node agent with the source host and the destination; migrate also
 * passes force, nostart and the remove option.
 */
#include "lib/clients-ve/KRAMigrateVEHandler.h"

#include "lib/clients-ve/KRAHWMAgent.h"

KRAMigrateVEHandler::KRAMigrateVEHandler(KRATmpRequestContext* context, KRANodeGeneric* node,
                                         const std::string& dst,
                                         const std::vector<std::pair<int, int>>& ves, bool force,
                                         bool nostart, int remove, const std::string& type)
    : KRAMigrateHandler(context, node, dst, force, nostart, remove), m_ves(ves), m_type(type)
{}

KRAMigrateVEHandler::~KRAMigrateVEHandler()
{}

int KRAMigrateVEHandler::migrate()
{
    return hwm()->migrate(sourceHost(), destination(), m_ves, force(), nostart(), removeOption(),
                          m_type);
}

int KRAMigrateVEHandler::prepareMigration()
{
    return hwm()->prepare_migration(sourceHost(), destination(), m_ves, m_type);
}

/*
 * Reads the calc_hwconf answer. It descends into ve_config and lets the VE info reader fill the
 * caller's configuration, using the parser's own node copy. It then climbs back up and reads the
 * notes at the reply's level.
 */
#include "lib/clients-backup/KRAMigratorHWNodeConfigParser.h"

#include "lib/clients-backup/KRACalculateHWNodeNotes.h"
#include "lib/clients-backup/internal/MigratorElements.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/request/KRANode.h"
#include "msg/KRAMessageIterator.h"

KRAMigratorHWNodeConfigParser::KRAMigratorHWNodeConfigParser(KRAVEConfig* config,
                                                             KRACalculateHWNodeNotes* notes,
                                                             KRANode* node)
    : m_config(config), m_notes(notes), m_node(node ? node->copy() : nullptr)
{}

KRAMigratorHWNodeConfigParser::~KRAMigratorHWNodeConfigParser()
{
    if (m_node)
        m_node->destroy();
}

int KRAMigratorHWNodeConfigParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seek(KRA_MIGR_VE_CONFIG) != 0)
        return -1;
    if (KRAVEInfoAgent::parseVEConfig(reply, *m_config, m_node, true, true) != 0 ||
        reply->seekUp() != 0)
        return -1;
    // The notes reader's result is the parse result.
    return kraMessageGetValue(reply, m_notes, 0);
}

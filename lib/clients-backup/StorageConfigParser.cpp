/*
 * Turns any nonzero result of the storage agent's reader into -1 for the request layer.
 */
#include "lib/clients-backup/StorageConfigParser.h"

#include "lib/clients-backup/KRABackupStorageAgent.h"
#include "lib/clients-backup/KRABackupStorageConfig.h"

int StorageConfigParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return KRABackupStorageAgent::deserializeConfig(reply, &m_config) == 0 ? 0 : -1;
}

#include "lib/clients-backup/KRAMigrateOptions.h"

#include "lib/clients-backup/internal/MigratorElements.h"
#include "lib/clients-ve/KRAVEActionAgent.h"
#include "lib/internal/ReplyValues.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"

#include <memory>
#include <utility>

using kralib_clients::addMarker;
using kralib_clients::hasChild;

namespace {

KRAVEConfig* handleOn(const KRAVEConfig* config)
{
    return config ? config->copy() : nullptr;
}

// The ve_config child into config. A reader that fails stops inside the
// subtree: it reads through a cursor of its own, so the caller's stays put.
int readVEConfig(KRAMessageIterator* it, KRAVEConfig* config)
{
    KRAMessageIteratorPtr at(it->newIterator());
    return at ? KRAVEActionAgent::deserializeVEConfig(at.get(), config, KRA_MIGR_VE_CONFIG) : -1;
}

} // namespace

KRAP2VMigrateOptions::KRAP2VMigrateOptions(const KRAP2VMigrateOptions& other)
    : excludes(other.excludes), quotaPartition(other.quotaPartition), services(other.services),
      keepDst(other.keepDst), m_veConfig(handleOn(other.m_veConfig))
{}

KRAP2VMigrateOptions& KRAP2VMigrateOptions::operator=(const KRAP2VMigrateOptions& other)
{
    KRAP2VMigrateOptions copy(other);
    swap(copy);
    return *this;
}

KRAP2VMigrateOptions::~KRAP2VMigrateOptions()
{
    delete m_veConfig;
}

void KRAP2VMigrateOptions::setVEConfig(const KRAVEConfig* config)
{
    KRAVEConfig* taken = handleOn(config);
    delete m_veConfig;
    m_veConfig = taken;
}

void KRAP2VMigrateOptions::swap(KRAP2VMigrateOptions& other)
{
    std::swap(m_veConfig, other.m_veConfig);
    excludes.swap(other.excludes);
    quotaPartition.swap(other.quotaPartition);
    services.swap(other.services);
    std::swap(keepDst, other.keepDst);
}

// ---- VE to VE -------------------------------------------------------------

int KRAValueSerializer<KRAV2VMigrateOptions>::putValue(KRAMessageIterator* it,
                                                       const KRAV2VMigrateOptions& options)
{
    it->putValue(options.force ? 1 : 0, KRA_MIGR_FORCE);
    if (options.nostart)
        addMarker(it, KRA_MIGR_NOSTART);
    if (options.remove != -1)
        it->putValue(options.remove, KRA_MIGR_REMOVE);
    return 0;
}

int KRAValueSerializer<KRAV2VMigrateOptions>::getValue(KRAMessageIterator* it,
                                                       KRAV2VMigrateOptions* options)
{
    it->getValue(&options->force, KRA_MIGR_FORCE);
    options->nostart = hasChild(it, KRA_MIGR_NOSTART);
    bool remove = false;
    if (it->getValue(&remove, KRA_MIGR_REMOVE) == 0)
        options->remove = remove ? 1 : 0;
    return 0;
}

// ---- Physical system to VE -------------------------------------------------

int KRAValueSerializer<KRAP2VMigrateOptions>::putValue(KRAMessageIterator* it,
                                                       const KRAP2VMigrateOptions& options)
{
    if (options.m_veConfig)
        KRAVEActionAgent::serializeVEConfig(*options.m_veConfig, it, KRA_MIGR_VE_CONFIG);
    it->putValue(options.keepDst, KRA_MIGR_KEEP_DST);
    kraMessagePutVectorBase64(it, options.excludes, KRA_MIGR_PATH, KRA_MIGR_EXCLUDE);
    kraMessagePutVector(it, options.services, KRA_MIGR_SERVICE, 0);
    if (!options.quotaPartition.empty() && it->newChild(KRA_MIGR_QUOTA, 0) == 0) {
        if (it->newChild(KRA_MIGR_PARTITION, 0) == 0) {
            it->putValue(options.quotaPartition, KRA_MIGR_NAME);
            it->seekUp();
        }
        it->seekUp();
    }
    return 0;
}

int KRAValueSerializer<KRAP2VMigrateOptions>::getValue(KRAMessageIterator* it,
                                                       KRAP2VMigrateOptions* options)
{
    if (!options->m_veConfig)
        options->m_veConfig = KRAVEAccess::newVEConfig();
    if (!options->m_veConfig)
        return -1;
    bool keep = false;
    if (it->getValue(&keep, KRA_MIGR_KEEP_DST) == 0)
        options->keepDst = keep ? 1 : 0;
    if (hasChild(it, KRA_MIGR_VE_CONFIG) && readVEConfig(it, options->m_veConfig) != 0)
        return -1;
    if (kraMessageGetVectorBase64(it, &options->excludes, KRA_MIGR_PATH, KRA_MIGR_EXCLUDE) != 0 ||
        kraMessageGetVector(it, &options->services, KRA_MIGR_SERVICE, 0) != 0)
        return -1;
    if (it->seek(KRA_MIGR_QUOTA) == 0) {
        if (it->seek(KRA_MIGR_PARTITION) == 0) {
            it->getValue(&options->quotaPartition, KRA_MIGR_NAME);
            it->seekUp();
        }
        it->seekUp();
    }
    return 0;
}

#include "lib/clients-backup/KRABackupStorageAgent.h"

#include "lib/clients-backup/KRABackupMetaData.h"
#include "lib/clients-backup/KRABackupStorageConfig.h"
#include "lib/clients-backup/StorageConfigParser.h"
#include "lib/clients-backup/internal/BackupElements.h"
#include "lib/internal/RefuseUnsent.h"
#include "lib/internal/SecretText.h"
#include "msg/KRAMessageIterator.h"

#include "common/Logger.h"

#include <memory>

namespace {

const char kNotSupported[] = "Operation is not supported by this client";

// The location's four elements, path always first; 0 or -1 at the first
// failing write.
int putLocation(KRAMessageIterator* it, const KRALocation& location)
{
    if (it->putValueBase64(location.path, KRA_BK_PATH) != 0)
        return -1;
    if (!location.type.empty() && it->putValue(location.type, KRA_BK_TYPE) != 0)
        return -1;
    if (!location.login.empty() && it->putValue(location.login, KRA_BK_LOGIN) != 0)
        return -1;
    if (!location.password.empty() && it->putValueBase64(location.password, KRA_BK_PASSWORD) != 0)
        return -1;
    return 0;
}

// type required; the others replace their fields only when present. The
// password passes through one local copy, wiped before it goes.
int getLocation(KRAMessageIterator* it, KRALocation* location)
{
    std::string text;
    if (it->getValue(&text, KRA_BK_TYPE) != 0)
        return -1;
    location->type = text;
    if (it->getValueBase64(&text, KRA_BK_PATH) == 0)
        location->path = text;
    if (it->getValue(&text, KRA_BK_LOGIN) == 0)
        location->login = text;
    if (it->getValueBase64(&text, KRA_BK_PASSWORD) == 0) {
        kralib_clients::wipeText(location->password);
        location->password = text;
    }
    kralib_clients::wipeText(text);
    return 0;
}

} // namespace

KRABackupStorageAgent::KRABackupStorageAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRABackupStorage>(node, "backm")
{}

KRABackupStorageAgent::~KRABackupStorageAgent()
{}

int KRABackupStorageAgent::getStorageConfig(KRABackupStorageConfig* config)
{
    if (!config)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_GET_CONF, 0));
    return endCommandWithAnswer(new StorageConfigParser(*config));
}

int KRABackupStorageAgent::setStorageConfig(const KRABackupStorageConfig& config)
{
    debug(KRA_LOG_DEBUG, "backm: storage location set to %s", config.describe().c_str());
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_SET_CONF, 0));
    if (it)
        serializeConfig(config, it.get());
    return endCommand();
}

int KRABackupStorageAgent::putMetaData(const std::string& id, const KRABackupMetaData& metadata)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_PUT_METADATA, 0));
    if (it) {
        serializeMetaData(metadata, it.get(), 0);
        it->putValue(id, KRA_BK_ID);
    }
    return endCommand();
}

int KRABackupStorageAgent::getStorageInfo(KRABackupStorageInfo*)
{
    return kralib_report::refuseUnsent(*this, -1, kNotSupported);
}

int KRABackupStorageAgent::getBackupInfo(const std::string&, KRABackupInfo*)
{
    return kralib_report::refuseUnsent(*this, -1, kNotSupported);
}

int KRABackupStorageAgent::getMetaData(const std::string&, KRABackupMetaData*)
{
    return kralib_report::refuseUnsent(*this, -1, kNotSupported);
}

int KRABackupStorageAgent::removeBackup(const std::string&)
{
    return kralib_report::refuseUnsent(*this, -1, kNotSupported);
}

int KRABackupStorageAgent::listBackups(std::vector<std::string>*)
{
    return kralib_report::refuseUnsent(*this, -1, kNotSupported);
}

int KRABackupStorageAgent::serializeConfig(const KRABackupStorageConfig& config,
                                           KRAMessageIterator* it)
{
    if (it->newChild(KRA_BK_CONFIG, 0) != 0)
        return -1;
    int result = -1;
    if (it->newChild(KRA_BK_LOCATION, 0) == 0) {
        result = putLocation(it, config);
        it->seekUp();
    }
    it->seekUp();
    return result;
}

int KRABackupStorageAgent::deserializeConfig(KRAMessageIterator* it, KRABackupStorageConfig* config)
{
    if (!config || it->seek(KRA_BK_CONFIG) != 0)
        return -1;
    int result = -1;
    if (it->seek(KRA_BK_LOCATION) == 0) {
        result = getLocation(it, config);
        it->seekUp();
    }
    it->seekUp();
    return result;
}

int KRABackupStorageAgent::serializeMetaData(const KRABackupMetaData& metadata,
                                             KRAMessageIterator* it, int id)
{
    if (id != 0 && it->newChild(id, 0) != 0)
        return -1;
    std::string blob;
    // The blob's own length: zero bytes inside it travel too.
    int result = metadata.get(&blob) == 0 && it->putValueBase64(blob, KRA_BK_DATA) == 0 ? 0 : -1;
    if (id != 0 && it->seekUp() != 0)
        return -1;
    return result;
}

int KRABackupStorageAgent::deserializeMetaData(KRAMessageIterator* it, KRABackupMetaData* metadata,
                                               int id)
{
    if (!metadata || (id != 0 && it->seek(id) != 0))
        return -1;
    std::string blob;
    int result = it->getValueBase64(&blob, KRA_BK_DATA) == 0 ? metadata->set(blob) : -1;
    if (id != 0 && it->seekUp() != 0)
        return -1;
    return result == 0 ? 0 : -1;
}

// Fuzz target for the VE cache reader: the input is a whole cache file image,
// read through a cache reader as another process maps the node's file. The
// VE list is walked with every filter, VEs are looked up by identifiers taken
// from the input, and every value of the node configuration and of each VE
// is read; nothing may read outside the image.

#include "CacheTestSupport.h"

#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVECore.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Keeps the reads of every text.
volatile size_t sink;

size_t touch(const char* text)
{
    return text == nullptr ? 0 : strlen(text);
}

size_t touchVE(const KRAVECore& ve)
{
    size_t n = touch(ve.getHostname()) + touch(ve.getVERoot()) + touch(ve.getVEPrivate());
    for (auto it = ve.alerts.begin(); it != ve.alerts.end(); ++it)
        n += touch((*it).getName());
    return n;
}

size_t touchNode(const KRAKRConfig& node)
{
    const char* (KRAKRConfig::*texts[])() const = {&KRAKRConfig::getOnBoot,
                                                   &KRAKRConfig::getDiskQuota,
                                                   &KRAKRConfig::getRemoveMigrated,
                                                   &KRAKRConfig::getLockDir,
                                                   &KRAKRConfig::getTemplateDir,
                                                   &KRAKRConfig::getTrafficAccounting,
                                                   &KRAKRConfig::getTrafficShaping,
                                                   &KRAKRConfig::getActionLogDir,
                                                   &KRAKRConfig::getLogFile,
                                                   &KRAKRConfig::getLogLevel,
                                                   &KRAKRConfig::getControlPanelPort,
                                                   &KRAKRConfig::getAllowReboot,
                                                   &KRAKRConfig::getNBH,
                                                   &KRAKRConfig::getDefOSTemplate,
                                                   &KRAKRConfig::getConfigFile,
                                                   &KRAKRConfig::getOfflineManagement,
                                                   &KRAKRConfig::getHttpProxy,
                                                   &KRAKRConfig::getVERootVar,
                                                   &KRAKRConfig::getVEPrivateVar};
    size_t n = 0;
    for (auto text : texts)
        n += touch((node.*text)());
    for (auto it = node.iptables.begin(); it != node.iptables.end(); ++it)
        n += touch((*it).getText());
    for (auto it = node.offlineServices.begin(); it != node.offlineServices.end(); ++it)
        n += touch((*it).getText());
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    KRAVECache::m_blocked = false;
    kracachetest::ImageReader reader(std::vector<uint8_t>(data, data + size));
    size_t n = 0;
    std::unique_ptr<KRAKRConfig> node(reader.getKRConfig());
    if (node)
        n += touchNode(*node);
    std::unique_ptr<KRAVEList> list(reader.getVEList());
    if (list) {
        for (int flags : {0, 1, 2, 4, 6}) {
            for (auto it = list->begin(flags); it != list->end(); ++it) {
                if (it.entry() != nullptr)
                    n += size_t(it.entry()->veid());
                if ((flags & 1) == 0 && *it != nullptr)
                    n += touchVE(**it);
            }
        }
    }
    // Identifiers from the input, and the usual range.
    for (size_t at = 0; at + 4 <= size && at < 64; at += 4) {
        int32_t id;
        std::memcpy(&id, data + at, 4);
        std::unique_ptr<KRAVECore> ve(reader.getVE(id));
        if (ve)
            n += touchVE(*ve);
    }
    for (int id : {0, 101, 102})
        delete reader.getVE(id);
    sink = n;
    return 0;
}

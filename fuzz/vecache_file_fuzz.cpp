// Fuzz target for the VE cache reader: the input is a whole cache file image,
// read through a cache reader over the bytes in memory, then written as the
// node's "vecache" and read through its mapped view and the node's reader as
// another process reads the node's file. The VE list is walked with every
// filter, VEs are looked up by identifiers taken from the input, and every
// value of the node configuration and of each VE is read, and a VE looked
// up takes a change that must read back (the node's file is mapped read-only,
// so a change reaching it stops the run); nothing may read outside the image,
// and the view finds no offset beyond the file.

#include "CacheTestSupport.h"
#include "FuzzSupport.h"
#include "support/TemporaryAgentRoot.h"

#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVECore.h"
#include "sys/platform/VMBufMmapRead.h"
#include "sys/ve/VECacheLinux.h"
#include "sys/ve/VECacheLinuxWrite.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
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

// Walks everything reader shows; the identifiers of up to lookups VEs to
// look up come from the input's first bytes.
size_t readCache(KRAVECache& reader, const uint8_t* data, size_t size, size_t lookups)
{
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
    for (size_t at = 0; at + 4 <= size && at < 4 * lookups; at += 4) {
        int32_t id;
        std::memcpy(&id, data + at, 4);
        std::unique_ptr<KRAVECore> ve(reader.getVE(id));
        if (!ve)
            continue;
        n += touchVE(*ve);
        // A change goes to the VE's private space, made on this first
        // write, and reads back from there.
        if (ve->setHostname("changed.example") == 0)
            kfuzz::check(strcmp(ve->getHostname(), "changed.example") == 0,
                         "a VE's change reads back");
    }
    for (int id : {0, 101, 102})
        delete reader.getVE(id);
    return n;
}

// The image as the node's file, read through a mapped view and the node's
// reader.
size_t readFile(const uint8_t* data, size_t size)
{
    const char* path = VECacheLinuxWrite::cachePath();
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    kfuzz::check(fd >= 0, "the cache file can be written");
    kfuzz::check(size == 0 || write(fd, data, size) == ssize_t(size), "the image is written whole");
    close(fd);

    VMBufMmapRead view(path);
    const int end = int(size);
    kfuzz::check(view.getPoint(end) == nullptr, "nothing at the file's end");
    kfuzz::check(view.getRange(0, unsigned(size) + 1) == nullptr, "no range past the end");
    kfuzz::check(view.getRecord(end + 4) == nullptr, "no record past the end");
    kfuzz::check(size == 0 || view.getPoint(end - 1) != nullptr, "the last byte is mapped");

    // Fewer lookups: a reader of a file whose head is obsolete or missing
    // maps it anew for each, and unmapping dominates the run.
    VECacheLinux reader;
    return readCache(reader, data, size, 2);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    const std::string& root = kratest::useTemporaryAgentRoot("vecache_file_fuzz");
    mkdir((root + "/var").c_str(), 0700);
    mkdir((root + "/var/kragent").c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    KRAVECache::m_blocked = false;
    kracachetest::ImageReader reader(std::vector<uint8_t>(data, data + size));
    size_t n = readCache(reader, data, size, 16);
    n += readFile(data, size);
    sink = n;
    return 0;
}

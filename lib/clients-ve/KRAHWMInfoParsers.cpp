#include "lib/clients-ve/KRAHWMInfoParsers.h"

#include "lib/clients-monitor/KRANetClassListParser.h"
#include "lib/clients-ve/KRAHNPartition.h"
#include "lib/clients-ve/KRANetwork.h"
#include "lib/clients-ve/KRASystemInfo.h"
#include "lib/clients-ve/internal/HWMElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/internal/SecretText.h"
#include "lib/request/KRASshKeys.h"
#include "msg/KRAMessageIterator.h"

#include <string>
#include <utility>

using kralib_clients::hasChild;

namespace {

typedef KRANetClassListParser<std::string, KRANetClass<std::string>> StringClassList;

// Appends the readable values of every child id to list, in order; values
// that cannot be read are skipped.
void appendTexts(KRAMessageIterator* in, int id, std::vector<std::string>& list)
{
    if (in->firstChild(id) != 0)
        return;
    do {
        std::string value;
        if (in->getValue(&value, 0) == 0)
            list.push_back(value);
    } while (in->nextSibling(id) == 0);
    in->seekUp();
}

// Moves onto child id, reads its counters and moves back; -1 when the
// child is missing or a counter is.
int readSizesChild(KRAMessageIterator* in, int id, KRAHNSizeStatistics& sizes)
{
    if (in->seek(id) != 0)
        return -1;
    int result = KRAHNPartitionListParser::parseSizes(in, sizes);
    in->seekUp();
    return result;
}

// The partition at the cursor into record; -1 at the first missing field.
int readPartition(KRAMessageIterator* in, KRAHNPartition& record)
{
    if (in->getValue(&record.name, KRA_HWM_NAME) != 0 ||
        in->getValue(&record.mountPoint, KRA_HWM_MOUNT_POINT) != 0 ||
        in->getValue(&record.fsType, KRA_HWM_FS_TYPE) != 0 ||
        in->getValue(&record.blockSize, KRA_HWM_BLOCK_SIZE) != 0)
        return -1;
    if (readSizesChild(in, KRA_HWM_BLOCKS, record.blocks) != 0 ||
        readSizesChild(in, KRA_HWM_INODES, record.inodes) != 0)
        return -1;
    appendTexts(in, KRA_HWM_OPTION, record.options);
    return 0;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The architecture names of the other operating systems mapped onto the
// node's own; i586 and i686 are both i386 here.
std::string normalisedArchitecture(const std::string& architecture, const std::string& osName)
{
    if (startsWith(osName, "Windows")) {
        if (startsWith(architecture, "ia64 "))
            return "ia64";
        if (startsWith(architecture, "AMD64 ") || startsWith(architecture, "EM64T "))
            return "x86_64";
        return "i386";
    }
    if (architecture == "i586" || architecture == "i686")
        return "i386";
    return architecture;
}

// os {name, release, kernel} into info; -1 without os or its name.
int readOperatingSystem(KRAMessageIterator* in, KRASystemInfo& info)
{
    if (in->seek(KRA_HWM_OS) != 0 || in->getValue(&info.osName, KRA_HWM_NAME) != 0)
        return -1;
    info.architecture = normalisedArchitecture(info.architecture, info.osName);
    std::string text;
    if (in->getValue(&text, KRA_HWM_RELEASE) == 0)
        info.osRelease = text;
    if (in->getValue(&text, KRA_HWM_KERNEL) == 0)
        info.kernel = text;
    in->seekUp();
    return 0;
}

// cpu with all eight of its children into info; -1 at the first missing.
int readProcessor(KRAMessageIterator* in, KRASystemInfo& info)
{
    if (in->seek(KRA_HWM_CPU) != 0)
        return -1;
    if (in->getValue(&info.cpuMhz, KRA_HWM_MHZ) != 0 ||
        in->getValue(&info.cpuName, KRA_HWM_NAME) != 0 ||
        in->getValue(&info.cpuNumber, KRA_HWM_NUMBER) != 0 ||
        in->getValue(&info.cpuUnits, KRA_HWM_UNITS) != 0 ||
        in->getValue(&info.cpuFamily, KRA_HWM_FAMILY) != 0 ||
        in->getValue(&info.cpuModel, KRA_HWM_MODEL) != 0 ||
        in->getValue(&info.bogomips, KRA_HWM_BOGOMIPS) != 0 ||
        in->getValue(&info.cpuPower, KRA_HWM_POWER) != 0)
        return -1;
    in->seekUp();
    return 0;
}

// memory or swap, required; missing counters keep their values.
int readMemoryChild(KRAMessageIterator* in, int id, KRAHNSizeStatistics& sizes)
{
    if (in->seek(id) != 0)
        return -1;
    KRAHNPartitionListParser::parseSizes(in, sizes);
    in->seekUp();
    return 0;
}

// The interface at the cursor into record; -1 without name or with
// unreadable transfer counters.
int readInterface(KRAMessageIterator* in, KRAInterface& record)
{
    if (in->getValue(&record.name, KRA_HWM_NAME) != 0)
        return -1;
    std::string text;
    if (in->getValue(&text, KRA_HWM_ID) == 0)
        record.id = text;
    if (in->getValue(&text, KRA_HWM_MAC_ADDRESS) == 0)
        record.macAddress = text;
    // An interface is up unless its options say it is available: the
    // operator's convention, kept as it is.
    if (in->seek(KRA_HWM_OPTIONS) == 0) {
        if (!hasChild(in, KRA_HWM_AVAILABLE))
            record.flags |= KRAInterface::kUp;
        in->seekUp();
    }
    if (in->seek(KRA_HWM_TRANSFER) == 0) {
        if (StringClassList::parseTransfer(in, record.transfer) != 0)
            return -1;
        in->seekUp();
        // Addresses count only for an interface that reports traffic.
        appendTexts(in, KRA_HWM_IPADDRESS, record.ips);
    }
    return 0;
}

} // namespace

int KRAGetSshKeysAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    std::string key;
    if (reply->getValue(&key, KRA_HWM_SSH_KEY) != 0)
        return -1;
    m_keys->key.swap(key);
    kralib_clients::wipeText(key);
    std::string key2;
    if (reply->getValue(&key2, KRA_HWM_SSH_KEY2) == 0) {
        m_keys->key2.swap(key2);
        kralib_clients::wipeText(key2);
    }
    return 0;
}

int KRAHNPartitionListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seek(KRA_HWM_DISK) != 0)
        return 0;
    if (reply->firstChild(KRA_HWM_PARTITION) != 0)
        return 0;
    do {
        KRAHNPartition record;
        if (readPartition(reply, record) != 0)
            return -1;
        m_partitions.push_back(std::move(record));
    } while (reply->nextSibling(KRA_HWM_PARTITION) == 0);
    return 0;
}

int KRAHNPartitionListParser::parseSizes(KRAMessageIterator* in, KRAHNSizeStatistics& sizes)
{
    long long value = 0;
    if (in->getValueLongLong(&value, KRA_HWM_TOTAL) != 0)
        return -1;
    sizes.total = value;
    if (in->getValueLongLong(&value, KRA_HWM_USED) != 0)
        return -1;
    sizes.used = value;
    if (in->getValueLongLong(&value, KRA_HWM_FREE) != 0)
        return -1;
    sizes.free = value;
    return 0;
}

int KRASystemInfoParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seek(KRA_HWM_SYSTEM) != 0)
        return 0;
    if (reply->getValue(&m_info.architecture, KRA_HWM_ARCHITECTURE) != 0)
        return -1;
    if (readOperatingSystem(reply, m_info) != 0 || readProcessor(reply, m_info) != 0)
        return -1;
    if (readMemoryChild(reply, KRA_HWM_MEMORY, m_info.memory) != 0 ||
        readMemoryChild(reply, KRA_HWM_SWAP, m_info.swap) != 0)
        return -1;
    return 0;
}

int KRANetworkParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seek(KRA_HWM_NETWORK) != 0)
        return 0;
    appendTexts(reply, KRA_HWM_NAMESERVER, m_network.nameservers);
    if (reply->getValue(&m_network.hostname, KRA_HWM_HOSTNAME) != 0 ||
        reply->getValue(&m_network.defaultGateway, KRA_HWM_DEFAULT_GATEWAY) != 0)
        return -1;
    if (reply->firstChild(KRA_HWM_INTERFACE) != 0)
        return 0;
    do {
        KRAInterface record;
        if (readInterface(reply, record) != 0)
            return -1;
        m_network.interfaces.push_back(std::move(record));
    } while (reply->nextSibling(KRA_HWM_INTERFACE) == 0);
    return 0;
}

#include "lib/clients-services/KRADevAnswers.h"

#include "lib/clients-services/KRADevMountInfo.h"
#include "lib/clients-services/KRADeviceInfo.h"
#include "lib/clients-services/internal/NodeAccessElements.h"
#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_nodeaccess;
using kralib_clients::forEachChild;
using kralib_clients::inChild;

namespace {

// One "mount" at the cursor into mount; device and point are required, the
// rest keeps its default when missing.
int readMount(KRAMessageIterator* it, KRADevMountInfo& mount)
{
    if (it->getValue(&mount.device, EL_DEVICE) != 0 || it->getValue(&mount.point, EL_POINT) != 0)
        return -1;
    it->getValue(&mount.filesystem, EL_FILESYSTEM);
    it->getValue(&mount.permanent, EL_PERMANENT);
    it->getValue(&mount.active, EL_ACTIVE);
    long long size = 0;
    if (it->getValueLongLong(&size, EL_SIZE) == 0)
        mount.size = static_cast<uint64_t>(size);
    return 0;
}

// The text of every child id appended to list; a child that cannot be read
// ends it with -1.
int appendTexts(KRAMessageIterator* it, int id, std::vector<std::string>& list)
{
    return forEachChild(it, id, [&] {
        std::string text;
        if (it->getValue(&text, 0) != 0)
            return -1;
        list.push_back(text);
        return 0;
    });
}

} // namespace

int KRADevMountInfoListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return forEachChild(reply, EL_MOUNT, [&] {
        KRADevMountInfo mount("", "", "auto", false, false, 0);
        if (readMount(reply, mount) != 0)
            return -1;
        m_mounts.push_back(mount);
        return 0;
    });
}

int KRADeviceInfoParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return m_info ? parseInfo(reply) : parseDevice(reply);
}

int KRADeviceInfoParser::parseInfo(KRAMessageIterator* reply)
{
    if (reply->seek(EL_DEVICE_INFO) != 0)
        return 0;
    int result = appendTexts(reply, EL_FILESYSTEM, m_info->filesystems);
    if (result == 0)
        result = appendTexts(reply, EL_DEVICE, m_info->devices);
    if (result == 0)
        result = appendTexts(reply, EL_PARTITION, m_info->partitions);
    if (result == 0)
        reply->seekUp();
    return result;
}

int KRADeviceInfoParser::parseDevice(KRAMessageIterator* reply)
{
    // Read into a copy so a broken answer leaves the caller's text alone.
    std::string device;
    if (inChild(reply, EL_DEVICE_INFO, [&] { return reply->getValue(&device, EL_DEVICE); }) != 0)
        return -1;
    *m_device = device;
    return 0;
}

// Answer parsers of the device operator: mount lists and device
// information, appended to the caller's records, which must outlive the
// request. Results: 0 done, -1 broken reply.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <string>
#include <vector>

class KRADevMountInfo;
class KRADeviceInfo;

// Every "mount" of an answer appended to the list; none is fine. A mount
// without its device or point ends the list with -1, the mounts read
// before stay.
class KRA_EXPORT KRADevMountInfoListParser : public KRARequestComplexAnswer {
public:
    explicit KRADevMountInfoListParser(std::vector<KRADevMountInfo>& mounts) : m_mounts(mounts) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRADevMountInfo>& m_mounts;
};

// The "device_info" of an answer. On a KRADeviceInfo: its file systems,
// devices and partitions appended in that order, no "device_info" is 0. On
// a string: the new drive's device, which is required.
class KRA_EXPORT KRADeviceInfoParser : public KRARequestComplexAnswer {
public:
    explicit KRADeviceInfoParser(KRADeviceInfo& info) : m_info(&info), m_device(nullptr) {}
    explicit KRADeviceInfoParser(std::string& device) : m_info(nullptr), m_device(&device) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    int parseInfo(KRAMessageIterator* reply);
    int parseDevice(KRAMessageIterator* reply);

    KRADeviceInfo* m_info;
    std::string* m_device;
};

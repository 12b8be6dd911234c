/*
 * Reads the node's traffic shaping setup and network class ranges, compares range lists, and sums
 * per-class traffic over all VEs. getKRNetConfig fills interfaces from the node configuration's
 * bandwidth and rate lists, creating each interface at its first mention, and then reads the
 * classes file. getRanges reads that same file again only when its modification time is newer than
 * the caller's stamp.
 */
#include "sys/core/KRM.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "sys/core/VEInfo.h"
#include "sys/core/internal/NetClasses.h"
#include "sys/core/internal/PlatformPaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

const int kNoConfig = -1;
const int kClassesUnreadable = -5;

std::string classesPath()
{
    return krasys_paths::onNode(krasys_paths::kNetworksClasses);
}

int classesUnreadable(const std::string& path)
{
    setErrorMessage("can't read network_classes '%s' : %s", path.c_str(), strerror(errno));
    return kClassesUnreadable;
}

KRIface& interfaceNamed(HWKRNetConfig& setup, const char* name)
{
    // operator[] creates the interface on first use, so later lists add to the same entry; a null
    // name maps to the empty name.
    KRIface& face = setup.interfaces[name ? name : ""];
    face.name = name ? name : "";
    return face;
}

void addTraffic(HWTraffic& sum, uint64_t bytes, uint64_t packets)
{
    sum.bytes += bytes;
    sum.packets += packets;
}

} // namespace

int KRM::getKRNetConfig(HWKRNetConfig& out)
{
    std::unique_ptr<KRAKRConfig> config(veaccess ? veaccess->getKRConfig() : nullptr);
    if (!config)
        return kNoConfig;
    if (const char* shaping = config->getTrafficShaping())
        out.shaping = shaping;
    // Accounting is reported as on whatever the node configuration holds.
    out.accounting = "yes";
    for (auto it = config->bandwidths.begin(); it != config->bandwidths.end(); ++it)
        interfaceNamed(out, it->getName()).bandwidth = long(it->getBandwidth());
    for (auto it = config->totalRates.begin(); it != config->totalRates.end(); ++it)
        interfaceNamed(out, it->getName()).classes[it->getClass()].totalRate = int(it->getRate());
    for (auto it = config->rates.begin(); it != config->rates.end(); ++it)
        interfaceNamed(out, it->getName()).classes[it->getClass()].rate = int(it->getRate());

    // The interfaces are already filled when the classes file fails to open, so out holds them
    // alongside the -5.
    const std::string path = classesPath();
    std::ifstream in(path);
    if (!in)
        return classesUnreadable(path);
    out.ranges = krasys_netclasses::readRanges(in);
    return 0;
}

int KRM::compareRanges(const std::vector<HWRange>& a, const std::vector<HWRange>& b)
{
    // 1 for a size difference or any differing class, prefix or address; 2 when only comments
    // differ; 0 when equal. Ranges are paired by position, so the same ranges reordered count as
    // different.
    if (a.size() != b.size())
        return 1;
    bool comments = false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].classId != b[i].classId || a[i].prefix != b[i].prefix ||
            a[i].address != b[i].address)
            return 1;
        comments = comments || a[i].comment != b[i].comment;
    }
    return comments ? 2 : 0;
}

int KRM::getRanges(std::string& text, long& stamp)
{
    const std::string path = classesPath();
    struct stat info;
    // A file no newer than stamp leaves text and stamp unchanged; a failed stat falls through to
    // reading.
    if (stat(path.c_str(), &info) == 0 && info.st_mtime <= stamp)
        return 0;
    std::ifstream in(path);
    if (!in)
        return classesUnreadable(path);
    // Taken after the open: a file that was missing has a time only now.
    if (stat(path.c_str(), &info) == 0)
        stamp = long(info.st_mtime);
    std::string line;
    // getline drops the line breaks, so lines are joined with no separator, and text is appended
    // to rather than replaced.
    while (std::getline(in, line))
        text += line;
    return 0;
}

int KRM::getKRClassesTraffic(std::map<int, HWClass>& out)
{
    VENetTransfersBlock all;
    int result = VEInfo::getNetTransfersBlock(all);
    // A failed transfers read is passed on and out is left untouched.
    if (result != 0)
        return result;
    for (const auto& ve : all) {
        for (const auto& perClass : ve.second) {
            // Sums are added into out across all VEs, so values already in out keep growing.
            HWClass& sum = out[perClass.first];
            addTraffic(sum.input, perClass.second.inBytes, perClass.second.inPackets);
            addTraffic(sum.output, perClass.second.outBytes, perClass.second.outPackets);
        }
    }
    return 0;
}

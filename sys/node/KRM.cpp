/*
 * Reads and writes the node's traffic setup as one HWKRNetConfig record. The shaping flag,
 * bandwidths and rates come from the KR configuration obtained through veaccess, and the class
 * ranges come from the network classes file. setKRNetConfig first reads the current setup and
 * checks it against every existing VE's rates. It then validates the ranges, backs up both files,
 * writes what differs, and restarts accounting or shaping once. getRanges polls the classes file
 * by modification time, and getKRClassesTraffic sums per-VE transfer counters by class.
 */
#include "sys/node/KRM.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/internal/FileReplace.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEList.h"
#include "sys/internal/BackupFiles.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/internal/NetClasses.h"
#include "sys/ve/VEInfo.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

const int kNoConfig = -1;
const int kClassesUnreadable = -5;
const int kDependenciesFailed = -4;
const int kNotWritten = -3;
// Only used as the VE number shown in the save failure message.
const int kNode = 0;
const unsigned kToolOutputLimit = 100000;
const mode_t kNewFileMode = 0644;
// The dependency report stops growing past this length.
const size_t kReportLimit = 80;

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
    // operator[] creates the interface on first use; a null name maps to the "" entry, and the
    // name is set so new entries carry it.
    KRIface& face = setup.interfaces[name ? name : ""];
    face.name = name ? name : "";
    return face;
}

void addTraffic(HWTraffic& sum, uint64_t bytes, uint64_t packets)
{
    sum.bytes += bytes;
    sum.packets += packets;
}

bool isShapingOn(const std::string& shaping)
{
    // Case-insensitive, so "YES" or "Yes" turns shaping on; empty or any other text turns it off.
    std::string lower = shaping;
    for (char& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower == "yes";
}

// Whether the setup gives the VE's own rate on that interface and class.
bool rateFits(const HWKRNetConfig& setup, const KRAInterfaceRate& rate)
{
    // A missing interface or class does not fit; for example, a VE rate of 500 on eth0 class 2
    // fits only if that class's totalRate is at least 500.
    auto face = setup.interfaces.find(rate.getName() ? rate.getName() : "");
    if (face == setup.interfaces.end())
        return false;
    auto cls = face->second.classes.find(rate.getClass());
    return cls != face->second.classes.end() && cls->second.totalRate >= rate.getRate();
}

// The VE's first rate that the setup cannot give, appended to the report.
void reportVE(const HWKRNetConfig& setup, const KRAVECore& ve, std::string& report)
{
    // Works on a copy because removeKR changes the object, and the caller's VE must stay as
    // listed.
    std::unique_ptr<KRAVECore> own(ve.copy());
    own->removeKR();
    for (auto it = own->rates.begin(); it != own->rates.end(); ++it) {
        if (rateFits(setup, *it))
            continue;
        // The limit is tested before appending, so one entry can overshoot it: at 75 characters an
        // entry still goes in, later VEs add "..." once, and after that nothing more is added.
        if (report.size() <= kReportLimit)
            report += " VE#" + std::to_string(ve.veid()) + "[" +
                      (it->getName() ? it->getName() : "") + ":" + std::to_string(it->getClass()) +
                      ":" + std::to_string(it->getRate()) + "]";
        else if (report.compare(report.size() - 3, 3, "...") != 0)
            report += "...";
        // Only the first rate that does not fit is reported for each VE.
        return;
    }
}

// Replaces the configured list by fresh when fresh has entries and differs;
// whether it did.
template <class List, class Same>
bool replaceList(List& configured, const List& fresh, Same same)
{
    // Empty fresh lists leave the configured ones untouched, so a setup without interfaces never
    // clears them.
    if (fresh.begin() == fresh.end())
        return false;
    auto a = configured.begin();
    auto b = fresh.begin();
    // Compared in order, so the same entries in a different order count as a change.
    while (a != configured.end() && b != fresh.end() && same(*a, *b)) {
        ++a;
        ++b;
    }
    if (a == configured.end() && b == fresh.end())
        return false;
    configured.clear();
    for (auto it = fresh.begin(); it != fresh.end(); ++it)
        configured.push_back(*it);
    return true;
}

bool sameText(const char* a, const char* b)
{
    return strcmp(a ? a : "", b ? b : "") == 0;
}

bool sameBandwidth(const KRABandwidth& a, const KRABandwidth& b)
{
    return sameText(a.getName(), b.getName()) && a.getBandwidth() == b.getBandwidth();
}

bool sameRate(const KRAInterfaceRate& a, const KRAInterfaceRate& b)
{
    return sameText(a.getName(), b.getName()) && a.getClass() == b.getClass() &&
           a.getRate() == b.getRate();
}

// The setup's bandwidths and rates into config's lists; the count of lists
// that changed.
int applyRates(const HWKRNetConfig& setup, KRAKRConfig& config)
{
    std::unique_ptr<KRAKRConfig> fresh(KRAVEAccess::newKRConfig());
    if (!fresh)
        return 0;
    for (const auto& face : setup.interfaces) {
        const char* name = face.first.c_str();
        // One bandwidth per interface and two rate entries per class, in map order (interface
        // name, then class id), which is the order replaceList compares against.
        fresh->bandwidths.push_back(KRABandwidth(name, face.second.bandwidth));
        for (const auto& cls : face.second.classes) {
            fresh->totalRates.push_back(KRAInterfaceRate(name, cls.first, cls.second.totalRate));
            fresh->rates.push_back(KRAInterfaceRate(name, cls.first, cls.second.rate));
        }
    }
    int changes = 0;
    changes += replaceList(config.bandwidths, fresh->bandwidths, sameBandwidth);
    changes += replaceList(config.rates, fresh->rates, sameRate);
    changes += replaceList(config.totalRates, fresh->totalRates, sameRate);
    // Each of the three lists counts at most once, so the result is 0 to 3.
    return changes;
}

int writeClasses(const std::vector<HWRange>& ranges)
{
    const std::string path = classesPath();
    auto write = [&ranges](std::iostream& out) {
        return krasys_netclasses::writeRanges(out, ranges);
    };
    if (kracommon_files::replaceFile(path, write, kNewFileMode) == 0)
        return 0;
    setErrorMessage("can't save network_classes '%s' : %s", path.c_str(), strerror(errno));
    return kNotWritten;
}

int restart(bool accounting)
{
    const char* argv[] = {krasys_paths::kKrInitScript, accounting ? "accrestart" : "shaperrestart",
                          nullptr};
    HWExec runner;
    if (runner.execWithError(argv, 0, kToolOutputLimit) == 0)
        return 0;
    // The reason is copied out before the new message is set, then used as its last part.
    const std::string reason = getErrorMessage();
    setErrorMessage("can't restart KR %s : %s", accounting ? "accounting" : "shaping",
                    reason.c_str());
    return kNotWritten;
}

} // namespace

int KRM::setKRNetConfig(const HWKRNetConfig& setup)
{
    // A null veaccess is treated like a missing configuration.
    std::unique_ptr<KRAKRConfig> config(veaccess ? veaccess->getKRConfig() : nullptr);
    if (!config)
        return kNoConfig;
    HWKRNetConfig current;
    // The current setup is needed for the comparisons below; reading or dependency errors are
    // returned unchanged.
    int result = getKRNetConfig(current);
    if (result == 0)
        result = checkNetDeps(setup);
    if (result != 0)
        return result;
    // The platform's scripts read this file as root: a value that would
    // write lines of its own is refused before anything changes.
    for (const HWRange& range : setup.ranges) {
        if (!krasys_netclasses::isWritable(range)) {
            setErrorMessage("invalid range '%s'", range.address.c_str());
            return kNotWritten;
        }
    }
    int shapingChanges = 0;
    // Compared as raw text, so changing "yes" to "Yes" counts as a shaping change even though both
    // mean on.
    if (setup.shaping != current.shaping) {
        config->setTrafficShaping(setup.shaping.c_str());
        ++shapingChanges;
    }
    shapingChanges += applyRates(setup, *config);

    KRABackupFiles backups;
    // Both files are backed up before the first write, so either write can fail after the other
    // has happened.
    for (const std::string& path : {krasys_paths::onNode(krasys_paths::kKRConfig), classesPath()}) {
        if (backups.add(path.c_str()) != 0) {
            setErrorMessage("can't backup file '%s'", path.c_str());
            return kNotWritten;
        }
    }
    int accountingChanges = 0;
    // An empty range list leaves the classes file as it is.
    const int ranges = setup.ranges.empty() ? 0 : compareRanges(setup.ranges, current.ranges);
    if (ranges != 0) {
        if (writeClasses(setup.ranges) != 0)
            return kNotWritten;
        // Result 2 (only comments differ) still rewrites the file but does not count as an
        // accounting change, so comment edits alone cause no save or restart.
        accountingChanges += ranges == 1;
    }
    if (accountingChanges + shapingChanges > 0) {
        if (veaccess->saveKRConfig(*config) != 0) {
            setErrorMessage("cannot write VE#%d config", kNode);
            return kNotWritten;
        }
        // When both kinds changed, only the accounting restart runs.
        if (restart(accountingChanges > 0) != 0)
            return kNotWritten;
    }
    // Reached only on success; every earlier return leaves the backups held when the object is
    // destroyed.
    backups.clear();
    return 0;
}

int KRM::checkNetDeps(const HWKRNetConfig& setup)
{
    // With shaping off, the VEs' rates are never checked.
    if (!isShapingOn(setup.shaping))
        return 0;
    std::unique_ptr<KRAVEList> list(veaccess ? veaccess->getVEList() : nullptr);
    if (!list) {
        setErrorMessage("invalid path to kr-scripts directory");
        return kDependenciesFailed;
    }
    const KRAVEList& entries = *list;
    std::string report;
    for (auto ve = entries.begin(KRAVEListIterator::ExistingOnly); ve != entries.end(); ++ve)
        if (*ve != nullptr)
            reportVE(setup, **ve, report);
    // An empty report means every VE's rates fit.
    if (report.empty())
        return 0;
    setErrorMessage("dependencies failed :%s", report.c_str());
    return kDependenciesFailed;
}

int KRM::getKRNetConfig(HWKRNetConfig& out)
{
    std::unique_ptr<KRAKRConfig> config(veaccess ? veaccess->getKRConfig() : nullptr);
    if (!config)
        return kNoConfig;
    // Shaping is copied only when the configuration has a value; otherwise out keeps what it held.
    if (const char* shaping = config->getTrafficShaping())
        out.shaping = shaping;
    out.accounting = "yes";
    for (auto it = config->bandwidths.begin(); it != config->bandwidths.end(); ++it)
        interfaceNamed(out, it->getName()).bandwidth = long(it->getBandwidth());
    for (auto it = config->totalRates.begin(); it != config->totalRates.end(); ++it)
        interfaceNamed(out, it->getName()).classes[it->getClass()].totalRate = int(it->getRate());
    for (auto it = config->rates.begin(); it != config->rates.end(); ++it)
        interfaceNamed(out, it->getName()).classes[it->getClass()].rate = int(it->getRate());

    // The ranges are read last, so a -5 result leaves out holding everything except them.
    const std::string path = classesPath();
    std::ifstream in(path);
    if (!in)
        return classesUnreadable(path);
    out.ranges = krasys_netclasses::readRanges(in);
    return 0;
}

int KRM::compareRanges(const std::vector<HWRange>& a, const std::vector<HWRange>& b)
{
    if (a.size() != b.size())
        return 1;
    bool comments = false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Any difference other than a comment returns 1 at once, even after comment differences;
        // equal sizes and one differing comment give 2.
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
    // An unchanged file returns 0 with text untouched; a failed stat falls through to the open,
    // which then gives -5 for a missing file.
    if (stat(path.c_str(), &info) == 0 && info.st_mtime <= stamp)
        return 0;
    std::ifstream in(path);
    if (!in)
        return classesUnreadable(path);
    // Taken after the open: a file that was missing has a time only now.
    if (stat(path.c_str(), &info) == 0)
        stamp = long(info.st_mtime);
    std::string line;
    // Appended to what text already holds, with the line breaks dropped.
    while (std::getline(in, line))
        text += line;
    return 0;
}

int KRM::getKRClassesTraffic(std::map<int, HWClass>& out)
{
    VENetTransfersBlock all;
    // A reading error is returned unchanged, before out is touched.
    int result = VEInfo::getNetTransfersBlock(all);
    if (result != 0)
        return result;
    for (const auto& ve : all) {
        for (const auto& perClass : ve.second) {
            // Sums are added to whatever out already holds, so a non-empty map keeps accumulating.
            HWClass& sum = out[perClass.first];
            addTraffic(sum.input, perClass.second.inBytes, perClass.second.inPackets);
            addTraffic(sum.output, perClass.second.outBytes, perClass.second.outPackets);
        }
    }
    return 0;
}

/*
 * Debian-family hooks over the generic Linux manager. The service list comes from the listing tool
 * run over the VE's init directory. Run levels are read from what update-rc.d reports it would
 * remove, and written by removing the links and adding them again with their old numbers. The
 * state comes from the service's pid file in the VE. Actions run the init script without checking
 * the state afterwards.
 */
#include "sys/services/SEMDebian.h"

#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEFm.h"
#include "sys/services/internal/ServiceLines.h"

#include "lib/clients-ve/KRAService.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace krasys_services;

namespace {

constexpr int kDefaultNumber = 20;
constexpr size_t kPidBytes = 15;

// At most the first bytes of the VE's pid file of the service; false when
// it cannot be opened.
bool readVEPidFile(const KRAVECore& ve, const std::string& name, std::string& bytes)
{
    std::string path = krasys_paths::kRunDir + name + ".pid";
    int fd = VEFm::open(ve, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[kPidBytes];
    ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    bytes.assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    return true;
}

// "start" or "stop", the number and the levels whose flag is on, then ".".
void addLinkWords(std::vector<std::string>& argv, const KRAService& service, bool on, int number)
{
    std::vector<std::string> levels;
    for (int level = 0; level < KRAService::kRunLevels; ++level)
        if (service.levels[level] == on)
            levels.push_back(std::to_string(level));
    // When no level has the wanted flag, no words are added, so update-rc.d never gets an empty
    // "start N ." group.
    if (levels.empty())
        return;
    argv.push_back(on ? "start" : "stop");
    argv.push_back(std::to_string(number));
    argv.insert(argv.end(), levels.begin(), levels.end());
    argv.push_back(".");
}

} // namespace

SEMDebian::SEMDebian() : SEMLinux(krasys_paths::kVEInitDir)
{}

int SEMDebian::getListInternal(const KRAVECore& ve, std::vector<KRAService>& list)
{
    // Each output line becomes one service at state 0. If the tool fails, the entries already
    // added stay in list and -1 is returned.
    return runToolLines(ve, {krasys_paths::kVELs, krasys_paths::kVEInitDir},
                        [&](const std::string& line) {
                            KRAService entry;
                            entry.name = line;
                            entry.state = 0;
                            list.push_back(entry);
                        }) == 0
               ? 0
               : -1;
}

int SEMDebian::getLevels(const KRAVECore& ve, KRAService& service)
{
    // These are cleared first, so a refused name or a failed tool leaves every level off and state
    // 0.
    std::fill(service.levels, service.levels + KRAService::kRunLevels, false);
    service.state = 0;
    if (!checkServiceName(service.name))
        return -8;
    // With "-n" the removal is only reported. Each reported link line that readLevelLink accepts
    // sets its level on for an S link and off otherwise; when a level appears twice, the last line
    // wins.
    std::vector<std::string> argv = {krasys_paths::kUpdateRcd, "-f", "-n", service.name, "remove"};
    return runToolLines(ve, argv,
                        [&](const std::string& line) {
                            int level = 0;
                            char letter = 0;
                            if (readLevelLink(line, level, letter))
                                service.levels[level] = letter == 'S';
                        }) == 0
               ? 0
               : -1;
}

int SEMDebian::getStatusInternal(const KRAVECore& ve, KRAService& service)
{
    std::string script;
    if (!scriptOf(ve, service.name, script))
        return -8;
    // The state stays -1, unknown, when no pid file opens or its text gives no positive pid.
    service.state = -1;
    std::string bytes;
    int pid = readVEPidFile(ve, service.name, bytes) ? readPidText(bytes) : -1;
    // The VE's processes are the node's: signal 0 only asks whether it lives.
    if (pid > 0)
        service.state = ::kill(pid, 0) == 0 ? 1 : 0;
    return 0;
}

int SEMDebian::setLevels(const KRAVECore& ve, const KRAService& service)
{
    if (!checkServiceName(service.name))
        return -8;
    // Both numbers default to 20 and are replaced by the numbers of the links the removal reports.
    int start = kDefaultNumber;
    int stop = kDefaultNumber;
    // This is the real removal. Its S links give the start number and links with any other letter
    // give the stop number, the last match winning, so the relinking keeps the old ordering.
    std::vector<std::string> remove = {krasys_paths::kUpdateRcd, "-f", service.name, "remove"};
    if (runToolLines(ve, remove, [&](const std::string& line) {
            char letter = 0;
            int number = 0;
            if (readNumberLink(line, letter, number))
                (letter == 'S' ? start : stop) = number;
        }) != 0)
        return -1;
    // Example: a removed S30 link, no other link, and levels 2 and 3 on give "start 30 2 3 ."
    // followed by "stop 20", the levels that are off, and ".".
    std::vector<std::string> add = {krasys_paths::kUpdateRcd, service.name};
    addLinkWords(add, service, true, start);
    addLinkWords(add, service, false, stop);
    return runToolCollected(ve, add) == 0 ? 0 : -1;
}

int SEMDebian::doActionInternal(const KRAVECore& ve, const KRAService& service, const char* command)
{
    // Runs the init script only; unlike the generic hook, this one does not poll the state
    // afterwards.
    return runScript(ve, service.name, command);
}

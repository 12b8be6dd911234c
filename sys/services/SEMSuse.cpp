/*
 * SuSE-family hooks. The status counts as running when the status script exits 0 and any output
 * line contains "running". Run levels are set with chkconfig "--set": first off, then the chosen
 * levels.
 */
#include "sys/services/SEMSuse.h"

#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEExec.h"
#include "sys/services/internal/ServiceLines.h"

#include "lib/clients-ve/KRAService.h"

using namespace krasys_services;

SEMSuse::SEMSuse() : SEMLinux(krasys_paths::kVESuseInitDir)
{}

int SEMSuse::getStatusInternal(const KRAVECore& ve, KRAService& service)
{
    std::string script;
    if (!scriptOf(ve, service.name, script))
        return -8;
    service.state = 0;
    bool running = false;
    int result = runToolLines(ve, {script, "status"}, [&](const std::string& line) {
        if (line.find("running") != std::string::npos)
            running = true;
    });
    // Only a script that could not start is an error; any other failure means stopped.
    if (result == kToolNotStarted)
        return -5;
    service.state = result == 0 && running ? 1 : 0;
    return 0;
}

int SEMSuse::setLevels(const KRAVECore& ve, const KRAService& service)
{
    if (!checkServiceName(service.name))
        return -8;
    const std::string chkconfig = krasys_paths::kChkconfig;
    if (runToolCollected(ve, {chkconfig, "--set", service.name, "off"}) != 0)
        return -3;
    std::string digits = levelDigits(service);
    // Every level is already off, so no digits leave the service disabled and return 0.
    if (digits.empty())
        return 0;
    std::string output;
    int status = runToolCollected(ve, {chkconfig, "--set", service.name, digits}, &output);
    // Older chkconfig takes only "on" and "off".
    if (output.find("not a runlevel") != std::string::npos)
        status = runToolCollected(ve, {chkconfig, "--set", service.name, "on"});
    return status == 0 ? 0 : -3;
}

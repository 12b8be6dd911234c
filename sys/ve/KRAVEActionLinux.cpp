/*
 * Carries out VE actions on this node: creating a VE writes its configuration through the selected
 * direct access and then hands the VE to VECtl, while every other action runs the control tool
 * with the action word and the identifier as its arguments.
 */
#include "sys/ve/KRAVEActionLinux.h"

#include "common/ErrorMessage.h"
#include "common/ExecutionArgs.h"
#include "common/HWExec.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/ve/VECtl.h"

#include <string>

namespace {

// Output collected as the error text of a failed run, in characters.
constexpr unsigned kOutputLimit = 100000;

} // namespace

int KRAVEActionLinux::createVPS(int* veid, bool flag, const KRAVEConfig& config, const char*,
                                KRAOffsetArray<KRAIPAddress>*, bool*, bool, bool)
{
    KRAVEDirect* direct = KRAVEAccess::direct();
    // The short-circuit order means nothing is written when the flag is false, the identifier is
    // missing or negative, or no direct access is selected.
    if (!flag || !veid || *veid < 0 || !direct || direct->saveVEConfig(*veid, config, false) != 0)
        return -1;
    return VECtl::create(*veid, config.getOSTemplate(), 0);
}

int KRAVEActionLinux::operate(int veid, const char* command)
{
    if (veid < 0) {
        setErrorMessage("invalid VE id %d", veid);
        return -2;
    }
    const std::string id = std::to_string(veid);
    ExecutionArgs args;
    args.push_back(krasys_paths::kKrctl, false);
    args.push_back(command, false);
    args.push_back(id.c_str(), false);
    HWExec tool;
    return tool.execWithError(args.toArgs(), 0, kOutputLimit);
}

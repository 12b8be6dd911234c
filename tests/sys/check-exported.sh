#!/usr/bin/env bash
# The plain names libkrasys exports to other programs, and no registry
# object of its own (libkralib defines it once per process).
set -euo pipefail
# grep -q reads here-strings, not a pipe: under pipefail an early match would
# otherwise fail the check with the writer's SIGPIPE.
symbols=$(nm -D --defined-only "$1")
status=0
for name in initKRAFunctionalitySystem openKRLinDevice krLinIoctl krLinDeviceCall \
    krLinQuotaUgidCall krLinVEEnterCall krLinVEEnterCallEx krLinGetVeidsCall krLinUbstatCall \
    krLinUbcQueryCall krLinSetLuidCall cryptPassword; do
    grep -q " T $name\$" <<<"$symbols" || { echo "FAIL: $name is not exported" >&2; status=1; }
done
# The C++ names other programs call, each a prefix of a demangled symbol.
demangled=$(nm -DC --defined-only "$1")
expectExported() {
    local name
    for name in "$@"; do
        grep -qF " T $name" <<<"$demangled" || { echo "FAIL: $name is not exported" >&2; status=1; }
    done
}
# The file utilities, lock and undo stack, and the node readers.
expectExported 'removeDirectory(' 'renameFile(' 'mkDeepDir(' 'compareDestLocations(' \
    'isHostnameValid(' 'getClientUploadDirOutside(' 'getStreamSocketPathOutside(' 'send_email(' \
    'VELock::lock()' 'VELock::unlock()' 'StateCleaner::doClean()' 'StateCleaner::clean_removeDir(' \
    'FileRemover::~FileRemover()' 'KRAHWMSystem::getHWM()' 'KRAHWMSystem::getMemoryInfo(' \
    'KRAHWMSystem::getOsInfo(' 'KRAHWMSystem::getCPUUsage(' 'KRAHWMSystem::getHwLoadAvg(' \
    'HWM::getCPUUsage(' 'HWM::getHwLoadAvg('
# The direct access's status of one VE, its file operations and the samples.
expectExported 'VEDirectLinux::updateVEStatus(' 'KRAVEDirectSystem::saveConfig(' \
    'KRAVEDirectSystem::updateConfig(' 'VESample::getSimpleSamplesList(' \
    'VESample::getSplitNodeVESampleConfig('
# VE statistics, and the local VE information.
expectExported 'VEInfo::getUBCNames' 'VEInfo::getNetTransfersBlock(' 'VEInfo::getQuotaInfo(' \
    'VEInfo::checkIP(' 'VEInfo::set_responder(' 'KRAVEInfoSystem::getVEInfo()' \
    'KRAVEInfoSystem::getSysInfo('
# The node's VE cache writer and the SQL connection base.
expectExported 'VECacheLinuxWrite::update(' 'VECacheLinuxWrite::~VECacheLinuxWrite()' \
    'KRADBase::connectWithTimeout(' 'KRADBase::rawQueryF(' 'KRADBase::gl_rawQueryF(' \
    'KRASQLResult::~KRASQLResult()'
# ---- VE firewall
# The iptables vectors under their plain names, the rule file and the chains.
for name in req_enable req_disable req_clear req_save; do
    grep -q " D $name\$" <<<"$symbols" || { echo "FAIL: $name is not exported" >&2; status=1; }
done
expectExported 'operator>>(std::istream&, FWRule&)' 'operator<<(std::ostream&, FWRule const&)' \
    'FWRule::isValid()' 'FWConfig::checkOut()' 'FWConfig::checkIn()' 'FWM::enable(' 'FWM::init()'
# ---- end of VE firewall
if grep -q 'm_kit' <<<"$demangled"; then
    echo "FAIL: libkrasys defines the registry object" >&2
    status=1
fi
exit $status

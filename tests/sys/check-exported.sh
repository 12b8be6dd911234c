#!/usr/bin/env bash
# The plain names libkrasys exports to other programs, and no registry
# object of its own (libkralib defines it once per process).
set -euo pipefail
symbols=$(nm -D --defined-only "$1")
status=0
for name in initKRAFunctionalitySystem openKRLinDevice krLinIoctl krLinDeviceCall \
    krLinQuotaUgidCall krLinVEEnterCall krLinVEEnterCallEx krLinGetVeidsCall krLinUbstatCall \
    krLinUbcQueryCall krLinSetLuidCall; do
    echo "$symbols" | grep -q " T $name\$" || { echo "FAIL: $name is not exported" >&2; status=1; }
done
# The file utilities, lock and undo stack that other programs call.
demangled=$(nm -DC --defined-only "$1")
for name in 'removeDirectory(' 'renameFile(' 'mkDeepDir(' 'compareDestLocations(' \
    'isHostnameValid(' 'getClientUploadDirOutside(' 'getStreamSocketPathOutside(' 'send_email(' \
    'VELock::lock()' 'VELock::unlock()' 'StateCleaner::doClean()' 'StateCleaner::clean_removeDir(' \
    'FileRemover::~FileRemover()'; do
    echo "$demangled" | grep -qF " T $name" || { echo "FAIL: $name is not exported" >&2; status=1; }
done
# -- direct access and VE statuses (begin)
# The direct access's status of one VE, its file operations and the samples.
for name in 'VEDirectLinux::updateVEStatus(' 'KRAVEDirectSystem::saveConfig(' \
    'KRAVEDirectSystem::updateConfig(' 'VESample::getSimpleSamplesList(' \
    'VESample::getSplitNodeVESampleConfig('; do
    echo "$demangled" | grep -qF " T $name" || { echo "FAIL: $name is not exported" >&2; status=1; }
done
# -- direct access and VE statuses (end)
if nm -DC --defined-only "$1" | grep -q 'm_kit'; then
    echo "FAIL: libkrasys defines the registry object" >&2
    status=1
fi
exit $status

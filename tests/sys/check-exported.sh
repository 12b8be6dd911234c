#!/usr/bin/env bash
# The plain names libkrasys exports to other programs, and no registry
# object of its own (libkralib defines it once per process).
set -euo pipefail
symbols=$(nm -D --defined-only "$1")
status=0
for name in initKRAFunctionalitySystem openKRLinDevice krLinIoctl krLinDeviceCall \
    krLinQuotaUgidCall krLinVEEnterCall krLinVEEnterCallEx krLinGetVeidsCall krLinUbstatCall \
    krLinUbcQueryCall krLinSetLuidCall cryptPassword; do
    echo "$symbols" | grep -q " T $name\$" || { echo "FAIL: $name is not exported" >&2; status=1; }
done
if nm -DC --defined-only "$1" | grep -q 'm_kit'; then
    echo "FAIL: libkrasys defines the registry object" >&2
    status=1
fi
exit $status

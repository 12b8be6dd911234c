#!/usr/bin/env bash
# The platform-path check fails where it must: a small tree where each
# literal marked "bad" is an absolute path of the node outside its header,
# and every other literal, comment or header is allowed.
set -euo pipefail
checker=$1/tests/install/check-platform-paths.py
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/sys/internal" "$tree/sys/platform" "$tree/runtime"
cat >"$tree/sys/internal/PlatformPaths.h" <<'SRC'
inline constexpr char kVEInfo[] = "/proc/kr/veinfo";
SRC
cat >"$tree/sys/platform/A.cpp" <<'SRC'
#include "sys/internal/PlatformPaths.h"
// "/dev/krctl" in a comment
/* "/etc/passwd" in a block
   comment */
const char* ok = "relative/etc/";
const char* bad = "/etc/sysconfig/kr"; // line 6 bad
const char* quoted = "say \"/dev/x\"";
char c = '"'; const char* bad2 = "/opt/kragent/bin/krshell"; // line 8 bad
SRC
cat >"$tree/runtime/B.h" <<'SRC'
const char* bad = "/usr/sbin/kragent_ctl";
SRC
out=$("$checker" "$tree" 2>/dev/null || true)
lines=$(echo "$out" | grep -o '^[^:]*:[0-9]*' | sort)
expected="runtime/B.h:1
sys/platform/A.cpp:6
sys/platform/A.cpp:8"
if [ "$lines" != "$expected" ]; then
    echo "FAIL: expected"; echo "$expected"; echo "got"; echo "$out"
    exit 1
fi
"$checker" "$tree" >/dev/null 2>&1 && { echo "FAIL: the planted paths pass"; exit 1; }
echo "the check names exactly the planted paths"

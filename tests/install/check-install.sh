#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a program outside the
# tree against every installed library through its pkg-config file.
set -euo pipefail
build=$1
extra_flags=${2:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig
libs=$(cd "$prefix"/lib*/pkgconfig && ls *.pc | sed 's/\.pc$//')
[ -n "$libs" ]
cat > "$prefix/probe.cpp" <<'PROG'
#include <common/Conversions.h>
#include <cstdio>
int main() { std::puts(intToStr(42).c_str()); return 0; }
PROG
# shellcheck disable=SC2086
g++ -std=c++17 $extra_flags "$prefix/probe.cpp" -o "$prefix/probe" \
    $(pkg-config --cflags --libs $libs)
out=$(LD_LIBRARY_PATH=$(echo "$prefix"/lib*| tr ' ' ':') "$prefix/probe")
[ "$out" = 42 ]
echo "installed: $libs"

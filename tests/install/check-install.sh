#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user of the
# libraries gets: every pkg-config file names folders and libraries that
# exist, no back-room header is installed, and a program outside the tree
# builds and runs against every installed library through its pkg-config
# file. That each installed header compiles alone is check-headers.sh's part.
set -euo pipefail
build=$1
extra_flags=${2:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig
libs=$(cd "$prefix"/lib*/pkgconfig && ls *.pc | sed 's/\.pc$//')
[ -n "$libs" ]
fail() { echo "FAIL: $*" >&2; exit 1; }

for pc in $libs; do
    for var in prefix libdir includedir; do
        dir=$(pkg-config --variable=$var "$pc")
        [ -d "$dir" ] || fail "$pc.pc: $var=$dir is not a folder"
        # The prefix the file names is the one it was installed under.
        [ "$(cd "$dir" && pwd -P)" = "$(cd "$prefix" && pwd -P)${dir#"$(pkg-config --variable=prefix "$pc")"}" ] ||
            fail "$pc.pc: $var=$dir lies outside $prefix"
    done
    libdir=$(pkg-config --variable=libdir "$pc")
    for flag in $(pkg-config --libs-only-l "$pc"); do
        name=${flag#-l}
        case $name in pthread|xml2|dl|crypt) continue ;; esac
        [ -e "$libdir/lib$name.so" ] || fail "$pc.pc: -l$name has no $libdir/lib$name.so"
    done
done

if find "$prefix/include" -path '*/internal*' | grep -q .; then
    fail "back-room headers installed: $(find "$prefix/include" -path '*/internal*' | head -3)"
fi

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

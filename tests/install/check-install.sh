#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user of the
# libraries gets: every pkg-config file names folders and libraries that
# exist, no back-room header is installed, and a program outside the tree
# builds and runs against every installed library through its pkg-config
# file, under C++17 and C++20. That each installed header compiles alone is
# check-headers.sh's part.
set -euo pipefail
build=$1
extra_flags=${2:-}
. "$(dirname "$0")/install-prefix.sh"
[ -n "$libs" ]
fail() { echo "FAIL: $*" >&2; exit 1; }

for pc in $libs; do
    for var in prefix libdir includedir; do
        dir=$(pkg_value --variable=$var "$pc")
        [ -d "$dir" ] || fail "$pc.pc: $var=$dir is not a folder"
        # The prefix the file names is the one it was installed under.
        [ "$(cd "$dir" && pwd -P)" = "$(cd "$prefix" && pwd -P)${dir#"$(pkg_value --variable=prefix "$pc")"}" ] ||
            fail "$pc.pc: $var=$dir lies outside $prefix"
    done
    # The headers need C++17 or later: the user's own standard must stand.
    case " $(pkg-config --cflags "$pc") " in *" -std="*) fail "$pc.pc: Cflags set the C++ standard" ;; esac
    libdir=$(pkg_value --variable=libdir "$pc")
    for flag in $(pkg-config --libs-only-l "$pc"); do
        name=${flag#-l}
        case $name in pthread|xml2|dl|crypt) continue ;; esac
        [ -e "$libdir/lib$name.so" ] || fail "$pc.pc: -l$name has no $libdir/lib$name.so"
    done
done

if find "$prefix/include" -path '*/internal*' | grep -q .; then
    fail "back-room headers installed: $(find "$prefix/include" -path '*/internal*' | head -3)"
fi

# The probe derives its own class from a monitor instance and casts to it,
# which needs the instance's typeinfo from the library.
cat > "$prefix/probe.cpp" <<'PROG'
#include <common/Conversions.h>
#include <lib/clients-monitor/KRAMonitorAgent.h>
#include <cstdio>
#if __cplusplus >= 202002L
#include <span>
#endif
class CPUWatch : public KRAMonitorAgent<KRAVECPUStats> {
public:
    CPUWatch() : KRAMonitorAgent<KRAVECPUStats>(nullptr) {}
};
int main()
{
    CPUWatch watch;
    KRAMonitor* monitor = &watch;
    if (!dynamic_cast<KRAMonitorAgent<KRAVECPUStats>*>(monitor))
        return 1;
    int answer[] = {42};
#if __cplusplus >= 202002L
    std::span<int> all(answer);
    answer[0] = all.front();
#endif
    std::puts(intToStr(answer[0]).c_str());
    return 0;
}
PROG
flags=()
# shellcheck disable=SC2086 # the names hold no blank
pkg_words flags --cflags --libs $libs
for std in c++17 c++20; do
    # shellcheck disable=SC2086
    g++ -std=$std $extra_flags "$prefix/probe.cpp" -o "$prefix/probe" "${flags[@]}" ||
        fail "the probe does not build with -std=$std"
    out=$(LD_LIBRARY_PATH=$(library_path "$prefix") "$prefix/probe")
    [ "$out" = 42 ] || fail "the probe built with -std=$std printed '$out'"
done
echo "installed: $libs"

#!/usr/bin/env bash
# What the scripts ask apt-get to install on a machine that has none of the
# packages: scripts/build (and scripts/run, which builds through it) only
# what building the libraries and the examples needs, so that running the
# agent installs no ssh server, firewall tool or test library; scripts/test
# and scripts/build --all every package the tests, benchmarks and fuzz
# replays need besides. dpkg-query, sudo, apt-get, cmake and ctest are
# stand-ins that install and build nothing.
set -euo pipefail
source_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
# What building the libraries and the examples needs; a package joins this
# list only when that build cannot do without it.
build_only="cmake
g++
libxml2-dev
ninja-build
pkg-config"

stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
stub() { printf '#!/usr/bin/env bash\n%s\n' "$2" >"$stubs/$1"; chmod +x "$stubs/$1"; }
stub dpkg-query 'exit 1'
stub sudo 'exec "$@"'
# shellcheck disable=SC2016 # expanded by the stand-in
stub apt-get '[ "$1" != install ] || printf "%s\n" "$@" | grep -v "^-" | sed 1d >>"$KRA_ASKED"'
stub cmake 'exit 0'
stub ctest 'exit 0'

# script, arguments...: the packages it asks for, sorted, one a line.
asked() {
    local script=$1
    shift
    export KRA_ASKED=$stubs/asked
    : >"$KRA_ASKED"
    PATH=$stubs:$PATH "$source_dir/$script" "$@" >"$stubs/out" 2>&1 ||
        fail "$script $* failed: $(cat "$stubs/out")"
    sort -u "$KRA_ASKED"
}

build=$(asked scripts/build)
[ -n "$build" ] || fail "scripts/build asked for nothing: $(cat "$stubs/out")"
extra=$(comm -23 <(echo "$build") <(echo "$build_only"))
[ -z "$extra" ] || fail "scripts/build asks for packages that only the tests need: ${extra//$'\n'/ }"
everything=$(asked scripts/test)
missing=$(comm -23 <(echo "$build") <(echo "$everything"))
[ -z "$missing" ] || fail "scripts/test does not ask for: ${missing//$'\n'/ }"
[ "$everything" != "$build" ] || fail "scripts/test asks for no more than scripts/build"
all=$(asked scripts/build --all)
[ "$all" = "$everything" ] || fail "scripts/build --all asks for other packages than scripts/test:
$(diff <(echo "$all") <(echo "$everything"))"
echo "scripts/build asks for: ${build//$'\n'/ }"
echo "scripts/test and scripts/build --all for $(echo "$everything" | wc -l) packages"

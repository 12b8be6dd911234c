#!/usr/bin/env bash
# Compiles every public header of one installed folder (include/kra/<folder>,
# not its subfolders) on its own, with nothing included before it and only
# what the pkg-config files give: each header is self-contained. The tree is
# installed once into <prefix> by install-once.sh (the CTest fixture these
# checks share). One folder per call, so CTest checks the folders side by
# side. The compiler is any C++17 one that parses the same standard library:
# a header that leans on an include it lacks fails under each of them.
set -euo pipefail
. "$(dirname "$0")/pkg-config-words.sh"
prefix=$1
folder=$2
cxx=${3:-g++}
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig
libs=$(cd "$prefix"/lib*/pkgconfig && ls *.pc | sed 's/\.pc$//')
cflags=()
# shellcheck disable=SC2086 # the names hold no blank
pkg_words cflags --cflags $libs
headers=$(cd "$prefix/include/kra" && find "$folder" -maxdepth 1 -name '*.h' | sort)
[ -n "$headers" ] || { echo "FAIL: no header installed in $folder" >&2; exit 1; }
failed=0
for header in $headers; do
    printf '#include <%s>\n' "$header" | "$cxx" -std=c++17 -fsyntax-only "${cflags[@]}" -x c++ - ||
        { echo "FAIL: header $header does not compile alone" >&2; failed=1; }
done
[ $failed -eq 0 ]
echo "$(echo "$headers" | wc -l) headers of $folder compile alone ($cxx)"

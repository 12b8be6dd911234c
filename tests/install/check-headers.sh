#!/usr/bin/env bash
# Installs the build into a temporary prefix and compiles every public header
# of one installed folder (include/kra/<folder>, not its subfolders) on its
# own, with nothing included before it and only what the pkg-config files
# give: each header is self-contained. One folder per call, so CTest checks
# the folders side by side.
set -euo pipefail
build=$1
folder=$2
. "$(dirname "$0")/install-prefix.sh"
cflags=$(pkg-config --cflags $libs)
headers=$(cd "$prefix/include/kra" && find "$folder" -maxdepth 1 -name '*.h' | sort)
[ -n "$headers" ] || { echo "FAIL: no header installed in $folder" >&2; exit 1; }
failed=0
for header in $headers; do
    # shellcheck disable=SC2086
    printf '#include <%s>\n' "$header" | g++ -std=c++17 -fsyntax-only $cflags -x c++ - ||
        { echo "FAIL: header $header does not compile alone" >&2; failed=1; }
done
[ $failed -eq 0 ]
echo "$(echo "$headers" | wc -l) headers of $folder compile alone"

#!/usr/bin/env bash
# Lists the dynamic symbols of every installed library and fails on a symbol
# of a library's private back room: the classes, namespaces and functions
# declared in its internal/ headers, except the headers that are exported for
# the project's own libraries ("For the project's own libraries only").
set -euo pipefail
build=$1
source_dir=$2
. "$(dirname "$0")/install-prefix.sh"

# Names declared at the top level of the private headers.
names=$(cd "$source_dir" &&
    find . -path ./build -prune -o -path './build-*' -prune -o -path ./tests -prune -o \
        -path '*/internal/*.h' -print |
    xargs -r grep -L "For the project's own libraries only" |
    xargs -r sed -nE \
        -e 's/^(class|struct)( KRA_[A-Z]+)? ([A-Za-z_][A-Za-z0-9_]*)[^;]*$/\3/p' \
        -e 's/^namespace ([A-Za-z_][A-Za-z0-9_]*).*/\1/p' \
        -e 's/^(KRA_[A-Z]+ )?[A-Za-z_][A-Za-z0-9_:<>,* &]* \**&?([A-Za-z_][A-Za-z0-9_]*)\(.*/\2/p' |
    sort -u)
[ -n "$names" ] || { echo "FAIL: no private names found under $source_dir" >&2; exit 1; }
pattern=$(printf '%s\n' $names | sed -E 's/.*/(^|[ (,<*\&]|for )&(::|\\(|$)/' | paste -sd'|')

status=0
count=0
for so in "$prefix"/lib*/lib*.so; do
    count=$((count + 1))
    leaks=$(nm -DC --defined-only "$so" | cut -d' ' -f3- | grep -E "$pattern" || true)
    if [ -n "$leaks" ]; then
        echo "FAIL: $(basename "$so") exports private symbols:" >&2
        echo "$leaks" | head -20 >&2
        status=1
    fi
done
[ "$count" -gt 0 ] || { echo "FAIL: no library installed" >&2; exit 1; }
echo "checked $count libraries against: $(echo $names)"
exit $status

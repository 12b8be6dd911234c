#!/usr/bin/env bash
# Fails when a class template instance that an installed header declares
# "extern template" lacks an exported typeinfo: a program outside the tree
# then gets none of its own and cannot name the class in typeid, derive from
# it or dynamic_cast to it. Instances that X-macros declare are found in the
# preprocessed headers (the standard library's own left out).
set -euo pipefail
build=$1
. "$(dirname "$0")/install-prefix.sh"
include=$prefix/include/kra
fail() { echo "FAIL: $*" >&2; exit 1; }

headers=$(cd "$include" && grep -rl --include='*.h' 'extern template' . | sed 's#^\./##' | sort)
[ -n "$headers" ] || fail "no installed header declares an extern template"
instances=$(printf '#include <%s>\n' $headers |
    g++ -std=c++17 -E -I"$include" -x c++ - |
    OURS=$include/ awk '/^# [0-9]+ "/ { file = $0; sub(/^# [0-9]+ "/, "", file); next }
                        index(file, ENVIRON["OURS"]) == 1' |
    grep -oE 'extern template (class|struct)[^;]*;' |
    sed -E -e 's/__attribute__ *\(\( *visibility *\( *"[a-z]+" *\) *\)\)//' \
        -e 's/^extern template (class|struct) *//' -e 's/ *;$//' | sort -u)
[ -n "$instances" ] || fail "no extern template instance found in: $headers"

# Each instance named in typeid: the compiler leaves the typeinfo of an
# instance with virtual functions to the library that instantiates it.
{
    printf '#include <%s>\n' $headers
    echo '#include <typeinfo>'
    echo 'const std::type_info* const instances[] = {'
    echo "$instances" | sed 's/.*/    \&typeid(&),/'
    echo '};'
    echo 'int main() { return instances[0] == nullptr; }'
} > "$prefix/instances.cpp"
g++ -std=c++17 -c -I"$include" "$prefix/instances.cpp" -o "$prefix/instances.o"
needed=$(nm -C --undefined-only "$prefix/instances.o" | sed -n 's/^ *U typeinfo for //p' | sort -u)
[ -n "$needed" ] || fail "no instance leaves its typeinfo to the libraries"
exported=$(for so in "$prefix"/lib*/lib*.so; do nm -DC --defined-only "$so"; done |
    sed -n 's/^[0-9a-f]* [VWDRB] typeinfo for //p' | sort -u)
missing=$(comm -23 <(echo "$needed") <(echo "$exported"))
[ -z "$missing" ] || fail "typeinfo not exported for: $(echo "$missing" | paste -sd';')"
echo "$(echo "$instances" | wc -l) extern template instances, $(echo "$needed" | wc -l) typeinfos exported"

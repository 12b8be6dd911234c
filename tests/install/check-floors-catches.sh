#!/usr/bin/env bash
# The folder-order check fails where it must: a small tree with the written
# orders of lib/, sys/ and runtime/, where each include or definition marked
# "bad" breaks one rule and every other one is allowed. The check has to name
# exactly the bad lines.
set -euo pipefail
source_dir=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for library in lib sys runtime; do
    mkdir -p "$tree/$library"
    cp "$source_dir/$library/README.md" "$tree/$library/"
done

# put <file> <include>... : writes the file, one quoted include a line.
put() {
    local file=$tree/$1
    shift
    mkdir -p "$(dirname "$file")"
    : >"$file"
    for header in "$@"; do
        case $header in
            '<'*) echo "#include $header" >>"$file" ;;
            *) echo "#include \"$header\"" >>"$file" ;;
        esac
    done
}

put lib/request/A.h lib/vemodel/V.h lib/internal/J.h lib/clients-ve/B.h  # line 3 bad
put lib/vemodel/V.h lib/request/A.h
put lib/clients-ve/B.h lib/request/A.h lib/clients-monitor/M.h lib/clients-content/internal/C.h  # 3 bad
put lib/clients-monitor/M.h lib/clients-content/C.h lib/haul/H.h
put lib/clients-content/C.h lib/clients-monitor/M.h
put lib/clients-content/internal/C.h lib/clients-content/C.h
put lib/haul/H.h lib/request/A.h lib/clients-monitor/M.h  # line 2 bad
put lib/registration/R.cpp lib/clients-ve/B.h lib/clients-content/C.h
put lib/newfolder/D.h lib/request/A.h  # line 1 bad: folder not in the order
put lib/request/E.cpp '<sys/stat.h>' sys/platform/F.h  # line 2 bad
put lib/internal/J.h
put lib/internal/K.h
echo "// For the project's own libraries only: exported so that they link." >>"$tree/lib/internal/K.h"
put sys/platform/F.h lib/request/A.h sys/services/G.h runtime/core/T.h lib/internal/K.h lib/internal/J.h  # 2, 3, 5 bad
echo "class KRA_EXPORT F {" >>"$tree/sys/platform/F.h"
put sys/services/G.h sys/platform/F.h lib/clients-ve/B.h sys/internal/P.h sys/node/internal/N.h  # 4 bad
put sys/internal/P.h sys/platform/F.h
put sys/node/internal/N.h sys/node/N.h
echo "// For the project's own libraries only: exported so that they link." >>"$tree/sys/node/internal/N.h"
put sys/node/N.h sys/platform/F.h
put sys/node/N.cpp sys/node/N.h sys/node/internal/N.h
# A member of the platform's class defined on the services' floor (line 2
# bad); the node defines its own class's member and a free function.
put sys/services/G.cpp sys/services/G.h
printf 'int F::size() const\n{\n    return 0;\n}\n' >>"$tree/sys/services/G.cpp"
echo "class N {" >>"$tree/sys/node/N.h"
printf 'N::N() {}\nint size(const F&)\n{\n    return 0;\n}\n' >>"$tree/sys/node/N.cpp"
put runtime/core/T.h sys/services/G.h lib/registration/R.h sys/node/internal/N.h runtime/director/D.h  # 4 bad
put runtime/director/D.cpp runtime/core/T.h runtime/core/internal/C.h runtime/internal/S.h  # 2 bad
put runtime/core/internal/C.h
put runtime/internal/S.h

expected="lib/clients-ve/B.h:3
lib/haul/H.h:2
lib/newfolder/D.h:1
lib/request/A.h:3
lib/request/E.cpp:2
runtime/core/T.h:4
runtime/director/D.cpp:2
sys/platform/F.h:2
sys/platform/F.h:3
sys/platform/F.h:5
sys/services/G.cpp:2
sys/services/G.h:4"

status=0
output=$("$source_dir/tests/install/check-floors.py" "$tree" 2>&1) || status=$?
found=$(echo "$output" | grep -oE '^[a-z/A-Z.-]+:[0-9]+' | sort)
if [ "$status" -ne 1 ] || [ "$found" != "$expected" ]; then
    echo "FAIL: the check answered $status and named:" >&2
    echo "$output" >&2
    echo "expected exactly:" >&2
    echo "$expected" >&2
    exit 1
fi
echo "$output"

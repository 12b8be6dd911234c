#!/usr/bin/env bash
# The folder-order check fails where it must: a small tree with lib/'s
# written order and the system and runtime libraries, where each include
# marked "bad" breaks one rule and every other include is allowed. The check
# has to name exactly the bad lines.
set -euo pipefail
source_dir=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/lib"
cp "$source_dir/lib/README.md" "$tree/lib/"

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
put lib/request/E.cpp '<sys/stat.h>' sys/core/F.h  # line 2 bad
put lib/internal/J.h
put lib/internal/K.h
echo "// For the project's own libraries only: exported so that they link." >>"$tree/lib/internal/K.h"
put sys/core/F.h lib/request/A.h sys/services/G.h runtime/T.h lib/internal/K.h lib/internal/J.h  # 2, 3, 5 bad
put sys/services/G.h sys/core/F.h lib/clients-ve/B.h
put runtime/T.h sys/services/G.h lib/registration/R.h

expected="lib/clients-ve/B.h:3
lib/haul/H.h:2
lib/newfolder/D.h:1
lib/request/A.h:3
lib/request/E.cpp:2
sys/core/F.h:2
sys/core/F.h:3
sys/core/F.h:5"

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

#!/usr/bin/env bash
# scripts/run started from a directory of its own with a relative root,
# given as --root and as KRA_TMPDIR: the root is made below the caller's
# directory, both hint lines name it and the client by absolute paths, and
# the call they print answers from the caller's directory. The script runs
# the build given (KRA_BUILD_DIR) and the daemon is stopped with SIGTERM
# once it listens.
set -euo pipefail
source_dir=$1
KRA_BUILD_DIR=$(realpath -m -s "$2")
export KRA_BUILD_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(cd "$(mktemp -d)" && pwd -P)
daemon=""
cleanup() {
    [ -z "$daemon" ] || kill -KILL "$daemon" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# how (--root or KRA_TMPDIR): one run from $work/root or $work/KRA_TMPDIR.
check() {
    local how=$1 caller=$work/${1#--} line said="" call=""
    mkdir "$caller"
    mkfifo "$caller.out"
    if [ "$how" = --root ]; then
        (cd "$caller" && exec "$source_dir/scripts/run" --root myroot) >"$caller.out" 2>"$caller.log" &
    else
        (cd "$caller" && KRA_TMPDIR=myroot exec "$source_dir/scripts/run") >"$caller.out" 2>"$caller.log" &
    fi
    daemon=$!
    exec 3<"$caller.out"
    # The bound is for a daemon that never listens under the sanitizers on
    # a busy machine.
    while IFS= read -r -t 60 -u 3 line; do
        said+=$line$'\n'
        case $line in
            "call it: "*) call=${line#call it: } ;;
            "kra_agentd: listening on "*) break ;;
        esac
    done
    local root=$caller/myroot
    local client=$KRA_BUILD_DIR/examples/kra_call
    local expected="kra_agentd: root $root, client socket $root/var/kragent/kracon.sock
call it: KRA_TMPDIR=$root $client ping
kra_agentd: listening on $root/var/kragent/kracon.sock"
    while IFS= read -r want; do
        grep -Fxq -- "$want" <<<"$said" || fail "$how myroot from $caller: no line '$want'; scripts/run said:
$said$(cat "$caller.log")"
    done <<<"$expected"
    [ -S "$root/var/kragent/kracon.sock" ] || fail "$how myroot: no socket below $root"
    # The hint as a user pastes it, in the caller's directory.
    local status=0 answer
    answer=$(cd "$caller" && eval "$call" 2>&1) || status=$?
    [ $status -eq 0 ] || fail "$how myroot: '$call' ended with $status: $answer"
    kill -TERM "$daemon"
    status=0
    wait "$daemon" || status=$?
    daemon=""
    exec 3<&-
    [ $status -eq 0 ] || fail "$how myroot: the daemon ended with $status: $(cat "$caller.log")"
}

check --root
check KRA_TMPDIR
[ ! -e "$source_dir/myroot" ] || fail "a root was made in $source_dir"
echo "a relative root is the caller's, and the hints work from there"

#!/usr/bin/env bash
# Builds the example daemon kra_agentd and its client kra_call as a daemon
# writer who copies them builds them: their own folders, copied out of the
# tree, and nothing but the installed headers and libraries that pkg-config
# names (libkra for the daemon, libkralib for the client). Then starts the
# daemon on a temporary root, waits for its client socket, pings it with the
# client and stops it with SIGTERM, after which it must end with 0. The tree
# is installed once into <prefix> by install-once.sh (the fixture the header
# checks share).
set -euo pipefail
. "$(dirname "$0")/pkg-config-words.sh"
prefix=$1
source_dir=$2
extra_flags=${3:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig
# In /tmp itself, whatever TMPDIR is: the daemon's socket path holds its root.
work=$(mktemp -d /tmp/kXXXXXX)
daemon=""
cleanup() {
    [ -z "$daemon" ] || kill -KILL "$daemon" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$source_dir/examples/agentd" "$source_dir/examples/call" "$work/"

# program, pkg-config name, more flags: builds $work/<program> from the
# sources of its folder in the background; its compiler output goes to
# $work/<program>.log.
build() {
    local program=$1 package=$2 folder=$3 cflags=() libs=()
    shift 3
    pkg_words cflags --cflags "$package"
    pkg_words libs --libs "$package"
    # shellcheck disable=SC2086
    g++ -std=c++17 $extra_flags "$@" "${cflags[@]}" "$work/$folder"/*.cpp \
        -o "$work/$program" "${libs[@]}" >"$work/$program.log" 2>&1
}
# The daemon's plug-ins use its libkra, so it exports its symbols.
build kra_agentd libkra agentd -DKRA_AGENTD_SAMPLES="\"$work/agentd\"" -rdynamic &
agentd_build=$!
build kra_call libkralib call &
call_build=$!
wait $agentd_build || fail "kra_agentd does not build from the install:
$(cat "$work/kra_agentd.log")"
wait $call_build || fail "kra_call does not build from the install:
$(cat "$work/kra_call.log")"

LD_LIBRARY_PATH=$(library_path "$prefix")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export LD_LIBRARY_PATH
root=$work/root
mkfifo "$work/out"
"$work/kra_agentd" --root "$root" >"$work/out" 2>"$work/daemon.log" &
daemon=$!
exec 3<"$work/out"
socket=""
# The daemon tells its socket once it listens; the bound is for a daemon
# that never gets there under the sanitizers on a busy machine.
while IFS= read -r -t 60 -u 3 line; do
    case $line in "kra_agentd: listening on "*) socket=${line#kra_agentd: listening on }; break ;; esac
done
[ -n "$socket" ] || fail "the daemon did not listen:
$(cat "$work/daemon.log")"
[ -S "$socket" ] || fail "$socket is no socket"
status=0
answer=$(KRA_TMPDIR=$root "$work/kra_call" ping 2>&1) || status=$?
[ $status -eq 0 ] || fail "kra_call ping ended with $status: $answer
$(cat "$work/daemon.log")"
kill -TERM "$daemon"
status=0
wait "$daemon" || status=$?
daemon=""
[ $status -eq 0 ] || fail "the daemon ended with $status after SIGTERM:
$(cat "$work/daemon.log")"
echo "kra_agentd and kra_call built from the install; ping answered: $answer"

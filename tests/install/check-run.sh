#!/usr/bin/env bash
# scripts/run as a user meets it, in two parts (the third argument); each
# runs the build given (KRA_BUILD_DIR).
# relative: started from a directory of its own with a relative root, given
#   as --root and as KRA_TMPDIR. The root is made below the caller's
#   directory; the hint lines follow the daemon's "listening" line and name
#   the root and the client by absolute paths, and the call they print
#   answers from the caller's directory. The daemon reads scripts/run's
#   standard input. A second scripts/run on the served root is refused with
#   the first one's pid and prints no hint. SIGTERM to scripts/run stops the
#   daemon, and both end with 0.
# refused: without a root given, the daemon makes and names its own and the
#   hints name it too, after the "listening" line; SIGINT to scripts/run
#   stops the daemon. --help, a bad option, a --root without a value and an
#   empty one start no daemon: no hint, no temporary root left behind.
set -euo pipefail
source_dir=$1
KRA_BUILD_DIR=$(realpath -m -s "$2")
export KRA_BUILD_DIR
part=$3
unset KRA_TMPDIR
client=$KRA_BUILD_DIR/examples/kra_call
fail() { echo "FAIL: $*" >&2; exit 1; }
# In /tmp itself, whatever TMPDIR is: the daemon's socket path holds the root.
work=$(cd "$(mktemp -d /tmp/kXXXXXX)" && pwd -P)
run=""    # the scripts/run running in the background
agentd="" # its daemon
made=""   # temporary roots of the daemon, one a line, removed at the end
cleanup() {
    local pid root
    for pid in $run $agentd; do kill -KILL "$pid" 2>/dev/null || true; done
    while IFS= read -r root; do [ -z "$root" ] || rm -rf "$root"; done <<<"$made"
    rm -rf "$work"
}
trap cleanup EXIT

# caller, command...: starts the command (scripts/run, maybe through env)
# in the directory caller, which it makes: its standard output on the FIFO
# caller.out, opened here as fd 3, its standard input caller.in, its
# standard error caller.log. SIGINT is not ignored, as on a terminal.
start() {
    local caller=$1
    shift
    mkdir "$caller"
    mkfifo "$caller.out"
    : >"$caller.in"
    (trap - INT QUIT && cd "$caller" && exec "$@") <"$caller.in" >"$caller.out" 2>"$caller.log" &
    run=$!
    exec 3<"$caller.out"
}

# The lines of the daemon and the hints on fd 3 (the build's left out),
# until the "call it" hint. The bound is for a daemon that never listens
# under the sanitizers on a busy machine.
hints() {
    local line
    while IFS= read -r -t 60 -u 3 line; do
        case $line in
            "kra_agentd: "*) printf '%s\n' "$line" ;;
            "call it: "*) printf '%s\n' "$line" && return ;;
        esac
    done
}

# signal, what: sends the signal to scripts/run, which is to stop its daemon
# and end with 0, the daemon gone too.
stop() {
    kill -s "$1" "$run"
    local tenths status=0
    for ((tenths = 0; tenths < 300; tenths++)); do
        kill -0 "$run" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$run" 2>/dev/null && fail "$2: scripts/run still runs 30 s after SIG$1"
    wait "$run" || status=$?
    run=""
    exec 3<&-
    [ $status -eq 0 ] || fail "$2: scripts/run ended with $status after SIG$1: $(cat "$caller.log")"
    ! kill -0 "$agentd" 2>/dev/null || fail "$2: the daemon $agentd outlived scripts/run"
    agentd=""
}

# text, listing: the temporary roots (/tmp/kra_agentd.??????) that the text
# names and that exist now but are not in the listing of before the case.
left() {
    local root
    { grep -o '/tmp/kra_agentd\.[A-Za-z0-9]\{6\}' <<<"$1" || true; } | sort -u | while IFS= read -r root; do
        if [ -e "$root" ] && ! grep -Fxq -- "$root" <<<"$2"; then echo "$root"; fi
    done
}

# root: the hint that calls the daemon on the root, its paths quoted for
# the shell as printf %q writes them, so that a user can paste it.
callHint() {
    printf 'call it: KRA_TMPDIR=%q %q ping\n' "$1" "$client"
}

# how (--root or KRA_TMPDIR): one run from $work/root or $work/KRA_TMPDIR.
check() {
    local how=$1 caller=$work/${1#--}
    local root=$caller/myroot command=("$source_dir/scripts/run" --root myroot)
    [ "$how" = --root ] || command=(env KRA_TMPDIR=myroot "$source_dir/scripts/run")
    start "$caller" "${command[@]}"
    local said expected
    said=$(hints)
    expected="kra_agentd: listening on $root/var/kragent/kracon.sock
kra_agentd: root $root, client socket $root/var/kragent/kracon.sock
$(callHint "$root")"
    [ "$said" = "$expected" ] || fail "$how myroot from $caller: scripts/run said
$said
instead of
$expected
$(cat "$caller.log")"
    [ -S "$root/var/kragent/kracon.sock" ] || fail "$how myroot: no socket below $root"
    agentd=$(cat "$root/kra_agentd.pid")
    [ "$(readlink "/proc/$agentd/fd/0")" = "$caller.in" ] ||
        fail "$how myroot: the daemon's standard input is $(readlink "/proc/$agentd/fd/0")"
    # The hint as a user pastes it, in the caller's directory.
    local status=0 answer call=${said##*call it: }
    answer=$(cd "$caller" && eval "$call" 2>&1) || status=$?
    [ $status -eq 0 ] || fail "$how myroot: '$call' ended with $status: $answer"
    # A second start on the served root: the refusal, and no call invited.
    status=0
    answer=$(cd "$caller" && timeout 120 "${command[@]}" </dev/null 2>&1) || status=$?
    [ $status -eq 1 ] || fail "$how myroot: a second scripts/run ended with $status: $answer"
    grep -Fxq "kra_agentd: $root is served by pid $agentd" <<<"$answer" ||
        fail "$how myroot: a second scripts/run did not name the daemon: $answer"
    ! grep -q '^call it: \|^kra_agentd: root ' <<<"$answer" ||
        fail "$how myroot: a second scripts/run printed hints: $answer"
    stop TERM "$how myroot"
}

# The daemon's own temporary root, named in its line and then in the hints.
ownRoot() {
    local caller=$work/own before said root expected
    before=$(ls -d /tmp/kra_agentd.* 2>/dev/null || true)
    start "$caller" "$source_dir/scripts/run"
    said=$(hints)
    made+=$(left "$said" "$before")$'\n'
    root=$(sed -n 's/^kra_agentd: root \(\/tmp\/kra_agentd\.[A-Za-z0-9]\{6\}\)$/\1/p' <<<"$said")
    [ -n "$root" ] || fail "no root of the daemon's own; scripts/run said
$said
$(cat "$caller.log")"
    expected="kra_agentd: root $root
kra_agentd: listening on $root/var/kragent/kracon.sock
kra_agentd: root $root, client socket $root/var/kragent/kracon.sock
$(callHint "$root")"
    [ "$said" = "$expected" ] || fail "without a root: scripts/run said
$said
instead of
$expected"
    agentd=$(cat "$root/kra_agentd.pid")
    local status=0 answer call=${said##*call it: }
    answer=$(cd "$caller" && eval "$call" 2>&1) || status=$?
    [ $status -eq 0 ] || fail "without a root: '$call' ended with $status: $answer"
    stop INT "without a root"
}

# status, line, arguments...: scripts/run with the arguments ends with the
# status and prints the line, without a hint or a temporary root left.
refused() {
    local want=$1 line=$2
    shift 2
    local before answer status=0 leftover
    before=$(ls -d /tmp/kra_agentd.* 2>/dev/null || true)
    answer=$(cd "$work" && timeout 120 "$source_dir/scripts/run" "$@" </dev/null 2>&1) || status=$?
    leftover=$(left "$answer" "$before")
    made+=$leftover$'\n'
    [ $status -eq "$want" ] || fail "scripts/run $*: ended with $status, not $want: $answer"
    grep -Fxq -- "$line" <<<"$answer" || fail "scripts/run $*: no line '$line': $answer"
    ! grep -q '^call it: \|^kra_agentd: root ' <<<"$answer" ||
        fail "scripts/run $*: hints for a daemon that never ran: $answer"
    [ -z "$leftover" ] || fail "scripts/run $*: left $leftover behind"
}

case $part in
    relative)
        check --root
        check KRA_TMPDIR
        [ ! -e "$source_dir/myroot" ] || fail "a root was made in $source_dir"
        echo "a relative root is the caller's, and the hints work from there"
        ;;
    refused)
        ownRoot
        refused 0 "usage: kra_agentd [OPTION]..." --help
        refused 2 "kra_agentd: unknown option '--bogus'" --bogus
        refused 2 "kra_agentd: --root needs a value" --root
        refused 2 "scripts/run: --root needs a directory" --root ""
        echo "hints only for a daemon that listens, no root left by one that never ran"
        ;;
    *) fail "unknown part '$part'" ;;
esac

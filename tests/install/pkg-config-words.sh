# Sourced by the install checks. pkg-config writes shell words: a blank or
# a shell character in a path comes escaped with a backslash ("/odd\ dir"),
# so its output is split as the shell would split it, never at every blank.

# array, pkg-config arguments...: sets the array to the words pkg-config
# printed; fails where pkg-config does. read without -r takes a backslash
# as the escape of the character after it, as the shell does.
pkg_words() {
    local -n pkg_words_into=$1
    shift
    local text
    text=$(pkg-config "$@") || return
    # shellcheck disable=SC2034,SC2162 # the caller's array; the escapes are taken back
    read -a pkg_words_into <<<"$text" || true
}

# pkg-config arguments...: the one word pkg-config printed (a variable's
# value), its escapes taken back.
pkg_value() {
    local words=()
    pkg_words words "$@" || return
    printf '%s\n' "${words[0]-}"
}

# prefix: the installed library folders below it (lib, lib64), joined by
# colons as LD_LIBRARY_PATH takes them, whatever blanks the prefix holds.
library_path() {
    local folders=("$1"/lib*)
    local IFS=:
    echo "${folders[*]}"
}

# Sourced by the install checks: installs the build named by $build into a
# temporary prefix removed at exit, and points pkg-config at it. Sets
# $prefix, PKG_CONFIG_PATH and $libs (the installed pkg-config names), and
# brings pkg_words, pkg_value and library_path (pkg-config-words.sh).
. "$(dirname "${BASH_SOURCE[0]}")/pkg-config-words.sh"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig
libs=$(cd "$prefix"/lib*/pkgconfig && ls *.pc | sed 's/\.pc$//')

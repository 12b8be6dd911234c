#!/usr/bin/env bash
# Installs the build <build> afresh into <prefix>: the CTest fixture that the
# header checks share, so the tree is installed once per run, not once per
# header folder.
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

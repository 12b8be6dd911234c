#!/usr/bin/env bash
# The kernel device calls compile for 32-bit x86, the one architecture where
# they reach the kernel: there each record's size is checked against its
# command number, and the real table issues the device requests and the
# platform's system calls.
set -euo pipefail
compiler=$1
source_dir=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for file in sys/platform/KRLinDevice.cpp sys/internal/KernelCalls.cpp \
    sys/internal/PlatformPaths.cpp; do
    "$compiler" -m32 -std=c++17 -Wall -Wextra -Werror -O2 -c -I"$source_dir" \
        "$source_dir/$file" -o "$out/$(basename "$file" .cpp).o"
done
undefined=$(nm -u "$out/KernelCalls.o")
for call in ioctl syscall; do
    grep -qw "$call" <<<"$undefined" || { echo "FAIL: the 32-bit table issues no $call" >&2; exit 1; }
done
echo "compiled for i386: $(cd "$out" && ls)"

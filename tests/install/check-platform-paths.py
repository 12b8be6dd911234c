#!/usr/bin/env python3
"""Fails on an absolute path of the node written anywhere but in the one
header that holds them.

Reads every source of sys/ and runtime/ (those that exist under the source
folder given) and prints file, line and literal for each string literal that
begins with one of the node's top folders, outside
sys/internal/PlatformPaths.h. Comments are skipped.
"""
import os
import re
import sys

LIBRARIES = ["sys", "runtime"]
THE_PLACE = "sys/internal/PlatformPaths.h"
PREFIXES = ("/etc/", "/proc/", "/dev/", "/var/", "/usr/", "/sbin/", "/opt/", "/home/")
TOKENS = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def literals(text):
    """(line, literal) of each string literal of a C++ source."""
    for token in TOKENS.finditer(text):
        value = token.group(0)
        if value.startswith('"'):
            yield text.count("\n", 0, token.start()) + 1, value[1:-1]


def main():
    if len(sys.argv) != 2:
        print("usage: check-platform-paths.py <source folder>", file=sys.stderr)
        return 2
    root = sys.argv[1]
    failures = 0
    checked = 0
    for library in LIBRARIES:
        for folder, _, files in sorted(os.walk(os.path.join(root, library))):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".inc")):
                    continue
                path = os.path.join(folder, name)
                source = os.path.relpath(path, root)
                if source == THE_PLACE:
                    continue
                checked += 1
                with open(path, encoding="utf-8", errors="replace") as text:
                    for line, literal in literals(text.read()):
                        if literal.startswith(PREFIXES):
                            print(f'{source}:{line}: "{literal}": the node\'s paths live in {THE_PLACE}')
                            failures += 1
    if failures:
        print(f"FAIL: {failures} absolute paths outside {THE_PLACE}", file=sys.stderr)
        return 1
    print(f"checked the literals of {checked} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())

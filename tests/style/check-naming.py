#!/usr/bin/env python3
"""Runs clang-tidy's naming check (.clang-tidy at the top of the tree and one
per library folder) over the files STYLE.md names: every header of the
libraries, read through one generated source per library that includes them
all, and every source of a library's internal/ folders, where the back-room
namespaces are opened. Parsing a library's headers once instead of once per
source keeps the run to a few seconds.

Usage: check-naming.py <build dir> <source dir> [clang-tidy]
Exit 0 when the files pass, 1 on a naming fault, 77 (skipped) when no
clang-tidy or no compile_commands.json is found."""

import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

LIBRARIES = ["common", "msg", "xml", "connection", "lib", "sys", "runtime", "opcommon"]
CHECK = "readability-identifier-naming"
SKIP = 77


def find_clang_tidy(given):
    for name in ([given] if given else []) + ["clang-tidy-14", "clang-tidy"]:
        path = shutil.which(name)
        if path:
            return path
    return None


def library_of(path, source_dir):
    relative = os.path.relpath(path, source_dir)
    top = relative.split(os.sep, 1)[0]
    return top if top in LIBRARIES else None


def load_commands(build_dir, source_dir):
    """The compile commands of the libraries' sources, by library."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    by_library = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        library = library_of(path, source_dir)
        if library:
            by_library.setdefault(library, {})[path] = entry
    return by_library


def compiler_arguments(entry):
    """The entry's compiler flags, without the compiler, output and source,
    for clang-tidy's `--` form. A command is a shell line: a path with a
    blank in it is quoted there."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    flags = []
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in ("-o", "-c"):
            skip = arg == "-o"
        elif not arg.endswith((".cpp", ".cc")):
            flags.append(arg)
    return flags


def regex_literal(text):
    """text matched as it is by clang-tidy's (POSIX extended) regular
    expressions: each of their special characters escaped, nothing else
    (Python's re.escape also escapes characters they do not know as
    escapes)."""
    return re.sub(r"([.[\]{}()\\*+?^$|])", r"\\\1", text)


def headers_source(library, source_dir, out_dir):
    """Writes a source that includes every header of the library."""
    root = os.path.join(source_dir, library)
    headers = []
    for folder, _, files in os.walk(root):
        headers += [os.path.relpath(os.path.join(folder, f), source_dir)
                    for f in files if f.endswith(".h")]
    path = os.path.join(out_dir, library + "-headers.cpp")
    with open(path, "w") as f:
        f.writelines('#include "%s"\n' % h for h in sorted(headers))
    return path


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            universal_newlines=True)
    faults = [line for line in result.stdout.splitlines() if "[" + CHECK in line]
    if result.returncode != 0 and not faults:
        faults = [result.stdout.strip() or "clang-tidy failed: %s" % " ".join(command)]
    return faults


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir = os.path.realpath(sys.argv[1])
    source_dir = os.path.realpath(sys.argv[2])
    tidy = find_clang_tidy(sys.argv[3] if len(sys.argv) > 3 else None)
    if not tidy:
        print("SKIP: no clang-tidy found")
        return SKIP
    if not os.path.exists(os.path.join(build_dir, "compile_commands.json")):
        print("SKIP: no compile_commands.json in %s" % build_dir)
        return SKIP

    by_library = load_commands(build_dir, source_dir)
    # The command line fixes the check, so a build tree outside the sources
    # (where no .clang-tidy is found above the generated files) checks the
    # same; the options still come from the .clang-tidy of each header's
    # folder, so each library's namespace prefix applies to its own files.
    common = [tidy, "--quiet", "--checks=-*," + CHECK, "--warnings-as-errors=" + CHECK,
              "--header-filter=^" + regex_literal(source_dir) + "/(" + "|".join(LIBRARIES) + ")/",
              "--extra-arg=-Wno-unknown-warning-option"]
    commands = []
    with tempfile.TemporaryDirectory() as out_dir:
        for library, entries in sorted(by_library.items()):
            any_entry = next(iter(entries.values()))
            # The test seams' headers stop a build without their macro; the
            # check reads their names all the same.
            commands.append(common + [headers_source(library, source_dir, out_dir), "--"]
                            + compiler_arguments(any_entry) + ["-DKRA_TEST_SEAMS"])
            for path in sorted(entries):
                if os.sep + "internal" + os.sep in os.path.relpath(path, source_dir):
                    commands.append(common + ["-p", build_dir, path])
        jobs = min(len(commands), os.cpu_count() or 2)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            faults = sorted(set(f for found in pool.map(run, commands) for f in found))

    for fault in faults:
        print(fault)
    print("checked %d libraries in %d clang-tidy runs: %d naming faults"
          % (len(by_library), len(commands), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

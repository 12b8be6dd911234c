#!/usr/bin/env python3
"""Fails on an include that runs down the written folder order.

Reads every #include of lib/, sys/, runtime/ and opcommon/ (the ones that exist under
the source folder given) that names a header of those libraries, and prints
file, line and the rule broken for each include that:
  - names a higher library (lib < sys < runtime < opcommon);
  - names a folder on a higher floor of the same library, as written in the
    floor table of <library>/README.md (sys falls back to core below
    services while it has no table; runtime and opcommon are one floor each);
  - names a folder that the floor table does not list;
  - names another folder's internal/ header (a folder's back room is its
    own; <library>/internal/ is the whole library's), unless that header is
    exported for the project's own libraries.
"""
import os
import re
import sys

LIBRARIES = ["lib", "sys", "runtime", "opcommon"]
# The order the system library keeps until its own README writes it.
DEFAULT_FLOORS = {"sys": {"core": 0, "services": 1}}
SHARED_NOTE = "For the project's own libraries only"
# Quoted only: <sys/...> is the C library's, "sys/..." the system library's.
INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:lib|sys|runtime|opcommon)/[^"]+)"')
FLOOR_ROW = re.compile(r"^\|\s*(\d+)\s*\|([^|]*)\|")
FOLDER_NAME = re.compile(r"`([A-Za-z0-9_-]+)/`")


def read_floors(root, library):
    """The folder -> floor map of a library; None when it has no table."""
    readme = os.path.join(root, library, "README.md")
    floors = {}
    if os.path.exists(readme):
        with open(readme, encoding="utf-8") as text:
            for line in text:
                row = FLOOR_ROW.match(line)
                if row:
                    for name in FOLDER_NAME.findall(row.group(2)):
                        floors[name] = int(row.group(1))
    return floors or DEFAULT_FLOORS.get(library)


def place(path):
    """(library, folder) of a path relative to the root; folder is
    "internal" for the library's own back room and "" for a file at the
    library's top."""
    parts = path.split("/")
    return parts[0], parts[1] if len(parts) > 2 else ""


def owner_of_internal(path):
    """The folder prefix whose back room path is in, or None."""
    index = path.find("/internal/")
    return path[: index + 1] if index >= 0 else None


def is_shared(root, header):
    try:
        with open(os.path.join(root, header), encoding="utf-8") as text:
            return SHARED_NOTE in text.read(2048)
    except OSError:
        return False


class Checker:
    def __init__(self, root):
        self.root = root
        self.floors = {lib: read_floors(root, lib) for lib in LIBRARIES}
        self.written = {lib: f"{lib}/README.md" if os.path.exists(os.path.join(root, lib, "README.md"))
                        else "DEFAULT_FLOORS in tests/install/check-floors.py" for lib in LIBRARIES}
        self.failures = 0

    def floor(self, library, folder):
        table = self.floors[library]
        if table is None:  # a library without floors is one floor
            return 0
        return table.get(folder)

    def fail(self, where, header, rule):
        print(f'{where}: #include "{header}": {rule}')
        self.failures += 1

    def check(self, source, lineno, header):
        where = f"{source}:{lineno}"
        src_lib, src_folder = place(source)
        dst_lib, dst_folder = place(header)
        if LIBRARIES.index(dst_lib) > LIBRARIES.index(src_lib):
            self.fail(where, header,
                      f"{src_lib}/ may not include {dst_lib}/ (order: lib < sys < runtime < opcommon)")
            return
        owner = owner_of_internal(header)
        if owner and not source.startswith(owner) and not is_shared(self.root, header):
            if owner == dst_lib + "/":
                self.fail(where, header,
                          f"{owner}internal/ is the back room of {dst_lib}/ alone, "
                          f"unless the header says it is exported for the project's own libraries")
            else:
                self.fail(where, header,
                          f"{owner}internal/ is the back room of {owner} alone; "
                          f"helpers shared between folders live in {dst_lib}/internal/")
        if dst_lib != src_lib:
            return
        src_floor = self.floor(src_lib, src_folder)
        dst_floor = self.floor(dst_lib, dst_folder)
        for folder, floor in ((src_folder, src_floor), (dst_folder, dst_floor)):
            if floor is None:
                self.fail(where, header,
                          f"{src_lib}/{folder}/ is not in the floor order of {src_lib}/README.md")
                return
        if dst_floor > src_floor:
            self.fail(where, header,
                      f"runs down the order: {src_lib}/{src_folder}/ (floor {src_floor}) may not "
                      f"include {dst_lib}/{dst_folder}/ (floor {dst_floor}), "
                      f"see {self.written[src_lib]}")

    def run(self):
        checked = 0
        for library in LIBRARIES:
            top = os.path.join(self.root, library)
            if not os.path.isdir(top):
                continue
            for folder, _, files in sorted(os.walk(top)):
                for name in sorted(files):
                    if not name.endswith((".h", ".cpp", ".inc")):
                        continue
                    path = os.path.join(folder, name)
                    source = os.path.relpath(path, self.root)
                    checked += 1
                    with open(path, encoding="utf-8", errors="replace") as text:
                        for lineno, line in enumerate(text, 1):
                            match = INCLUDE.match(line)
                            if match:
                                self.check(source, lineno, match.group(1))
        return checked


def main():
    if len(sys.argv) != 2:
        print("usage: check-floors.py <source folder>", file=sys.stderr)
        return 2
    checker = Checker(sys.argv[1])
    if checker.floors["lib"] is None:
        print("FAIL: lib/README.md writes no floor order", file=sys.stderr)
        return 1
    checked = checker.run()
    if checked == 0:
        print("FAIL: no source file found", file=sys.stderr)
        return 1
    if checker.failures:
        print(f"FAIL: {checker.failures} includes break the folder order", file=sys.stderr)
        return 1
    print(f"checked the includes of {checked} files against the folder order")
    return 0


if __name__ == "__main__":
    sys.exit(main())

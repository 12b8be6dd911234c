#!/usr/bin/env python3
"""Fails on an include or a definition that runs down the written folder order.

Reads every source and header of lib/, sys/, runtime/ and opcommon/ (the ones
that exist under the source folder given) and prints file, line and the rule
broken for each #include of those libraries' headers that:
  - names a higher library (lib < sys < runtime < opcommon);
  - names a folder on a higher floor of the same library, as written in the
    floor table of <library>/README.md (a library without a table is one
    floor);
  - names a folder that the floor table does not list;
  - names another folder's internal/ header. A folder's back room is its own
    and <library>/internal/ is the whole library's; a header exported for the
    project's own libraries opens to the higher libraries, never to another
    folder of its own library.
It also fails on a member function defined in a folder on a higher floor than
the header that declares its class: a link upward that no include shows.
"""
import os
import re
import sys

LIBRARIES = ["lib", "sys", "runtime", "opcommon"]
SHARED_NOTE = "For the project's own libraries only"
# Quoted only: <sys/...> is the C library's, "sys/..." the system library's.
INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:lib|sys|runtime|opcommon)/[^"]+)"')
FLOOR_ROW = re.compile(r"^\|\s*(\d+)\s*\|([^|]*)\|")
FOLDER_NAME = re.compile(r"`([A-Za-z0-9_-]+)/`")
# A class defined (not only declared) in a header, at the start of a line.
CLASS_DEF = re.compile(r"^(?:template\s*<.*>\s*)?(?:class|struct)\s+(?:KRA_EXPORT\s+)?(\w+)\b[^;]*$")
# An out-of-class member function definition: a line starting in column 0
# whose first qualified name is Class::member( and that is no declaration.
MEMBER_DEF = re.compile(r"^(?!\s|#|//|return\b|using\b|namespace\b)[^;=(]*?\b(\w+)::(~?\w+|operator\W+)\s*\(")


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
    return floors or None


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
        self.failures = 0
        self.files = self.walk()
        self.classes = self.class_headers()

    def walk(self):
        """Every source and header of the libraries, relative to the root."""
        found = []
        for library in LIBRARIES:
            top = os.path.join(self.root, library)
            for folder, _, names in sorted(os.walk(top)):
                for name in sorted(names):
                    if name.endswith((".h", ".cpp", ".inc")):
                        found.append(os.path.relpath(os.path.join(folder, name), self.root))
        return found

    def lines(self, path):
        with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as text:
            return list(enumerate(text, 1))

    def class_headers(self):
        """Class name -> the one header that defines it (names that two
        headers define are left out: their floor is not known)."""
        where = {}
        for path in self.files:
            if path.endswith(".h"):
                for _, line in self.lines(path):
                    match = CLASS_DEF.match(line)
                    if match:
                        where.setdefault(match.group(1), set()).add(path)
        return {name: paths.pop() for name, paths in where.items() if len(paths) == 1}

    def floor(self, library, folder):
        table = self.floors[library]
        if table is None:  # a library without floors is one floor
            return 0
        return table.get(folder)

    def readme(self, library):
        return f"{library}/README.md"

    def fail(self, where, what, rule):
        print(f"{where}: {what}: {rule}")
        self.failures += 1

    def check_include(self, source, lineno, header):
        where = f"{source}:{lineno}"
        what = f'#include "{header}"'
        src_lib, src_folder = place(source)
        dst_lib, dst_folder = place(header)
        if LIBRARIES.index(dst_lib) > LIBRARIES.index(src_lib):
            self.fail(where, what,
                      f"{src_lib}/ may not include {dst_lib}/ (order: lib < sys < runtime < opcommon)")
            return
        owner = owner_of_internal(header)
        if owner and not source.startswith(owner):
            if dst_lib == src_lib and owner != dst_lib + "/":
                self.fail(where, what,
                          f"{owner}internal/ is the back room of {owner} alone, whatever note it "
                          f"carries; helpers shared between folders live in {dst_lib}/internal/")
            elif dst_lib != src_lib and not is_shared(self.root, header):
                self.fail(where, what,
                          f"{owner}internal/ is the back room of {dst_lib}/ alone, "
                          f"unless the header says it is exported for the project's own libraries")
        if dst_lib != src_lib:
            return
        floors = self.floors_of(where, what, source, header)
        if floors and floors[1] > floors[0]:
            self.fail(where, what,
                      f"runs down the order: {src_lib}/{src_folder}/ (floor {floors[0]}) may not "
                      f"include {dst_lib}/{dst_folder}/ (floor {floors[1]}), see {self.readme(src_lib)}")

    def floors_of(self, where, what, *paths):
        """The floors of the paths' folders, or None after naming a folder
        that the table does not list."""
        found = []
        for path in paths:
            library, folder = place(path)
            floor = self.floor(library, folder)
            if floor is None:
                self.fail(where, what,
                          f"{library}/{folder}/ is not in the floor order of {self.readme(library)}")
                return None
            found.append(floor)
        return found

    def check_definition(self, source, lineno, cls, member):
        header = self.classes.get(cls)
        if header is None or place(header)[0] != place(source)[0]:
            return
        where, what = f"{source}:{lineno}", f"{cls}::{member} defined"
        floors = self.floors_of(where, what, source, header)
        if floors and floors[0] > floors[1]:
            library, folder = place(source)
            self.fail(where, what,
                      f"a member of a class of {header} (floor {floors[1]}) is defined in "
                      f"{library}/{folder}/ (floor {floors[0]}): a link upward, see {self.readme(library)}")

    def run(self):
        for source in self.files:
            for lineno, line in self.lines(source):
                match = INCLUDE.match(line)
                if match:
                    self.check_include(source, lineno, match.group(1))
                elif source.endswith(".cpp"):
                    match = MEMBER_DEF.match(line)
                    if match and not line.rstrip().endswith(";"):
                        self.check_definition(source, lineno, match.group(1), match.group(2))
        return len(self.files)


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
        print(f"FAIL: {checker.failures} includes or definitions break the folder order",
              file=sys.stderr)
        return 1
    print(f"checked the includes and definitions of {checked} files against the folder order")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fails when product code reaches a stand-in: a source file outside the allowed folders that includes a header
under hostos/sim/, or a CMake file outside them that names hostos/sim (an include path onto the stand-ins).

Product code includes only the platform contracts, hostos/<service>/<service>.h. The stand-ins under hostos/sim/
are seen by hostos itself and by the programs that drive the product against them: tests/, the fuzz/ and bench/
harnesses, which build a simulated card or module to feed the code under test, and simrun/, the hosts `make run`
plays on the simulated card; none of them is shipped. The
simulated platform layer over the simulated card (simplatform/, which programs link in place of a real card's
platform layer and which is never shipped) sees only the simulated card's interface: its sources include that one
header, hostos/sim/card/card_hw.h, and its CMake files name nothing under hostos/sim (they link the include root
the card offers, hostos_card_hw, by its name).

Usage: check_sim_includes.py <source root>. Prints one line per violation; exit status 1 when there is any."""
import os
import re
import sys

# Folders (first path component) whose files may include stand-in headers.
ALLOWED_TOP = ("hostos", "tests", "fuzz", "bench", "simrun")
# Folders (first path component) that see only some stand-in headers: the ones their sources may include, and the
# ones their CMake files may name.
NARROW_TOP = {
    "simplatform": {
        "include": ("hostos/sim/card/card_hw.h",),
        "cmake": (),
    },
}
# Never scanned: build trees and version control.
SKIP_TOP = ("build", "out", ".git", ".cache")

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE_RE = re.compile(r'^\s*#\s*(?:include|include_next|import)\s*[<"]([^>"]+)[>"]')
SIM_DIR = "hostos/sim"
SIM_NAME_RE = re.compile(r"hostos/sim[^\s\"')]*")


def under_sim(path):
    path = os.path.normpath(path).replace(os.sep, "/")
    return path == SIM_DIR or path.startswith(SIM_DIR + "/")


def included_path(rel_file, target):
    """Where an include can land relative to the root: as written (root include path) and next to the file."""
    yield target
    yield os.path.join(os.path.dirname(rel_file), target)


def scan(root):
    violations = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        top = rel_dir.split("/")[0]
        if rel_dir == ".":
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_TOP and d not in ALLOWED_TOP)
        else:
            dirnames.sort()
        for name in sorted(filenames):
            rel = name if rel_dir == "." else rel_dir + "/" + name
            full = os.path.join(dirpath, name)
            narrow = NARROW_TOP.get(top if rel_dir != "." else "", {})
            if name.endswith(SOURCE_SUFFIXES):
                violations += check_source(full, rel, narrow.get("include", ()))
            elif name == "CMakeLists.txt" or name.endswith(".cmake"):
                violations += check_cmake(full, rel, narrow.get("cmake", ()))
    return violations


def read_lines(full):
    with open(full, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def check_source(full, rel, allowed=()):
    out = []
    for n, line in enumerate(read_lines(full), 1):
        m = INCLUDE_RE.match(line)
        if m and m.group(1) in allowed:
            continue
        if m and any(under_sim(p) for p in included_path(rel, m.group(1))):
            out.append(f"{rel}:{n}: includes the stand-in header {m.group(1)}; include the contract "
                       f"hostos/<service>/<service>.h instead")
    return out


def check_cmake(full, rel, allowed=()):
    out = []
    for n, line in enumerate(read_lines(full), 1):
        code = line.split("#", 1)[0]
        if SIM_DIR in code and not all(name in allowed for name in SIM_NAME_RE.findall(code)):
            out.append(f"{rel}:{n}: names {SIM_DIR}: product targets never see the stand-ins")
    return out


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    violations = scan(argv[1])
    for v in violations:
        print(v)
    if violations:
        print(f"{len(violations)} reach(es) into {SIM_DIR}/ from outside {', '.join(ALLOWED_TOP)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

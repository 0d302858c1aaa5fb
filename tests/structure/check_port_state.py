#!/usr/bin/env python3
"""Fails when an optics manager source writes a port's module state anywhere but in the port's transition function.

The port record's `state` is owned by port_event() (core/optics_port_state.cpp): every other part posts an event.
A write is an assignment (plain or compound), an increment or decrement, or taking the member's address (but for an
atomic load). Two other records of the manager have a member of the same name; their writers are
listed by file and receiver.

Usage: check_port_state.py <source root>. Prints one line per write; exit status 1 when there is any."""
import os
import re
import sys

MANAGER = "platforms/common/drivers/optics/src"
OWNER = "core/optics_port_state.cpp"
# Records other than the port's that carry a `state`: file (under the manager) -> receivers written there.
OTHER_RECORDS = {
    "servers/optics_dispatcher.cpp": {"c"},  # a dispatcher client's registration state
    "ha/optics_chkpt.cpp": {"rec"},  # the checkpoint record, copied from the port
}
SOURCE_SUFFIXES = (".h", ".cpp", ".cc")
WRITE_RE = re.compile(
    r"(?P<recv>[A-Za-z_][\w\]\[]*)\s*(?:\.|->)\s*state\b\s*(?:(?:[-+*/%&|^]|<<|>>)?=(?!=)|\+\+|--)"
    r"|(?:\+\+|--)\s*(?P<recv2>[A-Za-z_][\w\]\[]*)\s*(?:\.|->)\s*state\b"
    r"|(?<!&)&(?!&)\s*(?P<recv3>[A-Za-z_][\w\]\[]*)\s*(?:\.|->)\s*state\b")


def strip_comment(line):
    return line.split("//", 1)[0]


def scan(root):
    base = os.path.join(root, MANAGER)
    out = []
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), base).replace(os.sep, "/")
            if rel == OWNER:
                continue
            allowed = OTHER_RECORDS.get(rel, set())
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                for n, line in enumerate(f, 1):
                    code = strip_comment(line)
                    for m in WRITE_RE.finditer(code):
                        before = code[:m.start()].rstrip()
                        if m.group("recv3") and (before.endswith("__atomic_load_n(") or
                                                 (before and (before[-1].isalnum() or before[-1] in "_)]"))):
                            continue  # an atomic read takes the address; after an operand, & is a bitwise and
                        recv = m.group("recv") or m.group("recv2") or m.group("recv3")
                        if recv not in allowed:
                            out.append(f"{MANAGER}/{rel}:{n}: port state written outside port_event: {line.strip()}")
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__.splitlines()[-1], file=sys.stderr)
        return 2
    if not os.path.isfile(os.path.join(argv[1], MANAGER, OWNER)):
        print(f"{MANAGER}/{OWNER}: missing", file=sys.stderr)
        return 1
    found = scan(argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

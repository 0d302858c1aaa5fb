#!/usr/bin/env python3
"""Fails when an optics manager source registers with the configuration database outside the one table's walk.

Every registration is a row of kCfgRegs (config/optics_sysdb_cfg.cpp) and goes through register_row: the database's
registration calls stand only in the two helpers that register one row's path, and those helpers are called only
from register_row.

Usage: check_cfg_registrations.py <source root>. Prints one line per call out of place; exit status 1 when any."""
import os
import re
import sys

import check_manager_layers

MANAGER = check_manager_layers.MANAGER
OWNER = "config/optics_sysdb_cfg.cpp"
# Callee pattern -> the functions of OWNER it may be called from.
ALLOWED = [
    (re.compile(r"\bsysdb_register_verification\w*\s*\("), {"register_own", "register_backend"}),
    (re.compile(r"\b(?:register_own|register_backend)\s*\("), {"register_row"}),
]


def enclosing_functions(code):
    """For each position of the code, the name of the file-level function whose body holds it (None outside)."""
    names, stack, head = [None] * len(code), [], []
    for i, c in enumerate(code):
        if c == "{":
            fn_open = any(kind == "fn" for kind, _ in stack)
            text = "".join(head).strip()
            head = []
            if not fn_open and check_manager_layers.TRANSPARENT_RE.search(text):
                stack.append(("ns", None))
            elif not fn_open:
                stack.append(("fn", check_manager_layers.function_name(text)))
            else:
                stack.append(("block", None))
        elif c == "}":
            if stack:
                stack.pop()
            head = []
        elif c == ";":
            head = []
        else:
            head.append(c)
        names[i] = next((name for kind, name in stack if kind == "fn"), None)
    return names


def scan(root):
    base = os.path.join(root, MANAGER)
    out = []
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith((".h", ".cpp", ".cc")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), base).replace(os.sep, "/")
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                code = check_manager_layers.strip_code(f.read())
            owners = None
            for pattern, allowed in ALLOWED:
                for m in pattern.finditer(code):
                    if owners is None:
                        owners = enclosing_functions(code)
                    inside = owners[m.start()]
                    before = code[:m.start()].rstrip()[-1:]
                    if inside is None and (before.isalnum() or before in "_*&"):
                        continue  # the helper's own declaration or definition, after its return type
                    if rel == OWNER and inside in allowed:
                        continue
                    line = code.count("\n", 0, m.start()) + 1
                    out.append(f"{MANAGER}/{rel}:{line}: {m.group(0).rstrip('( ')} in {inside or 'file scope'}: a "
                               f"registration is a row of kCfgRegs, registered by register_row")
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

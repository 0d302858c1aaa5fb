#!/usr/bin/env python3
"""Fails when an optics manager source starts a thread at a place not listed here, or a listed place is gone.

Jobs that block for long are posted to the manager's worker pool (core/optics_workers.cpp), never given a thread of
their own; per-port work a caller waits for (port init, module init, transceiver settings, register writes) and an
upgrade's download poller go there too, as tickets. The list holds the pool's own start and the threads the
manager keeps for its life (one each, with an event manager).

Usage: check_thread_starts.py <source root>. Prints one line per unlisted or missing start; exit status 1 when any."""
import os
import re
import sys

MANAGER = "platforms/common/drivers/optics/src"
START_RE = re.compile(r"\b(?:osag_pthread_create|pthread_create)\s*\((?P<args>[^;]*)|\bstd::j?thread\b")
# (file under the manager, the thread body named in the start) -> why the start may be there.
ALLOWED = {
    ("core/optics_workers.cpp", "worker"): "the worker pool",
    ("servers/optics_admin_thread.cpp", "optics_driver_admin_state_handler_thread"): "the admin-state thread, for life",
    ("coherent/optics_coh_internal.h", "body"): "a card's PTAH or PM engine thread, for life",
    ("startup/optics_startup.cpp", "optics_dying_gasp_thread"): "the dying-gasp thread, for life",
    ("startup/optics_startup.cpp", "optics_inv_cpmi_init"): "the inventory thread, for life",
    ("inventory/optics_fpd_upgrade.cpp", "client_thread_entry"): "the FPD client thread, for life",
    ("inventory/optics_fpd_upgrade.cpp", "upgrade_thread_entry"): "the FPD upgrade thread, for life",
}


def body_of(args):
    names = [a for a in re.findall(r"[A-Za-z_]\w*", args) if a not in ("nullptr", "NULL", "tid", "nullptr_t")]
    for n in names:
        if any(n == body for _, body in ALLOWED):
            return n
    return names[0] if names else "?"


def scan(root):
    base = os.path.join(root, MANAGER)
    found, out = set(), []
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith((".h", ".cpp", ".cc")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), base).replace(os.sep, "/")
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                for n, line in enumerate(f, 1):
                    code = line.split("//", 1)[0]
                    for m in START_RE.finditer(code):
                        key = (rel, body_of(m.group("args") or ""))
                        if key in ALLOWED:
                            found.add(key)
                        else:
                            out.append(f"{MANAGER}/{rel}:{n}: a thread started outside the list: {line.strip()}")
    for rel, body in sorted(set(ALLOWED) - found):
        out.append(f"{MANAGER}/{rel}:0: listed start of {body} is gone: take it off the list")
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__.splitlines()[-1], file=sys.stderr)
        return 2
    found = scan(argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

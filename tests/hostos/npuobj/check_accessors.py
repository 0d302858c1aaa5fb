#!/usr/bin/python3
"""Every name of the lists is a defined, exported function of libhostos; a name written "!name" must not be (an
agent defines it itself, and two libraries must not export one name).

    check_accessors.py <nm> <libhostos.so> <list>...
"""
import subprocess
import sys


def main(nm, lib, *listings):
    names = set()
    for listing in listings:
        with open(listing) as f:
            names |= {l.strip() for l in f if l.strip() and not l.startswith('#')}
    wanted = {n for n in names if not n.startswith('!')}
    unwanted = {n[1:] for n in names if n.startswith('!')}
    out = subprocess.run([nm, '-D', '--defined-only', lib], check=True, capture_output=True, text=True).stdout
    exported = {f[2] for f in (l.split() for l in out.splitlines()) if len(f) == 3 and f[1] == 'T'}
    missing = sorted(wanted - exported)
    for name in missing:
        print('not exported:', name)
    stray = sorted(unwanted & exported)
    for name in stray:
        print('exported, but an agent defines it:', name)
    print('%d of %d names exported, %d of %d left to the agents' % (len(wanted) - len(missing), len(wanted),
                                                                     len(unwanted) - len(stray), len(unwanted)))
    return 1 if missing or stray or not wanted else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))

#!/usr/bin/python3
"""Every name of the list is a defined, exported function of libhostos.

    check_accessors.py <nm> <libhostos.so> <list>
"""
import subprocess
import sys


def main(nm, lib, listing):
    with open(listing) as f:
        wanted = {l.strip() for l in f if l.strip() and not l.startswith('#')}
    out = subprocess.run([nm, '-D', '--defined-only', lib], check=True, capture_output=True, text=True).stdout
    exported = {f[2] for f in (l.split() for l in out.splitlines()) if len(f) == 3 and f[1] == 'T'}
    missing = sorted(wanted - exported)
    for name in missing:
        print('not exported:', name)
    print('%d of %d names exported' % (len(wanted) - len(missing), len(wanted)))
    return 1 if missing or not wanted else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))

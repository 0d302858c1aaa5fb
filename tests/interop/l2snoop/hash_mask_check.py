#!/usr/bin/env python3
"""The snooping library's CRC-32 (zlib's CRC-32 with its four bytes reversed) over random buffers, and its IPv4
and IPv6 group masks against Python's ipaddress for every prefix length."""
import argparse
import ipaddress
import random
import subprocess
import sys
import zlib


def run(probe, args):
    out = subprocess.run([probe] + args, check=True, capture_output=True, text=True).stdout.split()
    if len(out) != len(args):
        sys.exit('probe gave %d lines for %d arguments' % (len(out), len(args)))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--probe', required=True)
    probe = p.parse_args().probe
    bad = 0
    rng = random.Random(121)
    # Random buffers of every length a route hash uses and others, and the check value.
    bufs = [b'123456789', b'\x00', b'\xff' * 36] + [rng.randbytes(rng.choice([1, 4, 12, 36, 100, 1500]))
                                                    for _ in range(300)]
    got = run(probe, ['crc:' + b.hex() for b in bufs])
    for b, g in zip(bufs, got):
        want = zlib.crc32(b).to_bytes(4, 'little').hex()
        if g != want:
            print('crc %s: library %s, zlib reversed %s' % (b.hex()[:24], g, want))
            bad += 1
    if got[0] != '2639f4cb':
        print('crc of "123456789" is %s' % got[0])
        bad += 1
    # Masks: every prefix length, and lengths past the address (all of it).
    for fam, bits, net in (('4', 32, '0.0.0.0/%d'), ('6', 128, '::/%d')):
        lengths = list(range(bits + 1)) + [bits + 1, bits + 16, 255]
        got = run(probe, ['mask%s:%d' % (fam, n) for n in lengths])
        for n, g in zip(lengths, got):
            want = ipaddress.ip_network(net % min(n, bits)).netmask.packed.hex()
            if g != want:
                print('mask%s /%d: library %s, ipaddress %s' % (fam, n, g, want))
                bad += 1
    # The IPv4 worked examples of the route keys.
    for n, want in ((32, 'ffffffff'), (24, 'ffffff00'), (0, '00000000')):
        if run(probe, ['mask4:%d' % n])[0] != want:
            print('mask4 /%d is not %s' % (n, want))
            bad += 1
    print('%d mismatches' % bad)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())

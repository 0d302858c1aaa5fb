#!/usr/bin/python3
"""The agent's time x rate -> bytes conversions against GNU units.

Each case is a queue or burst time at a rate; GNU units computes the exact amount, and the agent's integer result
must be that amount rounded down (the agent truncates twice, at bits and at bytes, which rounds the exact value
down once), or 0xFFFFFFFF bytes when the amount does not fit 32 bits. Exit 77 (skipped) when GNU units is not
installed: scripts/setup installs it.
"""
import argparse
import fractions
import shutil
import subprocess
import sys

TIME = {11: 'us', 12: 'ms'}
RATE = {5: 'bit/s', 6: 'kbit/s', 7: 'Mbit/s', 8: 'Gbit/s'}
OUT = {1: 'byte', 2: 'kilobyte', 3: 'megabyte'}
CASES = [
    (10, 12, 1000000, 6, 1),     # 10 ms at 1,000,000 kbit/s: 1,250,000 bytes
    (10, 11, 1000000, 6, 1),     # 10 us: 1,250 bytes
    (1, 11, 64, 6, 1),           # 1 us at 64 kbit/s: 64 thousandths of a bit, 0
    (7, 11, 1, 6, 1),            # below one byte: 0
    (999, 11, 12345, 6, 1),      # truncation at both steps
    (100, 12, 100, 7, 1),        # Mbit/s reference
    (3, 12, 2, 8, 1),            # Gbit/s reference
    (250, 11, 400000, 5, 1),     # bit/s reference
    (10, 12, 1000000, 6, 2),     # kilobytes
    (40, 12, 400, 8, 3),         # megabytes
    (100000, 12, 1000000, 6, 1), # above 32 bits: saturates
    (4294967295, 11, 4294967295, 6, 1),
]


def units_value(expr, target):
    out = subprocess.run(['units', '-t', '-d', '15', expr, target], capture_output=True, text=True, check=True).stdout.strip()
    return fractions.Fraction(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--probe', required=True)
    args = ap.parse_args()
    if shutil.which('units') is None:
        print('SKIP: GNU units is not installed (scripts/setup installs the Debian package "units")')
        return 77
    argv = [args.probe]
    for c in CASES:
        argv += [str(x) for x in c]
    lines = subprocess.run(argv, capture_output=True, text=True, check=True).stdout.split('\n')
    failures = 0
    for case, line in zip(CASES, lines):
        value, unit, ref, ref_unit, out_unit = case
        code, got, got_unit = line.split()
        exact = units_value('%d %s * %d %s' % (value, TIME[unit], ref, RATE[ref_unit]), OUT[out_unit])
        want = int(exact) if exact < 2**32 else 0xFFFFFFFF
        if out_unit != 1 and exact * 1000 ** (out_unit - 1) >= 2**32:
            want = 0xFFFFFFFF // 1000 ** (out_unit - 1)
        ok = int(code, 16) == 0 and int(got) == want and int(got_unit) == out_unit
        print('%-40s units %-16s agent %-10s %s' % (case, float(exact), got, 'ok' if ok else 'MISMATCH'))
        failures += not ok
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

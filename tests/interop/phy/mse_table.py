#!/usr/bin/env python3
"""MSE-to-SNR table of the RX DSP readings, from its rule in exact decimal arithmetic; and the post-FEC
estimate's binomial coefficients and Q-function against math.comb and math.erfc.

Entry for MSE x: floor(1000 * (37.1 - 10 * log10 x)) for x = 5..79, then x = 80, 84, ..., 1024.
The x = 80 entry of the chip's table holds 18070 (the rule gives 18069).
Prints the 312 entries, one per line; with --check FILE compares them with the numbers in FILE; with
--probe PROGRAM also checks the lines the program prints ("comb n k value", "q x value").
"""
import decimal
import math
import subprocess
from fractions import Fraction
import re
import sys

decimal.getcontext().prec = 50


def entry(x):
    v = decimal.Decimal(1000) * (decimal.Decimal("37.1") - 10 * decimal.Decimal(x).log10())
    return int(v.to_integral_value(rounding=decimal.ROUND_FLOOR))


def table():
    xs = list(range(5, 80)) + list(range(80, 1025, 4))
    out = [entry(x) for x in xs]
    out[xs.index(80)] = 18070
    return out


def check_probe(program):
    bad = 0
    out = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        kind, a, b, *rest = line.split()
        if kind == "comb":
            want = math.comb(int(a), int(b))
            got = Fraction(decimal.Decimal(rest[0]))
            if abs(got - want) > Fraction(1, 10**15) * want:
                print("comb(%s, %s): %s, want %d" % (a, b, rest[0], want))
                bad += 1
        else:
            want = 0.5 * math.erfc(float(a) / 1.4142135623)
            if abs(float(b) - want) > 1e-15:
                print("q(%s): %s, want %.17g" % (a, b, want))
                bad += 1
    print("probe: %d mismatches" % bad)
    return bad


def main():
    t = table()
    assert len(t) == 312
    args = sys.argv[1:]
    if "--probe" in args:
        i = args.index("--probe")
        if check_probe(args[i + 1]):
            return 1
        del args[i:i + 2]
    if len(args) == 2 and args[0] == "--check":
        text = open(args[1]).read()
        body = text[text.index("mse_snr_table"):]
        body = body[body.index("{") + 1:body.index("}")]
        got = [int(n) for n in re.findall(r"\d+", body)]
        if got != t:
            bad = [i for i, (a, b) in enumerate(zip(got, t)) if a != b]
            print("mismatch: %d entries, first differing index %s" % (len(got), bad[:5]))
            return 1
        print("table matches: %d entries" % len(t))
        return 0
    for v in t:
        print(v)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The simulated RS-FEC traffic against its description, computed here from first principles.

A PAM4 lane of 26,562,500 kHz carries 2 bits a symbol: 53.125 Gb/s of payload, so a one-second window holds
floor(53.125e9 / (10 n)) codewords of n 10-bit symbols (RS(544,514): n = 544, t = 15; RS(528,514): n = 528,
t = 7). A 10-bit symbol spans five PAM4 symbols, each wrong with 1.5 Q(10^(s/20) / sqrt 5) at s dB, so it errs with
e(s) = 1 - (1 - 1.5 Q(.))^5; the errored symbols of a codeword are binomial over n. Bin i holds floor(C P(i)),
corrected floor(C P(1..t)), uncorrected floor(C P(> t)). The library's figures must match within one count (the
two sides sum floating-point terms in different orders, so a product lying on an integer may round either way).
"""
import argparse
import math
import subprocess
import sys
import unittest

A = None
RATE_KHZ = 26562500
CODES = {'RS544': (544, 15), 'RS528': (528, 7)}


def q(x):
    return 0.5 * math.erfc(x / math.sqrt(2.0))


def symbol_error(snr_db):
    return 1.0 - (1.0 - 1.5 * q(10.0 ** (snr_db / 20.0) / math.sqrt(5.0))) ** 5


def expected(code, snr_db):
    n, t = CODES[code]
    c = (RATE_KHZ * 1000 * 2) // (10 * n)
    e = symbol_error(snr_db)
    p = [math.comb(n, i) * e ** i * (1.0 - e) ** (n - i) for i in range(n + 1)]
    return {
        'codewords': c,
        'corrected': math.floor(c * sum(p[1:t + 1])),
        'uncorrected': math.floor(c * sum(p[t + 1:])),
        'bins': [math.floor(c * p[i]) for i in range(1, 16)],
    }


class Traffic(unittest.TestCase):
    def run_probe(self, snr_mdb):
        out = subprocess.run([A.probe, str(snr_mdb)], capture_output=True, text=True, check=True).stdout
        got = {}
        for line in out.splitlines():
            f = line.split()
            v = [int(x) for x in f[1:]]
            got[f[0]] = {'codewords': v[0], 'corrected': v[1], 'uncorrected': v[2], 'bins': v[3:18]}
        return got

    def check(self, snr_mdb):
        got = self.run_probe(snr_mdb)
        for code in CODES:
            with self.subTest(code=code, snr_mdb=snr_mdb):
                want = expected(code, snr_mdb / 1000.0)
                g = got[code]
                self.assertEqual(g['codewords'], want['codewords'])
                self.assertLessEqual(abs(g['corrected'] - want['corrected']), 1)
                self.assertLessEqual(abs(g['uncorrected'] - want['uncorrected']), 1)
                # The library reads bins 9-15 only on an RS544 lane.
                last = 15 if code == 'RS544' else 8
                for i in range(last):
                    self.assertLessEqual(abs(g['bins'][i] - want['bins'][i]), 1, 'bin %d' % (i + 1))
                self.assertGreater(want['corrected'], 0)
        return got

    def test_18_db(self):
        got = self.check(18000)
        self.assertEqual(got['RS544']['codewords'], 9765625)
        self.assertGreater(got['RS528']['uncorrected'], 0, 'RS528 at 18 dB loses a few codewords a second')

    def test_16_db(self):
        self.check(16000)


if __name__ == '__main__':
    p = argparse.ArgumentParser()
    p.add_argument('--probe', required=True)
    A, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)

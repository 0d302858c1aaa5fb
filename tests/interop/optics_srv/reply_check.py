#!/usr/bin/python3
"""The request server's reply bytes decoded by protoc --decode_raw: the register-write reply has no field 5, the
OIR reply no field 3, the port-enable reply only the fields its request carried (1 and 4) and the result (5), the
DOM reply a 16,384-byte field 3."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

A = None
REPLIES = {}


def unescape(text):
    """Bytes of a protoc text-format string body (C escapes, octal)."""
    out, i = bytearray(), 0
    simple = {'n': 10, 't': 9, 'r': 13, '"': 34, "'": 39, '\\': 92, 'a': 7, 'b': 8, 'f': 12, 'v': 11}
    while i < len(text):
        c = text[i]
        if c != '\\':
            out += c.encode('latin-1')
            i += 1
            continue
        n = text[i + 1]
        if n in simple:
            out.append(simple[n])
            i += 2
        elif n == 'x':
            m = re.match(r'[0-9a-fA-F]{1,2}', text[i + 2:])
            out.append(int(m.group(0), 16))
            i += 2 + len(m.group(0))
        else:
            m = re.match(r'[0-7]{1,3}', text[i + 1:])
            out.append(int(m.group(0), 8))
            i += 1 + len(m.group(0))
    return bytes(out)


def decode(name):
    with open(REPLIES[name], 'rb') as f:
        text = subprocess.run([A.protoc, '--decode_raw'], stdin=f, check=True, capture_output=True).stdout
    fields = {}
    for line in text.decode('latin-1').splitlines():
        m = re.match(r'^(\d+): (.*)$', line)
        if m:
            v = m.group(2)
            fields[int(m.group(1))] = unescape(v[1:-1]) if v.startswith('"') else int(v)
    return fields


class Replies(unittest.TestCase):
    def test_write_reg_has_no_controller_field(self):
        f = decode('write_reg')
        self.assertNotIn(5, f)
        self.assertEqual(f[4], 4)  # first port + port count
        self.assertEqual(f[6], 0)

    def test_oir_has_no_field_3(self):
        f = decode('oir')
        self.assertNotIn(3, f)
        self.assertEqual(f[4], 22)

    def test_port_enable_echoes_only_what_was_asked(self):
        self.assertEqual(sorted(decode('port_enable')), [1, 4, 5])

    def test_dom_carries_16384_bytes(self):
        f = decode('dom')
        self.assertEqual(len(f[3]), 16384)
        self.assertEqual(f[4], 0)


if __name__ == '__main__':
    p = argparse.ArgumentParser()
    p.add_argument('--probe', required=True)
    p.add_argument('--protoc', required=True)
    A, rest = p.parse_known_args()
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([A.probe, d], check=True)
        for n in ('write_reg', 'oir', 'port_enable', 'dom'):
            REPLIES[n] = os.path.join(d, n + '.bin')
        ok = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result.wasSuccessful()
    sys.exit(0 if ok else 1)

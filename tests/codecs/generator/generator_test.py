#!/usr/bin/python3
"""Runs the codec generator on bad and good schemas.

    generator_test.py <vexlgen.py> <system schemas...>
"""
import os
import subprocess
import sys
import tempfile
import unittest

GEN = None
SYSTEM = []

HEAD = 'unit bad\n'

# (name, schema text, expected part of the error message)
BAD = [
    ('unknown kind', 'message vexl_b_t\n  1 float\nend\n', "unknown kind 'float'"),
    ('unknown type', 'message vexl_b_t\n  1 msg vexl_b_none\nend\n', 'unknown type vexl_b_none'),
    ('duplicate number', 'message vexl_b_t\n  1 u32\n  2 u32\n  1 bool\nend\n', 'field number 1 declared twice'),
    ('duplicate in range', 'message vexl_b_t\n  1-3 u32\n  3 bool\nend\n', 'field number 3 declared twice'),
    ('zero number', 'message vexl_b_t\n  0 u32\nend\n', 'field number 0'),
    ('number too large', 'message vexl_b_t\n  99999 u32\nend\n', 'field number 99999 above'),
    ('self embedding', 'message vexl_b_t\n  1 msg vexl_b_t\nend\n', 'embeds itself'),
    ('indirect embedding', 'message vexl_b_a\n  1 msg vexl_b_b\nend\nmessage vexl_b_b\n  2 msg vexl_b_a\nend\n',
     'embeds itself'),
    ('embedding through an array', 'message vexl_b_a\n  1 rep msg vexl_b_a\nend\n', 'embeds itself'),
    ('size mismatch', 'message vexl_b_t size=8\n  1 u32\n  2 u64\nend\n', 'size=8 but the layout gives 24 bytes'),
    ('keyword member', 'message vexl_b_t\n  1 u32 name=int\nend\n', "bad member name 'int'"),
    ('reserved member', 'message vexl_b_t\n  1 u32 name=vexl_present\nend\n', "bad member name 'vexl_present'"),
    ('member twice', 'message vexl_b_t\n  1 u32 name=a\n  2 u32 name=a\nend\n', 'member name a used twice'),
    ('count clash', 'message vexl_b_t\n  1 rep u32 name=a\n  2 u32 name=a_count\nend\n', 'a_count clashes'),
    ('repeated string', 'message vexl_b_t\n  1 rep string\nend\n', 'repeated string is not part of the scheme'),
    ('default on message', 'message vexl_b_t\n  1 msg vexl_b_u default=1\nend\nmessage vexl_b_u\nend\n',
     'default= only on singular scalar fields'),
    ('default out of range', 'message vexl_b_t\n  1 u8 default=300\nend\n', 'default 300 out of range'),
    ('unknown option', 'option colour=blue\n', "unknown key 'colour'"),
    ('unknown option value', 'option gather=sideways\n', "unknown value 'sideways'"),
    ('unknown message key', 'message vexl_b_t colour=1\nend\n', "unknown key 'colour'"),
    ('missing end', 'message vexl_b_t\n  1 u32\n', 'has no "end"'),
    ('type twice', 'message vexl_b_t\nend\nmessage vexl_b_t\nend\n', 'declared twice'),
    ('prefix', 'message other_t\nend\n', 'type names start with vexl_'),
    ('cross-unit without import', 'message vexl_b_t\n  1 msg eth.vexl_eth_ctrlr_ains_time\nend\n',
     'unit eth is not imported'),
    ('cross-unit array', 'import eth\nmessage vexl_b_t\n  1 rep msg eth.vexl_eth_ctrlr_ains_time\nend\n',
     'repeated fields of another unit'),
    ('clash with another unit', 'message vexl_eth_ctrlr_ains_time\nend\n', 'name vexl_eth_ctrlr_ains_time clashes'),
    ('clash with a generated name', 'message vexl_eth_ctrlr_ains_time_free_ext\nend\n', 'clashes'),
    ('bad row', 'message vexl_b_t\n  x u32\nend\n', 'expected a field number'),
    ('no unit line', None, 'must start with "unit <name>"'),
]


def run(schema_text, extra=(), emit=True):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, 'bad.vexl')
        with open(p, 'w') as fh:
            fh.write(schema_text)
        out = os.path.join(d, 'out')
        args = [sys.executable, GEN, '--out', out] + (['--emit', 'bad'] if emit else []) + SYSTEM + [p] + list(extra)
        r = subprocess.run(args, capture_output=True, text=True)
        files = {}
        if os.path.isdir(out):
            for f in sorted(os.listdir(out)):
                with open(os.path.join(out, f)) as fh:
                    files[f] = fh.read()
        return r, files


class Rejects(unittest.TestCase):
    def test_bad_schemas(self):
        for name, body, want in BAD:
            with self.subTest(name):
                text = HEAD + body if body is not None else 'message vexl_b_t\nend\n'
                r, files = run(text)
                self.assertNotEqual(0, r.returncode, name)
                self.assertIn(want, r.stderr, name)
                self.assertIn('bad.vexl:', r.stderr)  # file and line for the reviewer
                self.assertEqual({}, files, 'nothing written on error')


class Accepts(unittest.TestCase):
    GOOD = HEAD + ('import eth\n'
                   'option ld_order=bounds_first\n'
                   'message vexl_b_t size=56   # comment\n'
                   '  1    u32 default=7\n'
                   '  3-4  bool default=true\n'
                   '  2    bytes\n'
                   '  9    rep msg vexl_b_u\n'
                   '  10   msg eth.vexl_eth_ctrlr_ains_time\n'
                   'end\n'
                   'message vexl_b_u\n'
                   '  1 string name=label\n'
                   'end\n')

    def test_good_schema_is_deterministic(self):
        r1, f1 = run(self.GOOD)
        self.assertEqual(0, r1.returncode, r1.stderr)
        r2, f2 = run(self.GOOD)
        self.assertEqual(f1, f2)
        self.assertEqual(['vexl_bad.cc', 'vexl_bad.exports', 'vexl_bad.h', 'vexl_bad.proto'], sorted(f1))
        self.assertIn('sizeof(vexl_b_t) == 56', f1['vexl_bad.h'])
        self.assertIn('offsetof(vexl_b_t, vexl_present) == 48', f1['vexl_bad.h'])
        self.assertIn('optional uint32 f1 = 1 [default = 7];', f1['vexl_bad.proto'])
        self.assertIn('optional bool f3 = 3 [default = true];', f1['vexl_bad.proto'])
        self.assertIn('repeated .vexl.bad.vexl_b_u f9 = 9;', f1['vexl_bad.proto'])
        self.assertIn('optional .vexl.eth.vexl_eth_ctrlr_ains_time f10 = 10;', f1['vexl_bad.proto'])
        self.assertEqual(['vexl_b_t_decode_ext', 'vexl_b_t_encode_ext', 'vexl_b_t_duplicate', 'vexl_b_t_free_ext',
                          'vexl_b_u_decode_ext', 'vexl_b_u_encode_ext', 'vexl_b_u_duplicate', 'vexl_b_u_free_ext'],
                         f1['vexl_bad.exports'].split())

    def test_zero_fill_option(self):
        r, f = run(HEAD + 'message vexl_b_a\n  1 u32\nend\n')
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn('kOpts = {false, true, true, false};', f['vexl_bad.cc'])
        r, f = run(HEAD + 'option zero_fill=memcpy\nmessage vexl_b_a\n  1 u32\nend\n')
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn('kOpts = {false, true, true, true};', f['vexl_bad.cc'])

    def test_wrappers_follow_the_export_order(self):
        r, f = run(HEAD + 'option export_order=by_op\nmessage vexl_b_a\nend\nmessage vexl_b_b\nend\n')
        self.assertEqual(0, r.returncode, r.stderr)
        src = f['vexl_bad.cc']
        pos = [src.index(' %s(' % n) for n in f['vexl_bad.exports'].split()]
        self.assertEqual(sorted(pos), pos)

    def test_export_order_by_op(self):
        r, f = run(HEAD + 'option export_order=by_op\nmessage vexl_b_a\nend\nmessage vexl_b_b\nend\n')
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(['vexl_b_a_decode_ext', 'vexl_b_b_decode_ext', 'vexl_b_a_duplicate', 'vexl_b_b_duplicate',
                          'vexl_b_a_encode_ext', 'vexl_b_b_encode_ext', 'vexl_b_a_free_ext', 'vexl_b_b_free_ext'],
                         f['vexl_bad.exports'].split())


class KindTable(unittest.TestCase):
    """The generator's kind codes, widths and wire types agree with the engine's header, or nothing is generated."""
    GOOD = HEAD + 'message vexl_b_a\n  1 u16\n  2 fixed64\nend\n'

    def header(self):
        return os.path.join(os.path.dirname(os.path.abspath(GEN)), '..', '..', 'codecs', 'runtime', 'vexl_rt.h')

    def run_with(self, text):
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, 'vexl_rt.h')
            with open(p, 'w') as fh:
                fh.write(text)
            return run(self.GOOD, extra=['--runtime-header', p])

    def test_the_engine_header_agrees(self):
        with open(self.header()) as fh:
            r, files = self.run_with(fh.read())
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn('vexl_bad.cc', files)

    def test_a_differing_copy_fails(self):
        with open(self.header()) as fh:
            real = fh.read()
        # (case, row as the header has it, row in the mismatching copy, expected part of the message)
        cases = [
            ('width', 'X(U16, u16, 2, 0)', 'X(U16, u16, 4, 0)',
             'kind u16: width 4, wire type 0; the generator has width 2, wire type 0'),
            ('wire type', 'X(FIXED64, fixed64, 8, 1)', 'X(FIXED64, fixed64, 8, 0)',
             'kind fixed64: width 8, wire type 0; the generator has width 8, wire type 1'),
            ('order', 'X(U8, u8, 1, 0)                    \\\n  X(I8, i8, 1, 0)',
             'X(I8, i8, 1, 0)                    \\\n  X(U8, u8, 1, 0)', 'kinds in code order are bool i8 u8'),
            ('kind added', 'X(MSG, msg, 0, 2)', 'X(MSG, msg, 0, 2) \\\n  X(F32, f32, 4, 5)',
             'kinds in code order are'),
            ('table gone', '#define VEXL_KINDS(X)', '#define VEXL_KIND_ROWS(X)', 'no kind table'),
        ]
        for name, row, bad, want in cases:
            with self.subTest(name):
                self.assertIn(row, real)
                r, files = self.run_with(real.replace(row, bad, 1))
                self.assertNotEqual(0, r.returncode)
                self.assertIn(want, r.stderr)
                self.assertIn('vexl_rt.h', r.stderr)
                self.assertEqual({}, files, 'nothing written on a mismatch')


if __name__ == '__main__':
    GEN = sys.argv[1]
    SYSTEM = sys.argv[2:]
    unittest.main(argv=[sys.argv[0], '-v'])

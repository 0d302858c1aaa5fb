#!/usr/bin/python3
"""Runs the L2 hardware-abstraction call list generator on bad and good lists, and checks the tree's list.

    l2halgen_test.py <l2halgen.py> <include root> <list of the tree>
"""
import os
import subprocess
import sys
import tempfile
import unittest

GEN = None
ROOT = None
TREE = None
CXX = os.environ.get('CXX', 'c++')

GOOD = ('# comment\n'
        'call hal_a u32 : pd ptr, val u32\n'
        'call hal_b u32 default=1 : val u32\n'
        'call hal_c void : rec ptr 40, out u8\n'
        'call hal_d u64\n')

# (name, list text, expected part of the error, line it names)
BAD = [
    ('no calls', '# nothing\n', 'no calls', None),
    ('unknown result', 'call a u16\n', 'a call is', 1),
    ('not a call', 'cal a u32\n', 'a call is', 1),
    ('bad name', 'call 9a u32\n', 'a call is', 1),
    ('name twice', 'call a u32\ncall a u32\n', 'a already listed at', 2),
    ('default not a number', 'call a u32 default=x\n', 'default is not a number', 1),
    ('stray word', 'call a u32 often\n', 'cannot read often', 1),
    ('unknown kind', 'call a u32 : ctx ptr\n', 'kind pd, rec, val or out', 1),
    ('pd of a scalar', 'call a u32 : pd u32\n', 'a pd argument is', 1),
    ('record without size', 'call a u32 : rec ptr\n', 'a rec argument is', 1),
    ('record of size 0', 'call a u32 : rec ptr 0\n', 'a rec argument is', 1),
    ('unknown value type', 'call a u32 : val float\n', 'unknown val type float', 1),
    ('output of a pointer', 'call a u32 : out ptr\n', 'unknown out type ptr', 1),
    ('eleven arguments', 'call a u32 : ' + ', '.join(['val u32'] * 11) + '\n', 'at most ten', 1),
]


def run(text, *extra):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, 'hal.calls')
        with open(p, 'w') as f:
            f.write(text)
        h, s = os.path.join(d, 'l2hal_gen.h'), os.path.join(d, 'l2hal_gen.cc')
        args = ['--check'] if not extra else ['--header', h, '--source', s]
        r = subprocess.run([sys.executable, GEN] + args + [p], capture_output=True, text=True)
        out = (open(h).read(), open(s).read()) if extra and r.returncode == 0 else None
        return r, out


class L2halgen(unittest.TestCase):
    def test_bad_lists_are_refused_with_their_line(self):
        for name, text, want, line in BAD:
            with self.subTest(name):
                r, _ = run(text)
                self.assertEqual(1, r.returncode)
                self.assertIn(want, r.stderr)
                if line is not None:
                    self.assertIn('hal.calls:%d:' % line, r.stderr)

    def test_prototypes_and_recorder_rows(self):
        r, out = run(GOOD, 'gen')
        self.assertEqual(0, r.returncode, r.stderr)
        header, source = out
        self.assertIn('HOSTOS_API uint32_t hal_a(void * a0, uint32_t a1);', header)
        self.assertIn('HOSTOS_API void hal_c(const void * a0, uint8_t * a1);', header)
        self.assertIn('HOSTOS_API uint64_t hal_d(void);', header)
        self.assertIn('{"hal_b", 1, 0x1ull},', source)
        self.assertIn('{HOSTOS_L2HAL_ARG_REC, reinterpret_cast<uintptr_t>(a0), 40}', source)
        self.assertIn('{HOSTOS_L2HAL_ARG_OUT, reinterpret_cast<uintptr_t>(a1), 1}', source)
        self.assertIn('hostos_l2hal_record(3, nullptr, 0)', source)

    def test_output_is_stable(self):
        self.assertEqual(run(GOOD, 'gen')[1], run(GOOD, 'gen')[1])

    def test_generated_source_compiles(self):
        with tempfile.TemporaryDirectory() as d:
            h, s = os.path.join(d, 'l2hal_gen.h'), os.path.join(d, 'l2hal_gen.cc')
            r = subprocess.run([sys.executable, GEN, '--header', h, '--source', s, TREE], capture_output=True,
                               text=True)
            self.assertEqual(0, r.returncode, r.stderr)
            c = subprocess.run([CXX, '-std=c++20', '-fsyntax-only', '-I', d, '-I', ROOT, s], capture_output=True,
                               text=True)
            self.assertEqual(0, c.returncode, c.stderr)

    def test_tree_list_reads(self):
        r = subprocess.run([sys.executable, GEN, '--check', TREE], capture_output=True, text=True)
        self.assertEqual(0, r.returncode, r.stderr)


if __name__ == '__main__':
    GEN, ROOT, TREE = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1])

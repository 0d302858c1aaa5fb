#!/usr/bin/python3
"""Runs the trace catalogue generator on bad and good catalogues, and checks the tree's catalogues.

    tracegen_test.py <tracegen.py> <catalogues of the tree...>
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

GEN = None
TREE = []

HEAD = 'namespace comp\nbuffer errors 1\nbuffer events 2\n'

# (name, catalogue text, expected part of the error message)
BAD = [
    ('no namespace', 'buffer errors 1\npoint 1 a errors 0\n', 'no namespace'),
    ('no points', HEAD, 'no points'),
    ('unknown buffer', HEAD + 'point 1 a traces 0\n', 'unknown buffer traces'),
    ('buffer twice', HEAD + 'buffer errors 3\npoint 1 a errors 0\n', 'buffer errors declared twice'),
    ('buffer code too large', 'namespace comp\nbuffer errors 0x10000\npoint 1 a errors 0\n', 'above 0xffff'),
    ('point number too large', HEAD + 'point 0x10000 a errors 0\n', 'point number above 0xffff'),
    ('too many words', HEAD + 'point 1 a errors 8\n', 'more than 7 argument words'),
    ('more names than words', HEAD + 'point 1 a errors 1 x y\n', 'at most one per word'),
    ('bad point name', HEAD + 'point 1 2a errors 0\n', 'bad point name 2a'),
    ('name twice', HEAD + 'point 1 a errors 0\npoint 2 a errors 0\n', 'name a already used'),
    ('id twice', HEAD + 'point 1 a errors 2\npoint 1 b errors 2\n', 'already used'),
    ('enum needs distinct numbers', HEAD + 'enum tp\npoint 1 a errors 0\npoint 1 b events 0\n',
     'number 0x1 already used'),
    ('not a number', HEAD + 'point one a errors 0\n', 'point number is not a number'),
    ('text on a buffer line', 'namespace comp\nbuffer errors 1 "x"\npoint 1 a errors 0\n', 'only a point'),
    ('unknown statement', HEAD + 'colour blue\n', 'cannot read'),
    ('unclosed text', HEAD + 'point 1 a errors 0 "open\n', 'without its closing quote'),
    ('words after the text', HEAD + 'point 1 a errors 0 "t" 3\n', 'nothing may follow the text'),
]


def run(text, check=False):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, 'comp.tracepoints')
        with open(p, 'w') as fh:
            fh.write(text)
        out = os.path.join(d, 'comp_tp.h')
        args = [sys.executable, GEN] + (['--check'] if check else ['--out', out]) + [p]
        r = subprocess.run(args, capture_output=True, text=True)
        header = None
        if os.path.exists(out):
            with open(out) as fh:
                header = fh.read()
        return r, header


class Rejects(unittest.TestCase):
    def test_bad_catalogues(self):
        for name, body, want in BAD:
            with self.subTest(name):
                r, header = run(body)
                self.assertNotEqual(0, r.returncode, name)
                self.assertIn(want, r.stderr, name)
                self.assertIn('comp.tracepoints', r.stderr)  # the file (and line) for the reviewer
                self.assertIsNone(header, 'nothing written on error')


class Generates(unittest.TestCase):
    GOOD = (HEAD + 'enum tp\nconstants\n'
            'point 0x0a started events 0 "start-up completed"   # a comment\n'
            'point 0x21 bad_divisor errors 2 board port "divisor \\"zero\\""\n'
            'point 0x05 limit errors 7 a b c d e f g\n')

    def test_ids_follow_the_record_layout(self):
        r, h = run(self.GOOD)
        self.assertEqual(0, r.returncode, r.stderr)
        # (words << 32) | (buffer code << 16) | number
        self.assertIn('inline constexpr uint64_t started = 0x2000aull;', h)
        self.assertIn('inline constexpr uint64_t bad_divisor = 0x200010021ull;', h)
        self.assertIn('inline constexpr uint64_t limit = 0x700010005ull;', h)
        self.assertIn('case tp::bad_divisor: return 0x200010021ull;', h)
        self.assertIn('  bad_divisor = 0x0021,', h)

    def test_table_carries_what_decoders_read(self):
        r, h = run(self.GOOD)
        self.assertEqual(0, r.returncode, r.stderr)
        rows = re.findall(r'^    \{(.*)\},$', h, re.M)
        self.assertEqual(['0x2000aull, "started", "events", 0, "", "start-up completed"',
                          '0x200010021ull, "bad_divisor", "errors", 2, "board port", "divisor \\"zero\\""',
                          '0x700010005ull, "limit", "errors", 7, "a b c d e f g", ""'], rows)
        self.assertIn('trace_point_count = 3;', h)

    def test_output_is_stable(self):
        first = run(self.GOOD)[1]
        self.assertEqual(first, run(self.GOOD)[1])
        self.assertNotRegex(first, r'\d{4}-\d\d-\d\d')  # no time stamps

    def test_tree_catalogues_read(self):
        self.assertTrue(TREE)
        for path in TREE:
            with self.subTest(os.path.basename(path)):
                r = subprocess.run([sys.executable, GEN, '--check', path], capture_output=True, text=True)
                self.assertEqual(0, r.returncode, r.stderr)


if __name__ == '__main__':
    GEN = sys.argv[1]
    TREE = sys.argv[2:]
    unittest.main(argv=[sys.argv[0], '-v'])

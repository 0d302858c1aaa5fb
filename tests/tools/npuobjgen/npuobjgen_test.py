#!/usr/bin/python3
"""Runs the NPU object store generator on bad and good schemas, and on the tree's schemas.

    npuobjgen_test.py <npuobjgen.py> <schemas of the tree...>
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

GEN = None
TREE = []

HEAD = 'area qos\ntable a 1\n  key u32\n  field x u32\nend\n'

# (name, files as (text, ...), line of the error, expected part of the message). The error names the file (the
# last one given unless the case says otherwise) and the line.
BAD = [
    ('table declared twice', (HEAD, 'area vlan\ntable a 2\n  key u32\nend\n'), 1, 2, 'table a declared twice'),
    ('field declared twice', ('area qos\ntable a 1\n  key u32\n  field x u32\n  field x u16\nend\n',), 0, 5,
     'field x of a declared twice'),
    ('field twice across files', (HEAD, 'area vlan\nextend a\n  field x u8\nend\n'), 1, 3,
     'field x of a declared twice'),
    ('extend of an unknown table', (HEAD, 'area vlan\nextend b\n  field y u32\nend\n'), 1, 2,
     'extend of unknown table b'),
    ('unknown type', ('area qos\ntable a 1\n  key u32\n  field x float\nend\n',), 0, 4, 'unknown type float'),
    ('unknown key type', ('area qos\ntable a 1\n  key u32\n  field x key:zz\nend\n',), 0, 4, 'unknown type key:zz'),
    ('name collision with an operation',
     ('area qos\ntable a 1\n  key u32\n  field key u32\nend\n',), 0, 4, 'name collision: dpa_a_set_key'),
    ('name collision through objset',
     ('area qos\ntable b 2\n  key u32\nend\ntable a 1\n  key u32\n  field r u32 ref b objset r\n'
      '  field s u32 ref b objset r\nend\n',), 0, 8, 'name collision: ofa_a_set_r'),
    ('table id twice', (HEAD, 'area vlan\ntable b 1\n  key u32\nend\n'), 1, 2, 'table id 1 already used by a'),
    ('no key', ('area qos\ntable a 1\n  field x u32\nend\n',), 0, 4, 'table a has no key'),
    ('member past the record', ('area qos\ntable a 1\n  key record 4\n    member x u64\nend\n',), 0, 4,
     'ends past the record size'),
    ('slot field without slots', ('area qos\ntable a 1\n  key u32\n  field x u32 slot\nend\n',), 0, 4,
     'table without slots'),
    ('unknown hook', ('area qos\ntable a 1\n  key u32\n  hook frobnicate\nend\n',), 0, 4, 'unknown hook'),
    ('table without end', ('area qos\ntable a 1\n  key u32\n',), 0, None, 'table a has no end'),
    ('table before an area', ('table a 1\n  key u32\nend\n',), 0, 1, 'table before any area'),
    ('extension with a key', (HEAD, 'area vlan\nextend a\n  key u64\nend\n'), 1, 3, 'adds fields only'),
    ('unreadable line', ('area qos\ncolour blue\n',), 0, 2, 'cannot read'),
]


def write(path, text):
    with open(path, 'w') as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


def run(paths, outdir):
    return subprocess.run([sys.executable, GEN, '--header', os.path.join(outdir, 'g.h'), '--source',
                           os.path.join(outdir, 'g.cc')] + paths, capture_output=True, text=True)


class Refusals(unittest.TestCase):
    def test_bad_schemas_are_refused_naming_file_and_line(self):
        for name, texts, culprit, line, part in BAD:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                paths = []
                for i, text in enumerate(texts):
                    p = os.path.join(d, 's%d.npuobj' % i)
                    write(p, text)
                    paths.append(p)
                r = run(paths, d)
                self.assertEqual(1, r.returncode, r.stdout)
                self.assertIn(part, r.stderr)
                where = paths[culprit] + (':%d:' % line if line else ':')
                self.assertIn(where, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(d, 'g.h')), 'nothing is written for a bad schema')


class Output(unittest.TestCase):
    def test_extension_adds_fields_under_its_area_and_layout_is_checked(self):
        with tempfile.TemporaryDirectory() as d:
            a = os.path.join(d, 'a.npuobj')
            b = os.path.join(d, 'b.npuobj')
            write(a, 'area qos\nclient voq cl\ntable t 7\n  key record 16\n    member x u8\n'
                               '    member y u64\n  slots 4 ctor\n  field f u32 slot\nend\n')
            write(b, 'area vlan\nextend t\n  field g bytes12\nend\n')
            r = run([a, b], d)
            self.assertEqual(0, r.returncode, r.stderr)
            h = read(os.path.join(d, 'g.h'))
            cc = read(os.path.join(d, 'g.cc'))
            self.assertIn('HOSTOS_API dpa_t *dpa_t_ctor(uint32_t count);', h)
            self.assertIn('HOSTOS_API int dpa_t_set_f(dpa_t *obj, uint32_t slot, uint32_t value);', h)
            self.assertIn('HOSTOS_API int dpa_t_get_g(const dpa_t *obj, uint8_t *value, size_t len);', h)
            self.assertIn('static_assert(offsetof(dpa_t_key, y) == 8', h)
            self.assertIn('{"g", "vlan", 12, true', cc)
            self.assertIn('{"f", "qos", 4, false, true', cc)
            self.assertIn('{"voq cl", "qos"}', cc)


class Tree(unittest.TestCase):
    def test_tree_schemas_generate(self):
        with tempfile.TemporaryDirectory() as d:
            r = run(TREE, d)
            self.assertEqual(0, r.returncode, r.stderr)
            h = read(os.path.join(d, 'g.h'))
            names = re.findall(r'^HOSTOS_API [^(]*?\b(\w+)\(', h, re.M)
            self.assertEqual(len(names), len(set(names)), 'every accessor is declared once')


if __name__ == '__main__':
    GEN = sys.argv[1]
    TREE = sys.argv[2:]
    unittest.main(argv=sys.argv[:1])

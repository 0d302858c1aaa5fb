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
    ('extension with a key', (HEAD, 'area vlan\nextend a\n  key u64\nend\n'), 1, 3, 'adds fields and hooks only'),
    ('unreadable line', ('area qos\ncolour blue\n',), 0, 2, 'cannot read'),
    ('record without end', ('record r 4\n  member x u32\n',), 0, None, 'record r has no end'),
    ('record with a field', ('record r 4\n  field x u32\nend\n',), 0, 2, 'members and pads only'),
    ('record without members', ('record r 4\nend\n',), 0, 2, 'record r has no member'),
    ('record twice', ('record r 4\n  member x u32\nend\nrecord r 4\n  member x u32\nend\n',), 0, 4,
     'record r declared twice'),
    ('record member past its size', ('record r 2\n  member x u32\nend\n',), 0, 2, 'ends past the record size'),
    ('record used before it is declared',
     ('area qos\ntable a 1\n  key u32\n  field x r\nend\nrecord r 4\n  member x u32\nend\n',), 0, 4,
     'unknown type r'),
    ('noformat with a word', ('area qos\ntable a 1\n  key u32\n  noformat yes\nend\n',), 0, 4,
     'noformat takes nothing'),
    ('cowriter of an unknown field', (HEAD, 'area vlan\nextend a\n  cowriter y\nend\n'), 1, 3,
     'cowriter names no field y of a'),
    ('cowriter of its own field', (HEAD, 'area qos\nextend a\n  cowriter x\nend\n'), 1, 3,
     'x of a is writable by qos already'),
    ('two second writers', (HEAD, 'area vlan\nextend a\n  cowriter x\nend\n',
                            'area l2\nextend a\n  cowriter x\nend\n'), 2, 3, 'has a second writer already (vlan)'),
]


def write(path, text):
    with open(path, 'w') as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


def run(paths, outdir, traits=False):
    extra = ['--traits', os.path.join(outdir, 't.h')] if traits else []
    return subprocess.run([sys.executable, GEN, '--header', os.path.join(outdir, 'g.h'), '--source',
                           os.path.join(outdir, 'g.cc')] + extra + paths, capture_output=True, text=True)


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


def generate(test, *texts):
    """The header and source of schema files that must be accepted (written as s0.npuobj, s1.npuobj, ...)."""
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for i, text in enumerate(texts):
            paths.append(os.path.join(d, 's%d.npuobj' % i))
            write(paths[-1], text)
        r = run(paths, d)
        test.assertEqual(0, r.returncode, r.stderr)
        return read(os.path.join(d, 'g.h')), read(os.path.join(d, 'g.cc'))


class Output(unittest.TestCase):
    def test_extension_adds_fields_under_its_area_and_layout_is_checked(self):
        h, cc = generate(self, 'area qos\nclient voq cl\ntable t 7\n  key record 16\n    member x u8\n'
                               '    member y u64\n  slots 4 ctor\n  field f u32 slot\nend\n',
                         'area vlan\nextend t\n  field g bytes12\nend\n')
        self.assertIn('HOSTOS_API dpa_t *dpa_t_ctor(uint32_t count);', h)
        self.assertIn('HOSTOS_API int dpa_t_set_f(dpa_t *obj, uint32_t slot, uint32_t value);', h)
        self.assertIn('HOSTOS_API int dpa_t_get_g(const dpa_t *obj, uint8_t *value, size_t len);', h)
        self.assertIn('static_assert(offsetof(dpa_t_key, y) == 8', h)
        self.assertIn('{"g", "vlan", 12, true', cc)
        self.assertIn('{"f", "qos", 4, false, true', cc)
        self.assertIn('{"voq cl", "qos"}', cc)


    def test_a_cowriter_names_a_second_area_of_a_field_declared_in_any_file(self):
        h, cc = generate(self, 'area l2\nextend t\n  cowriter f\nend\n',
                         'area qos\ntable t 7\n  key u32\n  field f u32\n  field e u32\nend\n')
        self.assertIn('{"f", "qos", 4, false, false, false, -1, nullptr, "l2"}', cc)
        self.assertIn('{"e", "qos", 4, false, false, false, -1, nullptr, nullptr}', cc)

    def test_an_extension_may_come_in_a_file_before_the_table(self):
        h, cc = generate(self, 'area l2\nextend t\n  field g u8\nend\n',
                         'area qos\ntable t 7\n  key u32\n  field f u32\nend\n')
        self.assertIn('HOSTOS_API int dpa_t_get_g(const dpa_t *obj, uint8_t *value);', h)
        self.assertIn('{"g", "l2", 1', cc)


class OptionsAndRecords(unittest.TestCase):
    def test_noformat_leaves_the_formatter_out_of_table_and_extension(self):
        h, cc = generate(self, 'area qos\ntable t 7\n  key u32\n  noformat\n  field f u32\nend\n'
                               'table u 8\n  key u32\nend\ntable w 9\n  key u32\nend\n',
                         'area vlan\nextend u\n  noformat\nend\n')
        for text in (h, cc):
            self.assertNotIn('dpa_t_get_item_formatted', text)
            self.assertNotIn('dpa_u_get_item_formatted', text)
            self.assertIn('dpa_w_get_item_formatted', text)  # only where asked
            self.assertIn('dpa_t_set_f', text)
        self.assertIn('{"w", "qos", 9, 4, true, 0, nullptr, 0, nullptr,', cc)  # a table without fields

    def test_a_record_field_is_passed_by_value_with_its_layout_checked(self):
        h, cc = generate(self, 'record rw 12\n  member op u8\n  pad 1\n  member v u16\n  member tpid u32 # last\n'
                               'end\narea vlan\ntable t 7\n  key u32\n  field r rw\nend\n')
        self.assertIn('typedef struct rw {\n  uint8_t op;\n  uint8_t pad0[1];\n  uint16_t v;\n  uint32_t tpid;\n'
                      '  uint8_t pad1[4];\n} rw;', h)
        self.assertIn('static_assert(sizeof(rw) == 12', h)
        self.assertIn('static_assert(offsetof(rw, tpid) == 4', h)
        self.assertIn('HOSTOS_API int dpa_t_set_r(dpa_t *obj, rw value);', h)
        self.assertIn('HOSTOS_API int dpa_t_get_r(const dpa_t *obj, rw *value);', h)
        self.assertIn('{"r", "vlan", 12, true', cc)


class Traits(unittest.TestCase):
    def test_each_table_gets_its_constructor_form_id_and_delete_code(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 's.npuobj')
            write(path, 'area qos\ntable plain 7\n  key u32\nend\n'
                        'table lag 8\n  key u32\n  slots 64 ctor\n  delmissing 0x4f90cc11\nend\n')
            r = run([path], d, traits=True)
            self.assertEqual(0, r.returncode, r.stderr)
            t = read(os.path.join(d, 't.h'))
        plain = t[t.index('struct traits<dpa_plain>'):t.index('struct traits<dpa_lag>')]
        lag = t[t.index('struct traits<dpa_lag>'):]
        self.assertIn('table_id = DPA_TABLE_ID_PLAIN;', plain)
        self.assertIn('delete_missing = 0x4f9c1400u;', plain)  # the store's usual code
        self.assertIn('static dpa_plain *ctor() { return dpa_plain_ctor(); }', plain)
        self.assertIn('delete_missing = 0x4f90cc11u;', lag)
        self.assertIn('static dpa_lag *ctor(uint32_t count) { return dpa_lag_ctor(count); }', lag)
        self.assertIn('return ofa_client_lag_batch_enq(list, obj, op);', lag)
        self.assertIn('return ofa_lag_get_obj_from_base(base);', lag)


class Tree(unittest.TestCase):
    def test_tree_schemas_generate(self):
        with tempfile.TemporaryDirectory() as d:
            r = run(TREE, d)
            self.assertEqual(0, r.returncode, r.stderr)
            h = read(os.path.join(d, 'g.h'))
            names = re.findall(r'^HOSTOS_API [^(]*?\b(\w+)\(', h, re.M)
            self.assertEqual(len(names), len(set(names)), 'every accessor is declared once')
            # The VLAN agent defines these formatters itself: the store must not make them.
            cc = read(os.path.join(d, 'g.cc'))
            for t in ('l2port', 'l3intf', 'l2intf', 'extlif'):
                self.assertNotIn('dpa_%s_get_item_formatted' % t, h + cc)
                self.assertIn('dpa_%s_get_trans_id' % t, h)


if __name__ == '__main__':
    GEN = sys.argv[1]
    TREE = sys.argv[2:]
    unittest.main(argv=sys.argv[:1])

#!/usr/bin/python3
"""Runs the module-type catalogue generator on bad and good catalogues, and checks the tree's catalogue.

    modtypegen_test.py <modtypegen.py> <module_types.catalogue>
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

GEN = None
TREE = None

GOOD = '''# a small catalogue
entry 1 QSFP_TYPE_A qsfp cap=10,7
entry 2 QSFP_TYPE_B qsfp cap=placeholder
entry 3 QSFP_TYPE_C qsfp
entry 193 QSFP_TYPE_DD_CU qsfp_dd desc="QSFPDD CU" pid="QDD-CU%s" copper=1 passive=1 mode=7
entry 512 SFP_TYPE_UNKNOWN sfp desc="Unknown" scan=never,never,0
entry 529 SFP_TYPE_SX sfp pid="TV-SX" desc="SFP 1G \\"SX\\"" scan=0x1,any,0 speed=1000 rate=1000 flags=supported,one_ge cap=5,7
also SFP_TYPE_SX pid="TV-SX2" desc="SFP 1G SX" scan=0x1,0x2,0x20
entry 530 SFP_TYPE_LX sfp pid="TV-LX" desc="SFP 1G LX" scan=0x2,any,0 itu=3 len=1 ext=2
range SFP_TYPE_GE 529 530
multirate SFP_TYPE_SX SFP_TYPE_LX pid="TV-SX-LX" sel=2
group eth when low&0xFF
rule eth low&0xFF=0x01 -> SFP_TYPE_SX note="Controller %d Port %d: sx %d":cp,type
rule eth low&0xFF=0x02 model=TV-LX -> SFP_TYPE_LX
rule eth low>0x0FFFFFFF -> default:SFP_TYPE_SX err="x %d":eth
rule eth -> next
group table hook=scan
group fallback
rule fallback -> unknown
'''

# (name, catalogue text, expected part of the error message, line it names)
BAD = [
    ('code twice', GOOD + 'entry 2 QSFP_TYPE_D qsfp\n', 'code 2 given twice', 20),
    ('name twice', GOOD + 'entry 4 QSFP_TYPE_A qsfp\n', 'name QSFP_TYPE_A given twice', 20),
    ('row twice', GOOD + 'also SFP_TYPE_SX pid="TV-SX" scan=0x1,any,0\n', 'given twice', 20),
    ('bad name', 'entry 1 qsfp_a qsfp\n', 'bad name qsfp_a', 1),
    ('bad family', 'entry 1 QSFP_A xfp\n', 'unknown family xfp', 1),
    ('not a number', 'entry one QSFP_A qsfp\n', 'code is not a number', 1),
    ('code too large', 'entry 0x10000 QSFP_A qsfp\n', 'code out of range', 1),
    ('unknown key', 'entry 1 QSFP_A qsfp colour=blue\n', 'unknown key colour', 1),
    ('key twice', 'entry 1 QSFP_A qsfp desc=a desc=b\n', 'key desc given twice', 1),
    ('cap out of range', 'entry 1 QSFP_A qsfp cap=120,7\n', 'cap first out of range', 1),
    ('cap second unknown', 'entry 1 QSFP_A qsfp cap=1,8\n', 'cap second 8 is not a known value', 1),
    ('cap shape', 'entry 1 QSFP_A qsfp cap=1\n', 'cap needs first,second', 1),
    ('unknown flag', 'entry 512 SFP_A sfp flags=shiny\n', 'unknown flag shiny', 1),
    ('multirate to no entry', GOOD + 'multirate SFP_TYPE_SX SFP_TYPE_ZZ pid="x" sel=1\n', 'SFP_TYPE_ZZ is no catalogue entry',
     20),
    ('multirate twice', GOOD + 'multirate SFP_TYPE_SX SFP_TYPE_UNKNOWN pid="x" sel=2\n', 'given twice', 20),
    ('multirate of a qsfp type', GOOD + 'multirate QSFP_TYPE_A SFP_TYPE_SX pid="x" sel=1\n', 'sfp types only', 20),
    ('multirate without sel', GOOD + 'multirate SFP_TYPE_LX SFP_TYPE_SX pid="x" colour=1\n', 'unknown key colour', 20),
    ('qsfp_dd keys on sfp', 'entry 512 SFP_A sfp copper=1\n', 'apply to qsfp_dd entries only', 1),
    ('qsfp_dd row without pid', 'entry 193 Q_A qsfp_dd desc=a copper=1 passive=0 mode=7\n', 'needs desc, pid', 1),
    ('sfp keys on qsfp', 'entry 1 QSFP_A qsfp speed=1000\n', 'apply to sfp entries only', 1),
    ('scan shape', 'entry 512 SFP_A sfp scan=1,2\n', 'scan needs low,high,vendor', 1),
    ('vendor too large', 'entry 512 SFP_A sfp scan=1,2,0x10000\n', 'vendor out of range', 1),
    ('also without entry', 'also SFP_A scan=1,2,3\n', 'also names no earlier entry', 1),
    ('range gap', 'entry 1 QSFP_A qsfp\nentry 3 QSFP_C qsfp\nrange QSFP_R 1 3\n', 'range code 2 is no earlier entry', 3),
    ('rule without group', GOOD + 'rule nowhere -> SFP_TYPE_SX\n', 'rule names no earlier group', 20),
    ('rule without outcome', GOOD + 'rule eth low=1\n', 'rule needs -> <outcome>', 20),
    ('rule to unknown entry', GOOD + 'rule eth -> SFP_TYPE_ZZ\n', 'SFP_TYPE_ZZ is no catalogue entry', 20),
    ('rule to a qsfp type', GOOD + 'rule eth -> QSFP_TYPE_A\n', 'a rule may only give sfp types', 20),
    ('bad condition field', GOOD + 'rule eth colour=1 -> SFP_TYPE_SX\n', 'bad condition colour=1', 20),
    ('condition compares nothing', GOOD + 'rule eth low -> SFP_TYPE_SX\n', 'compares nothing', 20),
    ('bad note argument', GOOD + 'rule eth -> unknown note="x":colour\n', 'unknown note argument colour', 20),
    ('group without rules', GOOD + 'group empty when low=1\n', 'group empty has no rules', 20),
    ('group twice', GOOD + 'group eth\n', 'group eth given twice', 20),
    ('unknown hook', GOOD + 'group g hook=magic\n', 'unknown hook magic', 20),
    ('unknown statement', GOOD + 'colour blue\n', 'unknown statement colour', 20),
    ('unclosed quote', 'entry 1 QSFP_A qsfp desc="open\n', 'No closing quotation', 1),
    ('empty', '# nothing\n', 'no entries', None),
]


def run(text, check=False):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, 'types.catalogue')
        with open(p, 'w') as fh:
            fh.write(text)
        outs = {k: os.path.join(d, k) for k in ('enum.h', 'driver.h', 'client.inc')}
        args = [sys.executable, GEN]
        args += ['--check'] if check else ['--enum', outs['enum.h'], '--driver', outs['driver.h'], '--client',
                                           outs['client.inc']]
        r = subprocess.run(args + [p], capture_output=True, text=True)
        made = {}
        for k, path in outs.items():
            if os.path.exists(path):
                with open(path) as fh:
                    made[k] = fh.read()
        return r, made, p


class Rejects(unittest.TestCase):
    def test_bad_catalogues(self):
        for name, body, want, line in BAD:
            with self.subTest(name):
                r, made, path = run(body)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(want, r.stderr)
                if line:
                    self.assertIn('%s:%d:' % (path, line), r.stderr)
                self.assertEqual(made, {}, 'nothing is written for a bad catalogue')


class Writes(unittest.TestCase):
    def test_enum(self):
        r, made, _ = run(GOOD)
        self.assertEqual(r.returncode, 0, r.stderr)
        enum = made['enum.h']
        qsfp = enum[enum.index('enum xcvr_qsfp_type'):enum.index('enum xcvr_sfp_type')]
        sfp = enum[enum.index('enum xcvr_sfp_type'):]
        self.assertIn('QSFP_TYPE_A = 1,', qsfp)
        self.assertIn('QSFP_TYPE_C = 3,', qsfp)
        self.assertNotIn('SFP_TYPE_SX', qsfp)
        self.assertIn('SFP_TYPE_SX = 529,', sfp)
        self.assertIn('SFP_TYPE_GE_FIRST = 529,', sfp)
        self.assertIn('SFP_TYPE_GE_LAST = 530,', sfp)
        self.assertIn('#define XCVR_SFP_TYPE_UNKNOWN 512', enum)

    def test_type_rows_keep_file_order_and_quote_texts(self):
        r, made, _ = run(GOOD)
        drv = made['driver.h']
        rows = re.findall(r'^    \{(SFP_TYPE_\w+), (\w+), (\w+), (0x\w+), (-?\d+), ("(?:[^"\\]|\\.)*"), '
                          r'("(?:[^"\\]|\\.)*"), (\d+), (\d+)\},$', drv, re.M)
        self.assertEqual([x[0] for x in rows], ['SFP_TYPE_UNKNOWN', 'SFP_TYPE_SX', 'SFP_TYPE_SX', 'SFP_TYPE_LX'])
        self.assertEqual(rows[0][1:3], ('kScanNever', 'kScanNever'))
        self.assertEqual(rows[1][1:4], ('0x00000001u', '0x00000000u', '0x0000'))
        self.assertEqual(rows[1][6], r'"SFP 1G \"SX\""')
        self.assertEqual(rows[2][1:4], ('0x00000001u', '0x00000002u', '0x0020'))
        self.assertEqual(rows[3][4:], ('3', '"TV-LX"', '"SFP 1G LX"', '1', '2'))

    def test_caps_and_rules(self):
        r, made, _ = run(GOOD)
        drv = made['driver.h']
        self.assertIn('{SFP_TYPE_SX, 1000, 1000, kSupported | kOneGe},', drv)
        self.assertIn('{SFP_TYPE_LX, 25000, 0, 0},', drv)
        self.assertIn('enum class Group : uint8_t { eth, table, fallback };', drv)
        self.assertIn('{Group::eth, Hook::none, 1, {{Field::low, Op::some, 0x000000FFu, 0x00000000u, nullptr}}},', drv)
        self.assertIn('{Group::eth, 2, {{Field::low, Op::eq, 0x000000FFu, 0x00000002u, nullptr}, '
                      '{Field::model, Op::prefix, 0x00000000u, 0x00000000u, "TV-LX"}}, Outcome::type, SFP_TYPE_LX',
                      drv)
        self.assertIn('Op::gt, 0xFFFFFFFFu, 0x0FFFFFFFu, nullptr}}, Outcome::fallback, SFP_TYPE_SX, "", true, "x %d", '
                      '1, {NoteArg::eth}},', drv)
        self.assertIn('Outcome::next, XCVR_SFP_TYPE_UNKNOWN', drv)
        self.assertIn('"Controller %d Port %d: sx %d", 2, {NoteArg::cp, NoteArg::type}', drv)

    def test_qsfp_dd_rows(self):
        r, made, _ = run(GOOD)
        self.assertIn('inline constexpr QsfpDdRow kQsfpDdRows[] = {\n    {QSFP_TYPE_DD_CU, "QSFPDD CU", 1, 1, 7, '
                      '"QDD-CU%s"},\n};', made['driver.h'])
        self.assertIn('QSFP_TYPE_DD_CU = 193,', made['enum.h'])

    def test_multirate(self):
        r, made, _ = run(GOOD)
        self.assertIn('inline constexpr MultiRateRow kMultiRate[] = {\n    {SFP_TYPE_SX, SFP_TYPE_LX, "TV-SX-LX", 2},\n};',
                      made['driver.h'])

    def test_client_map(self):
        r, made, _ = run(GOOD)
        rows = [l for l in made['client.inc'].split('\n') if l and not l.startswith('//')]
        self.assertEqual(rows, ['OPTICS_QSFP_TYPE(QSFP_TYPE_A, 10, 7)', 'OPTICS_QSFP_TYPE_PLACEHOLDER(QSFP_TYPE_B)',
                                'OPTICS_QSFP_TYPE(SFP_TYPE_SX, 5, 7)'])

    def test_check_writes_nothing(self):
        r, made, _ = run(GOOD, check=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(made, {})


class Tree(unittest.TestCase):
    def test_tree_catalogue(self):
        r = subprocess.run([sys.executable, GEN, '--check', TREE], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == '__main__':
    GEN, TREE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])

#!/usr/bin/python3
"""Runs the register catalogue generator on bad and good catalogues, compiles what it writes, and checks the tree's
catalogue.

    vega_regmapgen_test.py <vega_regmapgen.py> <vega_registers.catalogue>
"""
import os
import subprocess
import sys
import tempfile
import unittest

GEN = None
TREE = None

GOOD = '''# a small chip
block top 0x80000 0x800ff
block mcu 0x1ee000 0x1ee0ff   # trailing comment
reg top chip_id 0x80002
reg mcu status 0x1ee068
field status lock 0
field status level 12-15
reg mcu line_word 0x1ee06a count=8 stride=1
reg mcu host_word 0x1ee072 count=8 stride=1
side word line_word host_word
'''

# the same chip with its channel blocks and lane wiring (lines 11-13)
LANES = GOOD + '''channels 1 0x80000 0x800ff instances=1 default=0 stride=0 copy=0
channels 7 0x1e4000 0x1e40ff instances=4 default=0 stride=0x1000 copy=-0x5000 pairs=shared
wiring 0x1e2800 0x1e8fff distance=0x800 order=1,0,3,2
'''

# the same chip with each build's dump list (lines 11-14): a repeated row expands in place
DUMPS = GOOD + '''dump current 0x80000 0x80000
dump current 0x1ee000 0x1ee003 times=3 every=0x10
dump current 0x1ee040 0x1ee0ff
dump older 0x80000 0x800ff
'''

# (name, catalogue text, expected part of the error message, line it names)
BAD = [
    ('register twice', GOOD + 'reg mcu status 0x1ee069\n', 'reg status given twice (first on line 5)', 11),
    ('address twice', GOOD + 'reg mcu other 0x1ee068\n', 'address 0x1ee068 of other is already register status', 11),
    ('address inside copies', GOOD + 'reg mcu other 0x1ee06f\n', 'is already register line_word (line 8)', 11),
    ('copies overlap', GOOD + 'reg mcu other 0x1ee060 count=4 stride=4\n', 'already register status', 11),
    ('outside its block', GOOD + 'reg top far 0x80100\n', 'lies outside block top', 11),
    ('copies leave the block', GOOD + 'reg mcu tail 0x1ee0fe count=2 stride=2\n', 'lies outside block mcu', 11),
    ('unknown block', GOOD + 'reg dsp x 0x1e4000\n', 'names no earlier block dsp', 11),
    ('blocks overlap', GOOD + 'block more 0x800f0 0x80200\n', 'block more overlaps block top (line 2)', 11),
    ('block backwards', 'block b 0x10 0x0f\n', 'block b ends before it starts', 1),
    ('block twice', GOOD + 'block top 0x90000 0x900ff\n', 'block top given twice', 11),
    ('not a number', 'block b 0x0 0xff\nreg b r zero\n', 'address zero is not a number', 2),
    ('address too large', 'block b 0x0 0xff\nreg b r 0x100000000\n', 'address 0x100000000 out of range', 2),
    ('bad name', 'block b 0x0 0xff\nreg b Status 0x1\n', 'bad register name Status', 2),
    ('count without stride', GOOD + 'reg mcu x 0x1ee0a0 count=2\n', 'count and stride go together', 11),
    ('zero count', GOOD + 'reg mcu x 0x1ee0a0 count=0 stride=1\n', 'count and stride are 1 or more', 11),
    ('unknown key', GOOD + 'reg mcu x 0x1ee0a0 width=32\n', 'unknown key width', 11),
    ('key twice', GOOD + 'reg mcu x 0x1ee0a0 count=2 count=2 stride=1\n', 'key count given twice', 11),
    ('field twice', GOOD + 'field status lock 3\n', 'field status.lock given twice (first on line 6)', 11),
    ('fields overlap', GOOD + 'field status mode 10-12\n', 'field status.mode overlaps field level (line 7)', 11),
    ('field past bit 15', GOOD + 'field status wide 14-16\n', 'field wide reaches past bit 15', 11),
    ('field backwards', GOOD + 'field status back 5-3\n', 'field back ends before it starts', 11),
    ('field of no register', GOOD + 'field nothing bit 0\n', 'names no earlier register nothing', 11),
    ('bad bits', GOOD + 'field status odd 1:2\n', 'bad bits 1:2', 11),
    ('side of no register', GOOD + 'side w2 line_word nothing\n', 'side w2 names no earlier register nothing', 11),
    ('side copies differ', GOOD + 'side w3 status line_word\n', 'status and line_word differ in their copies', 11),
    ('unknown statement', GOOD + 'colour blue\n', 'unknown statement colour', 11),
    ('channel block twice', LANES + 'channels 7 0x1e5000 0x1e50ff instances=1 default=0 stride=0 copy=0\n',
     'channel block 7 given twice (first on line 12)', 14),
    ('channel blocks out of order', LANES + 'channels 9 0x1e4080 0x1e41ff instances=1 default=0 stride=0 copy=0\n',
     'channel block 9 does not follow block 7 (line 12)', 14),
    ('channel block backwards', LANES + 'channels 9 0x1e5010 0x1e500f instances=1 default=0 stride=0 copy=0\n',
     'channel block 9 ends before it starts', 14),
    ('channel block without stride', LANES + 'channels 9 0x1e5000 0x1e50ff instances=1 default=0 copy=0\n',
     'channel block 9 needs stride=', 14),
    ('channel block pairs', LANES + 'channels 9 0x1e5000 0x1e50ff instances=8 default=0 stride=1 copy=0 pairs=odd\n',
     'pairs is one of none, shared, interleaved', 14),
    ('no instances', LANES + 'channels 9 0x1e5000 0x1e50ff instances=0 default=0 stride=1 copy=0\n',
     'instances is 1 or more', 14),
    ('wiring twice', LANES + 'wiring 0x0 0x1 distance=1 order=0\n', 'wiring given twice (first on line 13)', 14),
    ('wiring order', 'block b 0x0 0xff\nreg b r 0x1\nwiring 0x0 0xf distance=1 order=0,2\n',
     'order 0,2 is not each channel 0-1 once', 3),
    ('dump of no build', DUMPS + 'dump newer 0x1ef000 0x1ef00f\n', 'dump build is one of current, older', 15),
    ('dump backwards', DUMPS + 'dump older 0x1ef010 0x1ef00f\n', 'dump range ends before it starts', 15),
    ('dump out of order', DUMPS + 'dump current 0x1ee020 0x1ee030\n',
     'dump range 0x1ee020-0x1ee030 does not follow 0x1ee040-0x1ee0ff (line 13)', 15),
    ('dump copies overlap', DUMPS + 'dump older 0x1ef000 0x1ef00f times=2 every=0x8\n',
     'every is wider than the range, or its copies overlap', 15),
    ('dump copy runs into the next row', GOOD + 'dump current 0x0 0x3 times=3 every=0x10\ndump current 0x20 0x30\n',
     'dump range 0x20-0x30 does not follow 0x20-0x23 (line 11)', 12),
    ('dump times without every', DUMPS + 'dump older 0x1ef000 0x1ef00f times=2\n', 'times and every go together', 15),
    ('empty', '# nothing\n', 'no registers', None),
]


def run(text, check=False):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, 'chip.catalogue')
        with open(p, 'w') as fh:
            fh.write(text)
        out = os.path.join(d, 'out', 'vega_regmap.h')
        args = [sys.executable, GEN] + (['--check', p] if check else [p, out])
        r = subprocess.run(args, capture_output=True, text=True)
        made = None
        if os.path.exists(out):
            with open(out) as fh:
                made = fh.read()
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
                self.assertIsNone(made, 'nothing is written for a bad catalogue')


PROBE = r'''
#include "vega_regmap.h"
namespace m = vega_regmap;
static_assert(m::reg::chip_id == 0x80002 && m::reg::status == 0x1ee068);
static_assert(m::reg::line_word == 0x1ee06a && m::reg::line_word_count == 8 && m::reg::line_word_stride == 1);
static_assert(m::field::status::level.reg == m::reg::status);
static_assert(m::field::status::level.mask() == 0xf000 && m::field::status::lock.mask() == 0x0001);
static_assert(m::field::status::level.get(0xa5f1) == 0xa && m::field::status::level.put(0x0fff, 0x3) == 0x3fff);
static_assert(m::field::status::level.put(0xffff, 0x1f) == 0xffff, "a value wider than the field stays inside it");
static_assert(m::side::word.line == 0x1ee06a && m::side::word.host == 0x1ee072);
static_assert(m::block_count == 2 && m::blocks[0].first == 0x80000 && m::blocks[1].last == 0x1ee0ff);
static_assert(m::block::mcu.first == 0x1ee000 && m::block::mcu.last == 0x1ee0ff && m::block::top.last == 0x800ff);
int main() { return 0; }
'''

LANES_PROBE = r'''
#include "vega_regmap.h"
namespace m = vega_regmap;
static_assert(m::channel_block_count == 2 && m::channel_blocks[1].id == 7 && m::channel_blocks[1].stride == 0x1000);
static_assert(m::channel_blocks[1].copy_offset == -0x5000 && m::channel_blocks[1].pairs == m::Pairs::shared);
static_assert(m::channel_blocks[0].pairs == m::Pairs::none && m::channel_blocks[0].last == 0x800ff);
static_assert(m::wiring::first == 0x1e2800 && m::wiring::pair_distance == 0x800 && m::wiring::order[0] == 1);
int main() { return 0; }
'''

DUMPS_PROBE = r'''
#include "vega_regmap.h"
namespace d = vega_regmap::dump;
static_assert(d::current_count == 5 && d::older_count == 1);
static_assert(d::current[1].first == 0x1ee000 && d::current[1].last == 0x1ee003);
static_assert(d::current[3].first == 0x1ee020 && d::current[3].last == 0x1ee023 && d::current[4].first == 0x1ee040);
static_assert(d::older[0].first == 0x80000 && d::older[0].last == 0x800ff);
int main() { return 0; }
'''


def compile_probe(made, probe):
    """The compiler's answer on probe against the written header; None without a compiler."""
    cxx = os.environ.get('CXX')
    if not cxx:
        return None
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, 'vega_regmap.h'), 'w') as fh:
            fh.write(made)
        src = os.path.join(d, 'probe.cpp')
        with open(src, 'w') as fh:
            fh.write(probe)
        return subprocess.run([cxx, '-std=c++20', '-fsyntax-only', '-Wall', '-Werror', '-I', d, src],
                              capture_output=True, text=True)


class Writes(unittest.TestCase):
    def test_header_compiles_and_holds_the_rows(self):
        r, made, _ = run(GOOD)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('inline constexpr uint32_t chip_id = 0x80002;', made)
        self.assertNotIn('chip_id_count', made, 'a register without copies has no count')
        c = compile_probe(made, PROBE)
        if c is None:
            self.skipTest('no compiler given')
        self.assertEqual(c.returncode, 0, c.stderr)

    def test_channel_blocks_and_wiring(self):
        r, made, _ = run(LANES)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('    {7, 0x1e4000, 0x1e40ff, 4, 0, 0x1000, -0x5000, Pairs::shared},', made)
        self.assertNotIn('channel_blocks', run(GOOD)[1], 'a catalogue without channel blocks has no table')
        c = compile_probe(made, LANES_PROBE)
        if c is None:
            self.skipTest('no compiler given')
        self.assertEqual(c.returncode, 0, c.stderr)

    def test_dump_lists(self):
        r, made, _ = run(DUMPS)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('    {0x80000, 0x80000}, {0x1ee000, 0x1ee003}, {0x1ee010, 0x1ee013}, {0x1ee020, 0x1ee023},', made)
        self.assertNotIn('namespace dump', run(GOOD)[1], 'a catalogue without dump rows has no lists')
        c = compile_probe(made, DUMPS_PROBE)
        if c is None:
            self.skipTest('no compiler given')
        self.assertEqual(c.returncode, 0, c.stderr)

    def test_check_writes_nothing(self):
        r, made, _ = run(GOOD, check=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNone(made)


class Tree(unittest.TestCase):
    def test_tree_catalogue(self):
        r = subprocess.run([sys.executable, GEN, '--check', TREE], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == '__main__':
    GEN, TREE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])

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
CXX = os.environ.get('CXX', 'c++')

HEAD = 'namespace comp\nbuffer errors 1\nbuffer events 2\n'
CAT = 'namespace comp\nform category\ncategory UTIL 32\n'
WIDE = 'namespace comp\nform wide\nbuffer events 0\n'
INST = 'namespace comp\nform instance\n'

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
    # the category and wide forms
    ('unknown form', 'namespace comp\nform qos\n', 'unknown form qos'),
    ('form after a point', HEAD + 'point 1 a errors 0\nform wide\n', 'form comes before'),
    ('category too large', CAT + 'point 63 0 a 0 0 f\n', 'category above 62'),
    ('category point too large', CAT + 'point 0 0x1000000 a 0 0 f\n', 'point number above 0xffffff'),
    ('unknown category name', CAT + 'point ERR 1 a 0 0 f\n', 'unknown category ERR'),
    ('category twice', CAT + 'category UTIL 33\npoint 0 1 a 0 0 f\n', 'category UTIL declared twice'),
    ('category form without function', CAT + 'point 0 1 a 1 0\n', 'a point is'),
    ('category form, function is the mark', CAT + 'point 0 1 a 1 0 nodecoder\n', 'the writing function'),
    ('category form, two functions', CAT + 'point 0 1 a 1 0 f g\n', 'the writing function'),
    ('category form has no buffers', CAT + 'buffer errors 1\npoint 0 1 a 0 0 f\n', 'no buffers'),
    ('category in another form', HEAD + 'category UTIL 32\npoint 1 a errors 0\n', 'belong to the category form'),
    # a category id may mark a slot past its count, never past the seven slots
    ('mask past the slots', CAT + 'point 0 1 a 2 0x80 f\n', 'string mask 0x80 names a word past the 7 word slots'),
    ('category form too many words', CAT + 'point 0 1 a 8 0 f\n', 'more than 7 argument words'),
    ('category id twice', CAT + 'point 0 1 a 2 0 f\npoint 0 1 b 2 0 g\n', 'id 0x201000001 already used'),
    ('wide point too large', WIDE + 'point 0x100000000 a events 0 0\n', 'point number above 0xffffffff'),
    ('wide unknown buffer', WIDE + 'point 1 a errors 0 0\n', 'unknown buffer errors'),
    ('wide without mask', WIDE + 'point 1 a events 0\n', 'a point is'),
    ('wide mask past the words', WIDE + 'point 1 a events 1 0x2\n', 'names a word past'),
    ('wide mark before function', WIDE + 'point 1 a events 1 0 nodecoder f\n', 'the writing function'),
    ('wide id twice', WIDE + 'point 366 a events 3 0\npoint 366 b events 3 0 f\n', 'id 0x30000016e already used'),
    ('point named like the mark', WIDE + 'point 1 nodecoder events 0 0\n', 'bad point name nodecoder'),
    # the instance form
    ('instance without enum', INST + 'point 1 a 0 0\n', 'needs an enum'),
    ('instance point too large', INST + 'enum tp\npoint 0x800000 a 0 0\n', 'point number above 0x7fffff'),
    ('instance buffer', INST + 'buffer errors 1\nenum tp\npoint 1 a 0 0\n', 'no buffers'),
    ('instance too many words', INST + 'enum tp\npoint 1 a 0 8\n', 'more than 7 argument words'),
    ('instance extra field', INST + 'enum tp\npoint 1 a 0 1 x\n', 'a point is'),
    ('instance number twice', INST + 'enum tp\npoint 1 a 0 1\npoint 1 b 2 1\n', 'already used'),
    # buffers of the category form
    ('category number in two buffers', CAT + 'category A 5 evts\ncategory B 5 errs\npoint A 1 a 0 0 f\n',
     'category 5 already goes to buffer evts'),
    ('buffer mark names no buffer', CAT + 'category A 5 evts\npoint A 1 a 0 0 f buffer=errs\n',
     'buffer errs is no category\'s buffer'),
    ('buffer mark before the function', CAT + 'category A 5 evts\npoint A 1 a 0 0 buffer=evts f\n', 'comes last'),
    ('two buffer marks', CAT + 'category A 5 evts\npoint A 1 a 0 0 f buffer=evts buffer=evts\n', 'at most one'),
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


def compiles(test, header, checks):
    """The header with the static_asserts after it is C++20."""
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, 'use.cpp')
        with open(src, 'w') as fh:
            fh.write(header + checks)
        c = subprocess.run([CXX, '-std=c++20', '-fsyntax-only', src], capture_output=True, text=True)
        test.assertEqual(0, c.returncode, c.stderr)


def generated(test, text):
    """The header of a catalogue that must be accepted, and its table rows."""
    r, h = run(text)
    test.assertEqual(0, r.returncode, r.stderr)
    return h, re.findall(r'^    \{(.*)\},$', h, re.M)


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

    def test_bad_row_names_its_line(self):
        r, _ = run(CAT + 'point 0 1 a 0 0 f\npoint 0 2 b 9 0 f\n')
        self.assertRegex(r.stderr, r'comp\.tracepoints:5: more than 7 argument words')

    def test_tree_catalogues_read(self):
        self.assertTrue(TREE)
        for path in TREE:
            with self.subTest(os.path.basename(path)):
                r = subprocess.run([sys.executable, GEN, '--check', path], capture_output=True, text=True)
                self.assertEqual(0, r.returncode, r.stderr)


class CategoryForm(unittest.TestCase):
    GOOD = (CAT + 'category UTIL_ERR 33\nconstants\n'
            'point 0 0 started 0 0 dpa_qosea_init "started"\n'
            'point 0 0x22 profile_bad 2 0 dpa_qosea_profile_check "profile %d bad (%d)"\n'
            'point UTIL_ERR 0x100 alloc_fail 3 0 dpa_qosea_util_alloc "alloc %d %d %d"\n'
            'point 33 0x101 name_bad 2 0x2 dpa_qosea_util_name nodecoder "port %d name %s"\n'
            'point 62 0xffffff last 7 0x7f f\n')

    def test_ids_as_given(self):
        h, _ = generated(self, self.GOOD)
        # point in bits 0-23, category + 1 in 24-29, words in 32-39, string mask from bit 40
        self.assertIn('inline constexpr uint64_t started = 0x1000000ull;', h)
        self.assertIn('inline constexpr uint64_t profile_bad = 0x201000022ull;', h)
        self.assertIn('inline constexpr uint64_t alloc_fail = 0x322000100ull;', h)
        self.assertIn('inline constexpr uint64_t name_bad = 0x20222000101ull;', h)
        self.assertIn('inline constexpr uint64_t last = 0x7f073fffffffull;', h)
        self.assertIn('inline constexpr uint32_t UTIL_ERR_category = 33;', h)

    def test_rows_carry_what_decoders_read(self):
        h, rows = generated(self, self.GOOD)
        self.assertEqual('0x322000100ull, "alloc_fail", 33, "", 0x100, 3, 0x0, "dpa_qosea_util_alloc", '
                         '"alloc %d %d %d", true', rows[2])
        self.assertEqual('0x20222000101ull, "name_bad", 33, "", 0x101, 2, 0x2, "dpa_qosea_util_name", '
                         '"port %d name %s", false', rows[3])
        self.assertEqual(5, len(rows))
        self.assertIn('bool decoder_row;', h)


class CategoryBuffers(unittest.TestCase):
    GOOD = (CAT + 'category EVT 0 events\ncategory ERR 1 errors\nconstants\n'
            'point EVT 1 started 0 0 f\n'
            'point ERR 1 failed 1 0 f "failed %d"\n'
            'point ERR 2 not_ready 1 0 f nodecoder buffer=events "not ready %d"\n'
            'point 1 3 by_number 0 0 f\n'
            'point UTIL 4 unplaced 0 0 f\n')

    def test_a_point_goes_to_its_categorys_buffer_or_the_one_it_names(self):
        h, rows = generated(self, self.GOOD)
        self.assertEqual(['"started", 0, "events"', '"failed", 1, "errors"', '"not_ready", 1, "events"',
                          '"by_number", 1, "errors"', '"unplaced", 32, ""'],
                         [', '.join(r.split(', ')[1:4]) for r in rows])
        self.assertIn('buffers{"events", "errors"};', h)
        self.assertIn('inline constexpr uint64_t not_ready = 0x102000002ull;', h)  # the mark leaves the id alone


# A component's use of the typed writer (hostos/ltrace/trace_rows.h) over a generated catalogue.
WRITER_CAT = (WIDE + 'buffer errors 1\nconstants\n'
              'point 1 link_up events 2 0\n'
              'point 2 named events 2 0x2\n'
              'point 3 failed errors 1 0\n'
              'point 4 lost info_only 0 0\n').replace('buffer events 0\n', 'buffer events 0\nbuffer info_only 2\n')
WRITER_USE = '''
#include "hostos/ltrace/trace_rows.h"
ltrace_handle_t ev, er;
inline constexpr hostos::trace_rows::buffer kBuffers[] = {{"comp/events", &ev}, {"comp/errors", &er}};
using rows = hostos::trace_rows::writer<comp::trace_catalogue, kBuffers>;
static_assert(rows::row_of(comp::link_up) == 0 && rows::row_of(comp::failed) == 1 && rows::row_of(comp::lost) < 0);
void use(int port, const char *name, const unsigned char *bytes) {
  rows::write<comp::link_up>(port, bytes);
  rows::write<comp::named>(port, name);
  constexpr rows::point<1> kFailed = comp::failed;
  rows::write(kFailed, -1);
  %s;
}
'''


class TypedWriter(unittest.TestCase):
    CASES = [
        ('the catalogue\'s words', 'rows::write<comp::failed>(port)', None),
        ('a word too few', 'rows::write<comp::link_up>(port)', 'argument words differ from the catalogue'),
        ('a word too many', 'rows::write<comp::failed>(port, port)', 'argument words differ from the catalogue'),
        ('a text as a number', 'rows::write<comp::link_up>(port, name)', 'a word differs from the catalogue'),
        ('a number as a text', 'rows::write<comp::named>(port, port)', 'a word differs from the catalogue'),
        ('an id of no point', 'rows::write<0x100000009ull>(port)', 'not a point of the catalogue'),
        ('a buffer the table lacks', 'rows::write<comp::lost>()', 'buffer has no row in the buffer table'),
        ('a kept point of other words', 'constexpr rows::point<2> p = comp::failed', 'differ_from_the_catalogue'),
    ]

    def test_words_and_buffers_are_checked_where_written(self):
        h, _ = generated(self, WRITER_CAT)
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(GEN))))
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, 'comp_tp.h'), 'w') as fh:
                fh.write(h)
            for name, line, want in self.CASES:
                with self.subTest(name):
                    src = os.path.join(d, 'use.cpp')
                    with open(src, 'w') as fh:
                        fh.write('#include "comp_tp.h"\n' + WRITER_USE % line)
                    c = subprocess.run([CXX, '-std=c++20', '-fsyntax-only', '-I', d, '-I', root, src],
                                       capture_output=True, text=True)
                    if want is None:
                        self.assertEqual(0, c.returncode, c.stderr)
                    else:
                        self.assertNotEqual(0, c.returncode, name)
                        self.assertIn(want, c.stderr)


class WideForm(unittest.TestCase):
    GOOD = (WIDE + 'buffer errors 1\nenum tp\n'
            'point 366 link_up events 3 0 dnx_eth_ea_link\n'
            'point 345 name_set events 2 0x2\n'
            'point 0xfffffffe last errors 7 0x41 f nodecoder "t"\n'
            'point 809 own_check errors 1 0 nodecoder\n')

    def test_ids_as_given(self):
        h, _ = generated(self, self.GOOD)
        # point in bits 0-31, argument count in 32-39, string mask from bit 40
        self.assertIn('case tp::link_up: return 0x30000016eull;', h)
        self.assertIn('case tp::name_set: return 0x20200000159ull;', h)
        self.assertIn('case tp::last: return 0x4107fffffffeull;', h)
        self.assertIn('  link_up = 0x016e,', h)

    def test_rows_carry_what_decoders_read(self):
        h, rows = generated(self, self.GOOD)
        self.assertEqual(['0x30000016eull, "link_up", -1, "events", 0x16e, 3, 0x0, "dnx_eth_ea_link", "", true',
                          '0x20200000159ull, "name_set", -1, "events", 0x159, 2, 0x2, "", "", true',
                          '0x4107fffffffeull, "last", -1, "errors", 0xfffffffe, 7, 0x41, "f", "t", false',
                          '0x100000329ull, "own_check", -1, "errors", 0x329, 1, 0x0, "", "", false'], rows)

    def test_header_compiles(self):
        h, _ = generated(self, self.GOOD + 'constants\n')
        compiles(self, h, 'static_assert(comp::link_up == 0x30000016eull);\n'
                          'static_assert(comp::tp_id(comp::tp::link_up) == comp::link_up);\n'
                          'static_assert(!comp::trace_points[3].decoder_row);\n'
                          'static_assert(comp::trace_point_count == 4);\n')



class InstanceForm(unittest.TestCase):
    GOOD = (INST + 'enum tp\n'
            'point 31 shm_open_failed 1 1 "Failed to open shared memory window, %#x"\n'
            'point 0x7fffff last 3 7\n')

    def test_rows_carry_point_file_words_and_text(self):
        _, rows = generated(self, self.GOOD)
        self.assertEqual(['0x1f, "shm_open_failed", 1, 1, "Failed to open shared memory window, %#x"',
                          '0x7fffff, "last", 3, 7, ""'], rows)

    def test_the_id_takes_the_module_at_run_time(self):
        h, _ = generated(self, self.GOOD)
        compiles(self, h, 'static_assert(comp::instance_trace_id(13, 31) == 0x78680001full);\n'
                          'static_assert(comp::instance_trace_id(0x25, 0x7fffff) == 0x782ffffffull);\n'
                          'static_assert(comp::tp_info(comp::tp::last).file == 3);\n'
                          'static_assert(comp::tp_info(comp::tp::shm_open_failed).words == 1);\n'
                          'static_assert(comp::trace_point_count == 2);\n')


# The decoder half. DEC: a wide family with its keys; QDEC: a category family under the QoS text rules.
DEC = (WIDE + 'decoder\nkey n integer\nkey e error\nkey s text\nkey q notext "?"\n'
       'key obj table low32 default "UNKNOWN" "NONE"\n')
QDEC = CAT + 'decoder qos_text\nkey n integer\nkey s text\n'

# (name, catalogue text, expected part of the message, line it names)
BAD_DECODER = [
    ('two rows of one id', DEC + 'point 1 a events 1 0 f "TP1,%d\\n" args w0:n\npoint 1 b events 1 0 g\n',
     'id 0x100000001 already used', 11),
    ('conversions and args differ', DEC + 'point 1 a events 2 0 f "TP1,%d,%d\\n" args w0:n\n',
     '2 conversions in the text, 1 args', 10),
    ('word above 6', DEC + 'point 1 a events 1 0 f "TP1,%d\\n" args w7:n\n', 'word index 7 above 6', 10),
    ('unknown key', DEC + 'point 1 a events 1 0 f "TP1,%d\\n" args w0:num\n', 'unknown key num', 10),
    ('bad args entry', DEC + 'point 1 a events 1 0 f "TP1,%d\\n" args 0:n\n', 'an args entry is', 10),
    ('unsupported conversion', DEC + 'point 1 a events 1 0 f "TP1,%f\\n" args w0:n\n',
     'does not support the conversion %f', 10),
    ('unsupported flag', DEC + 'point 1 a events 1 0 f "TP1,%-5d\\n" args w0:n\n',
     'does not support the conversion %-5d', 10),
    ('an integer conversion for a text key', DEC + 'point 1 a events 1 0 f "TP1,%d\\n" args w0:e\n',
     '%d prints a number, but key e gives a text', 10),
    ('%s for an integer key', DEC + 'point 1 a events 1 0 f "TP1,%s\\n" args w0:n\n',
     '%s prints a text, but key n gives a number', 10),
    ('percent sign', DEC + 'point 1 a events 1 0 f "TP1,%d%%\\n" args w0:n\n', 'no family prints a percent', 10),
    ('text ends in a conversion', DEC + 'point 1 a events 1 0 f "TP1,%" args w0:n\n', 'ends inside a conversion', 10),
    ('text from an unmarked word', DEC + 'point 1 a events 1 0 f "TP1,%s\\n" args w0:s\n',
     'reads a text from word 0, which the id does not mark', 10),
    ('text from a word past the count', DEC + 'point 1 a events 1 0x1 f "TP1,%s,%s\\n" args w0:s w1:s\n',
     'reads a text from word 1', 10),
    ('args on a nodecoder point', DEC + 'point 1 a events 1 0 f nodecoder "TP1,%d\\n" args w0:n\n',
     'has no args', 10),
    ('args on a prints_nothing point', DEC + 'point 1 a events 0 0 f prints_nothing "x" args\n', 'has no args', 10),
    ('words out of order', DEC.replace('decoder\n', 'decoder ordered\n') +
     'point 1 a events 2 0 f "TP1,%d,%d\\n" args w1:n w0:n\n', 'take words 0 to 1 in order, each once', 10),
    ('a word twice', DEC.replace('decoder\n', 'decoder ordered\n') +
     'point 1 a events 2 0 f "TP1,%d,%d,%d\\n" args w0:n w1:n w1:n\n', 'in order, each once', 10),
    ('text without its TP', DEC.replace('decoder\n', 'decoder tp_text\n') +
     'point 12 a events 0 0 f "TP21,x\\n" args\n', 'must begin "TP12," and end with a newline', 10),
    ('text without its newline', DEC.replace('decoder\n', 'decoder tp_text\n') +
     'point 12 a events 0 0 f "TP12,x" args\n', 'must begin "TP12," and end with a newline', 10),
    ('QoS text with a newline', QDEC + 'point 0 1 a 1 0 f "INT: %lu\\n" args w0:n\n',
     'must not end with a newline', 7),
    ('QoS text with a conversion of no QoS row', QDEC + 'point 0 1 a 1 0 f "INT: %d" args w0:n\n',
     '%d is not one of the family\'s conversions', 7),
    ('a conversion outside the family\'s list', DEC + 'conversions "%d" "%s"\n'
     'point 1 a events 1 0 f "TP1,%zu\\n" args w0:n\n', '%zu is not one of the family\'s conversions', 11),
    ('a row left without its decoder half', DEC + 'decoder complete 1 9\n'
     'point 1 a events 0 0 f "TP1\\n" args\npoint 2 b events 0 0 g "TP2\\n"\n', 'point b has no decoder half', 12),
    ('unknown family rule', DEC.replace('decoder\n', 'decoder strict\n') + 'point 1 a events 0 0 f\n',
     'unknown family rule strict', 4),
    ('key twice', DEC + 'key n error\npoint 1 a events 0 0 f\n', 'key n declared twice', 10),
    ('table without its default', DEC + 'key t table low32 "A"\npoint 1 a events 0 0 f\n', 'key <name> table', 10),
    ('choice of one text', DEC + 'key c choice "A"\npoint 1 a events 0 0 f\n', 'key <name> choice', 10),
    ('entries of no table', DEC + 'entries n "A"\npoint 1 a events 0 0 f\n', 'an entries line is', 10),
    ('decoder lines in the buffer form', HEAD + 'decoder\npoint 1 a errors 0\n', 'decoder lines belong to', 4),
]


def run_decoder(body, d):
    """tracegen --decoder-out over the catalogue text in folder d: the run and the header's path."""
    p = os.path.join(d, 'comp.tracepoints')
    with open(p, 'w') as fh:
        fh.write(body)
    out = os.path.join(d, 'comp_decoder.h')
    return subprocess.run([sys.executable, GEN, '--decoder-out', out, p], capture_output=True, text=True), out


class DecoderRejects(unittest.TestCase):
    def test_each_check_names_file_and_line(self):
        for name, body, want, line in BAD_DECODER:
            with self.subTest(name):
                with tempfile.TemporaryDirectory() as d:
                    r, out = run_decoder(body, d)
                    self.assertNotEqual(0, r.returncode, name)
                    self.assertIn(want, r.stderr, name)
                    self.assertIn('comp.tracepoints:%d:' % line, r.stderr, name)
                    self.assertFalse(os.path.exists(out), 'nothing written on error')


class DecoderTables(unittest.TestCase):
    def test_a_family_must_be_switched_on(self):
        _, h = run(WIDE + 'point 1 a events 0 0 f\n')  # the writer header is made as ever
        self.assertIsNotNone(h)
        with tempfile.TemporaryDirectory() as d:
            r, _ = run_decoder(WIDE + 'point 1 a events 0 0 f\n', d)
            self.assertNotEqual(0, r.returncode)
            self.assertIn('no decoder line', r.stderr)

    def test_the_decoder_half_leaves_the_writer_header_alone(self):
        fixture = next(t for t in TREE if t.endswith('fixture.tracepoints'))
        with open(fixture) as fh:
            text = fh.read()
        bare = []
        for line in text.split('\n'):
            if line.split()[:1] and line.split()[0] in ('decoder', 'key', 'entries', 'conversions'):
                continue
            bare.append(re.sub(r'(".*") args.*$', r'\1', line).replace(' prints_nothing', ''))
        with_half, without = run(text)[1], run('\n'.join(bare))[1]
        self.assertIsNotNone(with_half)
        self.assertEqual(without, with_half)

    def test_category_rows_are_found_by_field_then_id(self):
        body = (QDEC + 'category ERR 23\n'
                'point ERR 48 two 2 0 f "LWM-ERR: %lu %lx" args w0:n w1:n\n'
                'point ERR 48 four 4 0 g "LWM-ERR: %lu %lx %p %zd" args w0:n w1:n w2:n w3:n\n'
                'point 0 0x115 quiet 0 0 h prints_nothing\n'
                'point 0 0x117 done 0 0 i "INT: im_connect : Done" args\n')
        with tempfile.TemporaryDirectory() as d:
            r, _ = run_decoder(body, d)
            self.assertEqual(0, r.returncode, r.stderr)
            root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(GEN))))
            src = os.path.join(d, 'use.cpp')
            with open(src, 'w') as fh:
                fh.write('#include "comp_decoder.h"\nusing namespace comp::decoder;\n'
                         'static_assert(find(0x218000030ull)->nops == 2 && find(0x418000030ull)->nops == 4);\n'
                         'static_assert(find(0x318000030ull) == nullptr && find(0x218000031ull) == nullptr);\n'
                         'static_assert(find(0x1000115ull)->prints_nothing && find(0x1000117ull)->nops == 0);\n'
                         'static_assert(find(0x1000118ull) == nullptr && find(0x0ull) == nullptr);\n')
            c = subprocess.run([CXX, '-std=c++20', '-fsyntax-only', '-I', d, '-I', root,
                                '-I', os.path.join(root, 'tools/tracedump/common/include'), src],
                               capture_output=True, text=True)
            self.assertEqual(0, c.returncode, c.stderr)


if __name__ == '__main__':
    GEN = sys.argv[1]
    TREE = sys.argv[2:]
    unittest.main(argv=[sys.argv[0], '-v'])

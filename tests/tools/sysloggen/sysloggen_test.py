#!/usr/bin/python3
"""Runs the syslog catalogue generator on bad and good catalogues, and checks the tree's catalogues.

    sysloggen_test.py <sysloggen.py> <include root> <catalogues of the tree...>
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

GEN = None
ROOT = None
TREE = []
CXX = os.environ.get('CXX', 'c++')

HEAD = 'namespace comp_syslog\nprefix comp\nrecords const\nfacility COMP\ncategory L2\n'
MSG = 'message init_failed INIT_FAILED 0x188a0006 3 - "Init failed on %s"\n'

# (name, catalogue text, expected part of the error message, line it names)
BAD = [
    ('no namespace', 'prefix comp\nrecords const\nfacility COMP\ncategory L2\n' + MSG, 'no namespace', None),
    ('no prefix', 'namespace c\nrecords const\nfacility COMP\ncategory L2\n' + MSG, 'no prefix', None),
    ('no records mode', 'namespace c\nprefix comp\nfacility COMP\ncategory L2\n' + MSG, 'no records', None),
    ('no facility', 'namespace c\nprefix comp\nrecords const\ncategory L2\n' + MSG, 'no facility', None),
    ('no messages', HEAD, 'no messages', None),
    ('unknown mode', HEAD.replace('records const', 'records shared') + MSG, 'not shared', 3),
    ('no category before a message', 'namespace c\nprefix comp\nrecords const\nfacility COMP\n' + MSG,
     'no category before the first message', 5),
    ('facility after a message', HEAD + MSG + 'facility OTHER\n', 'facility comes before every message', 7),
    ('missing field', HEAD + 'message init_failed INIT_FAILED 0x1 3 "t"\n', 'a message is', 6),
    ('no format', HEAD + 'message init_failed INIT_FAILED 0x1 3 -\n', 'a message is', 6),
    ('upper-case name', HEAD + 'message Init INIT 0x1 3 - "t"\n', 'bad message name Init', 6),
    ('lower-case mnemonic', HEAD + 'message init init 0x1 3 - "t"\n', 'bad mnemonic init', 6),
    ('id not a number', HEAD + 'message init INIT one 3 - "t"\n', 'id is not a number', 6),
    ('level above 7', HEAD + 'message init INIT 0x1 8 - "t"\n', 'bad level 8', 6),
    ('level as a name', HEAD + 'message init INIT 0x1 err - "t"\n', 'bad level err', 6),
    ('flags above 16 bits', HEAD + 'message init INIT 0x1 3/0x10000 - "t"\n', 'flags above 0xffff', 6),
    ('limit not a number', HEAD + 'message init INIT 0x1 3 often "t"\n', 'limit is not a number', 6),
    ('limit negative', HEAD + 'message init INIT 0x1 3 -5 "t"\n', 'limit is negative', 6),
    ('apart without seconds', HEAD + 'message init INIT 0x1 3 apart:- "t"\n', 'apart: needs the seconds', 6),
    ('limit above 32 bits', HEAD + 'message init INIT 0x1 3 0x100000000 "t"\n', 'limit above', 6),
    ('name twice', HEAD + MSG + 'message init_failed OTHER 0x2 3 - "t"\n', 'name init_failed already used', 7),
    ('mnemonic twice', HEAD + MSG + 'message other INIT_FAILED 0x2 3 - "t"\n', 'mnemonic INIT_FAILED already', 7),
    ('id twice', HEAD + MSG + 'message other OTHER 0x188a0006 3 - "t"\n', 'id 0x188a0006 already used', 7),
    ('percent n', HEAD + 'message init INIT 0x1 3 - "wrote %n bytes"\n', '%n at 6 writes', 6),
    ('percent n with length', HEAD + 'message init INIT 0x1 3 - "%s%hhn"\n', '%n at 2 writes', 6),
    ('unknown conversion', HEAD + 'message init INIT 0x1 3 - "done 100%!"\n', 'bad conversion at 8', 6),
    ('lone percent at the end', HEAD + 'message init INIT 0x1 3 - "100%"\n', 'bad conversion at 3', 6),
    ('unclosed format', HEAD + 'message init INIT 0x1 3 - "open\n', 'without its closing quote', 6),
    ('words after the format', HEAD + 'message init INIT 0x1 3 - "t" 9\n', 'nothing may follow the text', 6),
    ('text on a prefix line', 'namespace c\nprefix "comp"\n', 'only a message, facility or category', 2),
    ('two category words', HEAD + 'category L2 L3\n' + MSG, 'one word or one quoted text', 6),
    ('unknown statement', HEAD + 'colour blue\n' + MSG, 'cannot read', 6),
]


def run(text):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, 'comp.syslog')
        with open(p, 'w') as fh:
            fh.write(text)
        outs = {k: os.path.join(d, 'comp_msgs' + s) for k, s in (('header', '.h'), ('source', '.cpp'),
                                                                   ('test', '_table_test.cpp'))}
        args = [sys.executable, GEN, '--header', outs['header'], '--source', outs['source'], '--test', outs['test'], p]
        r = subprocess.run(args, capture_output=True, text=True)
        files = {}
        for k, path in outs.items():
            if os.path.exists(path):
                with open(path) as fh:
                    files[k] = fh.read()
        return r, files


class Rejects(unittest.TestCase):
    def test_bad_catalogues(self):
        for name, body, want, line in BAD:
            with self.subTest(name):
                r, files = run(body)
                self.assertEqual(1, r.returncode, name)
                self.assertIn(want, r.stderr, name)
                # the file and line for the reviewer
                self.assertIn('comp.syslog' + ('' if line is None else ':%d:' % line), r.stderr)
                self.assertEqual({}, files, 'nothing written on error')


class Generates(unittest.TestCase):
    GOOD = (HEAD +
            'message backup_fpga_loaded BACKUP_FPGA_LOADED 0x188a0000 3 - "image on %s - %s"  # a comment\n'
            'category "QOS "\n'
            'message fips_changed FIPS_CHANGED 0x188a0007 3/2 0 "config mismatch, reload %-8.3s %#x %lu %%"\n'
            'message standby_sync STANDBY_SYNC 0x188a001a 6/0x1 60 "run the \\"show\\" CLI; %zd %p"\n')

    def test_records_hold_the_rows(self):
        r, f = run(self.GOOD)
        self.assertEqual(0, r.returncode, r.stderr)
        src = f['source']
        # {reserved, format, limit, facility, category, mnemonic, level << 16 | flags, reserved, id}
        self.assertIn('const eqo_msg_rec_type eqo_msg_rec_comp_backup_fpga_loaded = {0, "image on %s - %s", '
                      'nullptr, "COMP", "L2", "BACKUP_FPGA_LOADED", 0x30000ull, 0, 0x188a0000ull};', src)
        self.assertIn('eqo_msg_limit_type eqo_msg_limit_comp_fips_changed = {0u, 0, 0, 0, 0};', src)
        self.assertIn('const eqo_msg_rec_type eqo_msg_rec_comp_fips_changed = {0, "config mismatch, reload '
                      '%-8.3s %#x %lu %%", &eqo_msg_limit_comp_fips_changed, "COMP", "QOS ", "FIPS_CHANGED", '
                      '0x30002ull, 0, 0x188a0007ull};', src)
        self.assertIn('"run the \\"show\\" CLI; %zd %p", &eqo_msg_limit_comp_standby_sync, "COMP", "QOS ", '
                      '"STANDBY_SYNC", 0x60001ull, 0, 0x188a001aull};', src)
        self.assertIn('eqo_msg_limit_type eqo_msg_limit_comp_standby_sync = {60u, 0, 0, 0, 0};', src)
        self.assertNotIn('eqo_msg_limit_comp_backup_fpga_loaded', src + f['header'], 'no limit, no limit record')

    def test_rows_in_catalogue_order(self):
        r, f = run(self.GOOD)
        self.assertEqual(0, r.returncode, r.stderr)
        rows = re.findall(r'^    \{(".*)\},$', f['header'], re.M)
        self.assertEqual(['"backup_fpga_loaded", "BACKUP_FPGA_LOADED", 0x188a0000ull, 3, 0x0, false, 0, false, "COMP", '
                          '"L2", "image on %s - %s"',
                          '"fips_changed", "FIPS_CHANGED", 0x188a0007ull, 3, 0x2, true, 0, false, "COMP", "QOS ", '
                          '"config mismatch, reload %-8.3s %#x %lu %%"',
                          '"standby_sync", "STANDBY_SYNC", 0x188a001aull, 6, 0x1, true, 60, false, "COMP", "QOS ", '
                          '"run the \\"show\\" CLI; %zd %p"'], rows)

    def test_apart_limit_record_is_left_out_of_its_message(self):
        for mode in ('const', 'hidden'):
            with self.subTest(mode):
                r, f = run(HEAD.replace('records const', 'records ' + mode) +
                           'message lacp LACP 0x186b0000 6 apart:300 "IFHandle- 0x%x"\n')
                self.assertEqual(0, r.returncode, r.stderr)
                src = f['source']
                self.assertRegex(src, r'eqo_msg_limit_type (eqo_msg_limit_comp_lacp|g_limit_lacp) = \{300u, 0, 0, 0, 0\};')
                self.assertIn('eqo_msg_limit_comp_lacp_getfn(void)', src)
                self.assertIn('{0, "IFHandle- 0x%x", nullptr, "COMP", "L2", "LACP", 0x60000ull, 0, 0x186b0000ull}', src)
                self.assertIn('"lacp", "LACP", 0x186b0000ull, 6, 0x0, true, 300, true, "COMP"', f['header'])

    def test_output_is_stable(self):
        first = run(self.GOOD)[1]
        self.assertEqual(first, run(self.GOOD)[1])
        self.assertNotRegex(''.join(first.values()), r'\d{4}-\d\d-\d\d')  # no time stamps

    def test_tree_catalogues_read(self):
        self.assertTrue(TREE)
        for path in TREE:
            with self.subTest(os.path.basename(path)):
                r = subprocess.run([sys.executable, GEN, '--check', path], capture_output=True, text=True)
                self.assertEqual(0, r.returncode, r.stderr)


class Compiles(unittest.TestCase):
    """Each records mode compiles and links into a program whose records are what the rows say."""

    def build_and_run(self, mode, extra):
        body = HEAD.replace('records const', 'records ' + mode) + Generates.GOOD[len(HEAD):]
        r, f = run(body)
        self.assertEqual(0, r.returncode, r.stderr)
        with tempfile.TemporaryDirectory() as d:
            for name, key in (('comp_msgs.h', 'header'), ('comp_msgs.cpp', 'source')):
                with open(os.path.join(d, name), 'w') as fh:
                    fh.write(f[key])
            main = os.path.join(d, 'main.cpp')
            with open(main, 'w') as fh:
                fh.write('#include <cstring>\n#include "comp_msgs.h"\n'
                         'static_assert(comp_syslog::syslog_count == 3);\n'
                         'static_assert(comp_syslog::syslog_rows[1].flags == 2);\n'
                         'int main() {\n'
                         '  const eqo_msg_rec_type *r = eqo_msg_rec_comp_fips_changed_getfn();\n'
                         '  if (r != comp_syslog::syslog_at(1) || comp_syslog::syslog_at(3) != nullptr) return 1;\n'
                         '  if (r->limit != eqo_msg_limit_comp_fips_changed_getfn() || r->id != 0x188a0007) return 2;\n'
                         '  if (std::strcmp(r->category, "QOS ") != 0 || EQO_MSG_SEVERITY(r) != 3) return 3;\n'
                         '  if (eqo_msg_rec_comp_backup_fpga_loaded_getfn()->limit != nullptr) return 4;\n'
                         + extra + '  return 0;\n}\n')
            exe = os.path.join(d, 'main')
            c = subprocess.run([CXX, '-std=c++20', '-I', ROOT, '-o', exe, main, os.path.join(d, 'comp_msgs.cpp')],
                               capture_output=True, text=True)
            self.assertEqual(0, c.returncode, c.stderr)
            self.assertEqual(0, subprocess.run([exe]).returncode)
            return subprocess.run(['nm', '-C', exe], capture_output=True, text=True).stdout

    def test_hidden_records_are_reached_through_getters_only(self):
        syms = self.build_and_run('hidden', '')
        self.assertNotRegex(syms, r' [DRB] eqo_msg_rec_comp_fips_changed\n')
        self.assertIn('(anonymous namespace)::kRecords', syms)
        self.assertIn('eqo_msg_rec_comp_fips_changed_getfn', syms)

    def test_const_records_are_exported_constants(self):
        syms = self.build_and_run('const', '  if (&eqo_msg_rec_comp_fips_changed != eqo_msg_rec_comp_fips_changed_getfn()) '
                                  'return 5;\n')
        self.assertRegex(syms, r' [DR] eqo_msg_rec_comp_fips_changed\n')
        self.assertRegex(syms, r' [DB] eqo_msg_limit_comp_fips_changed\n')

    def test_mutable_records_hand_out_writable_records(self):
        syms = self.build_and_run('mutable', '  eqo_msg_rec_type *w = eqo_msg_rec_comp_standby_sync_getfn();\n'
                                  '  if (w != &eqo_msg_rec_comp_standby_sync || w->limit->interval_s != 60) return 6;\n')
        self.assertRegex(syms, r' D eqo_msg_rec_comp_standby_sync\n')


if __name__ == '__main__':
    GEN = sys.argv[1]
    ROOT = sys.argv[2]
    TREE = sys.argv[3:]
    unittest.main(argv=[sys.argv[0], '-v'])

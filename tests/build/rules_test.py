#!/usr/bin/python3
"""Configures a small tree that uses cmake/lc.cmake, once keeping the build rules and once breaking them.

    rules_test.py <cmake> <fixture dir> <lc.cmake>
"""
import subprocess
import sys
import tempfile
import unittest

CMAKE = FIXTURE = LC = None


def configure(good):
    with tempfile.TemporaryDirectory() as build:
        args = [CMAKE, '-S', FIXTURE, '-B', build, '-DLC_CMAKE=' + LC, '-DGOOD=' + ('ON' if good else 'OFF')]
        r = subprocess.run(args, capture_output=True, text=True)
        # CMake wraps its messages; compare on single spaces
        return r.returncode, ' '.join((r.stdout + r.stderr).split())


class BuildRules(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_configures(self):
        rc, out = configure(True)
        self.assertEqual(0, rc, out)

    def test_each_breach_is_named_and_nothing_else(self):
        rc, out = configure(False)
        self.assertNotEqual(0, rc, out)
        breaches = [
            ('libhand', 'declare deliverables with lc_add_library or lc_add_program'),
            ('handprog', 'declare deliverables with lc_add_library or lc_add_program'),
            ('librootpub', 'offers the source root as an include directory'),
            ('librootpub_objects', 'offers the source root as an include directory'),
            ('rootblock', 'offers the source root as an include directory'),
            ('rootiface', 'offers the source root as an include directory'),
        ]
        for target, want in breaches:
            with self.subTest(target):
                self.assertIn('%s (product): %s' % (target, want), out)
        for fine in ('libgood', 'libgood_objects', 'libgood_whitebox', 'goodblock', 'goodprog', 'goodprog_objects',
                     'goodprog_whitebox', 'libtesthand', 'lc_test_includes'):
            with self.subTest(fine):
                self.assertNotIn(' %s (' % fine, out)


if __name__ == '__main__':
    CMAKE, FIXTURE, LC = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], '-v'])

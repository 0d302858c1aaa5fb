#!/usr/bin/python3
"""Checks the dynamic symbols of a codec library with nm.

    symbols_test.py <library.so> <unit schemas...> -- <unit export manifests...>
"""
import re
import subprocess
import sys
import unittest

LIB = None
SCHEMAS = []
MANIFESTS = []
# what a codec unit may call: copying, filling and string length (sanitizer hooks in sanitizer builds)
ALLOWED_IMPORTS = {'memcpy', 'memset', 'strlen'}
TOOLCHAIN = re.compile(r'^(_ITM_|__cxa_finalize|__gmon_start__|__asan|__ubsan|__lsan|__sanitizer|__tsan)')


def nm(*args):
    out = subprocess.run(['nm'] + list(args) + [LIB], capture_output=True, text=True, check=True).stdout
    syms = []
    for line in out.splitlines():
        # "<address or blanks> <kind> <name>"; demangled names hold spaces
        kind, name = line[17:18], line[19:]
        if kind.strip():
            syms.append((kind, name.split('@')[0]))
    return syms


def schema_types():
    types = []
    for p in SCHEMAS:
        with open(p) as fh:
            for line in fh:
                t = line.split('#', 1)[0].split()
                if len(t) >= 2 and t[0] == 'message':
                    types.append(t[1])
    return types


class Exports(unittest.TestCase):
    def test_exactly_four_functions_per_type(self):
        exported = sorted(name for kind, name in nm('-D', '--defined-only'))
        types = schema_types()
        want = sorted('%s_%s' % (t, op) for t in types for op in ('decode_ext', 'encode_ext', 'duplicate', 'free_ext'))
        self.assertEqual(len(want), 4 * len(types))
        self.assertEqual(want, exported)
        manifest = []
        for m in MANIFESTS:
            with open(m) as fh:
                manifest += fh.read().split()
        self.assertEqual(want, sorted(manifest))
        kinds = {kind for kind, name in nm('-D', '--defined-only')}
        self.assertEqual({'T'}, kinds)  # functions only: no data, no weak template copies

    def test_helpers_stay_private_to_each_unit(self):
        exported = {name for kind, name in nm('-D', '--defined-only')}
        for bad in ('vexl_skip_unknown_field', 'vexl_read_varint64'):
            self.assertFalse([n for n in exported if bad in n])
        self.assertFalse([n for n in exported if n.endswith('_init')])
        # every unit carries its own local copy
        local = [name for kind, name in nm('-C') if kind == 't']
        for helper in ('vexl_skip_unknown_field', 'vexl_read_varint64'):
            copies = [n for n in local if n.startswith('(anonymous namespace)::%s(' % helper)]
            self.assertEqual(len(SCHEMAS), len(copies), helper)

    def test_imports_only_copying_filling_and_strlen(self):
        imported = {name for kind, name in nm('-D', '--undefined-only') if not TOOLCHAIN.match(name)}
        self.assertLessEqual(imported, ALLOWED_IMPORTS)


if __name__ == '__main__':
    LIB = sys.argv[1]
    sep = sys.argv.index('--')
    SCHEMAS = sys.argv[2:sep]
    MANIFESTS = sys.argv[sep + 1:]
    unittest.main(argv=[sys.argv[0], '-v'])

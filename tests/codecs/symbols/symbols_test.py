#!/usr/bin/python3
"""Checks the dynamic symbols of a binary that carries the client codec units, with nm.

    symbols_test.py <library.so or program> <unit schemas...> -- <unit export manifests...>
                    [-- <lists of the binary's other exports...>] [-- <codec unit objects...>]

The binary exports exactly the four functions of each codec type plus the names of the extra lists; the codec
units themselves call nothing but copying, filling and string length.
"""
import re
import subprocess
import sys
import unittest

LIB = None
SCHEMAS = []
MANIFESTS = []
EXTRA = []
OBJECTS = []
# what a codec unit may call: copying, filling and string length (sanitizer hooks in sanitizer builds)
ALLOWED_IMPORTS = {'memcpy', 'memset', 'strlen'}
TOOLCHAIN = re.compile(r'^(_ITM_|__cxa_finalize|__gmon_start__|__asan|__ubsan|__lsan|__sanitizer|__tsan)')


def nm(*args, path=None):
    out = subprocess.run(['nm'] + list(args) + [path or LIB], capture_output=True, text=True, check=True).stdout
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
    def extra_names(self):
        names = []
        for p in EXTRA:
            with open(p) as fh:
                for line in fh:
                    line = line.split('#', 1)[0].strip()
                    if line:
                        names.append(line)
        return names

    def test_exactly_four_functions_per_type(self):
        everything = nm('-D', '--defined-only')
        extra = set(self.extra_names())
        exported = sorted(name for kind, name in everything if name.startswith('vexl_'))
        others = sorted(name for kind, name in everything if not name.startswith('vexl_') and not TOOLCHAIN.match(name))
        if extra or OBJECTS:
            # a program also exports its runtime's entry points; a library exports exactly its lists
            if LIB.endswith('.so'):
                self.assertEqual(sorted(extra), others)
            else:
                self.assertLessEqual(extra, set(others))
        types = schema_types()
        want = sorted('%s_%s' % (t, op) for t in types for op in ('decode_ext', 'encode_ext', 'duplicate', 'free_ext'))
        self.assertEqual(len(want), 4 * len(types))
        self.assertEqual(want, exported)
        manifest = []
        for m in MANIFESTS:
            with open(m) as fh:
                manifest += fh.read().split()
        self.assertEqual(want, sorted(manifest))
        kinds = {kind for kind, name in everything if name.startswith('vexl_')}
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
        if not OBJECTS:
            imported = {name for kind, name in nm('-D', '--undefined-only') if not TOOLCHAIN.match(name)}
            self.assertLessEqual(imported, ALLOWED_IMPORTS)
            return
        # the envelope unit reaches the family units' descriptor tables; those resolve inside the set
        defined = {name for o in OBJECTS for kind, name in nm('--defined-only', path=o)}
        for o in OBJECTS:
            imported = {name for kind, name in nm('-u', path=o) if not TOOLCHAIN.match(name)} - defined
            self.assertLessEqual(imported, ALLOWED_IMPORTS, o)


if __name__ == '__main__':
    LIB = sys.argv[1]
    sep = sys.argv.index('--')
    SCHEMAS = sys.argv[2:sep]
    groups = [[]]
    for a in sys.argv[sep + 1:]:
        if a == '--':
            groups.append([])
        else:
            groups[-1].append(a)
    groups += [[]] * (3 - len(groups))
    MANIFESTS, EXTRA = groups[0], groups[1]
    OBJECTS = [o for a in groups[2] for o in a.split(';') if o]  # a generator expression hands one ';' list
    unittest.main(argv=[sys.argv[0], '-v'])

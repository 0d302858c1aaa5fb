#!/usr/bin/python3
"""Checks libopticssrvmsg with nm: its exports, their order, and what its codec objects call.

    srvmsg_symbols_test.py <libopticssrvmsg.so> <catalogue.txt> <vexl_srvmsg.exports> <codec objects...>
"""
import re
import subprocess
import sys
import unittest

LIB = CATALOGUE = MANIFEST = None
OBJECTS = []
# the library calls nothing but these (and the allocators its callers pass)
ALLOWED_IMPORTS = {'memcpy', 'strlen'}
# toolchain and sanitizer hooks (the function sanitizer refers to the C++ ABI's type-info vtables)
TOOLCHAIN = re.compile(r'^(_ITM_|__cxa_finalize|__gmon_start__|_GLOBAL_OFFSET_TABLE_|__asan|__ubsan|__lsan|'
                       r'__sanitizer|__tsan|__sancov|__start___sancov|__stop___sancov|_ZTVN10__cxxabiv1)')
GROUPS = ('decode_ext', 'duplicate', 'encode_ext', 'free_ext')


def nm(path, *args):
    out = subprocess.run(['nm'] + list(args) + [path], capture_output=True, text=True, check=True).stdout
    syms = []
    for line in out.splitlines():
        addr, kind, name = line[:16], line[17:18], line[19:]
        if kind.strip():
            syms.append((addr.strip(), kind, name.split('@')[0]))
    return syms


def expected():
    with open(CATALOGUE) as fh:
        types = [l.strip() for l in fh if l.strip() and not l.startswith('#')]
    return types, ['%s_%s' % (t, op) for op in GROUPS for t in types]


class Srvmsg(unittest.TestCase):
    def test_catalogue_has_43_types(self):
        types, names = expected()
        self.assertEqual(43, len(types))
        self.assertEqual(43, len(set(types)))
        self.assertEqual(172, len(names))

    def test_exports_exactly_the_172_functions(self):
        _, names = expected()
        exported = [n for _, _, n in nm(LIB, '-D', '--defined-only')]
        self.assertEqual(sorted(names), sorted(exported))
        self.assertEqual({'T'}, {k for _, k, _ in nm(LIB, '-D', '--defined-only')})

    def test_manifest_is_in_catalogue_order_grouped_by_operation(self):
        _, names = expected()
        with open(MANIFEST) as fh:
            self.assertEqual(names, fh.read().split())

    def test_functions_are_laid_out_in_that_order(self):
        _, names = expected()
        laid = [n for _, _, n in sorted(nm(LIB, '-D', '--defined-only'), key=lambda s: int(s[0], 16))]
        self.assertEqual(names, laid)

    def test_codec_objects_call_only_memcpy_and_strlen(self):
        self.assertTrue(OBJECTS)
        for o in OBJECTS:
            imported = {n for _, k, n in nm(o, '-u') if not TOOLCHAIN.match(n)}
            self.assertLessEqual(imported, ALLOWED_IMPORTS, o)

    def test_helpers_are_private_copies(self):
        exported = {n for _, _, n in nm(LIB, '-D', '--defined-only')}
        for bad in ('vexl_skip_unknown_field', 'vexl_read_varint64'):
            self.assertFalse([n for n in exported if bad in n])
        self.assertFalse([n for n in exported if n.endswith('_init')])
        local = [n for _, k, n in nm(LIB, '-C') if k == 't']
        for helper in ('vexl_skip_unknown_field', 'vexl_read_varint64'):
            self.assertEqual(1, len([n for n in local if n.startswith('(anonymous namespace)::%s(' % helper)]), helper)


if __name__ == '__main__':
    LIB, CATALOGUE, MANIFEST = sys.argv[1:4]
    OBJECTS = sys.argv[4:]
    unittest.main(argv=[sys.argv[0], '-v'])

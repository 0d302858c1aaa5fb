#!/usr/bin/python3
"""Codec bytes against Debian's protoc and python3-protobuf, through the generated proto2 twins.

(a) ours -> protobuf: random records of every type, encoded by us, parse in python to the same values and
    re-serialise to the same bytes; protoc --decode_raw accepts every golden vector we encode.
(b) protobuf -> ours: python builds random messages within each member's range; we decode them and re-encode
    byte-identically.
(c) the differences the scheme mandates, each shown on both sides.
"""
import argparse
import glob
import importlib
import os
import random
import subprocess
import sys
import tempfile
import unittest
import warnings

A = None
CLASSES = {}      # type name -> python class
KINDS = {}        # type name -> {member name: (kind, rep)}
ORDERED = set()   # types whose declaration order is the field-number order


def vexlc(*args, stdin=None):
    r = subprocess.run([A.vexlc] + list(args), input=stdin, capture_output=True, text=True, check=True)
    return r.stdout


def setUpModule():
    global TMP
    TMP = tempfile.TemporaryDirectory()
    protos = []
    for d in A.proto_dir:
        protos += sorted(os.path.basename(p) for p in glob.glob(os.path.join(d, 'vexl_*.proto')))
    cmd = [A.protoc] + ['-I' + d for d in A.proto_dir] + ['--python_out=' + TMP.name] + protos
    subprocess.run(cmd, check=True)
    sys.path.insert(0, TMP.name)
    sys.path.insert(0, A.codegen)
    import vexlgen
    units = [vexlgen.parse_schema(p) for p in A.schemas]
    vexlgen.check_and_resolve(units)

    # protobuf emits by field number at every depth: a type is ordered only when everything it nests is too
    def ordered(m):
        return ([f.num for f in m.fields] == sorted(f.num for f in m.fields)
                and all(ordered(f.sub) for f in m.fields if f.sub is not None))

    for u in units:
        mod = importlib.import_module('vexl_%s_pb2' % u.name)
        for m in u.messages:
            CLASSES[m.name] = getattr(mod, m.name)
            KINDS[m.name] = {f.name: (f.kind, f.rep, f.sub.name if f.sub is not None else None) for f in m.fields}
            if ordered(m):
                ORDERED.add(m.name)


def tearDownModule():
    TMP.cleanup()


def plain(v):
    if isinstance(v, bytes):
        return v.hex()
    if isinstance(v, bool):
        return int(v)
    return v


def same(test, msg, obj, path):
    for fd in msg.DESCRIPTOR.fields:
        name, p = fd.name, path + '.' + fd.name
        is_msg = fd.type == fd.TYPE_MESSAGE
        if fd.label == fd.LABEL_REPEATED:
            got = list(getattr(msg, name))
            want = obj.get(name, [])
            test.assertEqual(len(want), len(got), p)
            for g, w in zip(got, want):
                if is_msg:
                    same(test, g, w, p)
                else:
                    test.assertEqual(w, plain(g), p)
        elif name in obj:
            test.assertTrue(msg.HasField(name), p)
            if is_msg:
                same(test, getattr(msg, name), obj[name], p)
            else:
                test.assertEqual(obj[name], plain(getattr(msg, name)), p)
        else:
            test.assertFalse(msg.HasField(name), p)


class OursToProtobuf(unittest.TestCase):
    def test_random_records_parse_to_the_same_values(self):
        import json
        lines = vexlc('random', '11', '25').splitlines()
        self.assertGreater(len(lines), 25 * len(CLASSES) - 1)
        for line in lines:
            name, hx, js = line.split(' ', 2)
            data = b'' if hx == '-' else bytes.fromhex(hx)
            msg = CLASSES[name]()
            msg.ParseFromString(data)
            with self.subTest(name=name, bytes=hx):
                same(self, msg, json.loads(js), name)
                if name in ORDERED:
                    self.assertEqual(hx if hx != '-' else '', msg.SerializeToString().hex())

    def test_decode_raw_accepts_golden_vectors(self):
        for path in sorted(glob.glob(os.path.join(A.golden, '*.tsv'))):
            with open(path) as fh:
                for n, line in enumerate(fh, 1):
                    if line.startswith('#') or not line.strip():
                        continue
                    cols = (line.rstrip('\n').split('\t') + ['', '', '', ''])[:4]
                    if cols[1] not in ('both', 'enc'):
                        continue
                    data = bytes.fromhex(cols[3].replace(' ', ''))
                    with self.subTest(file=os.path.basename(path), line=n):
                        r = subprocess.run([A.protoc, '--decode_raw'], input=data, capture_output=True)
                        self.assertEqual(0, r.returncode, r.stderr)

    def test_decode_raw_shows_the_structure(self):
        # two vectors checked by their structure
        for hx, want in (('08ac02220210016204300130 02', '1: 300\n4 {\n  2: 1\n}\n12 {\n  6: 1\n  6: 2\n}\n'),
                         ('0a03b0010112026162', '1 {\n  22: 1\n}\n2: "ab"\n')):
            r = subprocess.run([A.protoc, '--decode_raw'], capture_output=True,
                               input=bytes.fromhex(hx.replace(' ', '')))
            self.assertEqual(want, r.stdout.decode())


RANGES = {
    'u8': (0, 0xFF), 'i8': (-0x80, 0x7F), 'u16': (0, 0xFFFF), 'i16': (-0x8000, 0x7FFF),
    'u32': (0, 0xFFFFFFFF), 'i32': (0, 0xFFFFFFFF), 'enum': (0, 0xFFFFFFFF),
    'u64': (0, 2**64 - 1), 'i64': (0, 2**64 - 1), 'fixed32': (0, 0xFFFFFFFF), 'fixed32_u8': (0, 0xFF),
    'fixed64': (0, 2**64 - 1),
}


def rand_scalar(rng, kind):
    if kind == 'bool':
        return rng.random() < 0.5
    if kind in ('string', 'bytes'):
        n = rng.randrange(0, 12)
        lo = 1 if kind == 'string' else 0     # our strings end at their first NUL
        return bytes(rng.randrange(lo, 256) for _ in range(n))
    lo, hi = RANGES[kind]
    v = rng.choice([lo, hi, 0, 1, rng.randrange(0, 200), rng.randint(lo, hi)])
    v = max(lo, min(hi, v))
    return v & 0xFFFFFFFF if kind in ('i8', 'i16') else v


def fill(rng, msg, tname, depth=0):
    for name, (kind, rep, sub) in KINDS[tname].items():
        if rng.random() < 0.4:
            continue
        if rep:
            for _ in range(rng.randrange(1, 4)):
                if kind == 'msg':
                    fill(rng, getattr(msg, name).add(), sub, depth + 1)
                else:
                    getattr(msg, name).append(rand_scalar(rng, kind))
        elif kind == 'msg':
            child = getattr(msg, name)
            child.SetInParent()
            fill(rng, child, sub, depth + 1)
        else:
            setattr(msg, name, rand_scalar(rng, kind))


class ProtobufToOurs(unittest.TestCase):
    def test_python_messages_decode_and_reencode_identically(self):
        rng = random.Random(5)
        cases = []
        for name in sorted(CLASSES):
            for _ in range(25):
                msg = CLASSES[name]()
                fill(rng, msg, name)
                cases.append((name, msg.SerializeToString()))
        out = vexlc('roundtrip', stdin=''.join('%s %s\n' % (n, b.hex() or '-') for n, b in cases)).splitlines()
        self.assertEqual(len(cases), len(out))
        for (name, data), line in zip(cases, out):
            rc, hx = line.split()
            ours = b'' if hx == '-' else bytes.fromhex(hx)
            with self.subTest(name=name, bytes=data.hex()):
                self.assertEqual('0', rc)
                if name in ORDERED:
                    self.assertEqual(data.hex(), ours.hex())
                else:   # we emit in declaration order: compare parsed
                    a, b = CLASSES[name](), CLASSES[name]()
                    a.ParseFromString(data)
                    b.ParseFromString(ours)
                    self.assertEqual(a, b)


def py_decode(tname, hx):
    msg = CLASSES[tname]()
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        try:
            msg.ParseFromString(bytes.fromhex(hx))
        except Exception:
            return None
    return msg


def ours(tname, hx):
    import json
    rc, js, _ = vexlc('decode', tname, hx).split(' ', 2)
    return int(rc), json.loads(js)


class Differences(unittest.TestCase):
    """Each input where the scheme and protobuf part ways: (type, bytes, protobuf's view, our rc, our record)."""

    CASES = [
        ('packed repeated scalar', 'vexl_eth_ctrlr_oper_data', 'a2 01 02 05 06',
         lambda m: list(m.f20) == [5, 6], -3, None),
        ('run split by another field', 'vexl_testa_icpe_intf_dp_data', '10 01 18 02 10 03',
         lambda m: list(m.f2) == [1, 3] and m.f3 == 2, -1, {'f2': [1], 'f3': 2}),
        ('string twice', 'vexl_qk_ptrs', '0a 01 61 0a 01 62', lambda m: m.f1 == b'b', -1, {'f1': '61'}),
        ('byte string twice', 'vexl_qk_ptrs', '12 01 01 12 01 02', lambda m: m.f2 == b'\x02', -1, {'f2': '01'}),
        ('known field, other wire type', 'vexl_eth_ctrlr_intf_sec_admin_state_update', '0d 01 00 00 00',
         lambda m: not m.HasField('f1'), -3, None),
        ('nested twice, owning nothing', 'vexl_eth_ctrlr_icpe_intf_hw_action', '0a 02 08 01 0a 02 10 02',
         lambda m: m.f1.f1 == 1 and m.f1.f2 == 2, 0, {'f1': {'f2': 2}}),
        ('nested twice, first owns memory', 'vexl_macsec_ctrlr_icpe_intf_hw_info', '1a 03 12 01 61 1a 02 08 01',
         lambda m: m.f3.f2 == b'a' and m.f3.f1, -1, {'f3': {'f2': '61'}}),
        ('truncated unknown field at the end', 'vexl_eth_ctrlr_intf_sec_admin_state_update', '08 01 12 05 01',
         None, 0, {'f1': 1}),
        ('truncated unknown field, strict type', 'vexl_qk_strict', '08 01 12 05 01', None, -1, {'f1': 1}),
        ('truncated unknown field, strict unit', 'vexl_qx_leaf', '08 01 1d 01', None, -1, {'f1': 1}),
        ('unknown group', 'vexl_eth_ctrlr_intf_sec_admin_state_update', '08 01 13 14',
         lambda m: m.f1 == 1, -2, {'f1': 1}),
        ('field number 0', 'vexl_eth_ctrlr_intf_sec_admin_state_update', '00 05 08 01',
         lambda m: not m.HasField('f1'), 0, {'f1': 1}),
        ('6-byte tag', 'vexl_eth_ctrlr_intf_sec_admin_state_update', '88 80 80 80 80 00 01', None, 0, {'f1': 1}),
        ('11-byte varint', 'vexl_eth_ctrlr_intf_sec_admin_state_update', '08 ff ff ff ff ff ff ff ff ff ff 01',
         None, 0, {'f1': 4294967295}),
        ('length of 2^32 or more', 'vexl_eth_ctrlr_icpe_intf_hw_info', '12 82 80 80 80 10 61 62',
         None, 0, {'f2': '6162'}),
        ('bool varint 2^32', 'vexl_eth_ctrlr_icpe_intf_update_nfn_data', '08 80 80 80 80 10',
         lambda m: m.f1 is True, 0, {'f1': 0}),
        ('8-bit value out of range', 'vexl_macsec_ctrlr_an_status', '08 ac 02', lambda m: m.f1 == 300, 0, {'f1': 44}),
        ('16-bit value out of range', 'vexl_qk_scalars', '20 f0 a2 04', lambda m: m.f4 == 70000, 0, {'f4': 4464}),
        ('8-bit value in fixed32 form', 'vexl_qk_scalars', '65 41 02 00 00', lambda m: m.f12 == 577, 0, {'f12': 65}),
        ('later element with another wire type', 'vexl_qk_ptrs', '18 05 1a 07', None, 0, {'f3': [5, 7]}),
    ]

    def test_each_difference(self):
        for name, tname, hx, py, rc, rec in self.CASES:
            with self.subTest(name):
                hx = hx.replace(' ', '')
                m = py_decode(tname, hx)
                if py is None:
                    self.assertIsNone(m, 'protobuf rejects it')
                else:
                    self.assertIsNotNone(m, 'protobuf accepts it')
                    self.assertTrue(py(m), 'protobuf view: %s' % m)
                got_rc, got = ours(tname, hx)
                self.assertEqual(rc, got_rc)
                if rec is not None:
                    self.assertEqual(rec, got)


if __name__ == '__main__':
    ap = argparse.ArgumentParser()
    ap.add_argument('--vexlc', required=True)
    ap.add_argument('--protoc', required=True)
    ap.add_argument('--proto-dir', action='append', required=True)
    ap.add_argument('--golden', required=True)
    ap.add_argument('--codegen', required=True)
    ap.add_argument('--schemas', nargs='+', required=True)
    A, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0], '-v'] + rest)

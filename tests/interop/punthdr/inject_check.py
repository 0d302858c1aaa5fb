"""The injection builders' frames as tshark dissects them: the recycle header's destination, 802.1Q priority 7
with the VLAN id (only its 12 bits, drop-eligible bit clear) and the inner type; the NPU carrier's addresses and
its type 0x876f."""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

A = None
FIELDS = ['eth.dst', 'eth.src', 'eth.type', 'vlan.priority', 'vlan.dei', 'vlan.id', 'vlan.etype']


def dissect():
    lines = subprocess.run([A.probe], check=True, capture_output=True, text=True).stdout.splitlines()
    cases = [line.split() for line in lines]
    with tempfile.TemporaryDirectory() as d:
        text, pcap = os.path.join(d, 'frames.txt'), os.path.join(d, 'frames.pcap')
        with open(text, 'w') as f:
            for *_, frame in cases:
                f.write('0000 ' + ' '.join(frame[i:i + 2] for i in range(0, len(frame), 2)) + '\n')
        subprocess.run([A.text2pcap, '-q', text, pcap], check=True)
        cmd = [A.tshark, '-r', pcap, '-T', 'fields', '-E', 'separator=|']
        for name in FIELDS:
            cmd += ['-e', name]
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.splitlines()
    return cases, [dict(zip(FIELDS, line.split('|'))) for line in out]


class Frames(unittest.TestCase):
    def test_every_frame(self):
        cases, got = dissect()
        self.assertEqual(len(cases), 9)
        self.assertEqual(len(got), len(cases))
        for (dst, vlan, inner, _), f in zip(cases, got):
            vlan, inner = int(vlan), int(inner)
            with self.subTest(vlan=vlan, inner=inner):
                self.assertEqual(f['eth.dst'], dst)
                if inner == 0:
                    self.assertEqual(f['eth.src'], '02:4e:50:00:00:00')
                    self.assertEqual(int(f['eth.type'], 16), 0x876f)
                    self.assertEqual(f['vlan.id'], '')
                    continue
                self.assertEqual(f['eth.src'], '00:11:22:33:44:55')
                self.assertEqual(int(f['eth.type'], 16), 0x8100)
                self.assertEqual(int(f['vlan.priority']), 7)
                self.assertEqual(int(f['vlan.dei']), 0)
                self.assertEqual(int(f['vlan.id']), vlan & 0xfff)
                self.assertEqual(int(f['vlan.etype'], 16), inner)


if __name__ == '__main__':
    p = argparse.ArgumentParser()
    p.add_argument('--probe', required=True)
    p.add_argument('--tshark', required=True)
    p.add_argument('--text2pcap', required=True)
    A, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)

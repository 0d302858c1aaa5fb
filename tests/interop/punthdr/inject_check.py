"""The injection builders' frames as tshark dissects them: the recycle header's destination, 802.1Q priority 7
with the VLAN id (only its 12 bits, drop-eligible bit clear) and the inner type; the NPU carrier's addresses and
its type 0x876f."""
import unittest

import probe_frames

FIELDS = ['eth.dst', 'eth.src', 'eth.type', 'vlan.priority', 'vlan.dei', 'vlan.id', 'vlan.etype']


class Frames(unittest.TestCase):
    def test_every_frame(self):
        cases, got = probe_frames.dissect(FIELDS)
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
    probe_frames.main()

"""Frames rebuilt by the L2PT re-injection and the VLAN edits as tshark dissects them: the L2PT destinations with
their LLC and SNAP fields (STP, CDP, VTP, PVST), and the 802.1ad and 802.1Q tags, VLAN ids and priority the edits
leave."""
import unittest

import probe_frames

FIELDS = ['eth.dst', 'eth.src', 'ieee8021ad.id', 'vlan.id', 'vlan.priority', 'vlan.etype', 'llc.dsap', 'llc.oui',
          'llc.cisco_pid', 'stp.protocol', 'eth.type']


def num(text):
    return int(text, 0)


class Frames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cases, frames = probe_frames.dissect(FIELDS)
        cls.got = {name: f for (name, _), f in zip(cases, frames)}

    def test_l2pt_destinations(self):
        want = {
            'encap_stp': ('01:00:0c:cd:cd:d0', None, None),
            'stp_tagged': ('01:80:c2:00:00:00', '100', None),
            'stp_double': ('01:80:c2:00:00:00', '10/20', None),
            'cdp': ('01:00:0c:cc:cc:cc', '100', 0x2000),
            'vtp_double': ('01:00:0c:cc:cc:cc', '10/20', 0x2003),
            'pvst': ('01:00:0c:cc:cc:cd', '100', 0x010b),
            'other_snap': ('01:00:0c:cd:cd:d0', '100', 0x0111),
        }
        for name, (dst, vlans, pid) in want.items():
            with self.subTest(name):
                f = self.got[name]
                self.assertEqual(f['eth.dst'], dst)
                self.assertEqual(f['eth.src'], '00:11:22:33:44:55')
                # An 802.1ad outer tag, then the 802.1Q one ("outer/inner"), or the 802.1Q tag alone.
                if vlans is not None:
                    self.assertEqual('/'.join(v for v in (f['ieee8021ad.id'], f['vlan.id']) if v), vlans)
                if pid is None:
                    self.assertEqual(num(f['llc.dsap']), 0x42)
                    self.assertEqual(f['stp.protocol'], '0x0000')
                else:
                    self.assertEqual(num(f['llc.dsap']), 0xaa)
                    self.assertEqual(num(f['llc.oui']), 0x00000c)
                    self.assertEqual(num(f['llc.cisco_pid']), pid)

    def test_vlan_edits(self):
        for name in ('encap_untagged', 'encap_single', 'encap_double'):
            with self.subTest(name):
                f = self.got[name]
                self.assertEqual(f['eth.dst'], '00:1b:21:3c:4d:5e')
                self.assertEqual(num(f['eth.type']), 0x88a8)
                self.assertEqual(f['ieee8021ad.id'], '100')
                self.assertEqual(f['vlan.id'], '200')
                self.assertEqual(num(f['vlan.etype']), 0x0800)
        f = self.got['encap_send_untagged']
        self.assertEqual(num(f['eth.type']), 0x0800)
        self.assertEqual(f['vlan.id'] + f['ieee8021ad.id'], '')
        f = self.got['cos_single']
        self.assertEqual(f['vlan.id'], '300')
        self.assertEqual(f['vlan.priority'], '5')
        f = self.got['cos_untagged']
        self.assertEqual(f['vlan.id'], '')
        self.assertEqual(num(f['eth.type']), 0x0800)


if __name__ == '__main__':
    probe_frames.main()

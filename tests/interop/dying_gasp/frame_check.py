#!/usr/bin/python3
"""The dying-gasp frames as tshark reads them, with IP and UDP checksum validation on.

Every frame: VLAN priority 7 and the request VRF's low 12 bits (with the default VRF bits cleared) as VLAN id; IPv4
total length payload + 28 or IPv6 payload length payload + 8; UDP length payload + 8; no checksum flagged bad
(tshark reports each validated checksum as good, status 1); a payload chosen so that the sum computes to 0 carries 0xffff.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

A = None
DEFAULT_VRF = 0x60000000
FIELDS = ['vlan.priority', 'vlan.id', 'ip.len', 'ipv6.plen', 'udp.length', 'udp.checksum', 'ip.checksum.status',
          'udp.checksum.status']


def frames():
    with tempfile.TemporaryDirectory() as d:
        pcap, manifest = os.path.join(d, 'dg.pcap'), os.path.join(d, 'dg.txt')
        subprocess.run([A.probe, pcap, manifest], check=True)
        cmd = [A.tshark, '-r', pcap, '-o', 'ip.check_checksum:TRUE', '-o', 'udp.check_checksum:TRUE', '-T', 'fields',
               '-E', 'separator=|']
        for f in FIELDS:
            cmd += ['-e', f]
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.splitlines()
        cases = [list(map(int, line.split())) for line in open(manifest)]
    return [(c, dict(zip(FIELDS, line.split('|')))) for c, line in zip(cases, out)], len(out), len(cases)


class Frames(unittest.TestCase):
    def test_every_frame(self):
        got, n_out, n_cases = frames()
        self.assertEqual(n_out, n_cases)
        self.assertGreater(n_cases, 0)
        for (family, length, vrf, zero_sum), f in got:
            with self.subTest(family=family, length=length, vrf=vrf):
                self.assertEqual(int(f['vlan.priority']), 7)
                self.assertEqual(int(f['vlan.id']), (vrf & ~DEFAULT_VRF) & 0xfff)
                if family == 4:
                    self.assertEqual(int(f['ip.len']), length + 28)
                    self.assertEqual(f['ip.checksum.status'], '1')  # good
                else:
                    self.assertEqual(int(f['ipv6.plen']), length + 8)
                self.assertEqual(int(f['udp.length']), length + 8)
                self.assertEqual(f['udp.checksum.status'], '1')
                if zero_sum:
                    self.assertEqual(int(f['udp.checksum'], 16), 0xffff)


if __name__ == '__main__':
    p = argparse.ArgumentParser()
    p.add_argument('--probe', required=True)
    p.add_argument('--tshark', required=True)
    A, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)

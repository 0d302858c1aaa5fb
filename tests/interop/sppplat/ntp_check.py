"""NTP transmit stamps the inject node wrote, as tshark decodes them: the UTC time of the clock's reading, its
fraction nanoseconds x 2^32 / 10^9 (tshark turns the fraction back into nanoseconds, to within one)."""
import datetime
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'punthdr'))
import probe_frames  # noqa: E402

MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']


def decode(text):
    """tshark's absolute time ("Dec 17, 2026 12:00:01.000000123 UTC" or ISO 8601) as (epoch seconds, ns)."""
    m = re.match(r'(\w{3})\s+(\d+), (\d{4}) (\d\d):(\d\d):(\d\d)\.(\d+)', text)
    if m:
        mon, day, year, hh, mm, ss, frac = m.groups()
        when = datetime.datetime(int(year), MONTHS.index(mon) + 1, int(day), int(hh), int(mm), int(ss),
                                 tzinfo=datetime.timezone.utc)
    else:
        m = re.match(r'(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d+)', text)
        if not m:
            raise AssertionError('cannot read the time ' + text)
        year, mon, day, hh, mm, ss, frac = m.groups()
        when = datetime.datetime(int(year), int(mon), int(day), int(hh), int(mm), int(ss),
                                 tzinfo=datetime.timezone.utc)
    return int(when.timestamp()), int(frac.ljust(9, '0')[:9])


class Stamps(unittest.TestCase):
    def test_transmit_stamp_is_the_clock(self):
        cases, frames = probe_frames.dissect(['ntp.xmt', 'udp.dstport'])
        self.assertEqual(2, len(frames))
        for (sec, nsec, _), f in zip(cases, frames):
            with self.subTest(sec=sec, nsec=nsec):
                self.assertEqual(f['udp.dstport'], '123')
                got_sec, got_ns = decode(f['ntp.xmt'])
                self.assertEqual(int(sec), got_sec)
                frac = (int(nsec) << 32) // 10**9
                self.assertLessEqual(abs(got_ns - frac * 10**9 / 2**32), 1.0, f['ntp.xmt'])


if __name__ == '__main__':
    probe_frames.main()

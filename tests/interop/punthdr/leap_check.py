"""Checks the slow path's UTC offsets against tzdata's leap-seconds.list: the step from 36 to 37 seconds, on both
sides of it, in UTC and in PTP time (UTC plus the offset in force)."""
import argparse
import subprocess
import sys

NTP_TO_UNIX = 2208988800
LIST = "/usr/share/zoneinfo/leap-seconds.list"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    args = ap.parse_args()
    try:
        lines = open(LIST).read().splitlines()
    except OSError:
        print("skipped: no %s (tzdata)" % LIST)
        return 77
    steps = {}
    for line in lines:
        if not line or line.startswith("#"):
            continue
        ntp, offset = line.split()[:2]
        steps[int(offset)] = int(ntp) - NTP_TO_UNIX
    if 37 not in steps or 36 not in steps:
        print("leap-seconds.list has no step from 36 to 37")
        return 1
    t = steps[37]
    cases = {t - 1: (36, None), t: (37, None), t - 1 + 36: (None, 36), t + 37: (None, 37)}
    out = subprocess.run([args.probe] + [str(s) for s in cases], check=True, capture_output=True, text=True).stdout
    bad = 0
    for line in out.splitlines():
        sec, utc, ptp = (int(x) for x in line.split())
        want_utc, want_ptp = cases[sec]
        if want_utc is not None and utc != want_utc:
            print("UTC %d: offset %d, tzdata says %d" % (sec, utc, want_utc))
            bad = 1
        if want_ptp is not None and ptp != want_ptp:
            print("PTP %d: offset %d, tzdata says %d" % (sec, ptp, want_ptp))
            bad = 1
    print("leap step at %d checked" % t)
    return bad


if __name__ == "__main__":
    sys.exit(main())

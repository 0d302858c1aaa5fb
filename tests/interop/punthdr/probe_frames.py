"""What the punt-header interop checks share: a probe's frames ("<words...> <frame hex>" a line) written to a pcap
and dissected by tshark into the named fields, and the command line that names the probe and the tools."""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def dissect(fields):
    """The probe's lines split into words, and per frame a dict of the fields (repeated fields joined by ',')."""
    lines = subprocess.run([ARGS.probe], check=True, capture_output=True, text=True).stdout.splitlines()
    cases = [line.split() for line in lines]
    with tempfile.TemporaryDirectory() as d:
        text, pcap = os.path.join(d, 'frames.txt'), os.path.join(d, 'frames.pcap')
        with open(text, 'w') as f:
            for *_, frame in cases:
                f.write('0000 ' + ' '.join(frame[i:i + 2] for i in range(0, len(frame), 2)) + '\n')
        subprocess.run([ARGS.text2pcap, '-q', text, pcap], check=True)
        cmd = [ARGS.tshark, '-r', pcap, '-T', 'fields', '-E', 'separator=|', '-E', 'aggregator=,']
        for name in fields:
            cmd += ['-e', name]
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.splitlines()
    return cases, [dict(zip(fields, line.split('|'))) for line in out]


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument('--probe', required=True)
    p.add_argument('--tshark', required=True)
    p.add_argument('--text2pcap', required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(module='__main__', argv=[sys.argv[0]] + rest)

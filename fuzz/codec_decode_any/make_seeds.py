#!/usr/bin/python3
"""Writes the seed corpus of codec_decode_any from the golden tables: one file per vector, prefixed with the
registry index of its type (two bytes, little-endian) and a mode byte (good allocator; zero-copy on odd rows).

    make_seeds.py <vexlc> <golden dir> <corpus dir>
"""
import glob
import os
import subprocess
import sys

vexlc, golden, corpus = sys.argv[1:4]
index = {line.split()[0]: i for i, line in enumerate(subprocess.run([vexlc, 'list'], capture_output=True,
                                                                     text=True, check=True).stdout.splitlines())}
n = 0
for path in sorted(glob.glob(os.path.join(golden, '*.tsv'))):
    unit = os.path.basename(path)[:-4]
    with open(path) as fh:
        for line_no, line in enumerate(fh, 1):
            if line.startswith('#') or not line.strip():
                continue
            cols = (line.rstrip('\n').split('\t') + ['', '', '', ''])[:4]
            data = bytes([index[cols[0]] & 0xff, index[cols[0]] >> 8, line_no & 1]) + bytes.fromhex(cols[3].replace(' ', ''))
            with open(os.path.join(corpus, '%s-%03d' % (unit, line_no)), 'wb') as out:
                out.write(data)
            n += 1
print('%d seeds' % n)

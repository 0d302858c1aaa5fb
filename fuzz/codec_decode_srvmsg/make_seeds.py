#!/usr/bin/python3
"""Writes the seed corpora of the envelope, create-reply and optics-server fuzz targets from the golden tables.

    make_seeds.py <golden dir> <fuzz dir>

Envelope and create-reply seeds are a mode byte (zero-copy on odd rows) and the message; optics-server seeds are
the type's index in the unit's catalogue order, a mode byte and the message.
"""
import os
import sys

golden, fuzz = sys.argv[1:3]
ENVELOPE = {
    'vexl_icpe_ext_intf_create_data': 'codec_decode_envelope_create',
    'vexl_icpe_ext_intf_update_nfn_data': 'codec_decode_envelope_update',
    'vexl_icpe_ext_intf_dp_data': 'codec_decode_envelope_dp',
    'vexl_icpe_ext_intf_hw_info': 'codec_decode_envelope_hw_info',
    'vexl_icpe_ext_intf_hw_action': 'codec_decode_envelope_hw_action',
    'vexl_icpe_ext_intf_create_reply_data': 'codec_decode_create_reply',
}


def rows(name):
    with open(os.path.join(golden, name)) as fh:
        for n, line in enumerate(fh, 1):
            if line.startswith('#') or not line.strip():
                continue
            cols = (line.rstrip('\n').split('\t') + ['', '', '', ''])[:4]
            yield n, cols[0], bytes.fromhex(cols[3].replace(' ', ''))


def write(target, name, data):
    d = os.path.join(fuzz, target, 'corpus')
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as out:
        out.write(data)


count = 0
for n, t, data in rows('envelope.tsv'):
    if t in ENVELOPE:
        write(ENVELOPE[t], 'envelope-%03d' % n, bytes([n & 1]) + data)
        count += 1
# registry order of the unit is its schema order
order = []
with open(os.path.join(golden, '..', '..', '..', 'codecs', 'srvmsg', 'srvmsg.vexl')) as fh:
    for line in fh:
        tok = line.split('#', 1)[0].split()
        if len(tok) >= 2 and tok[0] == 'message':
            order.append(tok[1])
for n, t, data in rows('srvmsg.tsv'):
    write('codec_decode_srvmsg', 'srvmsg-%03d' % n, bytes([order.index(t), n & 1]) + data)
    count += 1
print('%d seeds' % count)

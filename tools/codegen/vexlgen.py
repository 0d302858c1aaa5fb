#!/usr/bin/python3
"""Message codec generator.

Reads the unit schema files (`.vexl`) and writes, per unit, the C record header, the descriptor tables with the
four exported functions per type, the proto2 twin and the export manifest. It can also write a test-only
registry of every type of a set of units and a linker version script / dynamic list for a library.

Standard library only; output is deterministic (no timestamps, stable order).

    vexlgen.py --out DIR --emit UNIT [--emit UNIT ...] SCHEMA...
    vexlgen.py --registry FILE --emit UNIT ... SCHEMA...
    vexlgen.py --version-script FILE --lib LIB SCHEMA...   (also --dynamic-list FILE)
    vexlgen.py --check SCHEMA...                            (parse and check only)

Every schema of the system is given on each run so that names are checked for clashes across all units.
"""

import argparse
import os
import re
import sys

# kind -> (C type, size/alignment, wire type, proto twin type)
KINDS = {
    'bool': ('uint8_t', 1, 0, 'bool'),
    'u8': ('uint8_t', 1, 0, 'uint32'),
    'i8': ('int8_t', 1, 0, 'uint32'),
    'u16': ('uint16_t', 2, 0, 'uint32'),
    'i16': ('int16_t', 2, 0, 'uint32'),
    'u32': ('uint32_t', 4, 0, 'uint32'),
    'i32': ('int32_t', 4, 0, 'uint32'),
    'enum': ('uint32_t', 4, 0, 'uint32'),
    'u64': ('uint64_t', 8, 0, 'uint64'),
    'i64': ('int64_t', 8, 0, 'uint64'),
    'fixed32': ('uint32_t', 4, 5, 'fixed32'),
    'fixed32_u8': ('uint8_t', 1, 5, 'fixed32'),
    'fixed64': ('uint64_t', 8, 1, 'fixed64'),
    'string': ('char *', 8, 2, 'bytes'),
    'bytes': ('uint8_t *', 8, 2, 'bytes'),
    'msg': (None, None, 2, None),
}
# engine kind codes; with the sizes and wire types above, checked against the engine's kind table
# (VEXL_KINDS in codecs/runtime/vexl_rt.h) at every run
KIND_CODE = {k: i for i, k in enumerate(
    ['bool', 'u8', 'i8', 'u16', 'i16', 'u32', 'i32', 'enum', 'u64', 'i64', 'fixed32', 'fixed32_u8', 'fixed64',
     'string', 'bytes', 'msg'])}


def kind_name(kind):
    """The engine's name of a kind code (vexl_rt::Kind), for the generated code."""
    return 'vexl_rt::K_' + kind.upper()


RUNTIME_HEADER = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'codecs',
                                               'runtime', 'vexl_rt.h'))
SCALARS = [k for k in KINDS if k not in ('string', 'bytes', 'msg')]
RANGES = {
    'u8': (0, 0xFF), 'i8': (-0x80, 0x7F), 'u16': (0, 0xFFFF), 'i16': (-0x8000, 0x7FFF),
    'u32': (0, 0xFFFFFFFF), 'i32': (-0x80000000, 0x7FFFFFFF), 'enum': (0, 0xFFFFFFFF),
    'u64': (0, 2**64 - 1), 'i64': (-2**63, 2**63 - 1), 'fixed32': (0, 0xFFFFFFFF), 'fixed32_u8': (0, 0xFF),
    'fixed64': (0, 2**64 - 1), 'bool': (0, 1),
}
UNIT_OPTIONS = {
    'truncated_unknown': ('ok', 'error'),
    'ld_order': ('state_first', 'bounds_first'),
    'gather': ('postorder', 'whole'),
    'bool_wire': ('varint',),
    'nested_repeat': ('reject_if_owned', 'replace'),
    'export_order': ('by_type', 'by_op'),
    'zero_fill': ('memset', 'memcpy'),
}
UNIT_DEFAULTS = {'truncated_unknown': 'ok', 'ld_order': 'state_first', 'gather': 'postorder',
                 'bool_wire': 'varint', 'nested_repeat': 'reject_if_owned', 'export_order': 'by_type',
                 'zero_fill': 'memset'}
MESSAGE_KEYS = ('init', 'size', 'truncated_unknown', 'presence_align')
OPS = ('decode_ext', 'encode_ext', 'duplicate', 'free_ext')
# export_order=by_op groups the functions as decoders, duplicates, encoders, frees
OPS_BY_OP = ('decode_ext', 'duplicate', 'encode_ext', 'free_ext')
MAX_FIELD_NUMBER = 4095      # dense number->field tables stay small
MAX_BITS = 65535
IDENT = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
KEYWORDS = set('''
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t class compl
concept const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype default delete
do double dynamic_cast else enum explicit export extern false float for friend goto if inline int long mutable
namespace new noexcept not not_eq nullptr operator or or_eq private protected public register reinterpret_cast
requires restrict return short signed sizeof static static_assert static_cast struct switch template this
thread_local throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor
xor_eq _Alignas _Alignof _Atomic _Bool _Complex _Generic _Imaginary _Noreturn _Static_assert _Thread_local
'''.split())
RESERVED_MEMBERS = {'vexl_present', 'vexl_empty_'}


class SchemaError(Exception):
    pass


class Field:
    def __init__(self, num, kind, rep, ref, name, default, required, line):
        self.num, self.kind, self.rep, self.ref = num, kind, rep, ref
        self.name, self.default, self.required, self.line = name, default, required, line
        self.sub = None        # resolved Message
        self.bit = None
        self.off = self.aux = None


class Message:
    def __init__(self, unit, name, opts, line):
        self.unit, self.name, self.opts, self.line = unit, name, opts, line
        self.fields = []
        self.size = self.align = self.pres = None


class Unit:
    def __init__(self, path):
        self.path = path
        self.name = None
        self.libs = []
        self.imports = []
        self.options = dict(UNIT_DEFAULTS)
        self.messages = []
        self.bytype = {}


def err(path, line, msg):
    raise SchemaError('%s:%d: error: %s' % (path, line, msg))


def parse_kv(path, ln, tokens, allowed, flags=()):
    out = {}
    for t in tokens:
        if t in flags:
            out[t] = True
            continue
        if '=' not in t:
            err(path, ln, 'expected key=value, got %r' % t)
        k, v = t.split('=', 1)
        if k not in allowed:
            err(path, ln, 'unknown key %r' % k)
        if k in out:
            err(path, ln, 'key %r given twice' % k)
        out[k] = v
    return out


def parse_int(path, ln, s, what):
    try:
        return int(s, 0)
    except ValueError:
        err(path, ln, 'bad %s %r' % (what, s))


def parse_schema(path):
    u = Unit(path)
    cur = None
    with open(path, encoding='utf-8') as fh:
        lines = fh.read().split('\n')
    for ln, raw in enumerate(lines, 1):
        line = raw.split('#', 1)[0].strip()
        if not line:
            continue
        tok = line.split()
        head = tok[0]
        if cur is None:
            if head == 'unit':
                if len(tok) != 2 or not IDENT.match(tok[1]) or u.name:
                    err(path, ln, 'expected one "unit <name>" line')
                u.name = tok[1]
            elif u.name is None:
                err(path, ln, 'the file must start with "unit <name>"')
            elif head == 'lib':
                u.libs += tok[1:]
            elif head == 'import':
                u.imports += tok[1:]
            elif head == 'option':
                for k, v in parse_kv(path, ln, tok[1:], UNIT_OPTIONS).items():
                    if v not in UNIT_OPTIONS[k]:
                        err(path, ln, 'option %s: unknown value %r' % (k, v))
                    u.options[k] = v
            elif head == 'message':
                if len(tok) < 2 or not IDENT.match(tok[1]):
                    err(path, ln, 'expected "message <type>"')
                opts = parse_kv(path, ln, tok[2:], MESSAGE_KEYS)
                if 'truncated_unknown' in opts and opts['truncated_unknown'] not in ('ok', 'error'):
                    err(path, ln, 'truncated_unknown must be ok or error')
                if 'presence_align' in opts and opts['presence_align'] not in ('1', '2', '4', '8'):
                    err(path, ln, 'presence_align must be 1, 2, 4 or 8')
                if 'size' in opts:
                    opts['size'] = parse_int(path, ln, opts['size'], 'size')
                if tok[1] in u.bytype:
                    err(path, ln, 'type %s declared twice' % tok[1])
                cur = Message(u, tok[1], opts, ln)
                u.messages.append(cur)
                u.bytype[cur.name] = cur
            else:
                err(path, ln, 'unexpected %r' % head)
            continue
        if head == 'end':
            if len(tok) != 1:
                err(path, ln, 'unexpected text after "end"')
            cur = None
            continue
        # field row: <num>|<a>-<b> [rep] <kind> [<type>] [k=v...] [required]
        m = re.match(r'^(\d+)(?:-(\d+))?$', head)
        if not m:
            err(path, ln, 'expected a field number or range, got %r' % head)
        a = int(m.group(1))
        b = int(m.group(2)) if m.group(2) else a
        if b < a:
            err(path, ln, 'empty field range %s' % head)
        rest = tok[1:]
        rep = False
        if rest and rest[0] == 'rep':
            rep = True
            rest = rest[1:]
        if not rest:
            err(path, ln, 'missing kind')
        kind = rest[0]
        rest = rest[1:]
        if kind not in KINDS:
            err(path, ln, 'unknown kind %r' % kind)
        ref = None
        if kind == 'msg':
            if not rest or '=' in rest[0] or rest[0] == 'required':
                err(path, ln, 'msg needs a type')
            ref = rest[0]
            rest = rest[1:]
        kv = parse_kv(path, ln, rest, ('name', 'default'), flags=('required',))
        if 'name' in kv and a != b:
            err(path, ln, 'name= on a range')
        if rep and kind in ('string', 'bytes'):
            err(path, ln, 'repeated %s is not part of the scheme' % kind)
        default = None
        if 'default' in kv:
            if rep or kind not in SCALARS:
                err(path, ln, 'default= only on singular scalar fields')
            dv = kv['default']
            if kind == 'bool':
                if dv not in ('true', 'false', '0', '1'):
                    err(path, ln, 'bool default must be true or false')
                default = 1 if dv in ('true', '1') else 0
            else:
                default = parse_int(path, ln, dv, 'default')
                lo, hi = RANGES[kind]
                if not lo <= default <= hi:
                    err(path, ln, 'default %d out of range for %s' % (default, kind))
        for n in range(a, b + 1):
            name = kv.get('name', 'f%d' % n)
            cur.fields.append(Field(n, kind, rep, ref, name, default, bool(kv.get('required')), ln))
    if cur is not None:
        err(path, cur.line, 'message %s has no "end"' % cur.name)
    if u.name is None:
        err(path, 1, 'no "unit" line')
    return u


def align_up(x, a):
    return (x + a - 1) // a * a


def check_and_resolve(units):
    byname = {}
    for u in units:
        if u.name in byname:
            err(u.path, 1, 'unit %s defined twice (also in %s)' % (u.name, byname[u.name].path))
        byname[u.name] = u
    # every type name and every generated symbol name is unique across all units
    symbols = {}
    for u in units:
        for m in u.messages:
            names = [m.name] + ['%s_%s' % (m.name, op) for op in OPS]
            if 'init' in m.opts:
                names.append(m.opts['init'])
            for s in names:
                if s in symbols:
                    other = symbols[s]
                    err(u.path, m.line, 'name %s clashes with %s:%d' % (s, other.unit.path, other.line))
                symbols[s] = m
            if not m.name.startswith('vexl_'):
                err(u.path, m.line, 'type names start with vexl_')
    for u in units:
        for imp in u.imports:
            if imp not in byname:
                err(u.path, 1, 'import of unknown unit %s' % imp)
        for m in u.messages:
            seen = {}
            members = set()
            for i, f in enumerate(m.fields):
                if f.num == 0:
                    err(u.path, f.line, 'field number 0')
                if f.num > MAX_FIELD_NUMBER:
                    err(u.path, f.line, 'field number %d above %d' % (f.num, MAX_FIELD_NUMBER))
                if f.num in seen:
                    err(u.path, f.line, 'field number %d declared twice in %s' % (f.num, m.name))
                seen[f.num] = f
                if not IDENT.match(f.name) or f.name in KEYWORDS or f.name in RESERVED_MEMBERS:
                    err(u.path, f.line, 'bad member name %r' % f.name)
                if f.name in members:
                    err(u.path, f.line, 'member name %s used twice' % f.name)
                members.add(f.name)
                for aux in ('_len', '_count'):
                    if f.name + aux in members:
                        err(u.path, f.line, 'member name %s clashes' % (f.name + aux))
                f.bit = i
                if f.kind == 'msg':
                    if '.' in f.ref:
                        un, tn = f.ref.split('.', 1)
                        if un not in u.imports:
                            err(u.path, f.line, 'unit %s is not imported' % un)
                        if un == u.name:
                            err(u.path, f.line, 'a unit does not import itself')
                        target = byname[un].bytype.get(tn)
                        if target is None:
                            err(u.path, f.line, 'unknown type %s' % f.ref)
                        if f.rep:
                            err(u.path, f.line, 'repeated fields of another unit\'s type are not supported')
                    else:
                        target = u.bytype.get(f.ref)
                        if target is None:
                            err(u.path, f.line, 'unknown type %s' % f.ref)
                    f.sub = target
            for f in m.fields:
                for aux in ('_len', '_count'):
                    if f.name.endswith(aux) and f.name[:-len(aux)] in members:
                        base = [g for g in m.fields if g.name == f.name[:-len(aux)]][0]
                        if (aux == '_len' and base.kind == 'bytes') or (aux == '_count' and base.rep):
                            err(u.path, f.line, 'member name %s clashes' % f.name)
            if len(m.fields) > MAX_BITS:
                err(u.path, m.line, 'more than %d presence bits' % MAX_BITS)
            if m.opts.get('presence_align', '1') != '1':
                err(u.path, m.line, 'presence_align other than 1 is not supported by this engine')
    # no type embeds itself, directly or through any chain (also through arrays: decode recursion stays bounded)
    state = {}

    def visit(m, stack):
        key = (m.unit.name, m.name)
        if state.get(key) == 2:
            return m.depth
        if state.get(key) == 1:
            cyc = ' -> '.join(x.name for x in stack[stack.index(m):] + [m])
            err(m.unit.path, m.line, 'type %s embeds itself (%s)' % (m.name, cyc))
        state[key] = 1
        depth = 1
        for f in m.fields:
            if f.sub is not None:
                depth = max(depth, 1 + visit(f.sub, stack + [m]))
        state[key] = 2
        m.depth = depth
        return depth

    for u in units:
        for m in u.messages:
            visit(m, [])
    for u in units:
        for m in u.messages:
            layout(m)
            if 'size' in m.opts and m.opts['size'] != m.size:
                err(u.path, m.line, 'size=%d but the layout gives %d bytes' % (m.opts['size'], m.size))
    return byname


def layout(m):
    if m.size is not None:
        return
    off = 0
    align = 1
    for f in m.fields:
        if f.rep:
            sz, al = 8, 8
            f.off = off = align_up(off, 8)
            off += 8
            f.aux = off = align_up(off, 4)
            off += 4
            align = max(align, 8)
            continue
        if f.kind == 'msg':
            layout(f.sub)
            sz, al = f.sub.size, f.sub.align
        else:
            sz = al = KINDS[f.kind][1]
        f.off = off = align_up(off, al)
        off += sz
        align = max(align, al)
        if f.kind == 'bytes':
            f.aux = off = align_up(off, 8)
            off += 8
    if not m.fields:
        off = 1         # one reserved byte so C and C++ agree on the size
    m.pres = off
    off += (len(m.fields) + 7) // 8
    m.align = align
    m.size = align_up(off, align)


# ---------------------------------------------------------------------------------------------------------------
# flags shared with the engine

T_OWNS, T_PLAIN, T_STRICT, T_HAS_BYTES, T_EMPTY, T_NESTED, T_REPLACE, T_ZERO = 1, 2, 4, 8, 16, 32, 64, 128


def owns(m):
    for f in m.fields:
        if f.rep or f.kind in ('string', 'bytes'):
            return True
        if f.kind == 'msg' and owns(f.sub):
            return True
    return False


def has_bytes(m):
    return any(f.kind == 'bytes' or (f.kind == 'msg' and has_bytes(f.sub)) for f in m.fields)


def strict(m):
    v = m.opts.get('truncated_unknown', m.unit.options['truncated_unknown'])
    return v == 'error'


def type_flags(m):
    fl = 0
    if owns(m):
        fl |= T_OWNS
    if not any(f.kind == 'msg' and not f.rep for f in m.fields) and not any(f.default for f in m.fields):
        fl |= T_PLAIN
    if strict(m):
        fl |= T_STRICT
    if has_bytes(m):
        fl |= T_HAS_BYTES
    if not m.fields:
        fl |= T_EMPTY
    if any(f.kind == 'msg' for f in m.fields):
        fl |= T_NESTED
    if replaces(m):
        fl |= T_REPLACE
    if zero_reset(m):
        fl |= T_ZERO
    return fl


def zero_reset(m):
    """A record of zero bytes is in its reset state: no initial value in it or in what it embeds by value."""
    return not any(f.default for f in m.fields) and all(zero_reset(f.sub) for f in m.fields
                                                         if f.kind == 'msg' and not f.rep)


def replaces(m):
    """The type, or a type it nests, keeps the literal replace rule for repeated nested fields."""
    if m.unit.options['nested_repeat'] == 'replace' and any(f.kind == 'msg' and not f.rep for f in m.fields):
        return True
    return any(f.sub is not None and replaces(f.sub) for f in m.fields)


def tree_of(m):
    """What the engine needs to pass over a record and everything embedded in it by value without walking its
    fields: the presence bytes of every record in it (own first), the owned pointers, and how to reset it (byte
    ranges to zero, initial values to store). Offsets are from the start of the record."""
    spans, ptrs, defs, keep = [], [], [], []

    def visit(t, base, top):
        if not t.fields:
            keep.append((base, 1))          # the reserved byte of an empty record is never written
            return
        n = len(t.fields)
        rest = n & 7
        spans.append((base + t.pres, (n + 7) // 8, ((1 << rest) - 1) if rest else 0xFF))
        if not top:
            if rest:
                keep.append((base + t.pres + n // 8, 1))   # undeclared bits of a partial byte stay as they are
            tail = base + t.pres + (n + 7) // 8
            keep.append((tail, base + t.size - tail))      # as does the padding after them, as in the record alone
        for f in t.fields:
            if f.rep or f.kind == 'string':
                ptrs.append((base + f.off, 0))
            elif f.kind == 'bytes':
                ptrs.append((base + f.off, 1))
            elif f.kind == 'msg':
                visit(f.sub, base + f.off, False)
            elif f.default:
                defs.append((base + f.off, KINDS[f.kind][1], f.default))

    visit(m, 0, True)
    mask = bytearray(m.pres if m.fields else 0)
    for off, ln in keep:
        for i in range(off, min(off + ln, len(mask))):
            mask[i] = 1
    zeros, i = [], 0
    while i < len(mask):
        if mask[i]:
            i += 1
            continue
        j = i
        while j < len(mask) and not mask[j]:
            j += 1
        zeros.append((i, j - i))
        i = j
    return spans, ptrs, zeros, defs


def presence_terms(spans, size):
    """The OR of the record tree's declared presence bits, as an expression that is non-zero when one is set.
    Presence bytes that lie within eight bytes of each other are read as one 64-bit word under a mask; the others
    are ORed raw, one accumulator per mask, and masked once at the end: one load-and-OR per byte instead of a load,
    an AND and an OR, since a tree of hundreds of embedded records is hundreds of such bytes."""
    masks = {}
    for off, ln, last in spans:
        for k in range(ln):
            masks[off + k] = 0xFF if k < ln - 1 else last
    pos = sorted(masks)
    words, by_mask, i = [], {}, 0
    while i < len(pos):
        j = i
        while j < len(pos) and pos[j] < pos[i] + 8:
            j += 1
        start = min(pos[i], size - 8)
        if j - i < 2 or start < 0:
            by_mask.setdefault(masks[pos[i]], []).append('r[%d]' % pos[i])
            i += 1
            continue
        word = 0
        for p in pos[i:j]:
            word |= masks[p] << (8 * (p - start))
        words.append('(ld_le64(r + %d) & 0x%016xull)' % (start, word))
        i = j
    terms = ['(%s)' % or_chains(words)] if words else []
    for m in sorted(by_mask):
        acc = or_chains(by_mask[m], 'static_cast<uint8_t>')
        terms.append('(%s)' % acc if m == 0xFF else '((%s) & 0x%02x)' % (acc, m))
    return ' | '.join(terms)


def or_chains(terms, cast=''):
    """The OR of the terms. A long one is split into four chains whose results meet only at the end: the compiler
    would otherwise fold it into one chain of dependent ORs, one cycle each, where the loads could go four at a
    time. `cast` narrows each chain (byte accumulators, so that each term is one load-and-OR)."""
    if len(terms) < 16:
        return '%s(%s)' % (cast, ' | '.join(terms)) if cast else ' | '.join(terms)
    return ' | '.join('chain(%s(%s))' % (cast, ' | '.join(terms[i::4])) for i in range(4))


def reset_chunks(m, spans, zeros):
    """The reset of a large record tree as 16-byte blocks: each block is zeroed, or ANDed with the bits it keeps
    (the undeclared bits and the padding that follow each embedded record's presence bytes), or left alone when it
    keeps every bit. A tree of hundreds of embedded records leaves short gaps between its zero ranges, which one
    fill per range writes with several narrow and overlapping stores; the blocks write each byte once at full
    width. Returns (None, []) when the ranges take fewer stores: [(offset, mask index or None to zero)], masks."""
    keep = bytearray(b'\xff') * m.pres
    for off, ln in zeros:
        keep[off:off + ln] = bytes(ln)
    ands = 0
    for off, ln, last in spans[1:]:
        if last != 0xFF:
            keep[off + ln - 1] &= ~last & 0xFF
            ands += 1
    if m.pres < 1024:  # small records keep the ranges: the blocks gained nothing there and take more code
        return None, []
    starts = list(range(0, m.pres - 15, 16))
    if m.pres % 16:
        starts.append(m.pres - 16)  # overlaps the block before: zeroing or masking twice changes nothing
    chunks, masks = [], bytearray()
    for c in starts:
        blk = keep[c:c + 16]
        if not any(blk):
            chunks.append((c, None))
        elif blk != b'\xff' * 16:
            chunks.append((c, len(masks)))
            masks += blk
    if len(chunks) >= sum((ln + 15) // 16 for _, ln in zeros) + ands:
        return None, []
    return chunks, masks


def emit_tree(o, m):
    """The record tree's summary as straight-line code: one load per presence byte or pointer, one store per
    range to zero (or per 16-byte block of a large tree) or initial value."""
    spans, ptrs, zeros, defs = tree_of(m)
    n = m.name
    bits = presence_terms(spans, m.size)
    o.append('bool Q_%s(const uint8_t *r) { %sreturn %s; }' % (
        n, '' if bits else '(void)r; ', '!(%s)' % bits if bits else 'true'))
    own = or_chains(['ldp(r + %d)' % off for off, b in ptrs if not b])
    own_bytes = or_chains(['ldp(r + %d)' % off for off, b in ptrs if b])
    terms = []
    if own:
        terms.append('(%s) != 0' % own)
    if own_bytes:
        terms.append('(!zc && (%s) != 0)' % own_bytes)
    unused = ('' if terms else '(void)r; ') + ('' if own_bytes else '(void)zc; ')
    o.append('bool O_%s(const uint8_t *r, bool zc) { %sreturn %s; }' % (n, unused, ' || '.join(terms) or 'false'))
    chunks, masks = reset_chunks(m, spans, zeros)
    if masks:
        o.append('alignas(16) constexpr uint8_t K_%s[] = {%s};' % (n, ', '.join('0x%02x' % b for b in masks)))
    o.append('void C_%s(uint8_t *r) {' % n)
    if not (zeros or defs or len(spans) > 1):
        o.append('  (void)r;')
    if chunks is not None:
        for off, k in chunks:
            o.append('  zero16(r + %d);' % off if k is None else '  keep16(r + %d, K_%s + %d);' % (off, n, k))
    else:
        for off, ln in zeros:
            o.append('  zero_fill(r + %d, %d);' % (off, ln))
        for off, ln, last in spans[1:]:
            if last != 0xFF:
                o.append('  r[%d] &= 0x%02x;' % (off + ln - 1, ~last & 0xFF))
    wtype = {1: 'uint8_t', 2: 'uint16_t', 4: 'uint32_t', 8: 'uint64_t'}
    for off, width, v in defs:
        o.append('  st<%s>(r + %d, static_cast<%s>(%s));' % (wtype[width], off, wtype[width], c_u64(v)))
    o.append('}')
    o.append('void D_%s(uint8_t *d, const uint8_t *s) {' % n)
    body = copy_tree(m)
    if not body:
        o.append('  (void)d;')
        o.append('  (void)s;')
    o.extend(body)
    o.append('}')
    o.append('constexpr vexl_rt::Tree R_%s = {Q_%s, O_%s, C_%s, D_%s};' % (n, n, n, n, n))


def copy_tree(m):
    """Statements that duplicate a record holding no memory as the engine's field walk does: scalars and full
    presence bytes copied, pointers, counts and lengths zeroed, declared bits of a partial byte merged, every other
    byte left as it is. Byte ranges that touch are copied or zeroed by one statement, so a record tree of
    hundreds of members costs a few dozen block copies."""
    copies, zeros, merges = [], [], []

    def bits(t, base):
        n = len(t.fields)
        full, rest = n >> 3, n & 7
        if full:
            copies.append((base + t.pres, full))
        if rest:
            merges.append((base + t.pres + full, (1 << rest) - 1))

    def visit(t, base):
        if not t.fields:
            return
        if (type_flags(t) & (T_PLAIN | T_OWNS)) == T_PLAIN:
            copies.append((base, t.pres))
            bits(t, base)
            return
        for f in t.fields:
            o = base + f.off
            if f.rep:
                zeros.append((o, 8))
                zeros.append((base + f.aux, 4))
            elif f.kind == 'string':
                zeros.append((o, 8))
            elif f.kind == 'bytes':
                zeros.append((o, 8))
                zeros.append((base + f.aux, 8))
            elif f.kind == 'msg':
                visit(f.sub, o)
            else:
                copies.append((o, KINDS[f.kind][1]))
        bits(t, base)

    def runs(ranges):
        out = []
        for off, ln in sorted(ranges):
            if ln and out and out[-1][0] + out[-1][1] == off:
                out[-1] = (out[-1][0], out[-1][1] + ln)
            elif ln:
                out.append((off, ln))
        return out

    visit(m, 0)
    out = ['  memcpy(d + %d, s + %d, %d);' % (o, o, ln) for o, ln in runs(copies)]
    out += ['  zero_fill(d + %d, %d);' % (o, ln) for o, ln in runs(zeros)]
    out += ['  d[%d] = static_cast<uint8_t>((d[%d] & 0x%02x) | (s[%d] & 0x%02x));' % (o, o, ~mk & 0xFF, o, mk)
            for o, mk in merges]
    return out


def tag_bytes(f):
    """The field's tag as varint bytes, packed little-endian, and their number."""
    v = (f.num << 3) | KINDS[f.kind][2]
    out, k = 0, 0
    while True:
        b = v & 0x7F
        v >>= 7
        out |= (b | (0x80 if v else 0)) << (8 * k)
        k += 1
        if not v:
            return out, k


def ctype(m):
    return m.name


def guard(unit):
    return 'VEXL_GEN_%s_H' % unit.name.upper()


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as fh:
            if fh.read() == text:
                return
    except OSError:
        pass
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as fh:
        fh.write(text)
    os.replace(tmp, path)


def imported_units(u, byname):
    return [byname[i] for i in u.imports]


def emit_header(u, byname):
    o = []
    o.append('/* Generated from %s by tools/codegen/vexlgen.py; do not edit. */' % os.path.basename(u.path))
    o.append('#ifndef %s' % guard(u))
    o.append('#define %s' % guard(u))
    o.append('#include "codecs/runtime/vexl_common.h"')
    for iu in imported_units(u, byname):
        o.append('#include "vexl_%s.h"' % iu.name)
    o.append('')
    o.append('VEXL_BEGIN_DECLS')
    o.append('')
    for m in header_order(u):
        o.append('/* %s: %d field%s */' % (m.name, len(m.fields), '' if len(m.fields) == 1 else 's'))
        o.append('typedef struct %s {' % m.name)
        if not m.fields:
            o.append('  uint8_t vexl_empty_;')
        for f in m.fields:
            if f.rep:
                et = ctype(f.sub) if f.kind == 'msg' else KINDS[f.kind][0]
                o.append('  %s *%s;' % (et, f.name))
                o.append('  uint32_t %s_count;' % f.name)
            elif f.kind == 'msg':
                o.append('  %s %s;' % (ctype(f.sub), f.name))
            elif f.kind == 'bytes':
                o.append('  uint8_t *%s;' % f.name)
                o.append('  uint64_t %s_len;' % f.name)
            else:
                t = KINDS[f.kind][0]
                sep = '' if t.endswith('*') else ' '
                o.append('  %s%s%s;' % (t, sep, f.name))
        if m.fields:
            o.append('  uint8_t vexl_present[%d];' % ((len(m.fields) + 7) // 8))
        o.append('} %s;' % m.name)
        if m.fields:
            o.append('enum {')
            o.append(',\n'.join('  %s__bit_%s = %d' % (m.name, f.name, f.bit) for f in m.fields))
            o.append('};')
        o.append('VEXL_STATIC_ASSERT(sizeof(%s) == %d, "%s layout");' % (m.name, m.size, m.name))
        if m.fields:
            o.append('VEXL_STATIC_ASSERT(offsetof(%s, vexl_present) == %d, "%s presence bytes");'
                     % (m.name, m.pres, m.name))
        n = m.name
        o.append('VEXL_EXPORT int %s_decode_ext(%s *rec, const uint8_t *data, uint64_t len, vexl_alloc_fn alloc, '
                 'void *ctx, uint32_t flags);' % (n, n))
        o.append('VEXL_EXPORT uint64_t %s_encode_ext(const %s *rec, uint8_t *buf, uint64_t buflen, '
                 'vexl_gather_entry *gather, uint32_t *cap_in_count_out, uint32_t flags);' % (n, n))
        o.append('VEXL_EXPORT int %s_duplicate(%s *dst, const %s *src, vexl_alloc_fn alloc, void *ctx);' % (n, n, n))
        o.append('VEXL_EXPORT void %s_free_ext(%s *rec, vexl_free_fn free_fn, void *ctx, uint32_t flags);' % (n, n))
        if 'init' in m.opts:
            o.append('/* resets a record to its initial values; library-internal */')
            o.append('void %s(%s *rec);' % (m.opts['init'], n))
        # Setters write a member and its presence bit together; header-only, so the exported set stays four.
        for f in m.fields:
            if f.rep:
                et = ctype(f.sub) if f.kind == 'msg' else KINDS[f.kind][0]
                o.append('static inline void %s_set_%s(%s *rec, %s *v, uint32_t count) { rec->%s = v; '
                         'rec->%s_count = count; vexl_set(rec->vexl_present, %s__bit_%s); }'
                         % (n, f.name, n, et, f.name, f.name, n, f.name))
            elif f.kind == 'bytes':
                o.append('static inline void %s_set_%s(%s *rec, uint8_t *v, uint64_t len) { rec->%s = v; '
                         'rec->%s_len = len; vexl_set(rec->vexl_present, %s__bit_%s); }'
                         % (n, f.name, n, f.name, f.name, n, f.name))
            elif f.kind != 'msg':
                t = KINDS[f.kind][0]
                sep = '' if t.endswith('*') else ' '
                o.append('static inline void %s_set_%s(%s *rec, %s%sv) { rec->%s = v; '
                         'vexl_set(rec->vexl_present, %s__bit_%s); }' % (n, f.name, n, t, sep, f.name, n, f.name))
        req = [f for f in m.fields if f.required]
        if req:
            cond = ' && '.join('vexl_has(rec->vexl_present, %s__bit_%s)' % (n, f.name) for f in req)
            o.append('static inline int %s_have_required(const %s *rec) { return %s; }' % (n, n, cond))
        o.append('')
    o.append('VEXL_END_DECLS')
    o.append('')
    o.append('#endif')
    return '\n'.join(o) + '\n'


def header_order(u):
    """Schema order, except that a nested type comes before the types that embed it."""
    out, seen = [], set()

    def visit(m):
        if m.name in seen:
            return
        seen.add(m.name)
        for f in m.fields:
            if f.sub is not None and f.sub.unit is u:
                visit(f.sub)
        out.append(m)

    for m in u.messages:
        visit(m)
    return out


def xops_name(m):
    return 'vexl_xops_%s' % m.name


def cross_referenced(u, units):
    """Types of unit u that another unit nests (they get an ops record)."""
    out = []
    for other in units:
        if other is u:
            continue
        for m in other.messages:
            for f in m.fields:
                if f.sub is not None and f.sub.unit is u and f.sub not in out:
                    out.append(f.sub)
    return [m for m in u.messages if m in out]


# Wire value of a scalar member (as the engine's scalar_wire_value): signed 8/16-bit members sign-extended to 32
# bits, every 8..32-bit member as the unsigned varint of its 32-bit pattern.
WIRE_VALUE = {
    'bool': '%s', 'u8': '%s', 'i8': 'static_cast<uint32_t>(static_cast<int32_t>(%s))', 'u16': '%s',
    'i16': 'static_cast<uint32_t>(static_cast<int32_t>(%s))', 'u32': '%s', 'i32': 'static_cast<uint32_t>(%s)',
    'enum': '%s', 'u64': '%s', 'i64': 'static_cast<uint64_t>(%s)', 'fixed32': '%s', 'fixed32_u8': '%s',
    'fixed64': '%s'}
FIXED_BYTES = {1: 8, 5: 4}


def fast_name(m, op):
    """Generated straight-line encoder of a type: op is 's' (size) or 'r' (write backwards)."""
    return 'f%s_%s' % (op, m.name)


def fast_callee(u, f, xidx, op):
    if f.sub.unit is u:
        return fast_name(f.sub, op)
    return 'kXops[%d]->f%s' % (xidx[(f.sub.unit.name, f.sub.name)], 'size' if op == 's' else 'rwrite')


def emit_fast(o, u, xidx):
    """Straight-line sizing and writing per type, making the table engine's decisions field by field with the
    offsets, tags and kinds folded in; the exported encode uses them where the engine could not differ. The
    writer goes backwards (last field first), so every nested length is known when its prefix is written and
    no sizing pass runs before it."""
    for m in u.messages:
        o.append('uint64_t %s(const void *v);' % fast_name(m, 's'))
        o.append('uint8_t *%s(const void *v, uint8_t *p, uint8_t *lo);' % fast_name(m, 'r'))
    for m in u.messages:
        size, write = [], []
        for f in m.fields:
            bit = '(r->vexl_present[%d] & 0x%02x)' % (f.bit >> 3, 1 << (f.bit & 7))
            tb, tl = tag_bytes(f)
            mem = 'r->%s' % f.name
            wt = KINDS[f.kind][2]
            if f.kind == 'msg':
                fs, fr = fast_callee(u, f, xidx, 's'), fast_callee(u, f, xidx, 'r')
                if f.rep:
                    cond = 'if (%s && %s && %s_count)' % (bit, mem, mem)
                    size.append('  %s for (uint32_t k = 0; k < %s_count; ++k) {' % (cond, mem))
                    size.append('    const uint64_t l = %s(&%s[k]);' % (fs, mem))
                    size.append('    n += %d + vlen(l) + l;' % tl)
                    size.append('  }')
                    write.append('  %s for (uint32_t k = %s_count; k-- > 0;) if (!(p = rput_elem(p, lo, 0x%x, %d, '
                                 '&%s[k], %s))) return p;' % (cond, mem, tb, tl, mem, fr))
                else:
                    size.append('  n += fsub_bytes(%d, fsize_sub(%s, R_%s, &%s, %s));'
                                % (tl, bit, f.sub.name, mem, fs))
                    write.append('  if (!(p = rput_sub(p, lo, %s, R_%s, 0x%x, %d, &%s, %s))) return p;'
                                 % (bit, f.sub.name, tb, tl, mem, fr))
            elif f.kind == 'string':
                size.append('  if (%s && %s) { const uint64_t l = strlen(%s); n += %d + vlen(l) + l; }'
                            % (bit, mem, mem, tl))
                write.append('  if (%s && %s) { const uint64_t l = strlen(%s); '
                             'if (!(p = rput_body(p, lo, 0x%x, %d, %s, l, l))) return p; }' % (bit, mem, mem, tb, tl, mem))
            elif f.kind == 'bytes':
                ln = '%s ? %s_len : 0' % (mem, mem)
                size.append('  if (%s) { const uint64_t l = %s; n += %d + vlen(static_cast<uint32_t>(l)) + l; }'
                            % (bit, ln, tl))
                write.append('  if (%s) { const uint64_t l = %s; if (!(p = rput_body(p, lo, 0x%x, %d, %s, l, '
                             'static_cast<uint32_t>(l)))) return p; }' % (bit, ln, tb, tl, mem))
            else:
                def one(x):
                    if wt in FIXED_BYTES:
                        return 'rput_fixed(p, lo, 0x%x, %d, %s, %d)' % (tb, tl, WIRE_VALUE[f.kind] % x,
                                                                    FIXED_BYTES[wt])
                    return 'rput_var(p, lo, 0x%x, %d, %s)' % (tb, tl, WIRE_VALUE[f.kind] % x)

                def one_size(x):
                    if wt in FIXED_BYTES:
                        return str(tl + FIXED_BYTES[wt])
                    return '%d + vlen(%s)' % (tl, WIRE_VALUE[f.kind] % x)
                if f.rep:
                    cond = 'if (%s && %s && %s_count)' % (bit, mem, mem)
                    size.append('  %s for (uint32_t k = 0; k < %s_count; ++k) n += %s;'
                                % (cond, mem, one_size('%s[k]' % mem)))
                    write.append('  %s for (uint32_t k = %s_count; k-- > 0;) if (!(p = %s)) return p;'
                                 % (cond, mem, one('%s[k]' % mem)))
                else:
                    size.append('  if (%s) n += %s;' % (bit, one_size(mem)))
                    write.append('  if (%s && !(p = %s)) return p;' % (bit, one(mem)))
        used = 'const %s *r = static_cast<const %s *>(v);' % (m.name, m.name) if m.fields else '(void)v;'
        o.append('uint64_t %s(const void *v) {' % fast_name(m, 's'))
        o.append('  ' + used)
        o.append('  uint64_t n = 0;')
        o.extend(size)
        o.append('  return n;')
        o.append('}')
        o.append('uint8_t *%s(const void *v, uint8_t *p, uint8_t *lo) {' % fast_name(m, 'r'))
        o.append('  ' + used)
        if not m.fields:
            o.append('  (void)lo;')
        o.extend(reversed(write))
        o.append('  return p;')
        o.append('}')


def emit_lead(o, u, idx, xidx):
    """Per type, the decoding of the fields that arrive in declaration order, as encoders write them: each field
    is looked for once, in turn, at the current position, by its tag's bytes; a scalar is read with its kind and
    offset folded in, an embedded record by its type's decoder on its slice (met here for the first time, so it
    is still as the reset left it), a string, byte string or array by the engine's code for that shape. The
    table loop goes on from the first field taken out of turn, so the result is the loop's own. The presence
    bits of a byte are gathered in a register and stored once, before every return."""
    for m in u.messages:
        if not m.fields:
            continue
        o.append('int fl_%s(uint8_t *rec, uint64_t *at, const uint8_t *d, uint64_t len, vexl_alloc_fn alloc, '
                 'void *ctx, uint32_t flags) {' % m.name)
        o.append('  const vexl_rt::Type &t = kTypes[%d];' % idx[m.name])
        o.append('  uint8_t *const bits = rec + offsetof(%s, vexl_present);' % m.name)
        o.append('  uint64_t pos = 0;')
        o.append('  uint32_t pb = 0;')
        o.append('  int r;')
        for i, f in enumerate(m.fields):
            k, mask = f.bit >> 3, 1 << (f.bit & 7)
            if i and k != m.fields[i - 1].bit >> 3:
                o.append('  bits[%d] |= static_cast<uint8_t>(pb);' % (k - 1))
                o.append('  pb = 0;')
            fail = '{ bits[%d] |= static_cast<uint8_t>(pb); return r; }' % k
            tb, tl = tag_bytes(f)
            o.append('  if (at_tag(d, len, pos, 0x%x, %d)) {' % (tb, tl))
            o.append('    pos += %d;' % tl)
            member = 'rec + offsetof(%s, %s)' % (m.name, f.name)
            if f.kind == 'msg' and not f.rep:
                if f.sub.unit is u:
                    call = 'decode(kTypes[%d], %s, d + pos, l, alloc, ctx, flags | kFresh)' % (idx[f.sub.name],
                                                                                              member)
                else:
                    call = 'kXops[%d]->decode(%s, d + pos, l, alloc, ctx, flags | kFresh)' % (
                        xidx[(f.sub.unit.name, f.sub.name)], member)
                o.append('    uint32_t l;')
                o.append('    if (read32(&l, &pos, d, len) || l > len - pos) {')
                o.append('      r = VEXL_ERR_TRUNCATED;')
                o.append('      ' + fail)
                o.append('    }')
                o.append('    if ((r = %s)) %s' % (call, fail))
                o.append('    pos += l;')
                o.append('    pb |= 0x%02x;' % mask)
            elif f.rep or f.kind in ('string', 'bytes'):
                # on a copy of the position: the position itself never has its address taken by a call
                o.append('    uint64_t q = pos;')
                if f.rep:
                    o.append('    r = decode_run(t.fields[%d], rec, &q, d, len, alloc, ctx, flags);' % i)
                else:
                    o.append('    r = decode_lenval(t.fields[%d], %s, rec + t.fields[%d].aux, &q, d, len, alloc, ctx, '
                             'flags);' % (i, member, i))
                o.append('    if (r) %s' % fail)
                o.append('    pos = q;')
                o.append('    pb |= 0x%02x;' % mask)
            else:
                o.append('    if ((r = read_scalar(%s, %s, &pos, d, len))) %s' % (kind_name(f.kind), member, fail))
                o.append('    pb |= 0x%02x;' % mask)
            o.append('  }')
        o.append('  bits[%d] |= static_cast<uint8_t>(pb);' % (m.fields[-1].bit >> 3))
        o.append('  (void)alloc;')
        o.append('  (void)ctx;')
        o.append('  (void)flags;')
        o.append('  (void)t;')
        o.append('  *at = pos;')
        o.append('  return 0;')
        o.append('}')


def emit_release(o, u, xidx):
    """Per type that owns memory, its free as straight-line code over the members that can hold any (pointers,
    arrays, embedded records that own), in declaration order as the engine's field walk went: strings, copied
    byte strings and arrays are released and their pointers cleared; arrays of records release their elements
    first and lose their count, arrays of scalars keep it; an embedded record is visited only when its summary
    finds memory in it."""
    own = [m for m in u.messages if m.fields and owns(m)]
    for m in own:
        o.append('void ff_%s(uint8_t *rec, vexl_free_fn fr, void *ctx, uint32_t flags);' % m.name)
    for m in own:
        o.append('void ff_%s(uint8_t *rec, vexl_free_fn fr, void *ctx, uint32_t flags) {' % m.name)
        o.append('  %s *const r = reinterpret_cast<%s *>(rec);' % (m.name, m.name))
        o.append('  (void)flags;')
        for f in m.fields:
            mem = 'r->%s' % f.name
            if f.rep:
                o.append('  if (%s) {' % mem)
                if f.kind == 'msg':
                    if owns(f.sub):
                        o.append('    for (uint32_t k = 0; k < %s_count; ++k) '
                                 'ff_%s(reinterpret_cast<uint8_t *>(&%s[k]), fr, ctx, flags);' % (mem, f.sub.name, mem))
                    o.append('    %s_count = 0;' % mem)
                o.append('    fr(%s, ctx);' % mem)
                o.append('    %s = nullptr;' % mem)
                o.append('  }')
            elif f.kind == 'msg':
                if not owns(f.sub):
                    continue
                sub = 'reinterpret_cast<uint8_t *>(&%s)' % mem
                if f.sub.unit is u:
                    call = 'ff_%s(%s, fr, ctx, flags)' % (f.sub.name, sub)
                else:
                    call = 'kXops[%d]->free(%s, fr, ctx, flags)' % (xidx[(f.sub.unit.name, f.sub.name)], sub)
                o.append('  if (O_%s(%s, flags & VEXL_FLAG_ZERO_COPY)) %s;' % (f.sub.name, sub, call))
            elif f.kind in ('string', 'bytes'):
                cond = '%s' % mem if f.kind == 'string' else '!(flags & VEXL_FLAG_ZERO_COPY) && %s' % mem
                o.append('  if (%s) {' % cond)
                o.append('    fr(%s, ctx);' % mem)
                o.append('    %s = nullptr;' % mem)
                o.append('  }')
        o.append('}')


def c_u64(v):
    return '0x%xull' % (v & (2**64 - 1))


def emit_source(u, units):
    o = []
    idx = {m.name: i for i, m in enumerate(u.messages)}
    xrefs = []   # cross-unit types used by this unit
    for m in u.messages:
        for f in m.fields:
            if f.sub is not None and f.sub.unit is not u and f.sub not in xrefs:
                xrefs.append(f.sub)
    xidx = {(x.unit.name, x.name): i for i, x in enumerate(xrefs)}
    opt = u.options
    o.append('// Generated from %s by tools/codegen/vexlgen.py; do not edit.' % os.path.basename(u.path))
    o.append('#include "vexl_%s.h"' % u.name)
    o.append('#include "codecs/runtime/vexl_rt.h"')
    o.append('')
    o.append('extern "C" {')
    for x in xrefs:
        o.append('extern const vexl_xops %s;' % xops_name(x))
    o.append('}')
    o.append('')
    o.append('namespace {')
    o.append('')
    o.append('constexpr vexl_rt::Options kOpts = {%s, %s, %s, %s};' % (
        'true' if opt['ld_order'] == 'bounds_first' else 'false',
        'true' if opt['gather'] == 'postorder' else 'false',
        'true' if opt['nested_repeat'] == 'reject_if_owned' else 'false',
        'true' if opt['zero_fill'] == 'memcpy' else 'false'))
    o.append('extern const vexl_rt::Type kTypes[];')
    if xrefs:
        o.append('const vexl_xops *const kXops[] = {%s};' % ', '.join('&' + xops_name(x) for x in xrefs))
    else:
        o.append('const vexl_xops *const *const kXops = nullptr;')
    o.append('')
    o.append('#include "codecs/runtime/vexl_engine.inc"')
    o.append('')
    for m in list(u.messages) + xrefs:
        emit_tree(o, m)
    o.append('')
    for m in u.messages:
        if m.fields:
            o.append('const vexl_rt::Field F_%s[] = {' % m.name)
            for f in m.fields:
                fl = []
                if f.rep:
                    fl.append('vexl_rt::F_REP')
                sub = 0
                if f.sub is not None:
                    if f.sub.unit is u:
                        sub = idx[f.sub.name]
                    else:
                        fl.append('vexl_rt::F_XUNIT')
                        sub = xidx[(f.sub.unit.name, f.sub.name)]
                aux = 'offsetof(%s, %s)' % (m.name, f.name + ('_count' if f.rep else '_len')) \
                    if (f.rep or f.kind == 'bytes') else '0'
                if f.rep:
                    esz = 'sizeof(%s)' % f.sub.name if f.kind == 'msg' else str(KINDS[f.kind][1])
                else:
                    esz = '0'
                tb, tl = tag_bytes(f)
                tree = '&R_%s' % f.sub.name if f.kind == 'msg' else 'nullptr'
                o.append('  {%d, offsetof(%s, %s), %s, %d, %s, %s, %d, %s, %s, 0x%x, %d, %s},' % (
                    f.num, m.name, f.name, aux, f.bit, kind_name(f.kind), '|'.join(fl) or '0', sub, esz,
                    c_u64(f.default or 0), tb, tl, tree))
            o.append('};')
            mx = max(f.num for f in m.fields)
            table = ['0xFFFF'] * (mx + 1)
            for i, f in enumerate(m.fields):
                table[f.num] = str(i)
            o.append('const uint16_t M_%s[] = {%s};' % (m.name, ', '.join(table)))
    o.append('')
    emit_fast(o, u, xidx)
    o.append('')
    emit_lead(o, u, idx, xidx)
    o.append('')
    emit_release(o, u, xidx)
    o.append('')
    if any(not m.fields for m in u.messages):
        o.append('const uint16_t kNoFields[] = {0xFFFF};')
    o.append('const vexl_rt::Type kTypes[] = {')
    for m in u.messages:
        fl = type_flags(m)
        if m.fields:
            o.append('  {sizeof(%s), offsetof(%s, vexl_present), %d, %d, F_%s, M_%s, %d, &R_%s, fl_%s, %s},' % (
                m.name, m.name, len(m.fields), max(f.num for f in m.fields), m.name, m.name, fl, m.name, m.name,
                'ff_' + m.name if owns(m) else 'nullptr'))
        else:
            o.append('  {sizeof(%s), sizeof(%s), 0, 0, nullptr, kNoFields, %d, &R_%s, nullptr, nullptr},' % (
                m.name, m.name, fl, m.name))
    o.append('};')
    o.append('')
    o.append('}  // namespace')
    o.append('')
    o.append('extern "C" {')
    # Wrappers are defined in the unit's export order, so the objects lay the functions out in that order too.
    wrappers = {}
    for i, m in enumerate(u.messages):
        n = m.name
        wrappers[n + '_decode_ext'] = [
            'VEXL_EXPORT int %s_decode_ext(%s *rec, const uint8_t *data, uint64_t len, vexl_alloc_fn alloc, '
            'void *ctx, uint32_t flags) {' % (n, n),
            '  return decode_top(kTypes[%d], rec, data, len, alloc, ctx, flags);' % i, '}']
        wrappers[n + '_encode_ext'] = [
            'VEXL_EXPORT uint64_t %s_encode_ext(const %s *rec, uint8_t *buf, uint64_t buflen, '
            'vexl_gather_entry *gather, uint32_t *cap_in_count_out, uint32_t flags) {' % (n, n),
            '  return encode_gen<%s, %s>(kTypes[%d], rec, buf, buflen, gather, cap_in_count_out, flags);'
            % (fast_name(m, 's'), fast_name(m, 'r'), i), '}']
        wrappers[n + '_duplicate'] = [
            'VEXL_EXPORT int %s_duplicate(%s *dst, const %s *src, vexl_alloc_fn alloc, void *ctx) {' % (n, n, n),
            '  return duplicate_top(kTypes[%d], dst, src, alloc, ctx);' % i, '}']
        wrappers[n + '_free_ext'] = [
            'VEXL_EXPORT void %s_free_ext(%s *rec, vexl_free_fn free_fn, void *ctx, uint32_t flags) {' % (n, n),
            '  free_top(kTypes[%d], rec, free_fn, ctx, flags);' % i, '}']
    for name in export_names(u):
        o.extend(wrappers[name])
    for i, m in enumerate(u.messages):
        if 'init' in m.opts:
            o.append('void %s(%s *rec) { reset_top(kTypes[%d], rec); }' % (m.opts['init'], m.name, i))
    for m in cross_referenced(u, units):
        i = idx[m.name]
        o.append('extern const vexl_xops %s;' % xops_name(m))
        o.append('const vexl_xops %s = {xdecode<%d>, xsize<%d>, xwrite<%d>, xduplicate<%d>, xfree<%d>, xreset<%d>, '
                 'xowns<%d>, %s, %s};' % ((xops_name(m),) + (i,) * 7 + (fast_name(m, 's'), fast_name(m, 'r'))))
    o.append('}')
    return '\n'.join(o) + '\n'


def proto_default(f):
    if f.default is None:
        return ''
    if f.kind == 'bool':
        return ' [default = %s]' % ('true' if f.default else 'false')
    v = f.default
    if f.kind in ('i8', 'i16', 'i32'):
        v &= 0xFFFFFFFF
    elif f.kind == 'i64':
        v &= 2**64 - 1
    return ' [default = %d]' % v


def emit_proto(u, byname):
    o = ['// Generated from %s by tools/codegen/vexlgen.py; do not edit.' % os.path.basename(u.path),
         '// The proto2 twin of the unit, used only to check our bytes against protobuf.',
         'syntax = "proto2";', 'package vexl.%s;' % u.name, '']
    for iu in imported_units(u, byname):
        o.append('import "vexl_%s.proto";' % iu.name)
    o.append('')
    for m in u.messages:
        o.append('message %s {' % m.name)
        for f in m.fields:
            if f.kind == 'msg':
                t = '.vexl.%s.%s' % (f.sub.unit.name, f.sub.name)
            else:
                t = KINDS[f.kind][3]
            lab = 'repeated' if f.rep else 'optional'
            o.append('  %s %s %s = %d%s;' % (lab, t, f.name, f.num, proto_default(f)))
        o.append('}')
        o.append('')
    return '\n'.join(o)


def export_names(u):
    if u.options['export_order'] == 'by_op':
        return ['%s_%s' % (m.name, op) for op in OPS_BY_OP for m in u.messages]
    return ['%s_%s' % (m.name, op) for m in u.messages for op in OPS]


def emit_registry(emit_units, byname):
    o = ['// Generated by tools/codegen/vexlgen.py; do not edit. Test-only: never linked into a deliverable.',
         '#include "codecs/runtime/vexl_registry.h"']
    for u in emit_units:
        o.append('#include "vexl_%s.h"' % u.name)
    o.append('#include <cstddef>')
    o.append('')
    allm = [m for u in emit_units for m in u.messages]
    gidx = {(m.unit.name, m.name): i for i, m in enumerate(allm)}
    for m in allm:
        if not m.fields:
            continue
        o.append('static const vexl_reg_field RF_%s[] = {' % m.name)
        for f in m.fields:
            sub = gidx.get((f.sub.unit.name, f.sub.name), -1) if f.sub is not None else -1
            if f.sub is not None and sub < 0:
                raise SchemaError('%s: registry needs unit %s too' % (m.name, f.sub.unit.name))
            aux = 'offsetof(%s, %s)' % (m.name, f.name + ('_count' if f.rep else '_len')) \
                if (f.rep or f.kind == 'bytes') else '0'
            o.append('  {"%s", %d, %d, %d, %d, offsetof(%s, %s), %s, %d, %s},' % (
                f.name, f.num, KIND_CODE[f.kind], 1 if f.rep else 0, f.bit, m.name, f.name, aux, sub,
                c_u64(f.default or 0)))
        o.append('};')
    o.append('')
    o.append('static const vexl_reg_type kRegistry[] = {')
    for m in allm:
        n = m.name
        fl = type_flags(m)
        o.append('  {"%s", "%s", sizeof(%s), %s, %d, %s, %d, %d,' % (
            n, m.unit.name, n, 'offsetof(%s, vexl_present)' % n if m.fields else 'sizeof(%s)' % n, len(m.fields),
            'RF_' + n if m.fields else 'nullptr', fl, m.depth))
        o.append('   [](void *r, const uint8_t *d, uint64_t l, vexl_alloc_fn a, void *c, uint32_t f) '
                 '{ return %s_decode_ext(static_cast<%s *>(r), d, l, a, c, f); },' % (n, n))
        o.append('   [](const void *r, uint8_t *b, uint64_t l, vexl_gather_entry *g, uint32_t *n, uint32_t f) '
                 '{ return %s_encode_ext(static_cast<const %s *>(r), b, l, g, n, f); },' % (n, n))
        o.append('   [](void *d, const void *s, vexl_alloc_fn a, void *c) '
                 '{ return %s_duplicate(static_cast<%s *>(d), static_cast<const %s *>(s), a, c); },' % (n, n, n))
        o.append('   [](void *r, vexl_free_fn fr, void *c, uint32_t f) '
                 '{ %s_free_ext(static_cast<%s *>(r), fr, c, f); }},' % (n, n))
    o.append('};')
    o.append('')
    o.append('const vexl_reg_type *vexl_registry_types(uint32_t *count) {')
    o.append('  *count = %d;' % len(allm))
    o.append('  return kRegistry;')
    o.append('}')
    return '\n'.join(o) + '\n'


def check_kinds(path):
    """Fails unless the kind rows of the engine's header are KIND_CODE in order, with the widths and wire types of
    KINDS: the generated tables carry kind codes the engine reads by those rows."""
    try:
        with open(path) as fh:
            lines = fh.read().splitlines()
    except OSError as e:
        raise SchemaError('error: %s' % e)
    start = next((i for i, line in enumerate(lines) if line.startswith('#define VEXL_KINDS(X)')), None)
    rows = []
    if start is not None:
        for no, line in enumerate(lines[start + 1:], start + 2):
            m = re.match(r'\s*X\((\w+),\s*(\w+),\s*(\d+),\s*(\d+)\)', line)
            if not m:
                break
            rows.append((no, m.group(2), int(m.group(3)), int(m.group(4))))
    if not rows:
        raise SchemaError('%s: no kind table (#define VEXL_KINDS(X) and its rows)' % path)
    ours = sorted(KIND_CODE, key=KIND_CODE.get)
    theirs = [r[1] for r in rows]
    if theirs != ours:
        at = next((i for i in range(min(len(ours), len(theirs))) if ours[i] != theirs[i]), min(len(ours), len(theirs)))
        no = rows[min(at, len(rows) - 1)][0]
        raise SchemaError('%s:%d: kinds in code order are %s; the generator has %s'
                          % (path, no, ' '.join(theirs), ' '.join(ours)))
    for no, name, width, wire in rows:
        size, wt = KINDS[name][1] or 0, KINDS[name][2]
        if (width, wire) != (size, wt):
            raise SchemaError('%s:%d: kind %s: width %d, wire type %d; the generator has width %d, wire type %d'
                              % (path, no, name, width, wire, size, wt))


def main(argv):
    ap = argparse.ArgumentParser(description='message codec generator')
    ap.add_argument('schemas', nargs='+')
    ap.add_argument('--out')
    ap.add_argument('--emit', action='append', default=[])
    ap.add_argument('--registry')
    ap.add_argument('--reg-unit', action='append', default=[], help='units of the registry (default: --emit)')
    ap.add_argument('--version-script')
    ap.add_argument('--dynamic-list')
    ap.add_argument('--lib')
    ap.add_argument('--check', action='store_true')
    ap.add_argument('--runtime-header', default=RUNTIME_HEADER, help='the engine header with the kind table')
    a = ap.parse_args(argv)
    try:
        check_kinds(a.runtime_header)
        units = [parse_schema(p) for p in a.schemas]
        byname = check_and_resolve(units)
        for e in a.emit:
            if e not in byname:
                raise SchemaError('error: no unit %s among the schemas' % e)
        emit_units = [byname[e] for e in a.emit]
        if a.out:
            os.makedirs(a.out, exist_ok=True)
            for u in emit_units:
                write_if_changed(os.path.join(a.out, 'vexl_%s.h' % u.name), emit_header(u, byname))
                write_if_changed(os.path.join(a.out, 'vexl_%s.cc' % u.name), emit_source(u, units))
                write_if_changed(os.path.join(a.out, 'vexl_%s.proto' % u.name), emit_proto(u, byname))
                write_if_changed(os.path.join(a.out, 'vexl_%s.exports' % u.name), '\n'.join(export_names(u)) + '\n')
        if a.registry:
            for e in a.reg_unit:
                if e not in byname:
                    raise SchemaError('error: no unit %s among the schemas' % e)
            reg_units = [byname[e] for e in a.reg_unit] if a.reg_unit else emit_units
            write_if_changed(a.registry, emit_registry(reg_units, byname))
        if a.version_script or a.dynamic_list:
            if not a.lib:
                raise SchemaError('error: --lib is needed')
            names = [n for u in units if a.lib in u.libs for n in export_names(u)]
            if a.version_script:
                write_if_changed(a.version_script, '{\n  global:\n%s  local: *;\n};\n'
                                 % ''.join('    %s;\n' % n for n in names))
            if a.dynamic_list:
                write_if_changed(a.dynamic_list, '{\n%s};\n' % ''.join('  %s;\n' % n for n in names))
    except SchemaError as e:
        print(str(e), file=sys.stderr)
        return 1
    except OSError as e:
        print('error: %s' % e, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

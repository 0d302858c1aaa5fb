#!/usr/bin/python3
"""Register catalogue generator of the retimer/gearbox die.

Reads the one register catalogue (phy/vega_registers.catalogue) and writes vega_regmap.h: the block table, the
channel blocks (where each channel's copy of a register lies), every register's address (and its copies' count and
stride), every field's bits, the side pairs and each build's register dump list, in namespace vega_regmap, for the
library, the simulated retimer and the tests alike.

    vega_regmapgen.py <catalogue> <vega_regmap.h>
    vega_regmapgen.py --check <catalogue>

A bad row is refused with "<file>:<line>: <what>" on stderr and exit status 1; nothing is written then.
"""
import os
import re
import sys

NAME = re.compile(r'^[a-z][a-z0-9_]*$')
REG_BITS = 16
MAX_ADDRESS = 0xffffffff


class CatalogueError(Exception):
    def __init__(self, path, line, text):
        super().__init__(f'{path}:{line}: {text}')


class Catalogue:
    def __init__(self, path):
        self.path = path
        self.blocks = {}  # name -> (first, last, line)
        self.regs = {}  # name -> dict(block, address, count, stride, line)
        self.fields = {}  # reg -> {name: (first, last, line)}
        self.sides = {}  # name -> (line reg, host reg, line)
        self.channels = []  # dict(id, first, last, instances, default, stride, copy, pairs, line)
        self.wiring = None  # dict(first, last, distance, order, line)
        self.dumps = {}  # build -> [(first, last, line)], expanded
        self.names = {}  # every C++ name given at file scope of its kind -> line
        self.cells = {}  # address -> (reg, line)

    def fail(self, line, text):
        raise CatalogueError(self.path, line, text)

    def number(self, line, text, what, limit=MAX_ADDRESS):
        try:
            value = int(text, 0)
        except ValueError:
            self.fail(line, f'{what} {text} is not a number')
        if value < 0 or value > limit:
            self.fail(line, f'{what} {text} out of range')
        return value

    def name(self, line, text, kind):
        if not NAME.match(text):
            self.fail(line, f'bad {kind} name {text}')
        return text

    def claim(self, line, kind, name):
        key = (kind, name)
        if key in self.names:
            self.fail(line, f'{kind} {name} given twice (first on line {self.names[key]})')
        self.names[key] = line

    def options(self, line, words, allowed):
        opts = {}
        for w in words:
            if '=' not in w:
                self.fail(line, f'unexpected word {w}')
            key, value = w.split('=', 1)
            if key not in allowed:
                self.fail(line, f'unknown key {key}')
            if key in opts:
                self.fail(line, f'key {key} given twice')
            opts[key] = value
        return opts

    def block(self, line, words):
        if len(words) != 3:
            self.fail(line, 'block needs <name> <first> <last>')
        name = self.name(line, words[0], 'block')
        self.claim(line, 'block', name)
        first = self.number(line, words[1], 'first address')
        last = self.number(line, words[2], 'last address')
        if last < first:
            self.fail(line, f'block {name} ends before it starts')
        for other, (f, l, at) in self.blocks.items():
            if first <= l and f <= last:
                self.fail(line, f'block {name} overlaps block {other} (line {at})')
        self.blocks[name] = (first, last, line)

    def reg(self, line, words):
        if len(words) < 3:
            self.fail(line, 'reg needs <block> <name> <address>')
        block, name, address = words[0], self.name(line, words[1], 'register'), words[2]
        if block not in self.blocks:
            self.fail(line, f'register {name} names no earlier block {block}')
        self.claim(line, 'reg', name)
        address = self.number(line, address, 'address')
        opts = self.options(line, words[3:], ('count', 'stride'))
        if ('count' in opts) != ('stride' in opts):
            self.fail(line, 'count and stride go together')
        count = self.number(line, opts.get('count', '1'), 'count', 0xffff)
        stride = self.number(line, opts.get('stride', '1'), 'stride', 0xffff)
        if count < 1 or stride < 1:
            self.fail(line, 'count and stride are 1 or more')
        first, last, _ = self.blocks[block]
        end = address + (count - 1) * stride
        if address < first or end > last:
            self.fail(line, f'register {name} at {address:#x} lies outside block {block}')
        for i in range(count):
            cell = address + i * stride
            if cell in self.cells:
                other, at = self.cells[cell]
                self.fail(line, f'address {cell:#x} of {name} is already register {other} (line {at})')
            self.cells[cell] = (name, line)
        self.regs[name] = dict(block=block, address=address, count=count, stride=stride, line=line,
                               copies='count' in opts)

    def field(self, line, words):
        if len(words) != 3:
            self.fail(line, 'field needs <register> <name> <bit>[-<last bit>]')
        reg, name, bits = words
        if reg not in self.regs:
            self.fail(line, f'field {name} names no earlier register {reg}')
        name = self.name(line, name, 'field')
        m = re.match(r'^(\d+)(?:-(\d+))?$', bits)
        if not m:
            self.fail(line, f'bad bits {bits}')
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) is not None else first
        if last < first:
            self.fail(line, f'field {name} ends before it starts')
        if last >= REG_BITS:
            self.fail(line, f'field {name} reaches past bit {REG_BITS - 1}')
        fields = self.fields.setdefault(reg, {})
        if name in fields:
            self.fail(line, f'field {reg}.{name} given twice (first on line {fields[name][2]})')
        for other, (f, l, at) in fields.items():
            if first <= l and f <= last:
                self.fail(line, f'field {reg}.{name} overlaps field {other} (line {at})')
        fields[name] = (first, last, line)

    def side(self, line, words):
        if len(words) != 3:
            self.fail(line, 'side needs <name> <line register> <host register>')
        name = self.name(line, words[0], 'side')
        self.claim(line, 'side', name)
        for reg in words[1:]:
            if reg not in self.regs:
                self.fail(line, f'side {name} names no earlier register {reg}')
        a, b = self.regs[words[1]], self.regs[words[2]]
        if (a['count'], a['stride']) != (b['count'], b['stride']):
            self.fail(line, f'side {name}: {words[1]} and {words[2]} differ in their copies')
        self.sides[name] = (words[1], words[2], line)


    PAIRS = ('none', 'shared', 'interleaved')

    def channel_block(self, line, words):
        if len(words) < 3:
            self.fail(line, 'channels needs <id> <first> <last>')
        ident = self.number(line, words[0], 'block id', 0xffff)
        first = self.number(line, words[1], 'first address')
        last = self.number(line, words[2], 'last address')
        if last < first:
            self.fail(line, f'channel block {ident} ends before it starts')
        opts = self.options(line, words[3:], ('instances', 'default', 'stride', 'copy', 'pairs'))
        for key in ('instances', 'default', 'stride', 'copy'):
            if key not in opts:
                self.fail(line, f'channel block {ident} needs {key}=')
        instances = self.number(line, opts['instances'], 'instances', 0xff)
        if instances < 1:
            self.fail(line, 'instances is 1 or more')
        default = self.number(line, opts['default'], 'default instance', 0xff)
        stride = self.number(line, opts['stride'], 'stride', 0xffff)
        try:
            copy = int(opts['copy'], 0)
        except ValueError:
            self.fail(line, f'copy offset {opts["copy"]} is not a number')
        if abs(copy) > 0x7fffffff:
            self.fail(line, f'copy offset {opts["copy"]} out of range')
        pairs = opts.get('pairs', 'none')
        if pairs not in self.PAIRS:
            self.fail(line, f'pairs is one of {", ".join(self.PAIRS)}')
        for other in self.channels:
            if other['id'] == ident:
                self.fail(line, f'channel block {ident} given twice (first on line {other["line"]})')
        if self.channels and first <= self.channels[-1]['last']:
            prev = self.channels[-1]
            self.fail(line, f'channel block {ident} does not follow block {prev["id"]} (line {prev["line"]}): '
                            'the rows ascend and do not overlap')
        self.channels.append(dict(id=ident, first=first, last=last, instances=instances, default=default,
                                  stride=stride, copy=copy, pairs=pairs, line=line))


    def wiring_row(self, line, words):
        if self.wiring is not None:
            self.fail(line, f'wiring given twice (first on line {self.wiring["line"]})')
        if len(words) < 2:
            self.fail(line, 'wiring needs <first> <last>')
        first = self.number(line, words[0], 'first address')
        last = self.number(line, words[1], 'last address')
        if last < first:
            self.fail(line, 'wiring ends before it starts')
        opts = self.options(line, words[2:], ('distance', 'order'))
        for key in ('distance', 'order'):
            if key not in opts:
                self.fail(line, f'wiring needs {key}=')
        distance = self.number(line, opts['distance'], 'pair distance', 0xffff)
        order = [self.number(line, w, 'channel', 0xff) for w in opts['order'].split(',')]
        if sorted(order) != list(range(len(order))):
            self.fail(line, f'order {opts["order"]} is not each channel 0-{len(order) - 1} once')
        self.wiring = dict(first=first, last=last, distance=distance, order=order, line=line)


    BUILDS = ('current', 'older')

    def dump_row(self, line, words):
        if len(words) < 3:
            self.fail(line, 'dump needs <build> <first> <last>')
        build = words[0]
        if build not in self.BUILDS:
            self.fail(line, f'dump build is one of {", ".join(self.BUILDS)}')
        first = self.number(line, words[1], 'first address')
        last = self.number(line, words[2], 'last address')
        if last < first:
            self.fail(line, 'dump range ends before it starts')
        opts = self.options(line, words[3:], ('times', 'every'))
        if ('times' in opts) != ('every' in opts):
            self.fail(line, 'times and every go together')
        times = self.number(line, opts.get('times', '1'), 'times', 0xffff)
        every = self.number(line, opts.get('every', '0'), 'every', 0xffffff)
        if times < 1:
            self.fail(line, 'times is 1 or more')
        if times > 1 and every <= last - first:
            self.fail(line, 'every is wider than the range, or its copies overlap')
        rows = self.dumps.setdefault(build, [])
        for i in range(times):
            f, l = first + i * every, last + i * every
            if l > MAX_ADDRESS:
                self.fail(line, f'dump range copy {i} out of range')
            if rows and f <= rows[-1][1]:
                self.fail(line, f'dump range {f:#x}-{l:#x} does not follow {rows[-1][0]:#x}-{rows[-1][1]:#x} '
                                f'(line {rows[-1][2]}): the ranges ascend and do not overlap')
            rows.append((f, l, line))


def read(path, text=None):
    cat = Catalogue(path)
    if text is None:
        with open(path, encoding='utf-8') as f:
            text = f.read()
    statements = {'block': cat.block, 'reg': cat.reg, 'field': cat.field, 'side': cat.side,
                  'channels': cat.channel_block, 'wiring': cat.wiring_row, 'dump': cat.dump_row}
    for number, raw in enumerate(text.splitlines(), 1):
        words = raw.split('#', 1)[0].split()
        if not words:
            continue
        handler = statements.get(words[0])
        if handler is None:
            cat.fail(number, f'unknown statement {words[0]}')
        handler(number, words[1:])
    if not cat.regs:
        raise CatalogueError(path, 0, 'no registers')
    return cat


def header(cat):
    out = ['// Generated by tools/codegen/vega_regmapgen.py from vega_registers.catalogue: do not edit.', '#pragma once', '',
           '#include <stdint.h>', '', 'namespace vega_regmap {', '',
           '// Bits first..first+width-1 of a 16-bit register.',
           'struct Field {',
           '  uint32_t reg;',
           '  uint8_t first;',
           '  uint8_t width;',
           '  constexpr uint16_t mask() const { return static_cast<uint16_t>(((1u << width) - 1u) << first); }',
           '  constexpr uint16_t get(uint32_t word) const { return static_cast<uint16_t>((word & mask()) >> first); }',
           '  constexpr uint16_t put(uint32_t word, uint32_t value) const {',
           '    return static_cast<uint16_t>((word & ~uint32_t{mask()}) | ((value << first) & mask()));',
           '  }',
           '};', '',
           'struct Block {', '  const char *name;', '  uint32_t first;', '  uint32_t last;', '};', '',
           'inline constexpr Block blocks[] = {']
    for name, (first, last, _) in sorted(cat.blocks.items(), key=lambda kv: kv[1][0]):
        out.append(f'    {{"{name}", {first:#x}, {last:#x}}},')
    out += ['};', f'inline constexpr uint32_t block_count = {len(cat.blocks)};', '', '// Each block by its name.',
            'namespace block {']
    for name, (first, last, _) in sorted(cat.blocks.items(), key=lambda kv: kv[1][0]):
        out.append(f'inline constexpr Block {name}{{"{name}", {first:#x}, {last:#x}}};')
    out += ['}  // namespace block', '']
    if cat.channels:
        out += ['// How a pair of channels shares a channel block: not at all (channel c at c * stride), one slot a pair',
                '// (pairs a pair distance apart), or the two channels stride apart inside their pair\'s slot.',
                'enum class Pairs : uint8_t { none, shared, interleaved };', '',
                '// Where channel c\'s copy of a register in [first, last] lies: instances copies stride apart (channel',
                '// 255 takes the default instance), channels 8-15 the same copies copy_offset away.',
                'struct ChannelBlock {', '  uint32_t id;', '  uint32_t first;', '  uint32_t last;',
                '  uint32_t instances;', '  uint32_t default_instance;', '  uint32_t stride;', '  int32_t copy_offset;',
                '  Pairs pairs;', '};', '', 'inline constexpr ChannelBlock channel_blocks[] = {']
        for c in cat.channels:
            copy = f'-{-c["copy"]:#x}' if c['copy'] < 0 else f'{c["copy"]:#x}'
            out.append(f'    {{{c["id"]}, {c["first"]:#x}, {c["last"]:#x}, {c["instances"]}, {c["default"]}, '
                       f'{c["stride"]:#x}, {copy}, Pairs::{c["pairs"]}}},')
        out += ['};', f'inline constexpr uint32_t channel_block_count = {len(cat.channels)};', '']
    if cat.wiring:
        w = cat.wiring
        out += ['// Inside [first, last] channel c of a multi-channel block is wired to lane order[c]; a pair\'s slot is',
                '// distance wide.', 'namespace wiring {',
                f'inline constexpr uint32_t first = {w["first"]:#x};', f'inline constexpr uint32_t last = {w["last"]:#x};',
                f'inline constexpr uint32_t pair_distance = {w["distance"]:#x};',
                f'inline constexpr uint8_t order[{len(w["order"])}] = {{{", ".join(str(c) for c in w["order"])}}};',
                '}  // namespace wiring', '']
    if cat.dumps:
        out += ['// The register dump lists of each build: ascending, non-overlapping inclusive ranges.',
                'struct DumpRange {', '  uint32_t first;', '  uint32_t last;', '};', 'namespace dump {']
        for build in Catalogue.BUILDS:
            rows = cat.dumps.get(build, [])
            if not rows:
                continue
            out.append(f'inline constexpr DumpRange {build}[] = {{')
            for i in range(0, len(rows), 4):
                out.append('    ' + ' '.join(f'{{{f:#x}, {l:#x}}},' for f, l, _ in rows[i:i + 4]))
            out += ['};', f'inline constexpr uint32_t {build}_count = {len(rows)};']
        out += ['}  // namespace dump', '']
    out += ['namespace reg {']
    for name, r in sorted(cat.regs.items(), key=lambda kv: kv[1]['address']):
        out.append(f'inline constexpr uint32_t {name} = {r["address"]:#x};')
        if r['copies']:
            out.append(f'inline constexpr uint32_t {name}_count = {r["count"]};')
            out.append(f'inline constexpr uint32_t {name}_stride = {r["stride"]};')
    out += ['}  // namespace reg', '', 'namespace field {']
    for reg in sorted(cat.fields, key=lambda n: cat.regs[n]['address']):
        out.append(f'namespace {reg} {{')
        for name, (first, last, _) in sorted(cat.fields[reg].items(), key=lambda kv: kv[1][0]):
            out.append(f'inline constexpr Field {name}{{reg::{reg}, {first}, {last - first + 1}}};')
        out.append(f'}}  // namespace {reg}')
    out += ['}  // namespace field', '', '// Registers one side\'s code picks between: line first, then host.',
            'struct SidePair {', '  uint32_t line;', '  uint32_t host;', '};', 'namespace side {']
    for name, (line_reg, host_reg, _) in sorted(cat.sides.items(), key=lambda kv: kv[1][2]):
        out.append(f'inline constexpr SidePair {name}{{reg::{line_reg}, reg::{host_reg}}};')
    out += ['}  // namespace side', '', '}  // namespace vega_regmap', '']
    return '\n'.join(out)


def main(argv):
    if len(argv) == 3 and argv[1] == '--check':
        src, dst = argv[2], None
    elif len(argv) == 3:
        src, dst = argv[1], argv[2]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        cat = read(src)
    except CatalogueError as e:
        print(e, file=sys.stderr)
        return 1
    if dst is None:
        return 0
    text = header(cat)
    try:
        with open(dst, encoding='utf-8') as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(dst)), exist_ok=True)
    tmp = dst + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, dst)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))

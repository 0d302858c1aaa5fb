#!/usr/bin/python3
"""Module-type catalogue generator.

Reads the one catalogue of module types (`module_types.catalogue`) and writes what the drivers, the optics
manager and the optics client library compile from it:

    --enum HEADER     the C enumeration of every code (xcvr/xcvr_module_types.h)
    --driver HEADER   the SFP library's tables: type rows (classification keys, part id, description), per-type
                      rates and capability flags, and the classification rule table its matcher walks
    --client INC      the client library's capability map, one OPTICS_QSFP_TYPE(name, first, second) or
                      OPTICS_QSFP_TYPE_PLACEHOLDER(name) row per mapped code
    --check           parse and check only

Standard library only; output is deterministic. Every error names the file and line.

Catalogue format, one statement per line, '#' starts a comment (outside quotes), values may be quoted:

    entry <code> <NAME> <family> [key=value...]
        family: qsfp, qsfp_dd or sfp. Keys:
        desc="..."  pid="..."       description and part id (the SFP type row's; pid may be empty)
        copper=<0|1> passive=<0|1> mode=<n>
                                    a QSFP-DD type row: copper and passive media, default mode (with desc and pid)
        scan=<low>,<high>,<vendor>  the SFP type row with its table-scan keys (low/high: a number, `any` or `never`)
        itu=<n> len=<n> ext=<n>     the row's ITU channel (-1 none), cable length (255 none), extended code
        speed=<mbps> rate=<mbps>    optics speed class and port rate (SFP; default 25000 and 0)
        cap=<first>,<second>        the client library's capability values; cap=placeholder: mapped, values unknown
        flags=<flag>,...            SFP capability flags (see FLAGS)
    also <NAME> [key=value...]      a further SFP type row of an entry (its own pid, desc and scan keys), placed in
                                    the table where it stands
    range <PREFIX> <first> <last>   <PREFIX>_FIRST and <PREFIX>_LAST name the ends of a run of entries
    multirate <PER_RATE> <MULTI> pid="..." sel=<n>
                                    a multi-rate module: reported as MULTI, it is PER_RATE while its rate selector
                                    is n, and shows pid by either name
    group <NAME> [hook=<hook>] [when <cond>...]
                                    a classification step; its rules are tried when every condition holds
    rule <GROUP> [<cond>...] -> <outcome> [label="..."] [note="...":<arg>,...] [err="...":<arg>,...]
        outcome: an entry NAME, `unknown`, `default:NAME` (the type when unknown modules default) or `next`
        (go on with the next group). The first rule of a group whose conditions all hold decides.
        cond: <field>=<v>, <field>&<mask>=<v>, <field>&<mask> (some bit set), <field>!&<mask> (no bit set),
        <field>><v>, model=<text> (the module's product-id word is a prefix of text).

Codes, names and (code, part id) rows are unique; every entry of family sfp with a type row keeps the table order
of the file.
"""

import argparse
import re
import shlex
import sys

NAME = re.compile(r'^[A-Z_][A-Z0-9_]*$')
FAMILIES = ('qsfp', 'qsfp_dd', 'sfp')
FLAGS = ('supported', 'one_ge', 'no_a2', 'no_dom_copper', 'sfp28', 'ctle', 'l2cp')
FIELDS = ('id', 'low', 'high', 'vendor', 'len', 'options', 'ext', 'speed', 'sonet', 'model')
NOTE_ARGS = ('cp', 'port', 'type', 'ext', 'len', 'vendor', 'low', 'code16', 'eth')
HOOKS = ('none', 'multi_rate', 'vendor_pn', 'scan')
ANY, NEVER = 0, 0xFFFFFFFF
COND = re.compile(r'^(?P<f>[a-z0-9]+)(?:(?P<neg>!?&)(?P<mask>[0-9a-fA-Fx]+))?(?:(?P<op>[=>])(?P<v>.+))?$')


class CatalogueError(Exception):
    pass


def where(path, line):
    return '%s:%d' % (path, line)


def number(text, what, at, low=0, high=0xFFFFFFFF):
    try:
        value = int(text, 0)
    except ValueError:
        raise CatalogueError('%s: %s is not a number: %s' % (at, what, text))
    if not low <= value <= high:
        raise CatalogueError('%s: %s out of range (%d-%d): %s' % (at, what, low, high, text))
    return value


def keyvals(words, allowed, at):
    out = {}
    for w in words:
        if '=' not in w:
            raise CatalogueError('%s: expected key=value, got %s' % (at, w))
        k, v = w.split('=', 1)
        if k not in allowed:
            raise CatalogueError('%s: unknown key %s' % (at, k))
        if k in out:
            raise CatalogueError('%s: key %s given twice' % (at, k))
        out[k] = v
    return out


def parse_note(text, at):
    """'"text":arg,arg' -> (text, [args])"""
    if ':' not in text:
        return text, []
    body, args = text.rsplit(':', 1)
    names = [a for a in args.split(',') if a]
    for a in names:
        if a not in NOTE_ARGS:
            raise CatalogueError('%s: unknown note argument %s' % (at, a))
    if len(names) > 6:
        raise CatalogueError('%s: at most six note arguments' % at)
    return body, names


class Catalogue:
    def __init__(self):
        self.entries = []       # dicts in file order
        self.by_code = {}
        self.by_name = {}
        self.rows = []          # SFP type rows in table order
        self.ranges = []
        self.groups = []
        self.rules = []
        self.multirate = []

    def scan_keys(self, text, at):
        parts = text.split(',')
        if len(parts) != 3:
            raise CatalogueError('%s: scan needs low,high,vendor' % at)
        keys = []
        for i, p in enumerate(parts[:2]):
            keys.append(ANY if p == 'any' else NEVER if p == 'never' else number(p, ('low', 'high')[i], at))
        keys.append(number(parts[2], 'vendor', at, 0, 0xFFFF))
        return keys

    def add_row(self, entry, kv, at):
        low, high, vendor = self.scan_keys(kv['scan'], at)
        row = dict(type=entry['code'], name=entry['name'], low=low, high=high, vendor=vendor,
                   itu=number(kv.get('itu', '-1'), 'itu', at, -1, 255),
                   pid=kv.get('pid', ''), desc=kv.get('desc', ''),
                   len=number(kv.get('len', '255'), 'len', at, 0, 255),
                   ext=number(kv.get('ext', '0'), 'ext', at, 0, 255), at=at)
        for r in self.rows:
            if r['type'] == row['type'] and r['pid'] == row['pid']:
                raise CatalogueError('%s: type row %s with part id "%s" given twice (first at %s)' %
                                     (at, row['name'], row['pid'], r['at']))
        self.rows.append(row)

    def entry(self, words, at):
        if len(words) < 3:
            raise CatalogueError('%s: entry needs <code> <NAME> <family>' % at)
        code = number(words[0], 'code', at, 0, 0xFFFF)
        name, family = words[1], words[2]
        if not NAME.match(name):
            raise CatalogueError('%s: bad name %s' % (at, name))
        if family not in FAMILIES:
            raise CatalogueError('%s: unknown family %s' % (at, family))
        if code in self.by_code:
            raise CatalogueError('%s: code %d given twice (first at %s)' % (at, code, self.by_code[code]['at']))
        if name in self.by_name:
            raise CatalogueError('%s: name %s given twice (first at %s)' % (at, name, self.by_name[name]['at']))
        kv = keyvals(words[3:], ('desc', 'pid', 'scan', 'itu', 'len', 'ext', 'speed', 'rate', 'cap', 'flags', 'copper',
                                 'passive', 'mode'), at)
        e = dict(code=code, name=name, family=family, desc=kv.get('desc', ''), pid=kv.get('pid', ''), at=at,
                 speed=number(kv.get('speed', '25000'), 'speed', at), rate=number(kv.get('rate', '0'), 'rate', at),
                 cap=None, flags=[], dd=None)
        if 'cap' in kv:
            if kv['cap'] == 'placeholder':
                e['cap'] = 'placeholder'
            else:
                parts = kv['cap'].split(',')
                if len(parts) != 2:
                    raise CatalogueError('%s: cap needs first,second or placeholder' % at)
                e['cap'] = (number(parts[0], 'cap first', at, 1, 119), number(parts[1], 'cap second', at))
                if e['cap'][1] not in (3, 4, 5, 6, 7, 15, 16):
                    raise CatalogueError('%s: cap second %d is not a known value' % (at, e['cap'][1]))
        if 'flags' in kv:
            for f in kv['flags'].split(','):
                if f not in FLAGS:
                    raise CatalogueError('%s: unknown flag %s' % (at, f))
                if f in e['flags']:
                    raise CatalogueError('%s: flag %s given twice' % (at, f))
                e['flags'].append(f)
        sfp_only = [k for k in ('scan', 'itu', 'len', 'ext', 'speed', 'rate', 'flags') if k in kv]
        if family != 'sfp' and sfp_only:
            raise CatalogueError('%s: %s apply to sfp entries only' % (at, ', '.join(sfp_only)))
        dd = [k for k in ('copper', 'passive', 'mode') if k in kv]
        if dd and family != 'qsfp_dd':
            raise CatalogueError('%s: %s apply to qsfp_dd entries only' % (at, ', '.join(dd)))
        if dd:
            if len(dd) != 3 or 'pid' not in kv or 'desc' not in kv:
                raise CatalogueError('%s: a qsfp_dd type row needs desc, pid, copper, passive and mode' % at)
            e['dd'] = (number(kv['copper'], 'copper', at, 0, 1), number(kv['passive'], 'passive', at, 0, 1),
                       number(kv['mode'], 'mode', at))
        self.entries.append(e)
        self.by_code[code] = e
        self.by_name[name] = e
        if 'scan' in kv:
            self.add_row(e, kv, at)

    def also(self, words, at):
        if not words or words[0] not in self.by_name:
            raise CatalogueError('%s: also names no earlier entry' % at)
        e = self.by_name[words[0]]
        kv = keyvals(words[1:], ('desc', 'pid', 'scan', 'itu', 'len', 'ext'), at)
        if 'scan' not in kv:
            raise CatalogueError('%s: also needs scan' % at)
        self.add_row(e, kv, at)

    def outcome(self, text, at):
        if text in ('unknown', 'next'):
            return (text, None)
        if text.startswith('default:'):
            return ('default', self.known(text[8:], at))
        return ('type', self.known(text, at))

    def known(self, name, at):
        if name not in self.by_name:
            raise CatalogueError('%s: %s is no catalogue entry' % (at, name))
        return self.by_name[name]

    def cond(self, text, at):
        m = COND.match(text)
        if not m or m.group('f') not in FIELDS:
            raise CatalogueError('%s: bad condition %s' % (at, text))
        f = m.group('f')
        if f == 'model':
            if m.group('op') != '=' or m.group('mask'):
                raise CatalogueError('%s: model takes model=<text>' % at)
            return dict(field=f, op='prefix', mask=0, value=0, model=m.group('v'))
        mask = number(m.group('mask'), 'mask', at) if m.group('mask') else 0xFFFFFFFF
        if m.group('neg') == '!&':
            if m.group('op'):
                raise CatalogueError('%s: !& takes no value' % at)
            return dict(field=f, op='none', mask=mask, value=0, model=None)
        if not m.group('op'):
            if not m.group('mask'):
                raise CatalogueError('%s: condition %s compares nothing' % (at, text))
            return dict(field=f, op='some', mask=mask, value=0, model=None)
        value = number(m.group('v'), 'value', at)
        return dict(field=f, op='eq' if m.group('op') == '=' else 'gt', mask=mask, value=value, model=None)

    def group(self, words, at):
        if not words or not NAME.match(words[0].upper()):
            raise CatalogueError('%s: group needs a name' % at)
        name = words[0]
        if any(g['name'] == name for g in self.groups):
            raise CatalogueError('%s: group %s given twice' % (at, name))
        hook, rest = 'none', words[1:]
        if rest and rest[0].startswith('hook='):
            hook = rest[0][5:]
            if hook not in HOOKS:
                raise CatalogueError('%s: unknown hook %s' % (at, hook))
            rest = rest[1:]
        conds = []
        if rest:
            if rest[0] != 'when':
                raise CatalogueError('%s: expected when, got %s' % (at, rest[0]))
            conds = [self.cond(c, at) for c in rest[1:]]
        self.groups.append(dict(name=name, hook=hook, when=conds, at=at))

    def rule(self, words, at):
        if not words or not any(g['name'] == words[0] for g in self.groups):
            raise CatalogueError('%s: rule names no earlier group' % at)
        if '->' not in words:
            raise CatalogueError('%s: rule needs -> <outcome>' % at)
        arrow = words.index('->')
        conds = [self.cond(c, at) for c in words[1:arrow]]
        if arrow + 1 >= len(words):
            raise CatalogueError('%s: rule needs an outcome' % at)
        out = self.outcome(words[arrow + 1], at)
        kv = keyvals(words[arrow + 2:], ('label', 'note', 'err'), at)
        if 'note' in kv and 'err' in kv:
            raise CatalogueError('%s: a rule takes note or err, not both' % at)
        note = None
        if 'note' in kv or 'err' in kv:
            buf = 'evt' if 'note' in kv else 'err'
            text, args = parse_note(kv.get('note', kv.get('err')), at)
            note = (buf, text, args)
        if len(conds) > 4:
            raise CatalogueError('%s: at most four conditions a rule' % at)
        self.rules.append(dict(group=words[0], conds=conds, out=out, label=kv.get('label', ''), note=note, at=at))

    def finish(self, path):
        if not self.entries:
            raise CatalogueError('%s: no entries' % path)
        for g in self.groups:
            if g['hook'] in ('none', 'multi_rate') and not any(r['group'] == g['name'] for r in self.rules):
                raise CatalogueError('%s: group %s has no rules' % (g['at'], g['name']))


def read(path):
    cat = Catalogue()
    try:
        lines = open(path, encoding='utf-8').read().split('\n')
    except OSError as e:
        raise CatalogueError('%s: %s' % (path, e.strerror))
    for n, raw in enumerate(lines, 1):
        at = where(path, n)
        try:
            words = shlex.split(raw, comments=True, posix=True)
        except ValueError as e:
            raise CatalogueError('%s: %s' % (at, e))
        if not words:
            continue
        kind, rest = words[0], words[1:]
        if kind == 'entry':
            cat.entry(rest, at)
        elif kind == 'also':
            cat.also(rest, at)
        elif kind == 'range':
            if len(rest) != 3 or not NAME.match(rest[0]):
                raise CatalogueError('%s: range needs <PREFIX> <first> <last>' % at)
            first, last = number(rest[1], 'first', at), number(rest[2], 'last', at)
            for c in range(first, last + 1):
                if c not in cat.by_code:
                    raise CatalogueError('%s: range code %d is no earlier entry' % (at, c))
            cat.ranges.append((rest[0], first, last, at))
        elif kind == 'multirate':
            if len(rest) != 4:
                raise CatalogueError('%s: multirate needs <PER_RATE> <MULTI> pid="..." sel=<n>' % at)
            kv = keyvals(rest[2:], ('pid', 'sel'), at)
            if 'pid' not in kv or 'sel' not in kv:
                raise CatalogueError('%s: multirate needs pid and sel' % at)
            per, multi = cat.known(rest[0], at), cat.known(rest[1], at)
            if per['family'] != 'sfp' or multi['family'] != 'sfp':
                raise CatalogueError('%s: multirate names sfp types only' % at)
            row = (per['name'], multi['name'], kv['pid'], number(kv['sel'], 'sel', at, 0, 255))
            if any(r[0] == row[0] and r[3] == row[3] for r in cat.multirate):
                raise CatalogueError('%s: multirate %s at selector %d given twice' % (at, row[0], row[3]))
            cat.multirate.append(row)
        elif kind == 'group':
            cat.group(rest, at)
        elif kind == 'rule':
            cat.rule(rest, at)
        else:
            raise CatalogueError('%s: unknown statement %s' % (at, kind))
    cat.finish(path)
    return cat


def c_str(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n') + '"'


HEAD = '/* Generated by tools/codegen/modtypegen.py from %s; do not edit. */\n'


def write_enum(cat, src):
    out = [HEAD % src,
           '/* Module type codes of the whole system, one catalogue: the QSFP library\'s codes (SFF-8636 types below',
           ' * 512, QSFP-DD 193-220) and the SFP library\'s transceiver types (512-856). The optics manager and the',
           ' * client library read these codes from both libraries, so they never change. */',
           '#ifndef XCVR_MODULE_TYPES_H', '#define XCVR_MODULE_TYPES_H', '', 'enum xcvr_qsfp_type {',
           '  QSFP_TYPE_UNKNOWN = 0,']
    for e in sorted(cat.entries, key=lambda e: e['code']):
        if e['family'] != 'sfp':
            out.append('  %s = %d,' % (e['name'], e['code']))
    ends = lambda sfp: ['  %s_%s = %d,' % (prefix, end, code) for prefix, first, last, _ in cat.ranges
                        for end, code in (('FIRST', first), ('LAST', last))
                        if (cat.by_code[first]['family'] == 'sfp') == sfp]
    out += ends(False)
    out += ['};', '', '/* The SFP library\'s transceiver types. */', 'enum xcvr_sfp_type {']
    for e in sorted(cat.entries, key=lambda e: e['code']):
        if e['family'] == 'sfp':
            out.append('  %s = %d,' % (e['name'], e['code']))
    out += ends(True)
    out += ['};', '', '/* The SFP library\'s range: 512 unknown, module types up to 856. */',
            '#define XCVR_SFP_TYPE_UNKNOWN 512', '#define XCVR_SFP_TYPE_LAST 856', '',
            '/* Module types whose port turns the L2 control protocols on. */',
            'static inline int xcvr_module_type_l2cp(unsigned int code)', '{', '  switch (code) {']
    l2cp = [e for e in sorted(cat.entries, key=lambda e: e['code']) if 'l2cp' in e['flags']]
    out += ['  case %s:' % e['name'] for e in l2cp]
    out += ['    return 1;'] if l2cp else []
    out += ['  default:', '    return 0;', '  }', '}', '', '#endif', '']
    return '\n'.join(out)


def cond_c(c):
    model = c_str(c['model']) if c['model'] is not None else 'nullptr'
    return '{Field::%s, Op::%s, 0x%08Xu, 0x%08Xu, %s}' % (c['field'], c['op'], c['mask'], c['value'], model)


def write_driver(cat, src):
    out = [HEAD % src, '#pragma once', '', '#include <cstdint>', '', '#include "xcvr/xcvr_module_types.h"', '',
           'namespace xcvr::catalogue {', '',
           '// SFP type rows in table order: the scan keys, ITU channel, part id and description of each type.',
           'struct SfpRow {', '  uint32_t type, low, high;', '  uint16_t vendor;', '  int32_t itu;',
           '  const char *pid, *desc;', '  uint8_t cable_len, ext_code;', '};',
           'inline constexpr uint32_t kScanAny = 0x%08Xu, kScanNever = 0x%08Xu;' % (ANY, NEVER),
           'inline constexpr SfpRow kSfpRows[] = {']
    for r in cat.rows:
        low = 'kScanNever' if r['low'] == NEVER else '0x%08Xu' % r['low']
        high = 'kScanNever' if r['high'] == NEVER else '0x%08Xu' % r['high']
        out.append('    {%s, %s, %s, 0x%04X, %d, %s, %s, %d, %d},' % (r['name'], low, high, r['vendor'], r['itu'],
                                                                    c_str(r['pid']), c_str(r['desc']), r['len'],
                                                                    r['ext']))
    out += ['};', '', '// QSFP-DD type rows: description, copper and passive media, default mode, product id ("%s" takes',
            '// a cable\'s length text).', 'struct QsfpDdRow {', '  uint32_t type;', '  const char *text;',
            '  uint8_t copper, passive;', '  uint32_t default_mode;', '  const char *pid;', '};',
            'inline constexpr QsfpDdRow kQsfpDdRows[] = {']
    for e in sorted(cat.entries, key=lambda e: e['code']):
        if e['dd']:
            out.append('    {%s, %s, %d, %d, %d, %s},' % (e['name'], c_str(e['desc']), e['dd'][0], e['dd'][1],
                                                       e['dd'][2], c_str(e['pid'])))
    out += ['};', '', '// Multi-rate modules in file order: the per-rate type, the multi-rate type, the product id, the selector.',
            'struct MultiRateRow {', '  uint32_t per_rate, multi;', '  const char *pid;', '  uint32_t selector;', '};',
            'inline constexpr MultiRateRow kMultiRate[] = {']
    for per, multi, pid, sel in cat.multirate:
        out.append('    {%s, %s, %s, %d},' % (per, multi, c_str(pid), sel))
    if not cat.multirate:
        out.append('    {XCVR_SFP_TYPE_UNKNOWN, XCVR_SFP_TYPE_UNKNOWN, "", 0},')
    out += ['};', '', '// Capability flags of an SFP type.', 'enum Flag : uint16_t {']
    for i, f in enumerate(FLAGS):
        out.append('  k%s = 1u << %d,' % (''.join(p.capitalize() for p in f.split('_')), i))
    out += ['};', '// Every SFP-family code: optics speed class, port rate (Mb/s, 0 none) and flags, by code.',
            'struct SfpCaps {', '  uint32_t type, speed, rate;', '  uint16_t flags;', '};',
            'inline constexpr SfpCaps kSfpCaps[] = {']
    for e in sorted(cat.entries, key=lambda e: e['code']):
        if e['family'] != 'sfp':
            continue
        fl = ' | '.join('k' + ''.join(p.capitalize() for p in f.split('_')) for f in e['flags']) or '0'
        out.append('    {%s, %d, %d, %s},' % (e['name'], e['speed'], e['rate'], fl))
    out += ['};', '',
            '// Classification: groups in order, each with its guard; rules in order within a group.',
            'enum class Field : uint8_t { %s };' % ', '.join(FIELDS),
            'enum class Op : uint8_t { eq, gt, some, none, prefix };',
            'struct Cond {', '  Field field;', '  Op op;', '  uint32_t mask, value;', '  const char *model;', '};',
            'enum class Hook : uint8_t { %s };' % ', '.join(HOOKS),
            'enum class Group : uint8_t { %s };' % ', '.join(g['name'] for g in cat.groups),
            'struct GroupRow {', '  Group id;', '  Hook hook;', '  uint8_t n_when;', '  Cond when[4];', '};',
            'inline constexpr GroupRow kGroups[] = {']
    for g in cat.groups:
        if len(g['when']) > 4:
            raise CatalogueError('%s: at most four conditions a group' % g['at'])
        out.append('    {Group::%s, Hook::%s, %d, {%s}},' % (g['name'], g['hook'], len(g['when']),
                                                          ', '.join(cond_c(c) for c in g['when'])))
    out += ['};', 'enum class Outcome : uint8_t { type, unknown, fallback, next };',
            'enum class NoteArg : uint8_t { %s };' % ', '.join(NOTE_ARGS),
            'struct RuleRow {', '  Group group;', '  uint8_t n_cond;', '  Cond cond[4];', '  Outcome outcome;',
            '  uint32_t type;', '  const char *label;',
            '  bool note_err;  // the note goes to the error buffer', '  const char *note;', '  uint8_t n_args;',
            '  NoteArg args[6];', '};', 'inline constexpr RuleRow kRules[] = {']
    for r in cat.rules:
        kind, e = r['out']
        outcome = {'type': 'type', 'unknown': 'unknown', 'default': 'fallback', 'next': 'next'}[kind]
        ty = e['name'] if e else 'XCVR_SFP_TYPE_UNKNOWN'
        if e and e['family'] != 'sfp':
            raise CatalogueError('%s: a rule may only give sfp types' % r['at'])
        note = r['note']
        out.append('    {Group::%s, %d, {%s}, Outcome::%s, %s, %s, %s, %s, %d, {%s}},' % (
            r['group'], len(r['conds']), ', '.join(cond_c(c) for c in r['conds']), outcome, ty, c_str(r['label']),
            'true' if note and note[0] == 'err' else 'false', c_str(note[1]) if note else 'nullptr',
            len(note[2]) if note else 0, ', '.join('NoteArg::' + a for a in (note[2] if note else []))))
    out += ['};', '', '}  // namespace xcvr::catalogue', '']
    return '\n'.join(out)


def write_client(cat, src):
    out = [HEAD.replace('/*', '//').replace(' */', '') % src,
           '// The client library\'s capability map: OPTICS_QSFP_TYPE(code, first, second) for every mapped module',
           '// type; OPTICS_QSFP_TYPE_PLACEHOLDER(code) rows are mapped codes whose values are not known here.',
           '// Codes not listed are unmapped.']
    for e in sorted(cat.entries, key=lambda e: e['code']):
        if e['cap'] == 'placeholder':
            out.append('OPTICS_QSFP_TYPE_PLACEHOLDER(%s)' % e['name'])
        elif e['cap']:
            out.append('OPTICS_QSFP_TYPE(%s, %d, %d)' % (e['name'], e['cap'][0], e['cap'][1]))
    out.append('')
    return '\n'.join(out)


def write(path, text):
    with open(path, 'w') as f:
        f.write(text)


def main(argv):
    ap = argparse.ArgumentParser(description='module-type catalogue generator')
    ap.add_argument('--enum')
    ap.add_argument('--driver')
    ap.add_argument('--client')
    ap.add_argument('--check', action='store_true')
    ap.add_argument('catalogue')
    a = ap.parse_args(argv)
    try:
        cat = read(a.catalogue)
        src = a.catalogue.split('/')[-1]
        texts = [(a.enum, write_enum), (a.driver, write_driver), (a.client, write_client)]
        made = [(p, fn(cat, src)) for p, fn in texts if p]
    except CatalogueError as e:
        print('modtypegen: %s' % e, file=sys.stderr)
        return 1
    for p, text in made:
        write(p, text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

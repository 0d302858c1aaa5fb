#!/usr/bin/python3
"""NPU object store generator.

Reads the store's schema files (hostos/sim/npuobj/schema/*.npuobj; the format is described at the top of qos.npuobj)
and writes:
  - the contract header: table ids, the opaque client type of every table, key records (with their layout checked
    by static_assert) and the prototype of every accessor, each marked HOSTOS_API;
  - the store's source: the descriptor tables the one engine reads and the accessors, each a single call into it;
  - the traits header the agents' kit (hostos/npuobj/npuobj_kit.h) reads: per client type its constructor,
    destructor, batch enqueue, result cast, table id and the code of a delete that finds nothing.

Standard library only; output is deterministic. Errors name the file and line and stop the run (exit 1).

    npuobjgen.py --header OUT.h --source OUT.cc [--traits OUT.h] SCHEMA...
    npuobjgen.py --check SCHEMA...
"""

import argparse
import re
import sys

NAME = re.compile(r'^[a-z_][a-z0-9_]*$')
SCALARS = {'u8': ('uint8_t', 1), 'u16': ('uint16_t', 2), 'u32': ('uint32_t', 4), 'u64': ('uint64_t', 8)}
HOOKS = ('voq_alloc', 'sysport_alloc', 'lag_alloc', 'shared', 'tmport_refcheck', 'placeholder', 'lif_alloc',
         'capacity', 'fhrp_update', 'stats_db', 'create_replaces', 'mcid_alloc', 'compid', 'olist_password',
         'l2intf_ops')
MAX_SLOTS = 4096
MAX_BYTES = 4096


class SchemaError(Exception):
    pass


class Member:
    def __init__(self, name, ctype, size, offset, is_bytes):
        self.name, self.ctype, self.size, self.offset, self.is_bytes = name, ctype, size, offset, is_bytes


class Field:
    def __init__(self, name, where, area):
        self.name, self.where, self.area = name, where, area
        self.ctype, self.size, self.is_bytes = None, 0, False
        self.typename = None           # as written, for key:<table> resolution
        self.slot = False
        self.ref = None
        self.objset = None
        self.fromkey = None
        self.anyarea = False
        self.area2 = None              # a second area permitted to write it (`cowriter` in another area's extend)


class Table:
    def __init__(self, name, tid, where, area):
        self.name, self.id, self.where, self.area = name, tid, where, area
        self.scalar = None             # (ctype, size) for a scalar key
        self.key_of = None             # the table whose key record this one shares
        self.record_size = None
        self.members = []
        self.slots = 0
        self.slots_ctor = False
        self.delmissing = 0x4f9c1400
        self.hooks = []
        self.fields = []
        self.noformat = False          # no dpa_<table>_get_item_formatted: the owning agent writes its own

    def key_ctype(self):
        if self.key_of:
            return self.key_of.key_ctype()
        return self.scalar[0] if self.scalar else 'dpa_%s_key' % self.name

    def key_size(self):
        return self.scalar[1] if self.scalar else self.record_size


def parse_int(text, what, where):
    try:
        value = int(text, 0)
    except ValueError:
        raise SchemaError('%s: %s is not a number: %s' % (where, what, text))
    if value < 0:
        raise SchemaError('%s: %s is negative: %s' % (where, what, text))
    return value


def parse_type(text, where):
    """(ctype, size, is_bytes) of a member or field type; key:<table> is resolved later."""
    if text in SCALARS:
        return SCALARS[text][0], SCALARS[text][1], False
    m = re.match(r'^bytes([0-9]+)$', text)
    if m:
        n = int(m.group(1))
        if n < 1 or n > MAX_BYTES:
            raise SchemaError('%s: byte count of %s out of range (1-%d)' % (where, text, MAX_BYTES))
        return 'uint8_t', n, True
    raise SchemaError('%s: unknown type %s' % (where, text))


class Record:
    """A value record passed by value to a field's setter (`record <name> <size>` ... `end`)."""
    def __init__(self, name, size, where):
        self.name, self.record_size, self.where = name, size, where
        self.members = []


class Schema:
    def __init__(self):
        self.tables = {}
        self.order = []
        self.ids = {}
        self.clients = {}
        self.records = {}
        self.cowriters = []            # (table, field, area, where) of each `cowriter`
        self.record_order = []

    def read(self, path):
        try:
            lines = open(path, encoding='utf-8').read().splitlines()
        except (OSError, UnicodeDecodeError) as e:
            raise SchemaError('%s: cannot read: %s' % (path, e))
        area = None
        cur = None          # the table being declared or extended
        in_key = False
        for n, raw in enumerate(lines, 1):
            where = '%s:%d' % (path, n)
            words = raw.split('#', 1)[0].split()
            if not words:
                continue
            word, args = words[0], words[1:]
            if cur is None:
                if word == 'area':
                    self.one_name(args, 'area', where)
                    area = args[0]
                elif word == 'client':
                    name = ' '.join(args)
                    if not name or '"' in name or '\\' in name:
                        raise SchemaError('%s: client takes a name' % where)
                    if area is None:
                        raise SchemaError('%s: client before any area' % where)
                    if name in self.clients:
                        raise SchemaError('%s: client %s declared twice' % (where, name))
                    self.clients[name] = area
                elif word == 'table':
                    if area is None:
                        raise SchemaError('%s: table before any area' % where)
                    if len(args) != 2:
                        raise SchemaError('%s: table takes a name and an id' % where)
                    self.check_name(args[0], 'table', where)
                    if args[0] in self.tables:
                        raise SchemaError('%s: table %s declared twice (first at %s)' %
                                          (where, args[0], self.tables[args[0]].where))
                    tid = parse_int(args[1], 'table id', where)
                    if tid > 0xffff:
                        raise SchemaError('%s: table id above 0xffff' % where)
                    if tid in self.ids:
                        raise SchemaError('%s: table id %d already used by %s' % (where, tid, self.ids[tid].name))
                    cur = Table(args[0], tid, where, area)
                    self.tables[cur.name] = cur
                    self.ids[tid] = cur
                    self.order.append(cur)
                elif word == 'record':
                    if len(args) != 2:
                        raise SchemaError('%s: record takes a name and a size' % where)
                    self.check_name(args[0], 'record', where)
                    if args[0] in self.records or args[0] in self.tables:
                        raise SchemaError('%s: record %s declared twice' % (where, args[0]))
                    size = parse_int(args[1], 'record size', where)
                    if size < 1 or size > MAX_BYTES:
                        raise SchemaError('%s: record size out of range (1-%d)' % (where, MAX_BYTES))
                    cur = Record(args[0], size, where)
                    self.records[cur.name] = cur
                    self.record_order.append(cur)
                    in_key = True
                    continue
                elif word == 'extend':
                    if area is None:
                        raise SchemaError('%s: extend before any area' % where)
                    self.one_name(args, 'extend', where)
                    if args[0] not in self.tables:
                        raise SchemaError('%s: extend of unknown table %s' % (where, args[0]))
                    cur = self.tables[args[0]]
                    cur.extending = True
                else:
                    raise SchemaError('%s: cannot read: %s' % (where, raw.strip()))
                in_key = False
                continue
            if isinstance(cur, Record):
                if word == 'end':
                    if not cur.members:
                        raise SchemaError('%s: record %s has no member' % (where, cur.name))
                    self.close_record(cur, where)
                    cur = None
                elif word in ('member', 'pad'):
                    self.member(cur, word, args, where)
                else:
                    raise SchemaError('%s: a record holds members and pads only' % where)
                continue
            extending = getattr(cur, 'extending', False)
            if word == 'noformat':
                if args:
                    raise SchemaError('%s: noformat takes nothing' % where)
                cur.noformat = True
                continue
            if word == 'end':
                if not extending and cur.scalar is None and cur.record_size is None:
                    raise SchemaError('%s: table %s has no key' % (where, cur.name))
                if cur.record_size is not None and not cur.key_of:
                    self.close_record(cur, where)
                cur.extending = False
                cur = None
            elif word == 'field':
                in_key = False
                self.field(cur, args, area, where)
            elif word == 'hook' and extending:
                self.hook(cur, args, where)
            elif word == 'cowriter' and extending:
                if not args:
                    raise SchemaError('%s: cowriter names fields' % where)
                for name in args:
                    self.check_name(name, 'cowriter', where)
                    self.cowriters.append((cur, name, area, where))
            elif extending:
                raise SchemaError('%s: an extension adds fields and hooks only' % where)
            elif word == 'key':
                if cur.scalar or cur.record_size is not None:
                    raise SchemaError('%s: table %s has a key already' % (where, cur.name))
                if cur.fields:
                    raise SchemaError('%s: the key comes before the fields' % where)
                if len(args) == 1 and args[0] in SCALARS:
                    cur.scalar = SCALARS[args[0]]
                elif len(args) == 2 and args[0] == 'same':
                    other = self.tables.get(args[1])
                    if other is None or other.record_size is None or other.key_of:
                        raise SchemaError('%s: key same names no table with a key record: %s' % (where, args[1]))
                    cur.key_of = other
                    cur.record_size = other.record_size
                    cur.members = list(other.members)
                elif len(args) == 2 and args[0] == 'record':
                    cur.record_size = parse_int(args[1], 'key size', where)
                    if cur.record_size < 1 or cur.record_size > 256:
                        raise SchemaError('%s: key size out of range (1-256)' % where)
                    in_key = True
                else:
                    raise SchemaError('%s: key is u8, u16, u32, u64 or record <size>' % where)
            elif word in ('member', 'pad'):
                if not in_key:
                    raise SchemaError('%s: %s outside a key record' % (where, word))
                self.member(cur, word, args, where)
            elif word == 'slots':
                if len(args) not in (1, 2) or (len(args) == 2 and args[1] != 'ctor'):
                    raise SchemaError('%s: slots <n> [ctor]' % where)
                cur.slots = parse_int(args[0], 'slot count', where)
                if cur.slots < 1 or cur.slots > MAX_SLOTS:
                    raise SchemaError('%s: slot count out of range (1-%d)' % (where, MAX_SLOTS))
                cur.slots_ctor = len(args) == 2
            elif word == 'delmissing':
                if len(args) != 1:
                    raise SchemaError('%s: delmissing takes one code' % where)
                cur.delmissing = parse_int(args[0], 'code', where)
            elif word == 'hook':
                self.hook(cur, args, where)
            else:
                raise SchemaError('%s: cannot read: %s' % (where, raw.strip()))
        if cur is not None:
            raise SchemaError('%s: %s %s has no end' % (path, 'record' if isinstance(cur, Record) else 'table',
                                                         cur.name))

    @staticmethod
    def hook(table, args, where):
        if len(args) != 1 or args[0] not in HOOKS:
            raise SchemaError('%s: unknown hook %s' % (where, ' '.join(args)))
        if args[0] in table.hooks:
            raise SchemaError('%s: hook %s named twice' % (where, args[0]))
        table.hooks.append(args[0])

    def one_name(self, args, what, where):
        if len(args) != 1:
            raise SchemaError('%s: %s takes one name' % (where, what))
        self.check_name(args[0], what, where)

    @staticmethod
    def check_name(name, what, where):
        if not NAME.match(name):
            raise SchemaError('%s: bad %s name %s' % (where, what, name))

    def member(self, table, word, args, where):
        at = table.members[-1].offset + table.members[-1].size if table.members else 0
        at = max(at, getattr(table, 'pad_to', 0))
        if word == 'pad':
            if len(args) != 1:
                raise SchemaError('%s: pad takes a byte count' % where)
            table.pad_to = at + parse_int(args[0], 'pad', where)
            return
        if len(args) != 2:
            raise SchemaError('%s: member takes a name and a type' % where)
        self.check_name(args[0], 'member', where)
        if any(m.name == args[0] for m in table.members):
            raise SchemaError('%s: key member %s declared twice' % (where, args[0]))
        ctype, size, is_bytes = parse_type(args[1], where)
        align = 1 if is_bytes else size
        at = (at + align - 1) // align * align
        if at + size > table.record_size:
            raise SchemaError('%s: key member %s ends past the record size %d' % (where, args[0], table.record_size))
        table.members.append(Member(args[0], ctype, size, at, is_bytes))

    def close_record(self, table, where):
        if not table.members:
            raise SchemaError('%s: key record of %s has no member' % (where, table.name))
        align = max((1 if m.is_bytes else m.size) for m in table.members)
        if table.record_size % align:
            raise SchemaError('%s: key size %d of %s is not a multiple of its alignment %d' %
                              (where, table.record_size, table.name, align))

    def field(self, table, args, area, where):
        if len(args) < 2:
            raise SchemaError('%s: field takes a name and a type' % where)
        name = args[0]
        self.check_name(name, 'field', where)
        for f in table.fields:
            if f.name == name:
                raise SchemaError('%s: field %s of %s declared twice (first at %s)' %
                                  (where, name, table.name, f.where))
        f = Field(name, where, area)
        f.typename = args[1]
        if args[1].startswith('key:'):
            f.ctype = None              # resolved once every file is read
        elif args[1] in self.records:
            f.ctype, f.size, f.is_bytes = args[1], self.records[args[1]].record_size, True
        else:
            f.ctype, f.size, f.is_bytes = parse_type(args[1], where)
        rest = args[2:]
        while rest:
            attr = rest.pop(0)
            if attr == 'slot':
                if not table.slots:
                    raise SchemaError('%s: per-slot field %s in a table without slots' % (where, name))
                f.slot = True
            elif attr == 'anyarea':
                f.anyarea = True
            elif attr in ('ref', 'objset', 'fromkey'):
                if not rest:
                    raise SchemaError('%s: %s takes a name' % (where, attr))
                value = rest.pop(0)
                self.check_name(value, attr, where)
                setattr(f, attr, value)
            else:
                raise SchemaError('%s: unknown field attribute %s' % (where, attr))
        if f.objset and not f.ref:
            raise SchemaError('%s: objset without ref' % where)
        if f.fromkey and not any(m.name == f.fromkey for m in table.members):
            raise SchemaError('%s: fromkey names no key member %s' % (where, f.fromkey))
        table.fields.append(f)

    def resolve(self):
        for t, name, area, where in self.cowriters:
            f = next((f for f in t.fields if f.name == name), None)
            if f is None:
                raise SchemaError('%s: cowriter names no field %s of %s' % (where, name, t.name))
            if f.area == area or f.anyarea:
                raise SchemaError('%s: %s of %s is writable by %s already' % (where, name, t.name, area))
            if f.area2 is not None and f.area2 != area:
                raise SchemaError('%s: %s of %s has a second writer already (%s)' % (where, name, t.name, f.area2))
            f.area2 = area
        for t in self.order:
            for f in t.fields:
                if f.typename.startswith('key:'):
                    other = self.tables.get(f.typename[4:])
                    if other is None:
                        raise SchemaError('%s: unknown type %s' % (f.where, f.typename))
                    f.ctype = other.key_ctype()
                    f.size = other.key_size()
                    f.is_bytes = other.scalar is None
                if f.objset:
                    other = self.tables.get(f.ref)
                    if other is None:
                        raise SchemaError('%s: objset references unknown table %s' % (f.where, f.ref))
                    if other.key_ctype() != f.ctype:
                        raise SchemaError('%s: objset field %s is not of the key type of %s' % (f.where, f.name, f.ref))
                if f.fromkey:
                    m = next(m for m in t.members if m.name == f.fromkey)
                    if m.size != f.size:
                        raise SchemaError('%s: fromkey member %s is %d bytes, field %d' %
                                          (f.where, m.name, m.size, f.size))
        if not self.order:
            raise SchemaError('no tables')
        self.check_names()

    def check_names(self):
        """Every generated name once: a field must not produce an accessor another name produces."""
        seen = {}
        for t in self.order:
            for name in fixed_names(t):
                seen[name] = t.where
            for f in t.fields:
                for name in field_names(t, f):
                    if name in seen:
                        raise SchemaError('%s: name collision: %s is also made by %s' % (f.where, name, seen[name]))
                    seen[name] = f.where


FIXED = ('ctor', 'dtor', 'init', 'set_key', 'get_key', 'create', 'update', 'delete', 'get', 'get_first', 'get_next',
         'set_getopt', 'set_db_oper', 'get_trans_id', 'get_create_trans_id', 'get_hdl', 'set_hdl', 'replay_start',
         'replay_end', 'get_item_formatted')


def fixed(t):
    return [s for s in FIXED if not (t.noformat and s == 'get_item_formatted')]


def fixed_names(t):
    names = ['dpa_%s_%s' % (t.name, s) for s in fixed(t)]
    names += ['ofa_client_%s_batch_enq' % t.name, 'ofa_%s_get_obj_from_base' % t.name]
    if not t.scalar and not t.key_of:
        names.append('dpa_%s_key' % t.name)
    return names


def field_names(t, f):
    names = ['dpa_%s_%s_%s' % (t.name, op, f.name) for op in ('set', 'get', 'is_set', 'clear')]
    if f.objset:
        names.append('ofa_%s_set_%s' % (t.name, f.objset))
    return names


# ---- output ----

def c_ident(s):
    return s.upper()


def header(schema, sources):
    out = ['/* Generated by tools/codegen/npuobjgen.py from %s. Do not edit. */' % ', '.join(sources),
           '#ifndef HOSTOS_NPUOBJ_GEN_H', '#define HOSTOS_NPUOBJ_GEN_H', '',
           '#include <assert.h>', '#include <stddef.h>', '#include <stdint.h>', '',
           '#include "hostos/common/export.h"', '', 'HOSTOS_BEGIN_DECLS', '',
           'typedef struct ofa_batch_list ofa_batch_list;', 'typedef struct ofa_client_base ofa_client_base;', '']
    for t in schema.order:
        out.append('#define DPA_TABLE_ID_%s %d' % (c_ident(t.name), t.id))
    out.append('')
    for t in schema.order:
        out.append('typedef struct dpa_%s dpa_%s;' % (t.name, t.name))
    out.append('')
    for r in schema.record_order:
        out.extend(struct(r.name, r))
    for t in schema.order:
        if t.scalar or t.key_of:
            continue
        out.extend(struct('dpa_%s_key' % t.name, t))
    for t in schema.order:
        out.extend(prototypes(t))
        out.append('')
    out += ['HOSTOS_END_DECLS', '', '#endif', '']
    return '\n'.join(out)


def struct(name, rec):
    """A key or value record as a C struct, its size and member offsets checked."""
    out = ['typedef struct %s {' % name]
    at, pads = 0, 0
    for m in rec.members:
        if m.offset > at:
            out.append('  uint8_t pad%d[%d];' % (pads, m.offset - at))
            pads += 1
        out.append('  %s %s%s;' % (m.ctype, m.name, '[%d]' % m.size if m.is_bytes else ''))
        at = m.offset + m.size
    if rec.record_size > at:
        out.append('  uint8_t pad%d[%d];' % (pads, rec.record_size - at))
    out.append('} %s;' % name)
    out.append('static_assert(sizeof(%s) == %d, "%s is %d bytes");' % (name, rec.record_size, name, rec.record_size))
    for m in rec.members:
        out.append('static_assert(offsetof(%s, %s) == %d, "%s.%s at %d");' % (name, m.name, m.offset, name, m.name,
                                                                              m.offset))
    out.append('')
    return out


def sigs(t):
    """(return type, name, parameters, engine call) of every accessor of the table."""
    T, K = 'dpa_%s' % t.name, t.key_ctype()
    i = 'npuobj_gen::T_%s' % t.name
    r = []
    if t.slots_ctor:
        r.append(('%s *' % T, '%s_ctor' % T, 'uint32_t count', 'static_cast<%s *>(npuobj::ctor(%s, count))' % (T, i)))
    else:
        r.append(('%s *' % T, '%s_ctor' % T, 'void', 'static_cast<%s *>(npuobj::ctor(%s, 0))' % (T, i)))
    r.append(('void', '%s_dtor' % T, '%s *obj' % T, 'npuobj::dtor(%s, obj)' % i))
    r.append(('int', '%s_init' % T, '%s *obj' % T, 'npuobj::init(%s, obj)' % i))
    if t.scalar:
        r.append(('int', '%s_set_key' % T, '%s *obj, %s key' % (T, K), 'npuobj::set_key_scalar(%s, obj, key)' % i))
    else:
        r.append(('int', '%s_set_key' % T, '%s *obj, %s key' % (T, K),
                  'npuobj::set_key(%s, obj, &key, sizeof key)' % i))
    r.append(('int', '%s_get_key' % T, 'const %s *obj, %s *key' % (T, K),
              'npuobj::get_key(%s, obj, key, sizeof *key)' % i))
    for op in ('create', 'update', 'delete', 'get', 'get_first', 'get_next'):
        r.append(('int', '%s_%s' % (T, op), '%s *obj' % T, 'npuobj::op(%s, obj, npuobj::OP_%s)' % (i, op.upper())))
    r.append(('int', '%s_set_getopt' % T, '%s *obj, uint32_t opt' % T, 'npuobj::set_getopt(%s, obj, opt)' % i))
    r.append(('int', '%s_set_db_oper' % T, '%s *obj, uint32_t oper' % T, 'npuobj::set_db_oper(%s, obj, oper)' % i))
    r.append(('int', '%s_get_trans_id' % T, 'const %s *obj, uint64_t *id' % T,
              'npuobj::get_trans_id(%s, obj, id, false)' % i))
    r.append(('int', '%s_get_create_trans_id' % T, 'const %s *obj, uint64_t *id' % T,
              'npuobj::get_trans_id(%s, obj, id, true)' % i))
    r.append(('int', '%s_get_hdl' % T, 'const %s *obj, uint64_t *hdl' % T, 'npuobj::get_hdl(%s, obj, hdl)' % i))
    r.append(('int', '%s_set_hdl' % T, '%s *obj, uint64_t hdl' % T, 'npuobj::set_hdl(%s, obj, hdl)' % i))
    r.append(('int', '%s_replay_start' % T, 'void', 'npuobj::replay(%s, true)' % i))
    r.append(('int', '%s_replay_end' % T, 'void', 'npuobj::replay(%s, false)' % i))
    if not t.noformat:
        r.append(('int', '%s_get_item_formatted' % T, 'const %s *obj, char *buf, size_t size' % T,
                  'npuobj::format(%s, obj, buf, size)' % i))
    r.append(('int', 'ofa_client_%s_batch_enq' % t.name, 'ofa_batch_list *list, %s *obj, uint32_t op' % T,
              'npuobj::batch_enq(%s, list, obj, op)' % i))
    r.append(('%s *' % T, 'ofa_%s_get_obj_from_base' % t.name, 'ofa_client_base *base',
              'static_cast<%s *>(npuobj::obj_from_base(%s, base))' % (T, i)))
    for fi, f in enumerate(t.fields):
        F = '%s, %d' % (i, fi)
        slot_p = 'uint32_t slot, ' if f.slot else ''
        slot_a = 'slot' if f.slot else '0'
        if f.is_bytes and f.ctype == 'uint8_t':
            r.append(('int', '%s_set_%s' % (T, f.name), '%s *obj, %sconst uint8_t *value, size_t len' % (T, slot_p),
                      'npuobj::set_field(%s, obj, %s, value, len)' % (F, slot_a)))
            r.append(('int', '%s_get_%s' % (T, f.name), 'const %s *obj, %suint8_t *value, size_t len' % (T, slot_p),
                      'npuobj::get_field(%s, obj, %s, value, len)' % (F, slot_a)))
        else:
            r.append(('int', '%s_set_%s' % (T, f.name), '%s *obj, %s%s value' % (T, slot_p, f.ctype),
                      'npuobj::set_field(%s, obj, %s, &value, sizeof value)' % (F, slot_a)))
            r.append(('int', '%s_get_%s' % (T, f.name), 'const %s *obj, %s%s *value' % (T, slot_p, f.ctype),
                      'npuobj::get_field(%s, obj, %s, value, sizeof *value)' % (F, slot_a)))
        sp = ', uint32_t slot' if f.slot else ''
        r.append(('int', '%s_is_set_%s' % (T, f.name), 'const %s *obj%s' % (T, sp),
                  'npuobj::is_set(%s, obj, %s)' % (F, slot_a)))
        r.append(('int', '%s_clear_%s' % (T, f.name), '%s *obj%s' % (T, sp),
                  'npuobj::clear(%s, obj, %s)' % (F, slot_a)))
        if f.objset:
            R = 'dpa_%s' % f.ref
            r.append(('int', 'ofa_%s_set_%s' % (t.name, f.objset), '%s *obj, const %s *ref' % (T, R),
                      'npuobj::set_field_from_key(%s, obj, npuobj_gen::T_%s, ref)' % (F, f.ref)))
    return r


def prototypes(t):
    return ['HOSTOS_API %s%s%s(%s);' % (ret, '' if ret.endswith('*') else ' ', name, params)
            for ret, name, params, _ in sigs(t)]


def traits(schema, sources):
    """ofa::traits<dpa_X> for every table: what the kit's owner, batch builder and delete check call."""
    out = ['// Generated by tools/codegen/npuobjgen.py from %s. Do not edit.' % ', '.join(sources),
           '#ifndef HOSTOS_NPUOBJ_TRAITS_GEN_H', '#define HOSTOS_NPUOBJ_TRAITS_GEN_H', '', '#ifndef __cplusplus',
           '#error "the client traits are C++"', '#endif', '', '#include <cstdint>', '', '#include "npuobj_gen.h"',
           '', 'namespace ofa {', '', 'template <class T>', 'struct traits;', '']
    for t in schema.order:
        T = 'dpa_%s' % t.name
        ctor = ('static %s *ctor(uint32_t count) { return %s_ctor(count); }' % (T, T) if t.slots_ctor else
                'static %s *ctor() { return %s_ctor(); }' % (T, T))
        out += ['template <>', 'struct traits<%s> {' % T,
                '  static constexpr uint32_t table_id = DPA_TABLE_ID_%s;' % c_ident(t.name),
                '  static constexpr uint32_t delete_missing = 0x%xu;' % t.delmissing,
                '  ' + ctor,
                '  static void dtor(%s *obj) { %s_dtor(obj); }' % (T, T),
                '  static int batch_enq(ofa_batch_list *list, %s *obj, uint32_t op) {' % T,
                '    return ofa_client_%s_batch_enq(list, obj, op);' % t.name, '  }',
                '  static %s *from_base(ofa_client_base *base) { return ofa_%s_get_obj_from_base(base); }' % (T, t.name),
                '};', '']
    out += ['}  // namespace ofa', '', '#endif', '']
    return '\n'.join(out)


def source(schema, sources):
    out = ['// Generated by tools/codegen/npuobjgen.py from %s. Do not edit.' % ', '.join(sources),
           '#include "hostos/npuobj/npuobj.h"', '#include "hostos/common/c_entry.h"',
           '#include "hostos/sim/npuobj/npuobj_engine.h"', '',
           'namespace npuobj_gen {', 'enum : int {']
    for n, t in enumerate(schema.order):
        out.append('  T_%s = %d,' % (t.name, n))
    out += ['};', '', 'namespace {']
    for t in schema.order:
        if t.members:
            out.append('const npuobj::member_desc members_%s[] = {' % t.name)
            for m in t.members:
                out.append('  {"%s", %d, %d, %s},' % (m.name, m.offset, m.size, 'true' if m.is_bytes else 'false'))
            out.append('};')
        if not t.fields:
            continue
        out.append('const npuobj::field_desc fields_%s[] = {' % t.name)
        for f in t.fields:
            fromkey = next((n for n, m in enumerate(t.members) if m.name == f.fromkey), -1)
            out.append('  {"%s", "%s", %d, %s, %s, %s, %d, %s, %s},' % (
                f.name, f.area, f.size, 'true' if f.is_bytes else 'false', 'true' if f.slot else 'false',
                'true' if f.anyarea else 'false', fromkey, '"%s"' % f.ref if f.ref else 'nullptr',
                '"%s"' % f.area2 if f.area2 else 'nullptr'))
        out.append('};')
    out += ['}  // namespace', '', 'const npuobj::table_desc tables[] = {']
    for t in schema.order:
        hooks = ' | '.join('npuobj::HOOK_%s' % h.upper() for h in t.hooks) or '0'
        out.append('  {"%s", "%s", %d, %d, %s, %d, %s, %d, %s, %d, %s, 0x%xu, %s},' % (
            t.name, t.area, t.id, t.key_size(), 'true' if t.scalar else 'false', len(t.members),
            'members_%s' % t.name if t.members else 'nullptr', len(t.fields),
            'fields_%s' % t.name if t.fields else 'nullptr',
            t.slots, 'true' if t.slots_ctor else 'false', t.delmissing, hooks))
    out += ['};', 'const size_t table_count = %d;' % len(schema.order), '', 'const npuobj::client_desc clients[] = {']
    for name in sorted(schema.clients):
        out.append('  {"%s", "%s"},' % (name, schema.clients[name]))
    out += ['  {nullptr, nullptr},', '};', 'const size_t client_count = %d;' % len(schema.clients),
            '}  // namespace npuobj_gen', '',
            'using namespace npuobj_gen;', 'extern "C" {']
    for t in schema.order:
        for ret, name, params, call in sigs(t):
            # No exception crosses the C boundary: out of memory a call answers ENOMEM (a constructor NULL).
            body = 'hostos::c_entry([&] { %s; });' % call if ret == 'void' else \
                'return hostos::c_entry([&] { return %s; });' % call
            out.append('%s%s%s(%s) { %s }' % (ret, '' if ret.endswith('*') else ' ', name, params, body))
    out += ['}', '']
    return '\n'.join(out)


def extends_last(paths):
    """The schema files in an order where each file comes after those declaring the tables it extends (the given
    order otherwise); a file whose tables nobody declares stays where it is and fails on reading."""
    def words(path, kind):
        try:
            lines = open(path, encoding='utf-8').read().splitlines()
        except (OSError, UnicodeDecodeError):
            return set()
        return {w[1] for w in (l.split('#', 1)[0].split() for l in lines) if len(w) >= 2 and w[0] == kind}
    declares = {p: words(p, 'table') for p in paths}
    needs = {p: words(p, 'extend') - declares[p] for p in paths}
    done, out, pending = set(), [], list(paths)
    while pending:
        ready = [p for p in pending if all(any(t in declares[q] for q in done) for t in needs[p])] or pending[:1]
        out.append(ready[0])
        done.add(ready[0])
        pending.remove(ready[0])
    return out


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--header')
    ap.add_argument('--source')
    ap.add_argument('--traits')
    ap.add_argument('--check', action='store_true')
    ap.add_argument('schemas', nargs='+')
    a = ap.parse_args(argv)
    schema = Schema()
    try:
        for path in extends_last(a.schemas):
            schema.read(path)
        schema.resolve()
    except SchemaError as e:
        print('npuobjgen: %s' % e, file=sys.stderr)
        return 1
    if a.check:
        return 0
    names = [p.split('/')[-1] for p in a.schemas]
    for path, text in ((a.header, header(schema, names)), (a.source, source(schema, names)),
                       (a.traits, traits(schema, names))):
        if path:
            try:
                old = open(path).read()
            except OSError:
                old = None
            if old != text:
                with open(path, 'w') as f:
                    f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

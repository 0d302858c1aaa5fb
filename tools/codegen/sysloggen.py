#!/usr/bin/python3
"""Syslog catalogue generator.

Reads one component's syslog catalogue (`<component>.syslog`) and writes three files: the header its raisers
include (the C getters, the exported records where the catalogue exports them, and one row per message), the
source that defines the records, their rate-limit records and getters, and a table test that checks every record
the source defines against its row.

Standard library only; output is deterministic (no timestamps, stable order).

    sysloggen.py --header H --source S --test T CATALOGUE
    sysloggen.py --check CATALOGUE          (parse and check only)

Catalogue format, one statement per line, '#' starts a comment (not inside a quoted text):

    namespace <c++ namespace>       where the rows and syslog_at() go
    prefix <name>                   the C names: eqo_msg_rec_<prefix>_<name>, eqo_msg_limit_<prefix>_<name>, and
                                    each with _getfn
    records hidden | const | mutable
                                    hidden: the records are reached through their getters only; const: each record
                                    is also an exported constant; mutable: an exported variable, its getter handing
                                    out a writable record. A rate-limit record is exported with its record.
    facility <word> | "<text>"      the facility of every message
    category <word> | "<text>"      the category of the messages that follow (it may change between them)
    message <name> <MNEMONIC> <id> <level>[/<flags>] <limit> "<format>"

A message's severity word is (level << 16) | flags, level 0-7, flags 0-0xffff. <limit> is `-` for a message the
syslog service never limits, or the seconds between two copies (0: one second) that start its rate-limit record;
`apart:<seconds>` defines that rate-limit record and its getter but leaves the message record without it (the
service never limits the message; a caller may link it later).
The format follows printf, without %n. Names, mnemonics and ids are unique within a catalogue; rows keep their order.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tracegen import CatalogueError, c_string, check_unique, parse_int, statements  # noqa: E402

NAME = re.compile(r'^[a-z_][a-z0-9_]*$')
PREFIX = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
MNEMONIC = re.compile(r'^[A-Z][A-Z0-9_]*$')
NAMESPACE = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$')
LEVEL = re.compile(r'^([0-7])(?:/(0x[0-9a-fA-F]+|[0-9]+))?$')
CONVERSION = re.compile(r"%[-+ #0']*(\*|[0-9]+)?(\.(\*|[0-9]*))?(hh|h|ll|l|j|z|t|L)?([diouxXeEfFgGaAcsp%])")
WRITES = re.compile(r"%[-+ #0'0-9.*]*(hh|h|ll|l|j|z|t|L)?n")
MODES = ('hidden', 'const', 'mutable')
MAX_INTERVAL = 0xffffffff


def check_format(fmt, where):
    """A format the syslog service hands to printf: every '%' starts a whole conversion, and none writes memory."""
    i = 0
    while True:
        i = fmt.find('%', i)
        if i < 0:
            return
        m = CONVERSION.match(fmt, i)
        if not m:
            if WRITES.match(fmt, i):
                raise CatalogueError('%s: format conversion %%n at %d writes through its argument' % (where, i))
            raise CatalogueError('%s: format has a bad conversion at %d: %s' % (where, i, fmt[i:i + 6]))
        i = m.end()


def parse_message(cat, words, text, where):
    if len(words) != 6 or text is None:
        raise CatalogueError('%s: a message is: message <name> <MNEMONIC> <id> <level>[/<flags>] <limit> '
                             '"<format>"' % where)
    name, mnemonic, id_text, level_text, limit_text = words[1:]
    if not NAME.match(name):
        raise CatalogueError('%s: bad message name %s (lower case, digits, _)' % (where, name))
    if not MNEMONIC.match(mnemonic):
        raise CatalogueError('%s: bad mnemonic %s (upper case, digits, _)' % (where, mnemonic))
    msg_id = parse_int(id_text, 'id', where)
    if msg_id > 0xffffffffffffffff:
        raise CatalogueError('%s: id above 64 bits' % where)
    m = LEVEL.match(level_text)
    if not m:
        raise CatalogueError('%s: bad level %s (0-7, then optionally /<flags>)' % (where, level_text))
    flags = parse_int(m.group(2), 'flags', where) if m.group(2) else 0
    if flags > 0xffff:
        raise CatalogueError('%s: flags above 0xffff' % where)
    interval = None
    apart = limit_text.startswith('apart:')
    if apart:
        limit_text = limit_text[len('apart:'):]
        if limit_text in ('', '-'):
            raise CatalogueError('%s: apart: needs the seconds of its rate-limit record' % where)
    if limit_text != '-':
        interval = parse_int(limit_text, 'limit', where)
        if interval > MAX_INTERVAL:
            raise CatalogueError('%s: limit above %d seconds' % (where, MAX_INTERVAL))
    if cat['category'] is None:
        raise CatalogueError('%s: no category before the first message' % where)
    check_format(text, where)
    return {'name': name, 'mnemonic': mnemonic, 'id': msg_id, 'level': int(m.group(1)), 'flags': flags,
            'interval': interval, 'apart': apart, 'category': cat['category'], 'format': text, 'where': where}


def one_word_or_text(words, text, what, where):
    if text is not None and len(words) == 1:
        return text
    if text is None and len(words) == 2:
        return words[1]
    raise CatalogueError('%s: %s takes one word or one quoted text' % (where, what))


def parse(path):
    cat = {'namespace': None, 'prefix': None, 'records': None, 'facility': None, 'category': None, 'messages': []}
    for where, words, text, raw in statements(path, 'a statement'):
        kw = words[0]
        if kw == 'message':
            cat['messages'].append(parse_message(cat, words, text, where))
            continue
        if kw in ('facility', 'category'):
            cat[kw] = one_word_or_text(words, text, kw, where)
            if kw == 'facility' and cat['messages']:
                raise CatalogueError('%s: the facility comes before every message' % where)
            continue
        if text is not None:
            raise CatalogueError('%s: only a message, facility or category carries a text' % where)
        if kw == 'namespace' and len(words) == 2 and NAMESPACE.match(words[1]):
            cat['namespace'] = words[1]
        elif kw == 'prefix' and len(words) == 2 and PREFIX.match(words[1]):
            cat['prefix'] = words[1]
        elif kw == 'records' and len(words) == 2:
            if words[1] not in MODES:
                raise CatalogueError('%s: records are %s, not %s' % (where, ', '.join(MODES), words[1]))
            cat['records'] = words[1]
        else:
            raise CatalogueError('%s: cannot read: %s' % (where, raw.strip()))
    for key in ('namespace', 'prefix', 'records', 'facility'):
        if cat[key] is None:
            raise CatalogueError('%s: no %s' % (path, key))
    if not cat['messages']:
        raise CatalogueError('%s: no messages' % path)
    check_unique(cat['messages'], ('name', 'mnemonic', 'id'))
    return cat


def rec_name(cat, msg):
    return 'eqo_msg_rec_%s_%s' % (cat['prefix'], msg['name'])


def limit_name(cat, msg):
    return 'eqo_msg_limit_%s_%s' % (cat['prefix'], msg['name'])


def rec_type(cat):
    return 'eqo_msg_rec_type' if cat['records'] == 'mutable' else 'const eqo_msg_rec_type'


def start(source):
    """The lines of a generated file and the writer that adds one, its first line said."""
    out = ['// Generated by tools/codegen/sysloggen.py from %s; do not edit.' % source]
    return out, out.append


def render_header(cat, source):
    ns = cat['namespace']
    exported = cat['records'] != 'hidden'
    api = '__attribute__((visibility("default"))) ' if exported else ''
    out, w = start(source)
    w('#pragma once')
    w('')
    w('#include <cstddef>')
    w('#include <cstdint>')
    w('')
    w('#include "hostos/syslog/syslog.h"')
    w('')
    w('extern "C" {')
    for msg in cat['messages']:
        if exported:
            w('%sextern %s %s;' % (api, rec_type(cat), rec_name(cat, msg)))
        w('%s%s *%s_getfn(void);' % (api, rec_type(cat), rec_name(cat, msg)))
        if msg['interval'] is not None:
            if exported:
                w('%sextern eqo_msg_limit_type %s;' % (api, limit_name(cat, msg)))
            w('%seqo_msg_limit_type *%s_getfn(void);' % (api, limit_name(cat, msg)))
    w('}  // extern "C"')
    w('')
    w('namespace %s {' % ns)
    w('')
    w('// One row per message, in catalogue order: what its record holds.')
    w('struct syslog_row {')
    w('  const char *name;')
    w('  const char *mnemonic;')
    w('  uint64_t id;')
    w('  uint32_t level;')
    w('  uint32_t flags;')
    w('  bool limited;')
    w('  uint32_t interval_s;  // the rate-limit record\'s first word')
    w('  bool apart;  // the rate-limit record is not linked from the message record')
    w('  const char *facility;')
    w('  const char *category;')
    w('  const char *format;')
    w('};')
    w('inline constexpr syslog_row syslog_rows[] = {')
    for msg in cat['messages']:
        w('    {%s, %s, 0x%xull, %d, 0x%x, %s, %d, %s, %s, %s, %s},' % (
            c_string(msg['name']), c_string(msg['mnemonic']), msg['id'], msg['level'], msg['flags'],
            'false' if msg['interval'] is None else 'true', msg['interval'] or 0,
            'true' if msg['apart'] else 'false', c_string(cat['facility']),
            c_string(msg['category']), c_string(msg['format'])))
    w('};')
    w('inline constexpr size_t syslog_count = %d;' % len(cat['messages']))
    w('')
    w('// The record of the message at `pos` (catalogue order), or nullptr past the last.')
    w('const eqo_msg_rec_type *syslog_at(size_t pos);')
    w('')
    w('}  // namespace %s' % ns)
    return '\n'.join(out) + '\n'


def record_init(cat, msg, limit):
    return '{0, %s, %s, %s, %s, %s, 0x%xull, 0, 0x%xull}' % (
        c_string(msg['format']), limit, c_string(cat['facility']), c_string(msg['category']),
        c_string(msg['mnemonic']), (msg['level'] << 16) | msg['flags'], msg['id'])


def limit_init(msg):
    return '{%du, 0, 0, 0, 0}' % msg['interval']


def render_source(cat, source, header):
    ns = cat['namespace']
    msgs = cat['messages']
    out, w = start(source)
    w('#include "%s"' % header)
    w('')
    if cat['records'] == 'hidden':
        w('namespace {')
        w('')
        for msg in msgs:
            if msg['interval'] is not None:
                w('eqo_msg_limit_type g_limit_%s = %s;' % (msg['name'], limit_init(msg)))
        w('')
        w('const eqo_msg_rec_type kRecords[%d] = {' % len(msgs))
        for msg in msgs:
            limit = 'nullptr' if msg['interval'] is None or msg['apart'] else '&g_limit_%s' % msg['name']
            w('    %s,' % record_init(cat, msg, limit))
        w('};')
        w('')
        w('}  // namespace')
        w('')
        w('extern "C" {')
        for i, msg in enumerate(msgs):
            w('const eqo_msg_rec_type *%s_getfn(void) { return &kRecords[%d]; }' % (rec_name(cat, msg), i))
            if msg['interval'] is not None:
                w('eqo_msg_limit_type *%s_getfn(void) { return &g_limit_%s; }' % (limit_name(cat, msg), msg['name']))
        w('}  // extern "C"')
        at = 'pos < syslog_count ? &kRecords[pos] : nullptr'
    else:
        w('extern "C" {')
        for msg in msgs:
            limit = 'nullptr'
            if msg['interval'] is not None:
                w('eqo_msg_limit_type %s = %s;' % (limit_name(cat, msg), limit_init(msg)))
                w('eqo_msg_limit_type *%s_getfn(void) { return &%s; }' % (limit_name(cat, msg), limit_name(cat, msg)))
                limit = 'nullptr' if msg['apart'] else '&' + limit_name(cat, msg)
            w('%s %s = %s;' % (rec_type(cat), rec_name(cat, msg), record_init(cat, msg, limit)))
            w('%s *%s_getfn(void) { return &%s; }' % (rec_type(cat), rec_name(cat, msg), rec_name(cat, msg)))
        w('}  // extern "C"')
        w('')
        w('namespace {')
        w('const eqo_msg_rec_type *const kRecords[] = {')
        for msg in msgs:
            w('    &%s,' % rec_name(cat, msg))
        w('};')
        w('}  // namespace')
        at = 'pos < syslog_count ? kRecords[pos] : nullptr'
    w('')
    w('namespace %s {' % ns)
    w('')
    w('const eqo_msg_rec_type *syslog_at(size_t pos) { return %s; }' % at)
    w('')
    w('}  // namespace %s' % ns)
    return '\n'.join(out) + '\n'


def suite_name(ns):
    return ''.join(part[:1].upper() + part[1:] for part in re.split(r'_|::', ns) if part) + 'Table'


def render_test(cat, source, header):
    ns = cat['namespace']
    out, w = start(source)
    w('// Every record the catalogue defines holds what its row says, through its own getters.')
    w('#include <gtest/gtest.h>')
    w('')
    w('#include "%s"' % header)
    w('')
    w('// Named for the catalogue: a test program may compile its sources as one unit.')
    w('namespace %s_table_test {' % ns.replace('::', '_'))
    w('')
    w('struct getters {')
    w('  %s *(*rec)(void);' % rec_type(cat))
    w('  eqo_msg_limit_type *(*limit)(void);')
    w('};')
    w('')
    w('const getters kGetters[] = {')
    for msg in cat['messages']:
        limit = 'nullptr' if msg['interval'] is None else '%s_getfn' % limit_name(cat, msg)
        w('    {%s_getfn, %s},' % (rec_name(cat, msg), limit))
    w('};')
    w('')
    w('TEST(%s, EveryRecordHoldsItsRow) {' % suite_name(ns))
    w('  using namespace %s;' % ns)
    w('  for (size_t i = 0; i < syslog_count; ++i) {')
    w('    const syslog_row &row = syslog_rows[i];')
    w('    SCOPED_TRACE(row.name);')
    w('    const eqo_msg_rec_type *r = kGetters[i].rec();')
    w('    ASSERT_NE(nullptr, r);')
    w('    EXPECT_EQ(r, kGetters[i].rec()) << "one record for the life of the process";')
    w('    EXPECT_EQ(r, syslog_at(i));')
    w('    EXPECT_EQ(0u, r->reserved0);')
    w('    EXPECT_EQ(0u, r->reserved1);')
    w('    EXPECT_STREQ(row.format, r->format);')
    w('    EXPECT_STREQ(row.facility, r->facility);')
    w('    EXPECT_STREQ(row.category, r->category);')
    w('    EXPECT_STREQ(row.mnemonic, r->mnemonic);')
    w('    EXPECT_EQ(static_cast<uint64_t>(row.level) << 16 | row.flags, r->severity);')
    w('    EXPECT_EQ(static_cast<int>(row.level), EQO_MSG_SEVERITY(r));')
    w('    EXPECT_EQ(row.id, r->id);')
    w('    if (!row.limited) {')
    w('      EXPECT_EQ(nullptr, r->limit);')
    w('      EXPECT_EQ(nullptr, kGetters[i].limit);')
    w('      continue;')
    w('    }')
    w('    ASSERT_NE(nullptr, kGetters[i].limit);')
    w('    if (row.apart) {')
    w('      EXPECT_EQ(nullptr, r->limit) << "the message record holds no limit";')
    w('      EXPECT_EQ(row.interval_s, kGetters[i].limit()->interval_s);')
    w('      EXPECT_EQ(kGetters[i].limit(), kGetters[i].limit());')
    w('      continue;')
    w('    }')
    w('    ASSERT_NE(nullptr, r->limit);')
    w('    EXPECT_EQ(kGetters[i].limit(), r->limit);')
    w('    EXPECT_EQ(row.interval_s, r->limit->interval_s);')
    w('    for (size_t j = 0; j < i; ++j) EXPECT_NE(r->limit, syslog_at(j)->limit) << "a limit record of its own";')
    w('  }')
    w('  EXPECT_EQ(nullptr, syslog_at(syslog_count));')
    w('}')
    w('')
    w('}  // namespace %s_table_test' % ns.replace('::', '_'))
    return '\n'.join(out) + '\n'


def write(path, text):
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main(argv):
    ap = argparse.ArgumentParser(description='Syslog catalogue generator')
    ap.add_argument('--header', help='header to write')
    ap.add_argument('--source', help='source to write (needs --header)')
    ap.add_argument('--test', help='table test to write (needs --header)')
    ap.add_argument('--check', action='store_true', help='parse and check only')
    ap.add_argument('catalogue')
    a = ap.parse_args(argv)
    try:
        cat = parse(a.catalogue)
    except (CatalogueError, OSError) as e:
        print('sysloggen: %s' % e, file=sys.stderr)
        return 1
    if a.check:
        return 0
    if not a.header or not (a.source or a.test):
        print('sysloggen: --header with --source and/or --test, or --check, is needed', file=sys.stderr)
        return 2
    source = a.catalogue.replace('\\', '/').split('/')[-1]
    header = os.path.basename(a.header)
    write(a.header, render_header(cat, source))
    if a.source:
        write(a.source, render_source(cat, source, header))
    if a.test:
        write(a.test, render_test(cat, source, header))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

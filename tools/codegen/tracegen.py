#!/usr/bin/python3
"""Trace catalogue generator.

Reads one component's trace catalogue (`<component>.tracepoints`) and writes the C++ header its writers include:
the points with their record ids, one table of every point (id, name, buffer, argument words, argument names,
text) that the trace decoders read, and `trace_catalogue`, the buffer of each point by id, which the typed writer
(hostos/ltrace/trace_rows.h) reads at compile time.

Standard library only; output is deterministic (no timestamps, stable order).

    tracegen.py --out HEADER CATALOGUE
    tracegen.py --check CATALOGUE          (parse and check only)

Catalogue format, one statement per line, '#' starts a comment:

    namespace <c++ namespace>           where the generated names go
    form buffer | category | wide       the id form (default buffer); before any point
    enum <name>                         also declare the points as `enum class <name> : uint32_t` (their numbers)
                                        with `<name>_id(<name>)` giving the record id
    constants                           also declare each point as `uint64_t <point name>` holding its record id
    buffer <name> <code>                a buffer of the component (buffer and wide forms); in the buffer form
                                        <code> goes into bits 16-31 of its ids, in the wide form it is not in the id
    category <name> <number> [<buffer>] a name for a category number (category form), usable in its points;
                                        <buffer> is where the points of that number are written

The points, by form; <words> argument words (0-7) follow the id in a record:

    buffer:    point <number> <name> <buffer> <words> [<arg>...] ["<text>"]
               id = (words << 32) | (buffer code << 16) | number            number 0-0xffff
    category:  point <category> <number> <name> <words> <string mask> <function> [nodecoder] [buffer=<buffer>]
                     ["<format text>"]
               id = (string mask << 40) | (words << 32) | ((category + 1) << 24) | number
                                                                            number 0-0xffffff, category 0-62
               The point goes to its category's buffer, or to the one `buffer=` names (a buffer some category
               names); a point of a category without a buffer has none and cannot be written through the writer.
    wide:      point <number> <name> <buffer> <words> <string mask> [<function>] [nodecoder] ["<text>"]
               id = (string mask << 40) | (words << 32) | number            number 0-0xffffffff
    instance:  point <number> <name> <file> <words> ["<format text>"]
               id = (7 << 32) | 0x80000000 | ((module & 0x1f) << 23) | number    number 0-0x7fffff
               For a debug instance's points: the module number is the instance's, known at run time, so the
               header gives the id as `instance_trace_id(module, number)`; <file> is the writing file's number and
               the text the point's printf format. Needs `enum`; no buffers (the instance opens its own).

The string mask has bit i set when argument word i carries a string (so it stays below 1 << words); <function> is
the function that writes the point; `nodecoder` marks a writer-only point that the decoders have no row for (they
answer -1 for it and print it raw). The argument names and texts are for decoders. Names are unique within a
catalogue; ids are unique too.

The decoder half (wide and category forms; docs/tracedump.md):

    point ... "<text>" args w<word>:<key>...   the text with, per conversion in text order, its word (0-6) and key;
                                        a point without `args` has only its writer half (no decoder row yet)
    point ... prints_nothing            in place of `nodecoder`: the decoder knows the point and prints nothing
    decoder [ordered] [tp_text] [qos_text]   switches the family on, with its rules
    decoder complete <low> <high>       every point (wide) or category (category form) in the range has its half
    conversions "<conversion>"...       the only conversions the texts may use
    key <name> integer|error|ipv4|text
    key <name> notext "<text>"
    key <name> choice "<text for 0>" "<text else>"
    key <name> table low32|low8|low8_minus1|low32_minus1 (default "<text>" | unknown) ["<entry>"...]
    entries <table key> "<entry>"...

Texts take the escapes \\n \\t \\\\ \\". With --decoder-out the decoder table is written (constant data for the
engine of tools/tracedump/common), with --reference-out also the reference decoder (one snprintf per row, for
tests and benchmarks).

    tracegen.py --decoder-out HEADER [--reference-out SOURCE] CATALOGUE
"""

import argparse
import os
import re
import sys

MAX_WORDS = 7
NAME = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
NAMESPACE = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$')


class CatalogueError(Exception):
    pass


def parse_int(text, what, where):
    try:
        value = int(text, 0)
    except ValueError:
        raise CatalogueError('%s: %s is not a number: %s' % (where, what, text))
    if value < 0:
        raise CatalogueError('%s: %s is negative: %s' % (where, what, text))
    return value


class Quoted(str):
    """A quoted text of a statement (its escapes already read)."""


def tokens(raw, where):
    """The words and quoted texts of a line; '#' outside a text starts a comment. Escapes: \\n \\t \\\\ \\"."""
    out, word, i = [], [], 0
    while i < len(raw):
        ch = raw[i]
        if ch == '#':
            break
        if ch == '"':
            if word:
                out.append(''.join(word))
                word = []
            i += 1
            chars = []
            while i < len(raw) and raw[i] != '"':
                if raw[i] == '\\' and i + 1 < len(raw):
                    i += 1
                    chars.append({'n': '\n', 't': '\t'}.get(raw[i], raw[i]))
                else:
                    chars.append(raw[i])
                i += 1
            if i >= len(raw):
                raise CatalogueError('%s: text without its closing quote' % where)
            out.append(Quoted(''.join(chars)))
        elif ch.isspace():
            if word:
                out.append(''.join(word))
                word = []
        else:
            word.append(ch)
        i += 1
    if word:
        out.append(''.join(word))
    return out


def statements(path, what):
    """(where, words, text, raw line) for each line of a catalogue that holds a statement (the syslog catalogues'
    reader too); a text needs one, and nothing but a comment may follow it."""
    for where, words, text, tail, raw in statement_tokens(path, what):
        if tail:
            raise CatalogueError('%s: nothing may follow the text' % where)
        yield where, words, text, raw


def statement_tokens(path, what):
    """(where, words, text, tail, raw line) for each line of a catalogue that holds a statement: the words before
    its first text, that text (None without one) and the tokens after it."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for n, raw in enumerate(lines, 1):
        where = '%s:%d' % (path, n)
        toks = tokens(raw, where)
        first = next((i for i, t in enumerate(toks) if isinstance(t, Quoted)), len(toks))
        words, text, tail = toks[:first], (toks[first] if first < len(toks) else None), toks[first + 1:]
        if not words:
            if text is not None:
                raise CatalogueError('%s: text without %s' % (where, what))
            continue
        yield where, words, text, tail, raw


def check_unique(rows, keys):
    """Refuses the second row that repeats a value of one of the keys, naming where the first stands."""
    for key in keys:
        seen = {}
        for row in rows:
            shown = ('0x%x' % row[key]) if key == 'id' else row[key]
            if row[key] in seen:
                raise CatalogueError('%s: %s %s already used at %s' % (row['where'], key, shown, seen[row[key]]))
            seen[row[key]] = row['where']


FORMS = ('buffer', 'category', 'wide', 'instance')
MAX_CATEGORY = 62           # category + 1 fills bits 24-29
INSTANCE_MAX_POINT = 0x7fffff  # below the module bits (23-27)
NODECODER = 'nodecoder'
PRINTS_NOTHING = 'prints_nothing'  # the decoder knows the point and prints nothing for it
MARKS = (NODECODER, PRINTS_NOTHING)
BUFFER_MARK = 'buffer='


def check_words_and_mask(nwords, mask, where, past_count=False):
    if nwords > MAX_WORDS:
        raise CatalogueError('%s: more than %d argument words' % (where, MAX_WORDS))
    if past_count:
        if mask >> MAX_WORDS:
            raise CatalogueError('%s: string mask 0x%x names a word past the %d word slots' % (where, mask, MAX_WORDS))
    elif mask >> nwords:
        raise CatalogueError('%s: string mask 0x%x names a word past the %d argument words' % (where, mask, nwords))


def check_name(name, where):
    if not NAME.match(name) or name in MARKS:
        raise CatalogueError('%s: bad point name %s' % (where, name))


def point_tail(tail, where, function_needed):
    """The optional writing function and the `nodecoder` or `prints_nothing` mark that follow a point's fixed
    fields: (function, decoder_row, prints_nothing)."""
    mark = tail[-1] if tail and tail[-1] in MARKS else None
    if mark:
        tail = tail[:-1]
    if len(tail) > 1 or (function_needed and not tail) or any(not NAME.match(t) or t in MARKS for t in tail):
        raise CatalogueError('%s: after the string mask come %sthe writing function and then `%s` or `%s`' %
                             (where, '' if function_needed else 'optionally ', NODECODER, PRINTS_NOTHING))
    return (tail[0] if tail else ''), mark != NODECODER, mark == PRINTS_NOTHING


def parse_point(cat, words, text, where):
    form = cat['form']
    if form == 'buffer':
        number = parse_int(words[1], 'point number', where)
        name, buf = words[2], words[3]
        nwords = parse_int(words[4], 'word count', where)
        args = words[5:]
        if number > 0xffff:
            raise CatalogueError('%s: point number above 0xffff' % where)
        check_name(name, where)
        if buf not in cat['buffers']:
            raise CatalogueError('%s: unknown buffer %s' % (where, buf))
        check_words_and_mask(nwords, 0, where)
        if len(args) > nwords or any(not NAME.match(a) for a in args):
            raise CatalogueError('%s: argument names must be names, at most one per word' % where)
        pid = (nwords << 32) | (cat['buffers'][buf] << 16) | number
        return {'number': number, 'name': name, 'buffer': buf, 'words': nwords, 'args': args, 'text': text or '',
                'id': pid, 'where': where}
    if form == 'category':
        if len(words) < 7:
            raise CatalogueError('%s: a point is: point <category> <number> <name> <words> <string mask> '
                                 '<function> [%s] ["<format text>"]' % (where, NODECODER))
        if words[1] in cat['categories']:
            category = cat['categories'][words[1]]
        elif NAME.match(words[1]):
            raise CatalogueError('%s: unknown category %s' % (where, words[1]))
        else:
            category = parse_int(words[1], 'category', where)
        number = parse_int(words[2], 'point number', where)
        name = words[3]
        nwords = parse_int(words[4], 'word count', where)
        mask = parse_int(words[5], 'string mask', where)
        tail = words[6:]
        marks = [t for t in tail if t.startswith(BUFFER_MARK)]
        if len(marks) > 1 or (marks and (tail[-1] != marks[0] or not NAME.match(marks[0][len(BUFFER_MARK):]))):
            raise CatalogueError('%s: at most one %s<buffer> comes last, before the text' % (where, BUFFER_MARK))
        function, decoder_row, quiet = point_tail(tail[:-1] if marks else tail, where, True)
        if category > MAX_CATEGORY:
            raise CatalogueError('%s: category above %d' % (where, MAX_CATEGORY))
        if number > 0xffffff:
            raise CatalogueError('%s: point number above 0xffffff' % where)
        check_name(name, where)
        # A category id may mark a slot past its count: that row's decoder reads the slot as the library left it.
        check_words_and_mask(nwords, mask, where, past_count=True)
        pid = (mask << 40) | (nwords << 32) | ((category + 1) << 24) | number
        return {'number': number, 'name': name, 'category': category, 'buffer': '', 'words': nwords, 'mask': mask,
                'function': function, 'decoder_row': decoder_row, 'prints_nothing': quiet, 'text': text or '',
                'id': pid, 'where': where, 'buffer_mark': marks[0][len(BUFFER_MARK):] if marks else None}
    if form == 'instance':
        if len(words) != 5:
            raise CatalogueError('%s: a point is: point <number> <name> <file> <words> ["<format text>"]' % where)
        number = parse_int(words[1], 'point number', where)
        name = words[2]
        file_no = parse_int(words[3], 'file number', where)
        nwords = parse_int(words[4], 'word count', where)
        if number > INSTANCE_MAX_POINT:
            raise CatalogueError('%s: point number above 0x%x' % (where, INSTANCE_MAX_POINT))
        if file_no > 0xffffffff:
            raise CatalogueError('%s: file number above 0xffffffff' % where)
        check_name(name, where)
        check_words_and_mask(nwords, 0, where)
        return {'number': number, 'name': name, 'file': file_no, 'buffer': '', 'words': nwords, 'text': text or '',
                'id': number, 'where': where}
    if len(words) < 6:
        raise CatalogueError('%s: a point is: point <number> <name> <buffer> <words> <string mask> [<function>] '
                             '[%s] ["<text>"]' % (where, NODECODER))
    number = parse_int(words[1], 'point number', where)
    name, buf = words[2], words[3]
    nwords = parse_int(words[4], 'word count', where)
    mask = parse_int(words[5], 'string mask', where)
    function, decoder_row, quiet = point_tail(words[6:], where, False)
    if number > 0xffffffff:
        raise CatalogueError('%s: point number above 0xffffffff' % where)
    check_name(name, where)
    if buf not in cat['buffers']:
        raise CatalogueError('%s: unknown buffer %s' % (where, buf))
    check_words_and_mask(nwords, mask, where)
    pid = (mask << 40) | (nwords << 32) | number
    return {'number': number, 'name': name, 'category': -1, 'buffer': buf, 'words': nwords, 'mask': mask,
            'function': function, 'decoder_row': decoder_row, 'prints_nothing': quiet, 'text': text or '', 'id': pid,
            'where': where}


def parse(path):
    cat = {'namespace': None, 'form': 'buffer', 'enum': None, 'constants': False, 'buffers': {}, 'categories': {},
           'category_buffers': {}, 'points': [], 'decoder': None, 'keys': {}, 'conversions': None}
    for where, words, text, tail, raw in statement_tokens(path, 'a point'):
        kw = words[0]
        if kw in DECODER_STATEMENTS:
            decoder_statement(cat, [t for t in words + ([text] if text is not None else []) + tail], where)
            continue
        if kw != 'point' and text is not None:
            raise CatalogueError('%s: only a point carries a text' % where)
        if tail and (kw != 'point' or tail[0] != 'args' or any(isinstance(t, Quoted) for t in tail)):
            raise CatalogueError('%s: nothing may follow the text but its args' % where)
        if kw == 'namespace' and len(words) == 2 and NAMESPACE.match(words[1]):
            cat['namespace'] = words[1]
        elif kw == 'form' and len(words) == 2:
            if words[1] not in FORMS:
                raise CatalogueError('%s: unknown form %s (one of %s)' % (where, words[1], ', '.join(FORMS)))
            if cat['points'] or cat['buffers'] or cat['categories']:
                raise CatalogueError('%s: the form comes before every buffer, category and point' % where)
            cat['form'] = words[1]
        elif kw == 'enum' and len(words) == 2 and NAME.match(words[1]):
            cat['enum'] = words[1]
        elif kw == 'constants' and len(words) == 1:
            cat['constants'] = True
        elif kw == 'buffer' and len(words) == 3 and NAME.match(words[1]):
            if cat['form'] == 'instance':
                raise CatalogueError('%s: the instance form has no buffers: the instance opens its own' % where)
            if cat['form'] == 'category':
                raise CatalogueError('%s: the category form has no buffers of its own: a category names its buffer '
                                     '(category <name> <number> <buffer>)' % where)
            code = parse_int(words[2], 'buffer code', where)
            if code > 0xffff:
                raise CatalogueError('%s: buffer code above 0xffff' % where)
            if words[1] in cat['buffers']:
                raise CatalogueError('%s: buffer %s declared twice' % (where, words[1]))
            cat['buffers'][words[1]] = code
        elif kw == 'category' and len(words) in (3, 4) and all(NAME.match(x) for x in words[1:2] + words[3:]):
            if cat['form'] != 'category':
                raise CatalogueError('%s: categories belong to the category form' % where)
            number = parse_int(words[2], 'category', where)
            if number > MAX_CATEGORY:
                raise CatalogueError('%s: category above %d' % (where, MAX_CATEGORY))
            if words[1] in cat['categories']:
                raise CatalogueError('%s: category %s declared twice' % (where, words[1]))
            cat['categories'][words[1]] = number
            if len(words) == 4:
                known = cat['category_buffers'].setdefault(number, words[3])
                if known != words[3]:
                    raise CatalogueError('%s: category %d already goes to buffer %s' % (where, number, known))
        elif kw == 'point' and len(words) >= 5:
            point = parse_point(cat, words, text, where)
            point['decoder_args'] = parse_args(cat, point, tail[1:], where) if tail else None
            cat['points'].append(point)
        else:
            raise CatalogueError('%s: cannot read: %s' % (where, raw.strip()))
    if cat['namespace'] is None:
        raise CatalogueError('%s: no namespace' % path)
    if cat['form'] == 'category':
        place_category_points(cat)
    if cat['form'] == 'instance' and not cat['enum']:
        raise CatalogueError('%s: the instance form needs an enum' % path)
    if not cat['points']:
        raise CatalogueError('%s: no points' % path)
    check_unique(cat['points'], ('name', 'id'))
    check_decoder(cat, path)
    if cat['enum']:
        seen = {}
        for p in cat['points']:
            if p['number'] in seen:
                raise CatalogueError('%s: number 0x%x already used at %s (the enum needs distinct numbers)' %
                                     (p['where'], p['number'], seen[p['number']]))
            seen[p['number']] = p['where']
    return cat


def place_category_points(cat):
    """The buffer of each point of the category form: the one its `buffer=` names, else its category's."""
    named = set(cat['category_buffers'].values())
    for p in cat['points']:
        mark = p.pop('buffer_mark')
        if mark is not None and mark not in named:
            raise CatalogueError('%s: buffer %s is no category\'s buffer' % (p['where'], mark))
        p['buffer'] = mark if mark is not None else cat['category_buffers'].get(p['category'], '')


# The decoder half: what the trace decoders print for a point. Keys say how a word becomes what a conversion
# prints; a point's `args` name, per conversion of its text, the word and its key.

DECODER_STATEMENTS = ('decoder', 'key', 'entries', 'conversions')
DECODER_FORMS = ('category', 'wide')
FAMILY_RULES = ('ordered', 'tp_text', 'qos_text')
KEY_KINDS = ('integer', 'error', 'ipv4', 'text', 'notext', 'choice', 'table')
INDEX_RULES = ('low32', 'low8', 'low8_minus1', 'low32_minus1')
QOS_CONVERSIONS = ('%lu', '%lx', '%s', '%zd', '%p')
MAX_FIELD = 64  # widest field width or precision the engine takes
ARG = re.compile(r'^w(\d+):([A-Za-z_][A-Za-z0-9_]*)$')
CONV = re.compile(r"%([-+ #0I']*)(\d*)(?:\.(\d*))?(hh|h|ll|l|j|z|Z|t|L|q)?(.)?", re.S)


def decoder_statement(cat, toks, where):
    kw = toks[0]
    if cat['form'] not in DECODER_FORMS:
        raise CatalogueError('%s: decoder lines belong to the %s forms' % (where, ' and '.join(DECODER_FORMS)))
    quoted = [isinstance(t, Quoted) for t in toks]
    if kw == 'decoder':
        if any(quoted):
            raise CatalogueError('%s: a decoder line is: decoder [<rule>...] or decoder complete <low> <high>' % where)
        dec = cat['decoder'] = cat['decoder'] or {'rules': set(), 'complete': []}
        if toks[1:2] == ['complete']:
            if len(toks) != 4:
                raise CatalogueError('%s: a decoder line is: decoder complete <low> <high>' % where)
            dec['complete'].append((parse_int(toks[2], 'low end', where), parse_int(toks[3], 'high end', where),
                                    where))
            return
        for rule in toks[1:]:
            if rule not in FAMILY_RULES:
                raise CatalogueError('%s: unknown family rule %s (one of %s)' % (where, rule, ', '.join(FAMILY_RULES)))
            dec['rules'].add(rule)
        return
    if kw == 'conversions':
        if len(toks) < 2 or not all(quoted[1:]):
            raise CatalogueError('%s: a conversions line is: conversions "<conversion>"...' % where)
        cat['conversions'] = (cat['conversions'] or set()) | set(toks[1:])
        return
    if kw == 'entries':
        key = cat['keys'].get(toks[1]) if len(toks) > 2 and not quoted[1] else None
        if key is None or key['kind'] != 'table' or not all(quoted[2:]):
            raise CatalogueError('%s: an entries line is: entries <table key> "<text>"...' % where)
        key['entries'].extend(toks[2:])
        return
    if len(toks) < 3 or any(quoted[:3]) or not NAME.match(toks[1]) or toks[2] not in KEY_KINDS:
        raise CatalogueError('%s: a key is: key <name> <kind> [...], the kind one of %s' % (where, ', '.join(KEY_KINDS)))
    name, kind, rest = toks[1], toks[2], toks[3:]
    if name in cat['keys']:
        raise CatalogueError('%s: key %s declared twice' % (where, name))
    key = {'name': name, 'kind': kind, 'rule': 'low32', 'entries': [], 'texts': [], 'unknown': False}
    shapes = {'notext': 'key <name> notext "<text>"', 'choice': 'key <name> choice "<text for 0>" "<text else>"',
              'table': 'key <name> table <%s> (default "<text>" | unknown) ["<entry>"...]' % '|'.join(INDEX_RULES)}
    if kind in ('notext', 'choice'):
        if len(rest) != (1 if kind == 'notext' else 2) or not all(quoted[3:]):
            raise CatalogueError('%s: %s' % (where, shapes[kind]))
        key['texts'] = list(rest)
    elif kind == 'table':
        if len(rest) >= 3 and rest[0] in INDEX_RULES and rest[1] == 'default' and isinstance(rest[2], Quoted):
            key['texts'], entries = [rest[2]], rest[3:]
        elif len(rest) >= 2 and rest[0] in INDEX_RULES and rest[1] == 'unknown':
            key['unknown'], entries = True, rest[2:]
        else:
            raise CatalogueError('%s: %s' % (where, shapes[kind]))
        if not all(isinstance(e, Quoted) for e in entries):
            raise CatalogueError('%s: %s' % (where, shapes[kind]))
        key['rule'], key['entries'] = rest[0], list(entries)
    elif rest:
        raise CatalogueError('%s: key %s of kind %s takes nothing more' % (where, name, kind))
    cat['keys'][name] = key


def parse_args(cat, point, toks, where):
    """The (word, key) of each conversion, in text order."""
    if cat['form'] not in DECODER_FORMS:
        raise CatalogueError('%s: args belong to the %s forms' % (where, ' and '.join(DECODER_FORMS)))
    if not point['decoder_row'] or point['prints_nothing']:
        raise CatalogueError('%s: a point marked `%s` or `%s` has no args' % (where, NODECODER, PRINTS_NOTHING))
    args = []
    for t in toks:
        m = ARG.match(t)
        if not m:
            raise CatalogueError('%s: an args entry is w<word>:<key>, not %s' % (where, t))
        word, key = int(m.group(1)), m.group(2)
        if word >= MAX_WORDS:
            raise CatalogueError('%s: word index %d above %d' % (where, word, MAX_WORDS - 1))
        if key not in cat['keys']:
            raise CatalogueError('%s: unknown key %s' % (where, key))
        args.append((word, key))
    return args


def parse_format(text, where):
    """The literal runs and the conversions of a text (one run more than conversions)."""
    lits, convs, run, i = [], [], [], 0
    while i < len(text):
        if text[i] != '%':
            run.append(text[i])
            i += 1
            continue
        m = CONV.match(text, i)
        flags, width, prec, length, conv = m.groups()
        if conv is None:
            raise CatalogueError('%s: the text ends inside a conversion' % where)
        if conv == '%':
            raise CatalogueError('%s: "%%%%" in the text: no family prints a percent sign' % where)
        convs.append({'spelled': m.group(0), 'flags': flags, 'width': int(width) if width else -1,
                      'prec': -1 if prec is None else int(prec or '0'), 'length': length or '', 'conv': conv})
        lits.append(''.join(run))
        run = []
        i = m.end()
    lits.append(''.join(run))
    return lits, convs


def translated(c):
    """A conversion as the C library reads it: the flag "I" dropped, the length "Z" written "z"."""
    return c['spelled'].replace('I', '').replace('Z', 'z')


def check_conversion(c, key, where):
    flags = set(c['flags']) - {'I'}
    number = key['kind'] == 'integer'
    if c['conv'] in 'dux':
        if not number:
            raise CatalogueError('%s: %s prints a number, but key %s gives a text' % (where, c['spelled'], key['name']))
        allowed = {'#', '0'} if c['conv'] == 'x' else {'0'}
        ok = not (flags - allowed) and c['length'] in ('', 'l', 'z', 'Z')
    elif c['conv'] in 'ps':
        if number != (c['conv'] == 'p'):
            raise CatalogueError('%s: %s prints %s, but key %s gives %s' % (
                where, c['spelled'], 'an address' if c['conv'] == 'p' else 'a text', key['name'],
                'a number' if number else 'a text'))
        ok = not flags and c['width'] < 0 and c['prec'] < 0 and not c['length']
    else:
        ok = False
    if not ok or c['width'] > MAX_FIELD or c['prec'] > MAX_FIELD:
        raise CatalogueError('%s: the engine does not support the conversion %s' % (where, c['spelled']))


def decoder_rows(cat):
    """The points with a decoder half: a text with its args, or `prints_nothing`."""
    return [p for p in cat['points'] if p.get('prints_nothing') or p.get('decoder_args') is not None]


def check_decoder(cat, path):
    for p in decoder_rows(cat):
        if p['prints_nothing']:
            continue
        where, args = p['where'], p['decoder_args']
        lits, convs = parse_format(p['text'], where)
        if len(convs) != len(args):
            raise CatalogueError('%s: %d conversions in the text, %d args' % (where, len(convs), len(args)))
        for c, (word, name) in zip(convs, args):
            key = cat['keys'][name]
            check_conversion(c, key, where)
            if key['kind'] == 'text' and (word >= p['words'] or not (p['mask'] >> word) & 1):
                raise CatalogueError('%s: key %s reads a text from word %d, which the id does not mark as a string '
                                     'below its count (a placeholder takes a notext key)' % (where, name, word))
        p['format'] = (lits, convs)
    dec = cat['decoder']
    if dec is None:
        return
    rules, allowed = dec['rules'], cat['conversions']
    for p in decoder_rows(cat):
        if p['prints_nothing']:
            continue
        where, text, (_, convs) = p['where'], p['text'], p['format']
        if 'ordered' in rules and [w for w, _ in p['decoder_args']] != list(range(p['words'])):
            raise CatalogueError('%s: the conversions must take words 0 to %d in order, each once' %
                                 (where, p['words'] - 1))
        if 'tp_text' in rules and not (text.startswith('TP%d,' % p['number']) and text.endswith('\n')):
            raise CatalogueError('%s: the text must begin "TP%d," and end with a newline' % (where, p['number']))
        if 'qos_text' in rules:
            if text.endswith('\n'):
                raise CatalogueError('%s: the text must not end with a newline' % where)
            allowed_here = set(QOS_CONVERSIONS) & allowed if allowed is not None else set(QOS_CONVERSIONS)
        else:
            allowed_here = allowed
        for c in convs:
            if allowed_here is not None and c['spelled'] not in allowed_here:
                raise CatalogueError('%s: %s is not one of the family\'s conversions (%s)' %
                                     (where, c['spelled'], ' '.join(sorted(allowed_here))))
    for low, high, where in dec['complete']:
        for p in cat['points']:
            field = p['category'] if cat['form'] == 'category' else p['number']
            if low <= field <= high and p['decoder_row'] and not p['prints_nothing'] and p['decoder_args'] is None:
                raise CatalogueError('%s: point %s has no decoder half (its text and args), which the line at %s '
                                     'asks of every point from %d to %d' % (p['where'], p['name'], where, low, high))


def c_string(s):
    out = []
    for ch in s:
        if ch in '"\\':
            out.append('\\' + ch)
        elif ch == '\n':
            out.append('\\n')
        elif ' ' <= ch <= '~':
            out.append(ch)
        else:
            out.extend('\\%03o' % b for b in ch.encode('utf-8'))
    return '"' + ''.join(out) + '"'


LAYOUT = {
    'buffer': '(argument words << 32) | (buffer code << 16) | number',
    'category': '(string mask << 40) | (argument words << 32) | ((category + 1) << 24) | number',
    'wide': '(string mask << 40) | (argument words << 32) | number',
    'instance': '(7 << 32) | 0x80000000 | ((module & 0x1f) << 23) | number',
}


def render_table(cat, w):
    if cat['form'] == 'buffer':
        w('// Every point, for the decoders: id, name, buffer, argument words, argument names (space-separated), '
          'text.')
        w('struct trace_point_info {')
        w('  uint64_t id;')
        w('  const char *name;')
        w('  const char *buffer;')
        w('  uint32_t words;')
        w('  const char *args;')
        w('  const char *text;')
        w('};')
        w('inline constexpr trace_point_info trace_points[] = {')
        for p in cat['points']:
            w('    {0x%xull, %s, %s, %d, %s, %s},' % (p['id'], c_string(p['name']), c_string(p['buffer']),
                                                    p['words'], c_string(' '.join(p['args'])), c_string(p['text'])))
        w('};')
        return
    w('// Every point, for the decoders. A point without a decoder row is written but never decoded: the decoders')
    w('// answer -1 for it and print it raw.')
    w('struct trace_point_info {')
    w('  uint64_t id;')
    w('  const char *name;')
    w('  int32_t category;     // -1: the form has no category')
    w('  const char *buffer;   // "": the point has no buffer')
    w('  uint32_t point;')
    w('  uint32_t words;')
    w('  uint32_t string_mask;  // bit i: argument word i is a string')
    w('  const char *function;  // the writer')
    w('  const char *text;')
    w('  bool decoder_row;')
    w('};')
    w('inline constexpr trace_point_info trace_points[] = {')
    for p in cat['points']:
        w('    {0x%xull, %s, %d, %s, 0x%x, %d, 0x%x, %s, %s, %s},' % (
            p['id'], c_string(p['name']), p['category'], c_string(p['buffer']), p['number'], p['words'], p['mask'],
            c_string(p['function']), c_string(p['text']), 'true' if p['decoder_row'] else 'false'))
    w('};')


def writer_buffers(cat):
    """The buffers points are written to, in catalogue order."""
    if cat['form'] == 'category':
        return list(dict.fromkeys(cat['category_buffers'].values()))
    return list(cat['buffers'])


def render_writer_index(cat, w):
    buffers = writer_buffers(cat)
    index = {b: i for i, b in enumerate(buffers)}
    rows = sorted((p['id'], index.get(p['buffer'], -1)) for p in cat['points'])
    w('// The buffer of each point by id, sorted by id, for the typed writer.')
    w('struct trace_point_buffer {')
    w('  uint64_t id;')
    w('  int32_t buffer;  // in trace_catalogue::buffers; -1: the point has no buffer')
    w('};')
    w('inline constexpr trace_point_buffer trace_point_buffers[] = {')
    for pid, b in rows:
        w('  {0x%xull, %d},' % (pid, b))
    w('};')
    w('')
    w('struct trace_catalogue {')
    w('  static constexpr std::array<const char *, %d> buffers{%s};' % (len(buffers),
                                                                      ', '.join(c_string(b) for b in buffers)))
    w('  // Index in `buffers` of the buffer a point goes to; -1 for an id that is no point or a point without one.')
    w('  static constexpr int buffer_of(uint64_t id) {')
    w('    size_t lo = 0, hi = trace_point_count;')
    w('    while (lo < hi) {')
    w('      const size_t mid = lo + (hi - lo) / 2;')
    w('      if (trace_point_buffers[mid].id < id)')
    w('        lo = mid + 1;')
    w('      else')
    w('        hi = mid;')
    w('    }')
    w('    return lo < trace_point_count && trace_point_buffers[lo].id == id ? trace_point_buffers[lo].buffer : -1;')
    w('  }')
    w('};')
    w('')


def render_instance(cat, w):
    e = cat['enum']
    w('// Record id of a point of the instance with this module number: %s.' % LAYOUT['instance'])
    w('constexpr uint64_t instance_trace_id(uint32_t module, uint32_t number) {')
    w('  return (uint64_t{7} << 32) | 0x80000000u | (uint64_t{module & 0x1fu} << 23) | number;')
    w('}')
    w('')
    w('// Every point: number, name, writing file, argument words, format text.')
    w('struct trace_point_info {')
    w('  uint32_t point;')
    w('  const char *name;')
    w('  uint32_t file;')
    w('  uint32_t words;')
    w('  const char *text;')
    w('};')
    w('inline constexpr trace_point_info trace_points[] = {')
    for p in cat['points']:
        w('    {0x%x, %s, %d, %d, %s},' % (p['number'], c_string(p['name']), p['file'], p['words'],
                                         c_string(p['text'])))
    w('};')
    w('inline constexpr size_t trace_point_count = %d;' % len(cat['points']))
    w('')
    w('// The row of a point.')
    w('constexpr const trace_point_info &%s_info(%s p) {' % (e, e))
    w('  switch (p) {')
    for i, p in enumerate(cat['points']):
        w('    case %s::%s: return trace_points[%d];' % (e, p['name'], i))
    w('  }')
    w('  return trace_points[0];')
    w('}')
    w('')


def render(cat, source):
    ns = cat['namespace']
    layout = LAYOUT[cat['form']]
    out = []
    w = out.append
    w('// Generated by tools/codegen/tracegen.py from %s; do not edit.' % source)
    w('#pragma once')
    w('')
    w('#include <array>')
    w('#include <cstddef>')
    w('#include <cstdint>')
    w('')
    w('namespace %s {' % ns)
    w('')
    if cat['buffers']:
        w('// Buffer codes (bits 16-31 of an id).' if cat['form'] == 'buffer' else '// Buffer codes.')
        for name, code in cat['buffers'].items():
            w('inline constexpr uint32_t %s_buffer = 0x%x;' % (name, code))
        w('')
    if cat['categories']:
        w('// Categories.')
        for name, number in cat['categories'].items():
            w('inline constexpr uint32_t %s_category = %d;' % (name, number))
        w('')
    if cat['enum']:
        e = cat['enum']
        w('enum class %s : uint32_t {' % e)
        for p in cat['points']:
            w('  %s = 0x%04x,' % (p['name'], p['number']))
        w('};')
        w('')
    if cat['form'] == 'instance':
        render_instance(cat, w)
        w('}  // namespace %s' % ns)
        return '\n'.join(out) + '\n'
    if cat['enum']:
        w('// Record id of a point: %s.' % layout)
        w('constexpr uint64_t %s_id(%s p) {' % (e, e))
        w('  switch (p) {')
        for p in cat['points']:
            w('    case %s::%s: return 0x%xull;' % (e, p['name'], p['id']))
        w('  }')
        w('  return 0;')
        w('}')
        w('')
    if cat['constants']:
        w('// Record ids: %s.' % layout)
        for p in cat['points']:
            w('inline constexpr uint64_t %s = 0x%xull;' % (p['name'], p['id']))
        w('')
    render_table(cat, w)
    w('inline constexpr size_t trace_point_count = %d;' % len(cat['points']))
    w('')
    render_writer_index(cat, w)
    w('}  // namespace %s' % ns)
    return '\n'.join(out) + '\n'


def byte_len(text):
    return len(text.encode('utf-8'))


def ordered_decoder_rows(cat):
    """The decoder rows in table order, and how the table is searched: ('dense', by_point) when the points are
    distinct and few enough for an index by point, else ('groups', first row of each category field) with the rows
    sorted by id within each."""
    rows = decoder_rows(cat)
    points = [p['number'] for p in rows]
    if (cat['form'] == 'wide' and len(set(points)) == len(points) and len(rows) < 0xffff and
            (not points or max(points) <= 4 * len(rows) + 4096)):
        rows = sorted(rows, key=lambda p: p['number'])
        index = [0] * ((max(points) + 1) if points else 1)
        for i, p in enumerate(rows):
            index[p['number']] = i + 1
        return rows, ('dense', index)
    field = (lambda p: (p['id'] >> 24) & 0x3f) if cat['form'] == 'category' else (lambda p: 0)
    rows = sorted(rows, key=lambda p: (field(p), p['id']))
    first = [0] * 65
    for g in range(65):
        first[g] = sum(1 for p in rows if field(p) < g)
    return rows, ('groups', first)


def key_ident(name):
    return 'key_' + name


KIND = {'integer': 'integer', 'error': 'error', 'ipv4': 'ipv4', 'text': 'text', 'notext': 'notext',
        'choice': 'choice', 'table': 'table'}


def render_keys(cat, w):
    for name, k in cat['keys'].items():
        names = 'nullptr'
        if k['entries']:
            w('inline constexpr const char *%s_names[] = {%s};' % (key_ident(name),
                                                                   ', '.join(c_string(e) for e in k['entries'])))
            names = '%s_names' % key_ident(name)
        texts = [c_string(t) for t in k['texts']] + ['nullptr'] * (2 - len(k['texts']))
        address = ', tracedump::ipv4_text' if k['kind'] == 'ipv4' else ''
        w('inline constexpr tracedump::key %s{tracedump::key_kind::%s, tracedump::index_rule::%s, %d, %s, %s, %s%s};' % (
            key_ident(name), KIND[k['kind']], k['rule'], len(k['entries']), names, texts[0], texts[1], address))


def render_decoder(cat, source, header_name):
    if cat['decoder'] is None:
        raise CatalogueError('%s: no decoder line: the family is not switched on for decoder tables' % source)
    rows, (how, index) = ordered_decoder_rows(cat)
    ns = cat['namespace']
    out = []
    w = out.append
    w('// Generated by tools/codegen/tracegen.py from %s; do not edit.' % source)
    w('// The decoder table: every row that has its decoder half, each text split into literal runs and')
    w('// conversions; constant data only.')
    w('#pragma once')
    w('')
    w('#include <cstddef>')
    w('#include <cstdint>')
    w('')
    w('#include "tracedump_format.h"')
    w('')
    w('namespace %s::decoder {' % ns)
    w('')
    render_keys(cat, w)
    w('')
    ops, starts = [], []
    for p in rows:
        starts.append(len(ops))
        if p['prints_nothing']:
            continue
        lits, convs = p['format']
        for lit, c, (word, name) in zip(lits, convs, p['decoder_args']):
            flags = ' | '.join(f for f, on in (('tracedump::flag_alt', '#' in c['flags']),
                                               ('tracedump::flag_zero', '0' in c['flags'])) if on) or '0'
            ops.append('{%d, \'%s\', %s, %s, %d, %d, %d, &%s}' % (
                byte_len(lit), c['conv'], 'true' if c['length'] else 'false', flags, word, c['width'], c['prec'],
                key_ident(name)))
    if ops:
        w('inline constexpr tracedump::op ops[] = {')
        for o in ops:
            w('    %s,' % o)
        w('};')
        w('')
    w('inline constexpr tracedump::row rows[] = {')
    for p, start in zip(rows, starts):
        if p['prints_nothing']:
            w('    {0x%xull, "", nullptr, 0, 0, true},  // %s' % (p['id'], p['name']))
            continue
        lits, convs = p['format']
        w('    {0x%xull, %s, %s, %d, %d, false},  // %s' % (
            p['id'], c_string(''.join(lits)), ('&ops[%d]' % start) if convs else 'nullptr', len(convs),
            byte_len(lits[-1]), p['name']))
    w('};')
    w('inline constexpr size_t row_count = %d;' % len(rows))
    w('')
    if how == 'dense':
        w('// Row index + 1 by point; 0: no row.')
        w('inline constexpr uint16_t by_point[] = {%s};' % ', '.join(str(i) for i in index))
        w('')
        w('// The row whose whole id is `id`, or nullptr.')
        w('constexpr const tracedump::row *find(uint64_t id) {')
        w('  const uint64_t point = id & 0xffffffffu;')
        w('  if (point >= sizeof by_point / sizeof by_point[0]) return nullptr;')
        w('  const unsigned i = by_point[point];')
        w('  return i != 0 && rows[i - 1].id == id ? &rows[i - 1] : nullptr;')
        w('}')
    else:
        w('// First row of each category field (bits 24-29); the rows of one field are sorted by id.')
        w('inline constexpr uint32_t field_first[] = {%s};' % ', '.join(str(i) for i in index))
        w('')
        w('// The row whose whole id is `id`, or nullptr.')
        w('constexpr const tracedump::row *find(uint64_t id) {')
        w('  const unsigned field = %s;' % ('(id >> 24) & 0x3f' if cat['form'] == 'category' else '0'))
        w('  size_t lo = field_first[field], hi = field_first[field + 1];')
        w('  const size_t end = hi;')
        w('  while (lo < hi) {')
        w('    const size_t mid = lo + (hi - lo) / 2;')
        w('    if (rows[mid].id < id)')
        w('      lo = mid + 1;')
        w('    else')
        w('      hi = mid;')
        w('  }')
        w('  return lo < end && rows[lo].id == id ? &rows[lo] : nullptr;')
        w('}')
    w('')
    w('// The plain printf decoder of the same rows, for tests and benchmarks only: the line\'s length as snprintf')
    w('// gives it, 0 for a row that prints nothing, -1 for an id without a row.')
    w('int reference(uint64_t id, const uint64_t words[7], char *out, int size);')
    w('')
    w('}  // namespace %s::decoder' % ns)
    return '\n'.join(out) + '\n'


def reference_argument(c, word, key, slot):
    v = 'words[%d]' % word
    if c['conv'] == 'p':
        return '(void *)(uintptr_t)%s' % v
    if c['conv'] in 'dux':
        signed = c['conv'] == 'd'
        kind = {'': ('int', 'unsigned'), 'l': ('long', 'unsigned long'), 'z': ('ssize_t', 'size_t'),
                'Z': ('ssize_t', 'size_t')}[c['length']]
        return '(%s)%s' % (kind[0] if signed else kind[1], v)
    if key['kind'] == 'text':
        return '(const char *)(uintptr_t)%s' % v
    return 'hold(tracedump::key_text(%s, %s, scratch[%d]), held[%d])' % (key_ident(key['name']), v, slot, slot)


def render_reference(cat, source, header_name):
    rows, _ = ordered_decoder_rows(cat)
    ns = cat['namespace']
    slots = max([len(p['decoder_args']) for p in rows if not p['prints_nothing']] + [1])
    out = []
    w = out.append
    w('// Generated by tools/codegen/tracegen.py from %s; do not edit.' % source)
    w('// The reference decoder: one snprintf per row, the C library as the oracle of the engine.')
    w('#include <cstdint>')
    w('#include <cstdio>')
    w('#include <sys/types.h>')
    w('')
    w('#include "%s"' % header_name)
    w('')
    w('namespace %s::decoder {' % ns)
    w('namespace {')
    w('')
    w('// A key\'s text copied apart: every argument is read before snprintf runs, and the error texts of two')
    w('// conversions may come from one buffer of the library\'s.')
    w('[[maybe_unused]] const char *hold(const char *text, char (&into)[256]) {')
    w('  if (!text) return nullptr;')
    w('  std::snprintf(into, sizeof into, "%s", text);')
    w('  return into;')
    w('}')
    w('')
    w('}  // namespace')
    w('')
    w('int reference(uint64_t id, const uint64_t words[7], char *out, int size) {')
    w('  [[maybe_unused]] char scratch[%d][tracedump::kKeyScratch];' % slots)
    w('  [[maybe_unused]] char held[%d][256];' % slots)
    w('  [[maybe_unused]] const size_t room = size > 0 ? static_cast<size_t>(size) : 0;')
    w('  [[maybe_unused]] char *const to = room ? out : nullptr;')
    w('  switch (id) {')
    for p in rows:
        if p['prints_nothing']:
            w('    case 0x%xull: return 0;' % p['id'])
            continue
        lits, convs = p['format']
        fmt = lits[0] + ''.join(translated(c) + lit for c, lit in zip(convs, lits[1:]))
        args = ''.join(', ' + reference_argument(c, word, cat['keys'][name], i)
                       for i, (c, (word, name)) in enumerate(zip(convs, p['decoder_args'])))
        w('    case 0x%xull: return std::snprintf(to, room, %s%s);' % (p['id'], c_string(fmt), args))
    w('    default: return -1;')
    w('  }')
    w('}')
    w('')
    w('}  // namespace %s::decoder' % ns)
    return '\n'.join(out) + '\n'


def main(argv):
    ap = argparse.ArgumentParser(description='Trace catalogue generator')
    ap.add_argument('--out', help='header to write')
    ap.add_argument('--decoder-out', help='decoder table header to write')
    ap.add_argument('--reference-out', help='reference decoder source to write (with --decoder-out)')
    ap.add_argument('--check', action='store_true', help='parse and check only')
    ap.add_argument('catalogue')
    a = ap.parse_args(argv)
    source = a.catalogue.replace('\\', '/').split('/')[-1]
    try:
        cat = parse(a.catalogue)
        outputs = []
        if a.out:
            outputs.append((a.out, render(cat, source)))
        if a.decoder_out:
            header_name = os.path.basename(a.decoder_out)
            outputs.append((a.decoder_out, render_decoder(cat, a.catalogue, header_name)))
            if a.reference_out:
                outputs.append((a.reference_out, render_reference(cat, source, header_name)))
    except (CatalogueError, OSError) as e:
        print('tracegen: %s' % e, file=sys.stderr)
        return 1
    if a.check:
        return 0
    if not outputs or (a.reference_out and not a.decoder_out):
        print('tracegen: --out, --decoder-out (with --reference-out) or --check is needed', file=sys.stderr)
        return 2
    for path, text in outputs:
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

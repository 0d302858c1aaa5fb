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
"""

import argparse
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


def split_line(raw, where):
    """The statement and its quoted text (None without one); '#' outside the text starts a comment."""
    hash_at = raw.find('#')
    quote_at = raw.find('"')
    if quote_at < 0 or (0 <= hash_at < quote_at):
        return (raw if hash_at < 0 else raw[:hash_at]).strip(), None
    i = quote_at + 1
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
    rest = raw[i + 1:].strip()
    if rest and not rest.startswith('#'):
        raise CatalogueError('%s: nothing may follow the text' % where)
    return raw[:quote_at].strip(), ''.join(chars)


def statements(path, what):
    """(where, words, text, raw line) for each line of a catalogue that holds a statement; a text needs one."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for n, raw in enumerate(lines, 1):
        where = '%s:%d' % (path, n)
        line, text = split_line(raw, where)
        if not line:
            if text is not None:
                raise CatalogueError('%s: text without %s' % (where, what))
            continue
        yield where, line.split(), text, raw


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
BUFFER_MARK = 'buffer='


def check_words_and_mask(nwords, mask, where):
    if nwords > MAX_WORDS:
        raise CatalogueError('%s: more than %d argument words' % (where, MAX_WORDS))
    if mask >> nwords:
        raise CatalogueError('%s: string mask 0x%x names a word past the %d argument words' % (where, mask, nwords))


def check_name(name, where):
    if not NAME.match(name) or name == NODECODER:
        raise CatalogueError('%s: bad point name %s' % (where, name))


def point_tail(tail, where, function_needed):
    """The optional writing function and `nodecoder` mark that follow a point's fixed fields."""
    decoder_row = True
    if tail and tail[-1] == NODECODER:
        decoder_row = False
        tail = tail[:-1]
    if len(tail) > 1 or (function_needed and not tail) or any(not NAME.match(t) or t == NODECODER for t in tail):
        raise CatalogueError('%s: after the string mask come %sthe writing function and then `%s`' %
                             (where, '' if function_needed else 'optionally ', NODECODER))
    return (tail[0] if tail else ''), decoder_row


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
        function, decoder_row = point_tail(tail[:-1] if marks else tail, where, True)
        if category > MAX_CATEGORY:
            raise CatalogueError('%s: category above %d' % (where, MAX_CATEGORY))
        if number > 0xffffff:
            raise CatalogueError('%s: point number above 0xffffff' % where)
        check_name(name, where)
        check_words_and_mask(nwords, mask, where)
        pid = (mask << 40) | (nwords << 32) | ((category + 1) << 24) | number
        return {'number': number, 'name': name, 'category': category, 'buffer': '', 'words': nwords, 'mask': mask,
                'function': function, 'decoder_row': decoder_row, 'text': text or '', 'id': pid, 'where': where,
                'buffer_mark': marks[0][len(BUFFER_MARK):] if marks else None}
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
    function, decoder_row = point_tail(words[6:], where, False)
    if number > 0xffffffff:
        raise CatalogueError('%s: point number above 0xffffffff' % where)
    check_name(name, where)
    if buf not in cat['buffers']:
        raise CatalogueError('%s: unknown buffer %s' % (where, buf))
    check_words_and_mask(nwords, mask, where)
    pid = (mask << 40) | (nwords << 32) | number
    return {'number': number, 'name': name, 'category': -1, 'buffer': buf, 'words': nwords, 'mask': mask,
            'function': function, 'decoder_row': decoder_row, 'text': text or '', 'id': pid, 'where': where}


def parse(path):
    cat = {'namespace': None, 'form': 'buffer', 'enum': None, 'constants': False, 'buffers': {}, 'categories': {},
           'category_buffers': {}, 'points': []}
    for where, words, text, raw in statements(path, 'a point'):
        kw = words[0]
        if kw != 'point' and text is not None:
            raise CatalogueError('%s: only a point carries a text' % where)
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
            cat['points'].append(parse_point(cat, words, text, where))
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


def main(argv):
    ap = argparse.ArgumentParser(description='Trace catalogue generator')
    ap.add_argument('--out', help='header to write')
    ap.add_argument('--check', action='store_true', help='parse and check only')
    ap.add_argument('catalogue')
    a = ap.parse_args(argv)
    try:
        cat = parse(a.catalogue)
    except (CatalogueError, OSError) as e:
        print('tracegen: %s' % e, file=sys.stderr)
        return 1
    if a.check:
        return 0
    if not a.out:
        print('tracegen: --out or --check is needed', file=sys.stderr)
        return 2
    text = render(cat, a.catalogue.replace('\\', '/').split('/')[-1])
    with open(a.out, 'w', encoding='utf-8') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

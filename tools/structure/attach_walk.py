#!/usr/bin/env python3
"""Follows one value through a component's calls, statically, and counts the rooms (source files) it passes.

Usage: attach_walk.py <component folder> [FUNCTION:PARAM] [--calls] [--once FOLDER ...]
  FUNCTION:PARAM  where the walk starts (dpa_qosea_caps_add:ifh, the attach of one interface, by default)
  --calls         also print every call the walk follows, indented by depth
  --once          fail (status 1) when the walk enters one of these folders again after it left it

From the start the walk goes, in the order the calls stand in each body, into every function of the component
that a call hands the value to: an argument that names the value (whole, or its `ifh` or `view` member, the view an
entry record carries; another member of it is not the value), or a local declared from it (a copy or a part,
`const uint32_t ifh = view.ifh;`, or a record a call made of it, `view = dpa_qosea_intf_view_bare(ifh)`; not a
number or flag a call answered), makes the callee's parameter at that place the value there. A function is
walked once; a later call to it enters its file and comes back without walking it again. The walk ends where the
component does (the object client, the interface manager and every other library are outside it). A helper of the
caller's own file is preferred to a function of the same name elsewhere; a name defined by several other files is
not followed.

Prints the rooms passed in the order first entered, with the stays in each (a stay begins whenever the walk enters
the file: by a call or by the return from one), then: rooms, stays, returns (stays in a file entered before) and
crossings between folders, and the folders in the order the walk stays in them."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "structure"))
from check_manager_layers import TRANSPARENT_RE, function_name, strip_code  # noqa: E402

IDENT_RE = re.compile(r"[A-Za-z_]\w*")
CALL_RE = re.compile(r"\b(?P<name>[A-Za-z_]\w*)\s*\(")
# A declaration of a local from an expression: `T name = expr;`, `T &name = expr;`, `T name{expr};`.
DECL_RE = re.compile(r"(?:^|(?<=[;{}]))\s*(?:const\s+)?(?P<type>[\w:<>]+)(?:\s*[*&]\s*|\s+)(?P<name>[A-Za-z_]\w*)\s*"
                     r"(?:=(?P<eq>[^;{}]*)|\{(?P<brace>[^;{}]*)\});")
# Locals of these types declared from a call hold what the call answered (a code, a flag, a count), not the value.
PLAIN_TYPES = {"bool", "char", "int", "unsigned", "long", "size_t", "auto", "int8_t", "int16_t", "int32_t", "int64_t",
               "uint8_t", "uint16_t", "uint32_t", "uint64_t", "uintptr_t"}
# The members of a record that are the interface: its handle, and the view an entry record carries.
HANDLE_MEMBERS = {"ifh", "view"}
KEYWORDS = {"return", "if", "for", "while", "switch", "else", "case", "do", "sizeof", "new", "delete", "throw"}


def closing(code, i, open_c, close_c):
    """The index of the bracket that closes the one at i."""
    depth = 0
    for j in range(i, len(code)):
        if code[j] == open_c:
            depth += 1
        elif code[j] == close_c:
            depth -= 1
            if depth == 0:
                return j
    return len(code) - 1


def split_args(text):
    """Top-level comma-separated pieces of an argument or parameter list."""
    out, depth, cur = [], 0, []
    for c in text:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            out.append("".join(cur))
            cur = []
        else:
            cur.append(c)
    if "".join(cur).strip():
        out.append("".join(cur))
    return out


def param_names(head):
    """The parameter names of a function head, by place ('' where a place has none)."""
    m = CALL_RE.search(head)
    if m is None:
        return []
    start = head.index("(", m.start())
    inner = head[start + 1:closing(head, start, "(", ")")]
    names = []
    for p in split_args(inner):
        p = p.split("=", 1)[0]
        fp = re.search(r"\(\s*\*\s*(\w+)\s*\)", p)
        if fp:
            names.append(fp.group(1))
            continue
        p = re.sub(r"\[[^\]]*\]", "", p).strip()
        ids = IDENT_RE.findall(p)
        names.append(ids[-1] if len(ids) > 1 else "")
    return names


def functions(text):
    """(name, parameter names, body) of every function a source defines at file level."""
    code = strip_code(text)
    out, i, buf_start, n = [], 0, 0, len(code)
    while i < n:
        c = code[i]
        if c == ";":
            buf_start = i + 1
        elif c == "}":
            buf_start = i + 1
        elif c == "{":
            head = code[buf_start:i].strip()
            if TRANSPARENT_RE.search(head):
                buf_start = i + 1
            else:
                end = closing(code, i, "{", "}")
                name = function_name(" ".join(head.split()))
                if name is not None and ")" in head:
                    out.append((name, param_names(head), code[i + 1:end]))
                i = end
                buf_start = end + 1
        i += 1
    return out


def read_component(root):
    """{name: [(file, parameter names, body)]} over the component's sources."""
    defs = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(".cpp"):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                for fn, params, body in functions(f.read()):
                    defs.setdefault(fn, []).append((rel, params, body))
    return defs


def mentions(expr, names):
    """Whether expr hands on one of names: as a whole, or its handle member (`view.ifh`), never another member of it
    nor a member of something else that bears the same name."""
    for m in IDENT_RE.finditer(expr):
        if m.group(0) not in names or re.search(r"(\.|->)\s*$", expr[:m.start()]):
            continue
        member = re.match(r"\s*(?:\.|->)\s*([A-Za-z_]\w*)", expr[m.end():])
        if member is None or member.group(1) in HANDLE_MEMBERS:
            return True
    return False


def carried(body, value):
    """The value and the locals declared from it, in the order they stand: a copy or a part of it, or a record
    (not a plain number or flag) a call made of it."""
    names = {value}
    for m in DECL_RE.finditer(body):
        expr = m.group("eq") if m.group("eq") is not None else m.group("brace")
        name = m.group("name")
        if name in KEYWORDS or m.group("type") in KEYWORDS or not mentions(expr, names):
            continue
        if "(" not in expr or m.group("type") not in PLAIN_TYPES:
            names.add(name)
    return names


class Walk:
    def __init__(self, defs):
        self.defs, self.walked, self.stack, self.stays, self.calls = defs, set(), [], [], []

    def resolve(self, name, here):
        found = self.defs.get(name, [])
        own = [d for d in found if d[0] == here]
        if own:
            return own[0]
        return found[0] if len(found) == 1 else None

    def enter(self, rel):
        if not self.stays or self.stays[-1] != rel:
            self.stays.append(rel)

    def visit(self, name, rel, params, body, value):
        self.walked.add((rel, name))
        self.stack.append((rel, name))
        names = carried(body, value)
        for m in CALL_RE.finditer(body):
            callee = m.group("name")
            if callee in KEYWORDS:
                continue
            target = self.resolve(callee, rel)
            if target is None or (target[0], callee) in self.stack:
                continue
            start = m.end() - 1
            args = split_args(body[start + 1:closing(body, start, "(", ")")])
            places = [i for i, a in enumerate(args) if mentions(a, names) and i < len(target[1]) and target[1][i]]
            if not places:
                continue
            self.enter(target[0])
            self.calls.append(f"{'  ' * len(self.stack)}{callee} ({target[0]}, {target[1][places[0]]})")
            if (target[0], callee) not in self.walked:
                self.visit(callee, target[0], target[1], target[2], target[1][places[0]])
            self.enter(rel)
        self.stack.pop()


def folder(rel):
    return rel.rsplit("/", 1)[0] if "/" in rel else "."


def main(argv):
    args = argv[1:]
    once, show_calls = [], "--calls" in args
    args = [a for a in args if a != "--calls"]
    if "--once" in args:
        k = args.index("--once")
        args, once = args[:k], args[k + 1:]
    if not args or len(args) > 2:
        print(__doc__)
        return 2
    root = args[0]
    fn, _, value = (args[1] if len(args) == 2 else "dpa_qosea_caps_add:ifh").partition(":")
    defs = read_component(root)
    if fn not in defs or len(defs[fn]) != 1:
        print(f"{fn}: not defined once in {root}", file=sys.stderr)
        return 2
    rel, params, body = defs[fn][0]
    if value not in params:
        print(f"{fn} has no parameter {value}", file=sys.stderr)
        return 2
    w = Walk(defs)
    w.enter(rel)
    w.visit(fn, rel, params, body, value)
    seen, returns, per_room = set(), 0, {}
    for r in w.stays:
        returns += r in seen
        seen.add(r)
        per_room[r] = per_room.get(r, 0) + 1
    crossings = sum(1 for a, b in zip(w.stays, w.stays[1:]) if folder(a) != folder(b))
    folders = [folder(w.stays[0])]
    for r in w.stays[1:]:
        if folder(r) != folders[-1]:
            folders.append(folder(r))
    for c in w.calls if show_calls else ():
        print(c)
    for r in sorted(per_room, key=w.stays.index):
        print(f"  {r}: {per_room[r]}")
    print(f"rooms {len(per_room)}, stays {len(w.stays)}, returns {returns}, crossings {crossings}")
    print("folders " + " ".join(folders))
    again = sorted({f for f in once if folders.count(f) > 1})
    for f in again:
        print(f"{f}: entered {folders.count(f)} times")
    return 1 if again else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

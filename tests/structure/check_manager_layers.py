#!/usr/bin/env python3
"""Fails when the optics manager's part folders stop standing on each other in order.

A header declares only functions that its own folder's sources define: a part reaches another through that
part's headers, never through a header of a third part that declares the other's functions for it. A file includes
headers of its own folder and of the folders below it (LAYERS, from the ground up); an include of a higher folder's
header is a back arrow, and there is none: a lower part that must reach up is handed a hook by start-up's wiring.
No source registers a hook at file level (a file-scope initialiser calling a setter, *_set_*): such a
registration is lost with any object a program's link leaves out, so start-up's wiring hands every hook down.
Of a folder below, a file includes only what that folder offers the others: its one header optics_<folder>.h (the
core, every part's ground, offers several, each read by the parts that need it); a folder's *_internal.h headers
are its own.

The same rules hold the QoS agent's topic folders (component qosea), whose floors are the order of QOSEA_PARTS in its
recipe: none of its includes runs up a floor, and every folder, core included, offers the others its one header
qosea_<folder>.h. Its sources call each other in no circle either: a source calls another when it names a function
that the other alone defines and a header (its own or the public one) declares; files that reach each other that
way are reported once, with the names that tie them.

Usage: check_manager_layers.py <source root> [optics|qosea] (optics by default). Prints one line per fault; exit
status 1 when there is any."""
import os
import re
import sys

MANAGER = "platforms/common/drivers/optics/src"
# The part folders from the ground up: each uses only the ones before it.
LAYERS = ["core", "ha", "coherent", "inventory", "queue", "events", "config", "servers", "startup"]
# Folders that offer the others more than one header (docs/optics.md says why); every other folder offers one.
SEVERAL_HEADERS = {"core"}
QOSEA = "platforms/common/dnx/feature/qos/src"
# The QoS agent's floors are listed once, in its recipe.
QOSEA_PARTS_RE = re.compile(r"^\s*set\(\s*QOSEA_PARTS\s+(?P<parts>[^)]*)\)", re.M)
# Part headers are included by bare name (every part folder is on the include path); a path is another tree's.
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"(?P<name>[^"/]+)"', re.M)
CALL_RE = re.compile(r"(?P<name>[A-Za-z_]\w*)\s*\(")
IDENT_RE = re.compile(r"\b[A-Za-z_]\w*\b")
# Blocks whose insides stand at file level: linkage blocks and namespaces.
TRANSPARENT_RE = re.compile(r'(?:\bextern\s*""|\bnamespace(?:\s+[\w:]+)?)\s*$')
NOT_FUNCTIONS = {"if", "for", "while", "switch", "return", "sizeof", "static_assert", "decltype", "alignof",
                 "defined", "__attribute__", "alignas", "noexcept", "operator"}


def strip_code(text):
    """The text with comments, string and character literals emptied and preprocessor lines blanked; line
    breaks stay."""
    out, i, n = [], 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#" or (at_line_start and c in " \t" and text[i:].lstrip(" \t").startswith("#")):
            j = i
            while j < n:
                k = text.find("\n", j)
                if k < 0:
                    j = n
                    break
                if text[k - 1] == "\\":
                    out.append("\n")
                    j = k + 1
                    continue
                j = k
                break
            i = j
            continue
        if text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k < 0 else k
            continue
        if text.startswith("/*", i):
            k = text.find("*/", i + 2)
            k = n if k < 0 else k + 2
            out.append("\n" * text.count("\n", i, k))
            i = k
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            at_line_start = False
            continue
        out.append(c)
        at_line_start = c == "\n" or (at_line_start and c in " \t")
        i += 1
    return "".join(out)


def file_level(text):
    """(statement, ends with '{') for each statement at file level: the text before a ';' or before a block's
    '{'; blocks other than linkage blocks and namespaces are skipped whole."""
    code = strip_code(text)
    stmts, buf, depth, opened = [], [], 0, []
    for c in code:
        if depth > 0:
            if c == "{":
                depth += 1
            elif c == "}":
                depth -= 1
                if depth == 0:
                    buf = []
            continue
        if c == "{":
            head = "".join(buf).strip()
            buf = []
            if TRANSPARENT_RE.search(head):
                opened.append(True)
                continue
            stmts.append((head, True))
            depth = 1
        elif c == "}":
            if opened:
                opened.pop()
            buf = []
        elif c == ";":
            stmts.append(("".join(buf).strip(), False))
            buf = []
        else:
            buf.append(c)
    return stmts


def function_name(stmt):
    """The name of the function a file-level statement declares or defines, or None."""
    if not stmt or stmt.startswith(("typedef", "using", "template", "friend")) or "operator" in stmt:
        return None
    m = CALL_RE.search(stmt)
    if m is None or m.group("name") in NOT_FUNCTIONS:
        return None
    before = stmt[:m.start()]
    if "=" in before or before.rstrip().endswith(("struct", "class", "enum", "union")):
        return None
    if not before.strip() and not stmt.rstrip().endswith((")", "const", "noexcept")):
        return None  # a macro's use, not a declaration
    return m.group("name")


class Component:
    """What one checked tree is: its folder, its floors from the ground up, the folders offering several headers,
    the form of a folder's one offer header (None: the rule is not applied) and whether its sources may call each
    other in a circle."""

    def __init__(self, root, layers, several=(), offer=None, circles_allowed=True):
        self.root, self.layers, self.several, self.offer = root, list(layers), set(several), offer
        self.circles_allowed = circles_allowed


def manager():
    return Component(MANAGER, LAYERS, SEVERAL_HEADERS, "optics_{}.h")


def qosea(base):
    """The QoS agent, its floors read from its recipe (None when the recipe names none)."""
    try:
        with open(os.path.join(base, "CMakeLists.txt"), encoding="utf-8") as f:
            m = QOSEA_PARTS_RE.search(f.read())
    except OSError:
        m = None
    if m is None:
        return None
    return Component(QOSEA, m.group("parts").split(), (), "qosea_{}.h", circles_allowed=False)


def part_of(rel):
    return rel.split("/", 1)[0]


def read_tree(base, comp):
    files = {}
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith((".h", ".cpp", ".cc")):
                rel = os.path.relpath(os.path.join(dirpath, name), base).replace(os.sep, "/")
                if "/" in rel and part_of(rel) in comp.layers:
                    with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                        files[rel] = f.read()
    return files


def header_faults(files, comp):
    defined = {}
    for rel, text in files.items():
        for stmt, body in file_level(text):
            name = function_name(stmt) if body else None
            if name is not None:
                defined.setdefault(name, set()).add(part_of(rel))
    out = []
    for rel, text in sorted(files.items()):
        if not rel.endswith(".h"):
            continue
        for stmt, body in file_level(text):
            name = function_name(stmt) if not body else None
            owners = defined.get(name, set()) if name is not None else set()
            if owners and part_of(rel) not in owners:
                out.append(f"{comp.root}/{rel}:0: declares {name}, which {', '.join(sorted(owners))}/ defines: "
                           f"declare it in that part's header")
    return out


def arrow_faults(files, comp):
    header_part = {}
    for rel in files:
        if rel.endswith(".h"):
            header_part.setdefault(rel.rsplit("/", 1)[1], part_of(rel))
    rank = {p: i for i, p in enumerate(comp.layers)}
    out = []
    for rel, text in sorted(files.items()):
        for m in INCLUDE_RE.finditer(text):
            name, own = m.group("name"), part_of(rel)
            target = header_part.get(name)
            if target is None or target == own:
                continue
            line = text.count("\n", 0, m.start()) + 1
            where = f"{comp.root}/{rel}:{line}: {own}/ includes {target}/{name}"
            if rank[target] > rank[own]:
                out.append(f"{where}, a part above it: move the function to its owner or hand it down as a hook")
            elif comp.offer is None:
                continue
            elif name.endswith("_internal.h"):
                out.append(f"{where}, a header of that part's own: offer what is needed in "
                           f"{comp.offer.format(target)}")
            elif target not in comp.several and name != comp.offer.format(target):
                out.append(f"{where}, not what that part offers: include {comp.offer.format(target)}, where the "
                           f"part declares what it offers the others")
    return out


SETTER_RE = re.compile(r"\b[A-Za-z_]\w*_set_\w*\s*\(")


def static_hook_faults(files, comp):
    """File-scope initialisers that register a hook: the linker keeps them only with an object it keeps."""
    out = []
    for rel, text in sorted(files.items()):
        if rel.endswith(".h"):
            continue
        for stmt, body in file_level(text):
            if body or "=" not in stmt:
                continue
            m = SETTER_RE.search(stmt, stmt.index("=") + 1)
            if m is not None:
                out.append(f"{comp.root}/{rel}:0: registers a hook at file level ({m.group(0).rstrip('( ')}): "
                           f"hand it down in start-up's wiring")
    return out


def sccs(nodes, edges):
    """Tarjan's strongly connected components (iterative), each emitted after every component it reaches."""
    index, low, on, stack, out, n = {}, {}, set(), [], [], [0]
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = n[0]
        n[0] += 1
        stack.append(start)
        on.add(start)
        while work:
            v, it = work[-1]
            w = next(it, None)
            if w is not None:
                if w not in index:
                    index[w] = low[w] = n[0]
                    n[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(edges.get(w, ())))))
                elif w in on:
                    low[v] = min(low[v], index[w])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                out.append(comp)
    return out


def calls_between(files, headers):
    """{source: {other source: [names]}}: the functions a source names that exactly one other source defines and
    one of headers ({path: text}) declares (a file's own helpers share names freely)."""
    defined = {}
    for rel, text in files.items():
        if rel.endswith(".h"):
            continue
        for stmt, body in file_level(text):
            name = function_name(stmt) if body else None
            if name:
                defined.setdefault(name, set()).add(rel)
    declared = set()
    for rel, text in headers.items():
        if rel.endswith(".h"):
            declared.update(function_name(s) for s, body in file_level(text) if not body)
    owner = {n: next(iter(fs)) for n, fs in defined.items() if len(fs) == 1 and n in declared}
    calls = {}
    for rel, text in files.items():
        if rel.endswith(".h"):
            continue
        out = calls.setdefault(rel, {})
        for name in sorted(set(IDENT_RE.findall(strip_code(text)))):
            if owner.get(name, rel) != rel:
                out.setdefault(owner[name], []).append(name)
    return calls


def read_public(base):
    """The component's public headers (../include beside its sources), by name."""
    public = os.path.join(base, "..", "include")
    out = {}
    for dirpath, dirnames, filenames in os.walk(public):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(".h"):
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    out["../include/" + name] = f.read()
    return out


def circle_faults(files, comp, public):
    """Sources that call each other round: one line per circle, at its first file, with every tie inside it."""
    if comp.circles_allowed:
        return []
    calls = calls_between(files, {**files, **public})
    out = []
    for circle in sccs(sorted(calls), calls):
        if len(circle) < 2:
            continue
        members = sorted(circle)
        ties = "; ".join(f"{a} -> {b} ({', '.join(calls[a][b])})" for a in members for b in sorted(calls[a])
                         if b in circle)
        out.append(f"{comp.root}/{members[0]}:0: {len(members)} sources call each other in a circle: {ties}: move "
                   f"what they share below them, or hand it down as a hook")
    return out


def folder_faults(base, comp):
    """Every folder stands on a floor: one the order does not name would escape both rules."""
    out = []
    for name in sorted(os.listdir(base)):
        if os.path.isdir(os.path.join(base, name)) and name not in comp.layers:
            out.append(f"{comp.root}/{name}:0: folder {name}/ stands on no floor: add it to the floors where it "
                       f"belongs")
    return out


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] not in ("optics", "qosea")):
        print(" ".join(__doc__.splitlines()[-2:]), file=sys.stderr)
        return 2
    which = argv[2] if len(argv) == 3 else "optics"
    root = QOSEA if which == "qosea" else MANAGER
    base = os.path.join(argv[1], root)
    if not os.path.isdir(base):
        print(f"{root}: missing", file=sys.stderr)
        return 1
    comp = qosea(base) if which == "qosea" else manager()
    if comp is None:
        print(f"{root}/CMakeLists.txt:0: no QOSEA_PARTS: the recipe lists the folders from the ground up")
        return 1
    files = read_tree(base, comp)
    found = (folder_faults(base, comp) + header_faults(files, comp) + arrow_faults(files, comp) +
             static_hook_faults(files, comp) + circle_faults(files, comp, read_public(base)))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

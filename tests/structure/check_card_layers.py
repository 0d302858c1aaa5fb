#!/usr/bin/env python3
"""Fails when the simulated card and its platform layer leave their floors:
- hostos/ (libhostos, the bottom floor) includes a header of the drivers, the PHY library, the optics manager or the
  platform layer (transceivers/, phy/, platforms/, portcodes/, simplatform/), or its CMake files name a library
  defined there; the chip's register catalogue (vega_regmap) and the memory maps (xcvrmaps/) sit below both;
- a product recipe names the simulated platform layer (simplatform_optics) or the card's offer to it
  (hostos_card_hw): programs link optics_pd_layer, which the top-level recipe points at the layer;
- the platform layer wires an operation slot by hand instead of from the contract's slot tables, or has a
  hand-written operation whose only work is to answer one field of the card's description (that is an answer
  row of the attribute store).

Usage: check_card_layers.py <source root>. Prints one line per violation; exit status 1 when there is any."""
import os
import re
import sys

BOTTOM = "hostos"
ABOVE_BOTTOM = ("transceivers", "phy", "platforms", "portcodes", "simplatform")
BELOW_BOTH = {"vega_regmap"}  # the register catalogue the PHY library and the simulated retimer both read
LAYER = "simplatform"
LAYER_TARGETS = ("simplatform_optics", "hostos_card_hw")
# Who may name the layer's targets: the layer, the card that offers it the interface, the harnesses, and the
# top-level recipe that points optics_pd_layer at the layer.
LAYER_NAMERS = ("simplatform", "hostos", "tests", "fuzz", "bench")
CONTRACT = "hostos/optics_pd/optics_pd.h"
SKIP_TOP = ("build", "out", ".git", ".cache")

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE_RE = re.compile(r'^\s*#\s*(?:include|include_next|import)\s*[<"]([^>"]+)[>"]')
TARGET_DEF_RE = re.compile(r"\b(?:lc_add_library\s*\(\s*NAME|add_library\s*\(|vega_phy_build\s*\()\s*([A-Za-z0-9_]+)")
SLOT_ROW_RE = re.compile(r"\bX\(\s*\d+\s*,\s*([A-Za-z_][A-Za-z0-9_]*)\s*,")
OP_ROW_RE = re.compile(r"^\s*SIMCARD_OP_\(\s*\w+\s*,\s*\d+\s*,\s*(\w+)\s*\)", re.M)
DESC_FIELD = r"(?:static_cast<[\w\s:]+>\()?t\.desc->\w+\)?"
# The statements of a description-only operation: its call preamble, guards, one copy of a description field to
# an output, and its return (or a return of the field itself).
PREAMBLE_RE = re.compile(r"^(?:[A-Z_]*CALL\(.*\)|optics_pd_ctrl_id key = .*)$")
GUARD_RE = re.compile(r"^if \(.*\) return finish\(.*\)$")
COPY_RE = re.compile(r"^\*\w+ = " + DESC_FIELD + r"$")
RETURN_RE = re.compile(r"^return finish\((?:" + DESC_FIELD + r")?[^;]*\)$")
RETURN_FIELD_RE = re.compile(r"^return finish\(" + DESC_FIELD + r"\s*[,)]")


def walk(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        if rel_dir == ".":
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_TOP)
            rel_dir = ""
        else:
            dirnames.sort()
        for name in sorted(filenames):
            yield (rel_dir + "/" + name if rel_dir else name), os.path.join(dirpath, name)


def top_of(rel):
    return rel.split("/", 1)[0] if "/" in rel else ""


def is_cmake(name):
    return name.endswith("CMakeLists.txt") or name.endswith(".cmake")


def read(full):
    with open(full, encoding="utf-8", errors="replace") as f:
        return f.read()


def code_of(line):
    return line.split("#", 1)[0]


def check_bottom(files, root):
    out = []
    above = [rel for rel in files if top_of(rel) in ABOVE_BOTTOM]
    above_headers = [rel for rel in above if rel.endswith(SOURCE_SUFFIXES)]
    below = [rel for rel in files if top_of(rel) not in ABOVE_BOTTOM]
    targets = set()
    for rel in above:
        if is_cmake(rel):
            for line in read(files[rel]).splitlines():
                targets.update(TARGET_DEF_RE.findall(code_of(line)))
    targets -= BELOW_BOTH

    def lands_above(rel, target):
        here = os.path.normpath(os.path.join(os.path.dirname(rel), target)).replace(os.sep, "/")
        if here in files:
            return top_of(here) in ABOVE_BOTTOM
        if target in files:
            return top_of(target) in ABOVE_BOTTOM
        # An include folder of another library: the tail of the path names the file.
        tail = "/" + target
        return any(h.endswith(tail) for h in above_headers) and not any(b.endswith(tail) for b in below)

    for rel in files:
        if top_of(rel) != BOTTOM:
            continue
        if rel.endswith(SOURCE_SUFFIXES):
            for n, line in enumerate(read(files[rel]).splitlines(), 1):
                m = INCLUDE_RE.match(line)
                if m and lands_above(rel, m.group(1)):
                    out.append(f"{rel}:{n}: libhostos includes {m.group(1)}, a header of a floor above it")
        elif is_cmake(rel):
            for n, line in enumerate(read(files[rel]).splitlines(), 1):
                named = sorted(t for t in targets if re.search(r"(?<![\w$-])" + re.escape(t) + r"(?![\w-])",
                                                               code_of(line)))
                if named:
                    out.append(f"{rel}:{n}: libhostos names {', '.join(named)}, a library of a floor above it")
    return out


def check_recipes(files):
    out = []
    for rel, full in files.items():
        if not is_cmake(rel) or top_of(rel) in LAYER_NAMERS or rel == "CMakeLists.txt":
            continue
        for n, line in enumerate(read(full).splitlines(), 1):
            named = [t for t in LAYER_TARGETS if re.search(r"\b" + t + r"\b", code_of(line))]
            if named:
                out.append(f"{rel}:{n}: names {', '.join(named)}: a program links optics_pd_layer")
    return out


def statements(body):
    body = re.sub(r"//[^\n]*", "", body)
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    flat = " ".join(body.split())
    return [s.strip() for s in flat.split(";") if s.strip()]


def function_body(text, name):
    """The body of the function `name` defined in text (braces balanced), with the line it starts on."""
    m = re.search(r"^[\w:<>*& ]+\b" + re.escape(name) + r"\s*\([^;{]*\)\s*\{", text, re.M)
    if not m:
        return None, 0
    depth, i = 1, m.end()
    while i < len(text) and depth:
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return text[m.end():i - 1], text.count("\n", 0, m.start()) + 1


def only_answers_a_field(body):
    rest = [s for s in statements(body) if not PREAMBLE_RE.match(s) and not GUARD_RE.match(s)]
    if not rest or not RETURN_RE.match(rest[-1]):
        return False
    copies = rest[:-1]
    if copies:
        return all(COPY_RE.match(s) for s in copies)
    return bool(RETURN_FIELD_RE.match(rest[-1]))


def check_layer(files):
    out = []
    if CONTRACT not in files:
        return out
    slots = set(SLOT_ROW_RE.findall(read(files[CONTRACT])))
    sources = {rel: read(full) for rel, full in files.items() if top_of(rel) == LAYER and rel.endswith(SOURCE_SUFFIXES)}
    assign = re.compile(r"(?:\.|->)\s*(" + "|".join(sorted(slots)) + r")\s*=(?!=)") if slots else None
    ops = []
    for rel, text in sources.items():
        if assign:
            for n, line in enumerate(text.splitlines(), 1):
                m = assign.search(line.split("//", 1)[0])
                if m:
                    out.append(f"{rel}:{n}: sets the slot {m.group(1)} by hand; the slot tables wire every slot")
        ops += OP_ROW_RE.findall(text)
    for name in sorted(set(ops)):
        for rel, text in sources.items():
            body, line = function_body(text, name)
            if body is not None and only_answers_a_field(body):
                out.append(f"{rel}:{line}: {name} only answers a description field; make it an answer row")
    return out


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = argv[1]
    files = dict(walk(root))
    violations = check_bottom(files, root) + check_recipes(files) + check_layer(files)
    for v in violations:
        print(v)
    if violations:
        print(f"{len(violations)} break(s) of the simulated card's floors", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

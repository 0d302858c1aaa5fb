#!/usr/bin/env python3
"""Fails when a function of the QoS agent runs longer than 100 lines, from the first line of its signature to its
closing brace. Lambdas and local classes count with the function around them; generated code lives in the build
tree and is not read.

Usage: check_function_length.py <source root> [--list]. Prints one line per function over the limit (with --list,
every function and its length); exit status 1 when there is any over the limit."""
import os
import re
import sys

from check_result_codes import strip_comments

SCAN = ("platforms/common/dnx/feature/qos/src",)
SOURCE_SUFFIXES = (".h", ".hpp", ".inc", ".c", ".cc", ".cpp")
LIMIT = 100

# A scope that holds declarations rather than statements: its braces are walked into, never measured.
CONTAINER_RE = re.compile(r"(?:\bnamespace\b[\w:\s]*|\bextern\s*\"\"|\b(?:struct|class|union|enum)\b[^(){};]*)$")
# A constructor's initialiser list up to a member initialised with braces: "s::s(int v) : a_(v), b_" before "{".
MEMBER_INIT_RE = re.compile(r"\)\s*(?:noexcept\s*)?:\s*(?:[\w:]+\s*(?:\([^()]*\)|\{[^{}]*\})\s*,\s*)*[\w:]+\s*$")
NAME_RE = re.compile(r"(~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*|operator\s*[^\s(]+)\s*$")


def strip(text):
    """The text with comments, string and character literals and preprocessor lines blanked, line breaks kept."""
    lines = strip_comments(text).split("\n")
    directive = False
    for k, line in enumerate(lines):
        if directive or line.lstrip().startswith("#"):
            directive = line.endswith("\\")  # a directive runs on over its backslash-newlines
            lines[k] = ""
    return "\n".join(lines)


def function_name(head):
    """The name of the function whose body the brace after head opens, or None when the brace opens something else
    (a container, an initialiser, a control statement)."""
    h = head.strip()
    if not h.endswith(")") and not re.search(r"\)\s*(?:const|noexcept|override|final|mutable|->[^()]*|\s)*$", h):
        # A constructor's initialiser list ends in ) or }: find the parameter list before the ':'.
        m = re.search(r"\)\s*:\s*[\w:]+\s*[({]", h)
        if not m:
            return None
        h = h[: m.start() + 1]
    if re.search(r"=\s*$", h.split(")")[0]):
        return None
    depth = 0
    for k in range(len(h) - 1, -1, -1):
        if h[k] == ")":
            depth += 1
        elif h[k] == "(":
            depth -= 1
            if depth == 0:
                before = h[:k]
                break
    else:
        return None
    if h.rfind(")") < len(h) - 1 and re.search(r"\)\s*:", h):
        pass
    m = NAME_RE.search(before)
    if not m:
        return None
    name = m.group(1)
    if name in ("if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof", "static_assert"):
        return None
    return name


def functions(text):
    """(name, first line, last line) of each outermost function body of the stripped text."""
    found = []
    stack = []  # per open brace: "container", "function" or "other"
    head_start = 0  # where the text before the next brace began
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in ";}":
            kind = stack.pop() if c == "}" and stack else ("other",)
            if kind[0] == "member_init":
                i += 1  # a member's brace initialiser: the constructor's head goes on
                continue
            if kind[0] == "function" and not any(k[0] == "function" for k in stack):
                found.append((kind[1], kind[2], text.count("\n", 0, i) + 1))
            head_start = i + 1
        elif c == "{":
            inside_function = any(k[0] == "function" for k in stack)
            head = text[head_start:i]
            if inside_function:
                stack.append(("other",))
            elif MEMBER_INIT_RE.search(head):
                stack.append(("member_init",))
                i += 1
                continue
            elif CONTAINER_RE.search(head.strip()) or head.strip() == "":
                stack.append(("container",))
            else:
                name = function_name(head)
                if name is None:
                    stack.append(("other",))
                else:
                    lead = len(head) - len(head.lstrip())
                    first = text.count("\n", 0, head_start + lead) + 1
                    stack.append(("function", name, first))
            head_start = i + 1
        i += 1
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    root = argv[1]
    listing = "--list" in argv[2:]
    long_ones = []
    for top in SCAN:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = strip(f.read())
                for fn, first, last in functions(text):
                    length = last - first + 1
                    if listing:
                        print(f"{length:5d} {rel}:{first}: {fn}")
                    if length > LIMIT:
                        long_ones.append((rel, first, fn, length))
    for rel, first, fn, length in long_ones:
        print(f"{rel}:{first}: {fn} is {length} lines (at most {LIMIT})")
    return 1 if long_ones else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

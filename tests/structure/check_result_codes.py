#!/usr/bin/env python3
"""Fails when code under platforms/ grows its own result vocabulary: a local constant or macro that renames an
errno value, a bare errno name returned, or a bare code of the QoS agent's families outside its codes list.

An errno value is written by its CERR_POSIX_* name from hostos/cerr/cerr.h; an agent's own codes are named once,
in its *_CODES list (the *_codes.h headers), and used by those names. So, in the sources under platforms/:
- no `#define NAME E...` / `#define NAME CERR_POSIX_...`, and no constant or enumerator initialised with one
  (`constexpr int kBad = EINVAL;`, `X = CERR_POSIX_EIO,`);
- no `return EINVAL;` or `return -ENOMEM;` for an errno value that has a CERR_POSIX_* name;
- no 0x4f9b..../0x4f9a..../0x4f84.... literal outside a *_codes.h header.
Comments are not read.

Usage: check_result_codes.py <source root>. Prints one line per violation; exit status 1 when there is any."""
import errno
import os
import re
import sys

SCAN_TOP = "platforms"
CERR_HEADER = "hostos/cerr/cerr.h"
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp", ".c", ".cc", ".cpp", ".cxx")
CODES_HEADER_SUFFIX = "_codes.h"

ERRNO_NAMES = set(errno.errorcode.values()) | {"EWOULDBLOCK", "EDEADLOCK", "ENOTSUP"}
POSIX_NAME_RE = re.compile(r"\bCERR_POSIX_(E[A-Z0-9]+)\s*=")
AGENT_CODE_RE = re.compile(r"\b0[xX]4[fF](?:9[bBaA]|84)[0-9a-fA-F]{4}[uUlL]*\b")
# The value of a definition: an errno name or a CERR_POSIX_ name, maybe negated, cast or in parentheses.
RENAMED = r"[\s(]*(?:static_cast<[^>]*>\s*\(|\([a-z_0-9 ]+\))?[\s(-]*(CERR_POSIX_\w+|E[A-Z0-9]+)[\s)]*"
DEFINE_RE = re.compile(r"^\s*#\s*define\s+(\w+)\s+" + RENAMED + r"$")
CONST_RE = re.compile(r"\b(\w+)\s*(?:\[\s*\])?\s*(?:=|\{)" + RENAMED + r"(?:[;,}]|$)")
# A constant, or an enumerator (a name initialised on its own line, ending with a comma).
DECL_RE = re.compile(r"\b(?:constexpr|const|enum)\b|^\s*\w+\s*=[^=;]*,\s*$")
RETURN_RE = re.compile(r"\breturn\s*\(?\s*-?\s*\(?\s*(E[A-Z0-9]+)\s*\)?\s*;")


def posix_names(root):
    """The errno names hostos/cerr/cerr.h offers as CERR_POSIX_*."""
    path = os.path.join(root, CERR_HEADER)
    if not os.path.isfile(path):
        return set()
    with open(path, encoding="utf-8", errors="replace") as f:
        return set(POSIX_NAME_RE.findall(f.read()))


def strip_comments(text):
    """The text with comments and string literals blanked, line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch for ch in text[i:j] if ch == "\n"))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def is_renaming(value):
    return value.startswith("CERR_POSIX_") or value in ERRNO_NAMES


def check_source(full, rel, named):
    with open(full, encoding="utf-8", errors="replace") as f:
        lines = strip_comments(f.read()).splitlines()
    codes_list = rel.endswith(CODES_HEADER_SUFFIX)
    out = []
    for n, line in enumerate(lines, 1):
        m = DEFINE_RE.match(line)
        if m and is_renaming(m.group(2)):
            out.append(f"{rel}:{n}: {m.group(1)} renames {m.group(2)}; use the CERR_POSIX_* name itself")
        elif not line.lstrip().startswith("#") and DECL_RE.search(line):
            for c in CONST_RE.finditer(line):
                if c.group(1) != "return" and is_renaming(c.group(2)):
                    out.append(f"{rel}:{n}: {c.group(1)} renames {c.group(2)}; use the CERR_POSIX_* name itself")
        r = RETURN_RE.search(line)
        if r and r.group(1) in named:
            out.append(f"{rel}:{n}: returns the bare errno {r.group(1)}; return CERR_POSIX_{r.group(1)}")
        if not codes_list:
            for code in AGENT_CODE_RE.findall(line):
                out.append(f"{rel}:{n}: bare agent code {code}; name it in the agent's codes list and use the name")
    return out


def scan(root):
    named = posix_names(root)
    violations = []
    top = os.path.join(root, SCAN_TOP)
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            if name.endswith(SOURCE_SUFFIXES):
                violations += check_source(full, rel, named)
    return violations


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    violations = scan(argv[1])
    for v in violations:
        print(v)
    if violations:
        print(f"{len(violations)} result code(s) outside the shared names", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

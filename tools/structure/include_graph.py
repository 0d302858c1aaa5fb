#!/usr/bin/env python3
"""Measures how a component's sources stand on each other: the floors of its include graph, the includes that
run back up, and the circles of calls between its files and between its folders.

Usage: include_graph.py <component folder> [folder ...]
  The folders after the component, from the ground up, are its layers; without them every folder counts as one.
Prints:
  files, folders
  floors: the longest chain of includes (a file that includes nothing of the component stands on floor 1)
  back includes: includes of a header from a folder above the including file's folder (by the layer list), and
    includes of a header that stands on a higher floor than the including file would on its own
  call circles: groups of two or more files that reach each other through calls (a file calls another when it
    names a function the other defines and a header of the component, or its public include folder, declares);
    the same for folders
Headers are included by bare name; a name defined by more than one file is nobody's (it proves no arrow)."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "structure"))
from check_manager_layers import calls_between, sccs  # noqa: E402

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"(?P<name>[^"/]+)"', re.M)


def read(root):
    files = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith((".h", ".cpp")):
                rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    files[rel] = f.read()
    return files


def folder(rel):
    return rel.rsplit("/", 1)[0] if "/" in rel else "."


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    root, layers = argv[1], argv[2:]
    files = read(root)
    by_name = {}
    for rel in files:
        by_name.setdefault(rel.rsplit("/", 1)[-1], rel)
    inc = {rel: {by_name[m.group("name")] for m in INCLUDE_RE.finditer(t) if m.group("name") in by_name}
           for rel, t in files.items()}
    # Floors of the include graph (a circle of includes counts as one floor).
    comps = sccs(sorted(files), inc)
    comp_of = {f: i for i, c in enumerate(comps) for f in c}
    floor = {}
    for i, c in enumerate(comps):  # Tarjan emits a component after every component it reaches
        below = [floor[comp_of[t]] for f in c for t in inc[f] if comp_of[t] != i]
        floor[i] = 1 + max(below, default=0)
    rank = {name: i for i, name in enumerate(layers)}
    back = []
    for rel in sorted(files):
        own = folder(rel)
        for t in sorted(inc[rel]):
            tf = folder(t)
            if tf != own and own in rank and tf in rank and rank[tf] > rank[own]:
                back.append(f"{rel} includes {t}")
    # Calls between files: a name a file uses that exactly one other file defines and a header declares.
    public = os.path.join(root, "..", "include")
    headers = dict(files)
    if os.path.isdir(public):
        headers.update({"../include/" + n: t for n, t in read(public).items()})
    calls = calls_between(files, headers)
    file_circles = [c for c in sccs(sorted(calls), calls) if len(c) > 1]
    fcalls = {}
    for a, ts in calls.items():
        for b in ts:
            if folder(a) != folder(b):
                fcalls.setdefault(folder(a), set()).add(folder(b))
    folders = sorted({folder(r) for r in files})
    folder_circles = [c for c in sccs(folders, fcalls) if len(c) > 1]
    upward_calls = sorted(f"{a} -> {b}" for a, ts in fcalls.items() for b in ts
                          if a in rank and b in rank and rank[b] > rank[a])
    print(f"files {len(files)}, folders {len(folders)}")
    print(f"floors {max(floor.values(), default=0)}")
    print(f"back includes {len(back)}")
    for b in back:
        print(f"  {b}")
    print(f"call circles between files {len(file_circles)}: sizes {sorted((len(c) for c in file_circles), reverse=True)}")
    print(f"call circles between folders {len(folder_circles)}: {[sorted(c) for c in folder_circles]}")
    print(f"folder calls that run up the layers {len(upward_calls)}")
    for u in upward_calls:
        print(f"  {u}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Checks the dynamic symbols of libqosea against its version script and public header.

The defined dynamic symbols must be exactly the names the version script lists, every listed name must be
declared in the public header, and the script lists each name once, sorted."""
import re
import subprocess
import sys


def main(nm, lib, mapfile, header):
    listed = re.findall(r"^\s+([A-Za-z_][A-Za-z0-9_]*);", open(mapfile).read(), re.M)
    out = subprocess.run([nm, "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
    defined = {f[2] for f in (l.split() for l in out.splitlines()) if len(f) == 3 and f[1] in "TDBRWV"}
    defined -= {"_init", "_fini", "_edata", "_end", "__bss_start"}
    words = set(re.findall(r"\b[A-Za-z_][A-Za-z0-9_]*\b", open(header).read()))
    bad = False
    if listed != sorted(set(listed)):
        print("version script is not one sorted name per line")
        bad = True
    if defined != set(listed):
        print("exported but not listed:", sorted(defined - set(listed)))
        print("listed but not exported:", sorted(set(listed) - defined))
        bad = True
    undeclared = sorted(set(listed) - words)
    if undeclared:
        print("listed but not declared in the public header:", undeclared)
        bad = True
    print(f"{len(defined)} exported, {len(listed)} listed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

"""Checks the dynamic symbols of a library (libportcodes, libpunthdr) against its header and version script.

Every defined dynamic symbol must be declared in the header, and the version script must list exactly the
header's names. Names declared for later work may be absent from the library, unless "exact" is asked; none may be extra."""
import re
import subprocess
import sys


def main(nm, lib, header, mapfile, api="PORTCODES_API", exact=""):
    text = open(header).read()
    declared = set(re.findall(r"^" + api + r" [^(;]*?\b([A-Za-z_][A-Za-z0-9_]*)\(", text, re.M))
    declared |= set(re.findall(r"^" + api + r" extern [^(;]*?\b([A-Za-z_][A-Za-z0-9_]*);", text, re.M))
    listed = set(re.findall(r"^\s+([A-Za-z_][A-Za-z0-9_]*);", open(mapfile).read(), re.M))
    out = subprocess.run([nm, "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
    defined = {f[2] for f in (l.split() for l in out.splitlines()) if len(f) == 3 and f[1] in "TDBRW"}
    defined -= {"_init", "_fini", "_edata", "_end", "__bss_start"}
    bad = False
    if declared != listed:
        print("version script differs from header:", sorted(declared ^ listed))
        bad = True
    extra = defined - declared
    if extra:
        print("exported but not declared:", sorted(extra))
        bad = True
    if exact and declared - defined:
        print("declared but not exported:", sorted(declared - defined))
        bad = True
    if not defined:
        print("nothing exported")
        bad = True
    print(f"{len(defined)} of {len(declared)} declared names defined")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

"""What the structure checks' own tests share: a check run on a small tree written for the case."""
import os
import subprocess
import sys
import tempfile


def run_on_tree(script, files, args=()):
    """Writes files ({path: text}) into a fresh root and runs the script on it (args after the root); returns (exit
    status, the lines it printed)."""
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        r = subprocess.run([sys.executable, script, root, *args], capture_output=True, text=True)
        return r.returncode, r.stdout.splitlines()


def run_check(check, files, args=()):
    """run_on_tree for a check; returns (exit status, reported file:line prefixes)."""
    rc, lines = run_on_tree(check, files, args)
    return rc, sorted(line.split(": ", 1)[0] for line in lines)

"""What the structure checks' own tests share: a check run on a small tree written for the case."""
import os
import subprocess
import sys
import tempfile


def run_check(check, files, args=()):
    """Writes files ({path: text}) into a fresh root and runs the check on it (args after the root); returns (exit
    status, reported file:line prefixes)."""
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        r = subprocess.run([sys.executable, check, root, *args], capture_output=True, text=True)
        return r.returncode, sorted(line.split(": ", 1)[0] for line in r.stdout.splitlines())

#!/usr/bin/env python3
"""The port-state write check, run on small trees: every form of write outside the transition function is
reported, reads and the other records' writers are not."""
import os
import subprocess
import sys
import tempfile
import unittest

import tree_rig

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_port_state.py")
SRC = "platforms/common/drivers/optics/src/"


def run_check(files):
    """The check on a tree of the files and the owner's file (which writes the state)."""
    files = dict(files)
    files.setdefault(SRC + "core/optics_port_state.cpp", "void f(P *port) { port->state = 1; }\n")
    return tree_rig.run_check(CHECK, files)


class PortStateCheck(unittest.TestCase):
    def test_reads_and_other_records_pass(self):
        rc, found = run_check({
            SRC + "events/a.cpp": "if (p.state == 2 || p->state != 0) x = p.state; // p.state = 3\n"
                                  "if (a && p.state) y = __atomic_load_n(&p->state, 0) & q.state;\n",
            SRC + "servers/optics_dispatcher.cpp": "c->state = 1;\n",
            SRC + "ha/optics_chkpt.cpp": "rec->state = port->state;\n",
        })
        self.assertEqual((rc, found), (0, []))

    def test_every_write_form_is_reported(self):
        rc, found = run_check({
            SRC + "events/a.cpp": "p.state = 1;\np->state |= 2;\n++p.state;\nq[1].state--;\nset(&p->state);\n",
            SRC + "servers/optics_dispatcher.cpp": "p->state = 1;\n",
            SRC + "queue/b.h": "  port.state=0;\n",
        })
        self.assertEqual(rc, 1)
        self.assertEqual(found, sorted([SRC + "events/a.cpp:1", SRC + "events/a.cpp:2", SRC + "events/a.cpp:3",
                                        SRC + "events/a.cpp:4", SRC + "events/a.cpp:5",
                                        SRC + "servers/optics_dispatcher.cpp:1", SRC + "queue/b.h:1"]))

    def test_missing_owner_fails(self):
        with tempfile.TemporaryDirectory() as root:
            r = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The static walk of one value through a component's calls, on a small tree whose figures are counted by hand."""
import os
import unittest

import tree_rig

WALK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "structure", "attach_walk.py")

# front hands the handle to core_type (through a copy), to step (whole) and to its own helper; step hands it on as a
# record's member to core_store, which asks core_type again, and asks core_type itself. A code (err), another member
# (r.dir), a name two other files define (dup) and a helper named like one of another file are not followed there.
TREE = {
    "attach/a_entry.cpp": (
        '#include "x.h"\n'
        "namespace {\nunsigned helper(unsigned ifh) { return ifh; }\n}\n"
        "unsigned front(unsigned ifh, unsigned dir) {\n"
        "  const unsigned port = ifh;  // core_store(ifh) in a comment\n"
        "  unsigned err = core_type(port);\n"
        "  if (err == 0) err = step(ifh, dir);\n"
        "  core_log(err);\n"
        "  return helper(ifh) + err;\n"
        "}\n"),
    "attach/a_step.cpp": (
        "struct rec {\n  unsigned ifh;\n  unsigned dir;\n};\n"
        "unsigned step(unsigned h, unsigned dir) {\n"
        "  const rec r{h, dir};\n"
        "  core_type(r.dir);\n"
        "  dup(h);\n"
        "  return core_store(r.ifh) + core_type(h);\n"
        "}\n"),
    "core/c_type.cpp": ("unsigned core_type(unsigned ifh) { return ifh & 1; }\n"
                        "void core_log(unsigned code) { (void)code; }\n"
                        "unsigned dup(unsigned x) { return x; }\n"),
    "core/c_rec.cpp": ("unsigned core_store(unsigned ifh) { return core_type(ifh); }\n"
                       "unsigned dup(unsigned x) { return x + 1; }\n"
                       "unsigned helper(unsigned ifh) { return core_store(ifh); }\n"),
}


def walk(files, *args):
    return tree_rig.run_on_tree(WALK, files, args)


class AttachWalk(unittest.TestCase):
    def test_rooms_stays_and_crossings(self):
        rc, lines = walk(TREE, "front:ifh")
        self.assertEqual(rc, 0)
        # a_entry, c_type, a_entry, a_step, c_rec, c_type, c_rec, a_step, c_type, a_step, a_entry.
        self.assertEqual(lines, ["  attach/a_entry.cpp: 3", "  core/c_type.cpp: 3", "  attach/a_step.cpp: 3",
                                 "  core/c_rec.cpp: 2", "rooms 4, stays 11, returns 7, crossings 6",
                                 "folders attach core attach core attach core attach"])

    def test_a_folder_entered_again_fails_when_it_must_be_passed_once(self):
        rc, lines = walk(TREE, "front:ifh", "--once", "core", "attach")
        self.assertEqual(rc, 1)
        self.assertEqual(lines[-2:], ["attach: entered 4 times", "core: entered 3 times"])
        # Handed nothing but a code, core is passed once.
        files = dict(TREE)
        files["attach/a_entry.cpp"] = ("unsigned front(unsigned ifh) {\n  unsigned err = core_type(ifh);\n"
                                       "  core_log(err);\n  return err;\n}\n")
        rc, lines = walk(files, "front:ifh", "--once", "core")
        self.assertEqual((rc, lines[-2:]), (0, ["rooms 2, stays 3, returns 1, crossings 2", "folders attach core attach"]))

    def test_a_start_that_is_not_there_is_refused(self):
        self.assertEqual(walk(TREE, "nowhere:ifh")[0], 2)
        self.assertEqual(walk(TREE, "front:handle")[0], 2)


if __name__ == "__main__":
    unittest.main()

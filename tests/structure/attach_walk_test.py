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

# The front door gathers an entry record in one core step and hands on its view (to stats, and inside the whole
# record to its own step, which hands the view's handle to policy); another member of the record (e.npus) is not the
# interface, so hw is not entered.
ENTRY_TREE = {
    "attach/a_door.cpp": ("unsigned door(unsigned ifh) {\n"
                          "  const entry e = core_gather(ifh);\n"
                          "  unsigned err = hw_load(e.npus);\n"
                          "  return err + stats_add(e.view) + step(e);\n"
                          "}\n"),
    "attach/a_step.cpp": "unsigned step(const entry &en) { return pol_check(en.view.ifh); }\n",
    "core/c_gather.cpp": ("entry core_gather(unsigned ifh) {\n  entry e;\n  e.view = view_of(ifh);\n  return e;\n}\n"
                          "view view_of(unsigned ifh) {\n  view v;\n  v.ifh = ifh;\n  return v;\n}\n"),
    "hw/h_load.cpp": "unsigned hw_load(unsigned long npus) { return npus; }\n",
    "stats/s_add.cpp": "unsigned stats_add(const view &v) { return v.ifh; }\n",
    "policy/p_check.cpp": "unsigned pol_check(unsigned ifh) { return ifh; }\n",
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

    def test_the_view_of_an_entry_record_is_the_value(self):
        rc, lines = walk(ENTRY_TREE, "door:ifh", "--once", "core", "stats", "policy", "hw")
        self.assertEqual(rc, 0)
        # a_door, c_gather, a_door, s_add, a_door, a_step, p_check, a_step, a_door.
        self.assertEqual(lines, ["  attach/a_door.cpp: 4", "  core/c_gather.cpp: 1", "  stats/s_add.cpp: 1",
                                 "  attach/a_step.cpp: 2", "  policy/p_check.cpp: 1",
                                 "rooms 5, stays 9, returns 4, crossings 6",
                                 "folders attach core attach stats attach policy attach"])

    def test_a_start_that_is_not_there_is_refused(self):
        self.assertEqual(walk(TREE, "nowhere:ifh")[0], 2)
        self.assertEqual(walk(TREE, "front:handle")[0], 2)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The thread-start check, run on small trees: a start of an unlisted body is reported, and so is a listed start
that is gone; the listed ones pass."""
import os
import unittest

import check_thread_starts
import tree_rig

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_thread_starts.py")
SRC = check_thread_starts.MANAGER + "/"


def listed_tree():
    """Every listed start, one per file line."""
    files = {}
    for rel, body in check_thread_starts.ALLOWED:
        files[SRC + rel] = files.get(SRC + rel, "") + f"rc = osag_pthread_create(&t, nullptr, {body}, arg);\n"
    return files


class ThreadStartCheck(unittest.TestCase):
    def test_the_listed_starts_pass(self):
        self.assertEqual(tree_rig.run_check(CHECK, listed_tree()), (0, []))

    def test_a_thread_per_job_is_reported(self):
        files = listed_tree()
        files[SRC + "inventory/a.cpp"] = ("if (osag_pthread_create(nullptr, flash_thread, cb) == 0) return;\n"
                                          "// osag_pthread_create(nullptr, in_a_comment, cb)\n"
                                          "std::thread t(job);\n")
        self.assertEqual(tree_rig.run_check(CHECK, files), (1, [SRC + "inventory/a.cpp:1", SRC + "inventory/a.cpp:3"]))

    def test_a_listed_start_that_is_gone_is_reported(self):
        files = listed_tree()
        del files[SRC + "core/optics_workers.cpp"]
        self.assertEqual(tree_rig.run_check(CHECK, files), (1, [SRC + "core/optics_workers.cpp:0"]))


if __name__ == "__main__":
    unittest.main()

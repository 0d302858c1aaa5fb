#!/usr/bin/env python3
"""The part-layer check, run on small trees: a header declaring another part's function and an include of a higher
part are reported, so is a listed back arrow that is gone; what stands in order passes."""
import os
import unittest

import check_manager_layers
import tree_rig

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_manager_layers.py")
SRC = check_manager_layers.MANAGER + "/"
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def header_parts():
    """The part of every header the listed back arrows name, as the manager's tree has them."""
    wanted = {h for _, h in check_manager_layers.BACK_ARROWS}
    parts = {}
    for dirpath, _, filenames in os.walk(os.path.join(ROOT, check_manager_layers.MANAGER)):
        for name in filenames:
            if name in wanted:
                parts[name] = os.path.basename(dirpath)
    return parts


def listed_tree():
    """Every listed back arrow, each header in its part, declaring nothing."""
    parts = header_parts()
    files = {}
    for rel, header in sorted(check_manager_layers.BACK_ARROWS):
        files.setdefault(SRC + parts[header] + "/" + header, "#pragma once\n")
        files[SRC + rel] = files.get(SRC + rel, "") + f'#include "{header}"\n'
    return files


class LayerCheck(unittest.TestCase):
    def test_the_listed_tree_passes(self):
        self.assertEqual(tree_rig.run_check(CHECK, listed_tree()), (0, []))

    def test_a_header_declaring_another_parts_function_is_reported(self):
        files = listed_tree()
        files[SRC + "core/optics_a.h"] = (
            '#pragma once\n#include <stdint.h>\n#ifdef __cplusplus\nextern "C" {\n#endif\n'
            "/* own_fn(void) in a comment */\n"
            "int own_fn(uint32_t card,\n           uint32_t port);\n"
            "void queue_fn(void);\n"
            "typedef int (*queue_fn_hook)(void);\n"
            "struct rec { int (*queue_fn)(void); };\n"
            "static inline int inline_fn(void) { return queue_fn(); }\n"
            '#ifdef __cplusplus\n}\nnamespace optics {\nbool ns_fn(int x);\n}\n#endif\n')
        files[SRC + "core/optics_a.cpp"] = (
            '#include "optics_a.h"\nextern "C" {\nint own_fn(uint32_t card, uint32_t port) { return 0; }\n}\n'
            "namespace optics {\nbool ns_fn(int x) { return x != 0; }\n}\n")
        files[SRC + "queue/optics_q.cpp"] = (
            '#include "optics_a.h"\nextern "C" {\nvoid queue_fn(void) {\n  if (own_fn(0, 1)) return;\n}\n}\n'
            "namespace optics {\nbool ns_fn(int x) { return x == 0; }\n}\n")
        rc, lines = tree_rig.run_check(CHECK, files)
        self.assertEqual((rc, lines), (1, [SRC + "core/optics_a.h:0"]))

    def test_an_include_of_a_higher_part_is_reported(self):
        files = listed_tree()
        files[SRC + "startup/optics_s.h"] = "#pragma once\n"
        files[SRC + "core/optics_c.h"] = "#pragma once\n"
        files[SRC + "queue/optics_q.cpp"] = ('#include "optics_c.h"\n#include <stdio.h>\n#include "hostos/evm/evm.h"\n'
                                            '// #include "optics_s.h"\n#include "optics_s.h"\n')
        files[SRC + "startup/optics_s.cpp"] = '#include "optics_q.h"\n#include "optics_c.h"\n'
        self.assertEqual(tree_rig.run_check(CHECK, files), (1, [SRC + "queue/optics_q.cpp:5"]))

    def test_a_listed_back_arrow_that_is_gone_is_reported(self):
        files = listed_tree()
        rel, header = sorted(check_manager_layers.BACK_ARROWS)[0]
        files[SRC + rel] = files[SRC + rel].replace(f'#include "{header}"\n', "")
        self.assertEqual(tree_rig.run_check(CHECK, files), (1, [SRC + rel + ":0"]))


if __name__ == "__main__":
    unittest.main()

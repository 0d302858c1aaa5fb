#!/usr/bin/env python3
"""The stand-in include check, run on small trees: it must catch every way product code reaches hostos/sim/ and
leave alone the folders that may."""
import os
import unittest

import tree_rig

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_sim_includes.py")


def run_check(files):
    return tree_rig.run_check(CHECK, files)


CONTRACT_ONLY = {
    "hostos/optics_pd/optics_pd.h": "#pragma once\n",
    "hostos/sim/card/card_ctl.h": '#include "hostos/optics_pd/optics_pd.h"\n',
    "hostos/sim/card/card.cpp": '#include "hostos/sim/card/card_ctl.h"\n',
    "platforms/x/src/a.cpp": '#include "hostos/optics_pd/optics_pd.h"\n// see hostos/sim/card for the stand-in\n',
    "tests/x/a_test.cpp": '#include "hostos/sim/card/card_ctl.h"\n',
    "fuzz/x/x_fuzz.cpp": '#include "hostos/sim/card/card_ctl.h"\n',
    "bench/x/x_bench.cpp": "#include <hostos/sim/module/module.h>\n",
    "simrun/npuside.cpp": '#include "hostos/sim/ethea/ethea_ctl.h"\n',
    "platforms/x/CMakeLists.txt": "add_library(x a.cpp)  # never hostos/sim\n",
    "platforms/y/CMakeLists.txt": "target_link_libraries(y PRIVATE optics_pd_layer)\n",
    "simplatform/ops.cpp": '#include "hostos/sim/card/card_hw.h"\n#include "hostos/optics_pd/optics_pd.h"\n',
    "simplatform/CMakeLists.txt": "lc_add_library(NAME s LIBS hostos_card_hw)  # never hostos/sim/module\n",
}


class CheckSimIncludes(unittest.TestCase):
    def test_contract_includes_pass(self):
        self.assertEqual((0, []), run_check(CONTRACT_ONLY))

    def test_each_way_into_the_stand_ins_fails(self):
        cases = [
            ("quoted", "portcodes/src/ifh.cpp", '#include "hostos/sim/im/im.h"\n', "portcodes/src/ifh.cpp:1"),
            ("angled, spaced", "transceivers/q.h", "int x;\n  #  include <hostos/sim/cohsdk/cohsdk.h>\n",
             "transceivers/q.h:2"),
            ("control header", "platforms/x/src/b.cpp", '#include "hostos/sim/card/card_ctl.h"\n',
             "platforms/x/src/b.cpp:1"),
            ("relative path", "platforms/x/src/c.cpp", '#include "../../../hostos/sim/card/card.h"\n',
             "platforms/x/src/c.cpp:1"),
            ("root-level file", "main.c", '#include "hostos/sim/ptah/ptah.h"\n', "main.c:1"),
            ("a tool beside the run's hosts", "tools/npu/run.cpp", '#include "hostos/sim/ethea/ethea_ctl.h"\n',
             "tools/npu/run.cpp:1"),
            ("a folder named like the platform layer's, deeper", "platforms/simplatform/p.cpp",
             '#include "hostos/sim/card/card_state.h"\n', "platforms/simplatform/p.cpp:1"),
            ("include path in CMake", "platforms/x/src/CMakeLists.txt",
             "target_include_directories(x PRIVATE ${CMAKE_SOURCE_DIR}/hostos/sim/card)\n",
             "platforms/x/src/CMakeLists.txt:1"),
            ("the platform layer reaching the card's state", "simplatform/ops.cpp",
             '#include "hostos/sim/card/card_hw.h"\n#include "hostos/sim/card/card_state.h"\n', "simplatform/ops.cpp:2"),
            ("the platform layer reaching a module simulator", "simplatform/modules.cpp",
             '#include <hostos/sim/module/module_cmis.h>\n', "simplatform/modules.cpp:1"),
            ("the platform layer including a header its interface includes", "simplatform/sub/x.h",
             '#include "hostos/sim/card/card_ctl.h"\n', "simplatform/sub/x.h:1"),
            ("the platform layer's CMake naming every card header", "simplatform/CMakeLists.txt",
             "lc_include_root(NAME s FILES hostos/sim/card/card_hw.h hostos/sim/card/*.h)\n",
             "simplatform/CMakeLists.txt:1"),
            ("the platform layer's CMake naming a module simulator", "simplatform/CMakeLists.txt",
             "lc_include_root(NAME s FILES\n  hostos/sim/card/card_hw.h\n  hostos/sim/module/module.h)\n",
             ["simplatform/CMakeLists.txt:2", "simplatform/CMakeLists.txt:3"]),
            ("the platform layer's CMake making its own root of the card's interface", "simplatform/CMakeLists.txt",
             "lc_include_root(NAME s BASE ${CMAKE_SOURCE_DIR} FILES hostos/sim/card/card_hw.h)\n",
             "simplatform/CMakeLists.txt:1"),
        ]
        for what, rel, text, where in cases:
            with self.subTest(what):
                files = dict(CONTRACT_ONLY)
                files[rel] = text
                self.assertEqual((1, where if isinstance(where, list) else [where]), run_check(files))

    def test_every_violation_is_reported(self):
        files = dict(CONTRACT_ONLY)
        files["a/x.cpp"] = ('#include "hostos/sim/im/im.h"\n#include "hostos/im/im.h"\n'
                            '#include "hostos/sim/im/im_ctl.h"\n')
        files["b/y.h"] = '#include "hostos/sim/card/card.h"\n'
        self.assertEqual((1, ["a/x.cpp:1", "a/x.cpp:3", "b/y.h:1"]), run_check(files))

    def test_build_trees_are_not_scanned(self):
        files = dict(CONTRACT_ONLY)
        files["build/default/gen/x.cpp"] = '#include "hostos/sim/im/im.h"\n'
        self.assertEqual((0, []), run_check(files))


if __name__ == "__main__":
    unittest.main()

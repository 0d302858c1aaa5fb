#!/usr/bin/env python3
"""The part-layer check, run on small trees: a header declaring another part's function, an include of a higher
part, a folder on no floor and (in the QoS agent) sources calling each other round are reported; what stands in
order passes."""
import os
import unittest

import check_manager_layers
import tree_rig

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_manager_layers.py")
SRC = check_manager_layers.MANAGER + "/"


def ordered_tree():
    """A header in every part, and a source in every part including its own header and every header below."""
    files = {}
    for i, part in enumerate(check_manager_layers.LAYERS):
        files[SRC + f"{part}/optics_{part}.h"] = "#pragma once\n"
        files[SRC + f"{part}/optics_{part}.cpp"] = "".join(
            f'#include "optics_{below}.h"\n' for below in check_manager_layers.LAYERS[:i + 1])
    return files


class LayerCheck(unittest.TestCase):
    def test_a_tree_in_floor_order_passes(self):
        self.assertEqual(tree_rig.run_check(CHECK, ordered_tree()), (0, []))

    def test_a_header_declaring_another_parts_function_is_reported(self):
        files = ordered_tree()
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
        files = ordered_tree()
        files[SRC + "startup/optics_s.h"] = "#pragma once\n"
        files[SRC + "core/optics_c.h"] = "#pragma once\n"
        files[SRC + "queue/optics_q.cpp"] = ('#include "optics_c.h"\n#include <stdio.h>\n#include "hostos/evm/evm.h"\n'
                                            '// #include "optics_s.h"\n#include "optics_s.h"\n')
        files[SRC + "startup/optics_s.cpp"] = '#include "optics_q.h"\n#include "optics_c.h"\n'
        self.assertEqual(tree_rig.run_check(CHECK, files), (1, [SRC + "queue/optics_q.cpp:5"]))

    def test_each_pair_of_floors_is_held_upward(self):
        # Every part including the part right above it: the queue below the events, the events below the
        # configuration, and so on; one arrow each, at the include's line.
        layers = check_manager_layers.LAYERS
        files = ordered_tree()
        for lower, upper in zip(layers, layers[1:]):
            files[SRC + f"{lower}/optics_{lower}.cpp"] += f'#include "optics_{upper}.h"\n'
        rc, lines = tree_rig.run_check(CHECK, files)
        self.assertEqual(rc, 1)
        self.assertEqual(lines, sorted(SRC + f"{lower}/optics_{lower}.cpp:{i + 2}" for i, lower in enumerate(layers[:-1])))

    def test_a_parts_own_headers_stay_inside_it(self):
        # Inside its folder a part reads its private headers; from another folder only the part's one offer
        # header, or any header of the core that is not private, reaches it.
        files = ordered_tree()
        files[SRC + "coherent/optics_coh_internal.h"] = "#pragma once\n"
        files[SRC + "coherent/optics_ptah_pm.h"] = "#pragma once\n"
        files[SRC + "core/optics_shmem_internal.h"] = "#pragma once\n"
        files[SRC + "core/optics_lookup.h"] = "#pragma once\n"
        files[SRC + "coherent/optics_pme.cpp"] = ('#include "optics_coh_internal.h"\n#include "optics_ptah_pm.h"\n'
                                                 '#include "optics_lookup.h"\n')
        files[SRC + "core/optics_ctx.cpp"] = '#include "optics_shmem_internal.h"\n'
        files[SRC + "events/optics_hw_status.cpp"] = ('#include "optics_coherent.h"\n#include "optics_coh_internal.h"\n'
                                                     '#include "optics_lookup.h"\n#include "optics_ptah_pm.h"\n')
        files[SRC + "startup/optics_startup.cpp"] = ('#include "optics_core.h"\n#include "optics_shmem_internal.h"\n'
                                                    '#include "optics_servers.h"\n')
        rc, lines = tree_rig.run_check(CHECK, files)
        self.assertEqual(rc, 1)
        self.assertEqual(lines, [SRC + "events/optics_hw_status.cpp:2", SRC + "events/optics_hw_status.cpp:4",
                                 SRC + "startup/optics_startup.cpp:2"])

    def test_a_hook_registered_at_file_level_is_reported(self):
        # A registration by a file-scope initialiser, in or out of a namespace; a setter called in a function, a
        # variable from another call and a setter named in a comment or text pass.
        files = ordered_tree()
        files[SRC + "events/optics_events_oir.cpp"] = (
            "namespace {\nint fw_event(int) { return 0; }\n"
            "[[maybe_unused]] const bool g_fw = (optics_fw_set_module_event(fw_event), true);\n}\n"
            'extern "C" void optics_oir_wire_hooks(void) { optics_fw_set_module_event(fw_event); }\n'
            "const int g_count = count_ports(3);\n"
            "// const bool g_x = (optics_x_set_y(f), true);\n"
            'const char *g_text = "optics_x_set_y(f)";\n')
        files[SRC + "servers/optics_srv.cpp"] = "static bool registered =\n    (optics_notify_set_server_senders(&k), true);\n"
        rc, lines = tree_rig.run_check(CHECK, files)
        self.assertEqual((rc, lines), (1, [SRC + "events/optics_events_oir.cpp:0", SRC + "servers/optics_srv.cpp:0"]))

    def test_a_folder_on_no_floor_is_reported(self):
        files = ordered_tree()
        files[SRC + "extras/optics_x.cpp"] = '#include "optics_startup.h"\n'
        self.assertEqual(tree_rig.run_check(CHECK, files), (1, [SRC + "extras:0"]))

QOS = check_manager_layers.QOSEA + "/"
QOS_PARTS = ["core", "policy", "pfcwd", "hw", "distrib", "stats", "attach", "show", "startup"]


def qos_tree():
    """The QoS agent's recipe with its floors, a header and a source in every folder including the headers below."""
    files = {QOS + "CMakeLists.txt": ("set(QOSEA_PARTS " + " ".join(QOS_PARTS) + ")\n"
                                      "foreach(part IN LISTS QOSEA_PARTS)\n")}
    for i, part in enumerate(QOS_PARTS):
        files[QOS + f"{part}/qosea_{part}.h"] = "#pragma once\n"
        files[QOS + f"{part}/qosea_{part}.cpp"] = "".join(f'#include "qosea_{below}.h"\n'
                                                          for below in QOS_PARTS[:i + 1])
    return files


class QosLayerCheck(unittest.TestCase):
    def run_qos(self, files):
        return tree_rig.run_check(CHECK, files, ("qosea",))

    def test_the_agent_in_floor_order_passes(self):
        files = qos_tree()
        files[QOS + "show/qosea_edm.cpp"] = '#include "qosea_core.h"\n#include "qosea_hw.h"\n#include "qosea_stats.h"\n'
        self.assertEqual(self.run_qos(files), (0, []))

    def test_an_upward_include_is_reported(self):
        # A planted include of a higher folder at its line, and one a single floor up (distrib reading stats), the
        # kind the agent last had.
        files = qos_tree()
        files[QOS + "core/qosea_ctx.cpp"] = '#include "qosea_core.h"\n#include <stdio.h>\n#include "qosea_show.h"\n'
        files[QOS + "distrib/qosea_iftree.cpp"] = '#include "qosea_hw.h"\n#include "qosea_stats.h"\n'
        self.assertEqual(self.run_qos(files),
                         (1, [QOS + "core/qosea_ctx.cpp:3", QOS + "distrib/qosea_iftree.cpp:2"]))

    def test_a_folder_offering_one_header_is_read_through_it_alone(self):
        # distrib offers qosea_distrib.h only: another of its headers read from above is reported, and so is a
        # folder's _internal header; core and policy are held alike (a record header of core, the match data of
        # policy), whether a source or a header of a folder above reads them.
        files = qos_tree()
        files[QOS + "distrib/qosea_iftree.h"] = "#pragma once\n"
        files[QOS + "pfcwd/qosea_pfcwd_internal.h"] = "#pragma once\n"
        files[QOS + "policy/qosea_match.h"] = "#pragma once\n"
        files[QOS + "core/qosea_ctx.h"] = "#pragma once\n"
        files[QOS + "stats/qosea_remote.cpp"] = ('#include "qosea_distrib.h"\n#include "qosea_match.h"\n'
                                                 '#include "qosea_iftree.h"\n#include "qosea_pfcwd_internal.h"\n')
        files[QOS + "hw/qosea_sched.h"] = '#pragma once\n#include "qosea_core.h"\n#include "qosea_ctx.h"\n'
        rc, lines = self.run_qos(files)
        self.assertEqual((rc, lines), (1, [QOS + "hw/qosea_sched.h:3", QOS + "stats/qosea_remote.cpp:2",
                                           QOS + "stats/qosea_remote.cpp:3", QOS + "stats/qosea_remote.cpp:4"]))
        # Within its own folder a header reads its neighbours freely.
        files[QOS + "stats/qosea_remote.cpp"] = '#include "qosea_distrib.h"\n#include "qosea_policy.h"\n'
        files[QOS + "hw/qosea_sched.h"] = '#pragma once\n#include "qosea_core.h"\n'
        files[QOS + "core/qosea_core.h"] = '#pragma once\n#include "qosea_ctx.h"\n'
        files[QOS + "policy/qosea_policy.h"] = '#pragma once\n#include "qosea_match.h"\n#include "qosea_core.h"\n'
        self.assertEqual(self.run_qos(files), (0, []))

    def test_floors_come_from_the_recipe(self):
        # The recipe's order decides: with startup listed below show, start-up's include of show (its line 8) runs
        # up; a folder the recipe leaves out stands on no floor.
        files = qos_tree()
        files[QOS + "CMakeLists.txt"] = "set(QOSEA_PARTS " + " ".join(QOS_PARTS[:-2] + ["startup", "show"]) + ")\n"
        files[QOS + "extras/qosea_x.cpp"] = '#include "qosea_core.h"\n'
        self.assertEqual(self.run_qos(files), (1, [QOS + "extras:0", QOS + "startup/qosea_startup.cpp:8"]))
        files[QOS + "CMakeLists.txt"] = "set(QOSEA_SOURCES \"\")\n"
        self.assertEqual(self.run_qos(files), (1, [QOS + "CMakeLists.txt:0"]))

    def test_a_header_declaring_a_higher_folders_function_is_reported(self):
        files = qos_tree()
        files[QOS + "core/qosea_shm.h"] = "#pragma once\nunsigned shmwin_alloc(void *evm, unsigned r);\n"
        files[QOS + "startup/qosea_init.cpp"] = "unsigned shmwin_alloc(void *evm, unsigned r) { return r; }\n"
        self.assertEqual(self.run_qos(files), (1, [QOS + "core/qosea_shm.h:0"]))

    def test_sources_calling_each_other_round_are_reported(self):
        # The window's start calling the records' start, which calls the window back: one line, at the circle's
        # first file.
        files = qos_tree()
        files[QOS + "core/qosea_core.h"] = ("#pragma once\nunsigned win_start(void);\n"
                                           "unsigned rec_init(unsigned n);\n")
        files[QOS + "core/qosea_win.cpp"] = ('#include "qosea_core.h"\n'
                                            "unsigned win_start(void) { return rec_init(4); }\n")
        files[QOS + "core/qosea_rec.cpp"] = ('#include "qosea_core.h"\n'
                                            "unsigned rec_init(unsigned n) {\n  return n ? win_start() : 0;\n}\n")
        self.assertEqual(self.run_qos(files), (1, [QOS + "core/qosea_rec.cpp:0"]))
        # The window hands itself down as a callback: no circle; nor do a comment or a string naming the window's
        # function tie the records to it.
        files[QOS + "core/qosea_core.h"] = ("#pragma once\nunsigned win_start(void);\n"
                                           "unsigned rec_init(unsigned n, unsigned (*again)(void));\n")
        files[QOS + "core/qosea_win.cpp"] = ('#include "qosea_core.h"\n'
                                            "unsigned win_start(void) { return rec_init(4, win_start); }\n")
        files[QOS + "core/qosea_rec.cpp"] = ('#include "qosea_core.h"\n// win_start() calls this\n'
                                            "unsigned rec_init(unsigned n, unsigned (*again)(void)) {\n"
                                            '  const char *s = "win_start()";\n  return n && s ? again() : 0;\n}\n')
        self.assertEqual(self.run_qos(files), (0, []))

    def test_a_circle_through_a_higher_folder_is_reported(self):
        # A core source declaring a statistics function for itself escapes the include rule, not the circle.
        files = qos_tree()
        files[QOS + "core/qosea_core.h"] = "#pragma once\nunsigned core_tick(void);\n"
        files[QOS + "core/qosea_core.cpp"] = ("unsigned stats_poll(void);\nunsigned core_tick(void) { return 0; }\n"
                                             "unsigned core_start(void) { return stats_poll(); }\n")
        files[QOS + "stats/qosea_stats.h"] = "#pragma once\nunsigned stats_poll(void);\n"
        files[QOS + "stats/qosea_stats.cpp"] = ('#include "qosea_core.h"\n#include "qosea_stats.h"\n'
                                               "unsigned stats_poll(void) { return core_tick(); }\n")
        self.assertEqual(self.run_qos(files), (1, [QOS + "core/qosea_core.cpp:0"]))


if __name__ == "__main__":
    unittest.main()

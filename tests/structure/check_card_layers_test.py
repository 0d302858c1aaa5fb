#!/usr/bin/env python3
"""The simulated card's floor check, run on small trees: libhostos reaching up, a product recipe naming the
simulated layer, a slot wired by hand and an operation that only answers a description field are each caught;
what may stand where it stands passes."""
import os
import unittest

import tree_rig

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_card_layers.py")


def run_check(files):
    return tree_rig.run_check(CHECK, files)


CONTRACT = ("#define OPTICS_PD_PORT_OP_SLOTS(X) \\\n"
            "  X(13, optics_speed, speed, optics_pd_speed_fn) \\\n"
            "  X(25, optics_read_eeprom, read_eeprom, optics_pd_read_eeprom_fn)\n")

LAYER_OPS = """int op_speed(optics_pd_ctrl_id key, uint32_t port, uint32_t *out) {
  PORT_CALL(OPTICS_PD_OP_SPEED);
  if (out == nullptr) return finish(CERR_POSIX_EINVAL);
  *out = t.rt->present() ? module_speed(s, *t.rt) : 0;  // the module's own, read through the drivers
  return finish(0, 0, *out);
}
SIMCARD_OP_(PortOp, 13, op_speed)
void wire(optics_pd_port_ops &po) {
  if (po.optics_speed == nullptr) po.member = slot_fn<PortOp, 13>();
}
"""

CLEAN = {
    "hostos/optics_pd/optics_pd.h": CONTRACT,
    "hostos/sim/card/card.cpp": ('#include "hostos/sim/card/card_state.h"\n#include "xcvr/cmis_map.h"\n'
                                 '#include <vector>\n#include "vega_regmap.h"\n'),
    "hostos/sim/card/card_state.h": "#pragma once\n",
    "hostos/CMakeLists.txt": ("lc_add_library(NAME hostos LIBS xcvrmaps vega_regmap)  # never libqsfpdrv\n"
                              "lc_include_root(NAME hostos_card_hw FILES hostos/sim/card/card_hw.h)\n"),
    "xcvrmaps/include/xcvr/cmis_map.h": "#pragma once\n",
    "xcvrmaps/CMakeLists.txt": "add_library(xcvrmaps INTERFACE)\n",
    "transceivers/qsfp/include/qsfp/qsfpdrv.h": "#pragma once\n",
    "transceivers/qsfp/CMakeLists.txt": "lc_add_library(NAME libqsfpdrv SOURCES a.cpp LIBS xcvrmaps)\n",
    "phy/CMakeLists.txt": ("add_library(vega_regmap INTERFACE)\n"
                           "vega_phy_build(libvegaphy VARIANT current SOURCES x.cpp)\n"),
    "phy/include/vega/vega.h": "#pragma once\n",
    "simplatform/CMakeLists.txt": "lc_add_library(NAME simplatform_optics LIBS hostos_card_hw libqsfpdrv)\n",
    "simplatform/ops.cpp": LAYER_OPS,
    "CMakeLists.txt": "set(LC_OPTICS_PD_LAYER simplatform_optics)\n",
    "platforms/x/CMakeLists.txt": "lc_add_library(NAME x LIBS optics_pd_layer)  # not simplatform_optics\n",
    "tests/x/CMakeLists.txt": "lc_add_test(NAME x_test LIBS simplatform_optics hostos_card_hw libqsfpdrv)\n",
    "fuzz/x/CMakeLists.txt": "lc_add_fuzz(NAME x LIBS hostos simplatform_optics)\n",
}


class CheckCardLayers(unittest.TestCase):
    def test_the_tree_as_it_should_stand_passes(self):
        self.assertEqual((0, []), run_check(CLEAN))

    def test_each_break_is_caught_where_it_stands(self):
        description_only = ("int op_read_len(optics_pd_ctrl_id key, uint32_t port, uint32_t *out) {\n"
                            "  PORT_CALL(OPTICS_PD_OP_READ_EEPROM);\n"
                            "  if (out == nullptr) return finish(CERR_POSIX_EINVAL);\n"
                            "  *out = t.desc->eeprom_len;\n"
                            "  return finish(0, 0, *out);\n"
                            "}\nSIMCARD_OP_(PortOp, 25, op_read_len)\n")
        returns_field = ("int card_skip(optics_pd_ctrl_id key, uint32_t port) {\n"
                         "  CARD_CALL(5, 0);\n"
                         "  return finish(t.desc->skip_mirror, port);\n"
                         "}\nSIMCARD_OP_(CardOp, 5, card_skip)\n")
        cases = [
            ("libhostos including a driver header through its include folder", "hostos/sim/module/module.cpp",
             '#include <vector>\n#include "qsfp/qsfpdrv.h"\n', "hostos/sim/module/module.cpp:2"),
            ("libhostos including the PHY library by a relative path", "hostos/sim/retimer/retimer.cpp",
             '#include "../../../phy/include/vega/vega.h"\n', "hostos/sim/retimer/retimer.cpp:1"),
            ("libhostos linking a driver", "hostos/sim/CMakeLists.txt",
             "target_link_libraries(hostos PRIVATE\n  libqsfpdrv)\n", "hostos/sim/CMakeLists.txt:2"),
            ("libhostos linking the PHY library", "hostos/sim/CMakeLists.txt",
             "target_link_libraries(hostos PRIVATE libvegaphy)\n", "hostos/sim/CMakeLists.txt:1"),
            ("a product recipe linking the simulated layer", "platforms/y/CMakeLists.txt",
             "lc_add_library(NAME y LIBS simplatform_optics)\n", "platforms/y/CMakeLists.txt:1"),
            ("a product recipe taking the card's offer", "transceivers/sfp/CMakeLists.txt",
             "lc_add_library(NAME libsfpdrv LIBS hostos_card_hw)\n", "transceivers/sfp/CMakeLists.txt:1"),
            ("a slot set by hand", "simplatform/entry.cpp",
             "void f(optics_pd_port_block *b) {\n  b->ops.optics_speed = op_speed;\n}\n", "simplatform/entry.cpp:2"),
            ("an operation copying one description field", "simplatform/eeprom.cpp", description_only,
             "simplatform/eeprom.cpp:1"),
            ("an operation returning one description field", "simplatform/card.cpp", returns_field,
             "simplatform/card.cpp:1"),
        ]
        for what, rel, text, where in cases:
            with self.subTest(what):
                files = dict(CLEAN)
                files[rel] = text
                self.assertEqual((1, [where]), run_check(files))

    def test_an_operation_with_behaviour_beside_a_field_passes(self):
        files = dict(CLEAN)
        files["simplatform/eeprom.cpp"] = (
            "int op_read_len(optics_pd_ctrl_id key, uint32_t port, uint32_t *out) {\n"
            "  PORT_CALL(OPTICS_PD_OP_READ_EEPROM);\n"
            "  *out = t.desc->eeprom_len;\n"
            "  t.count(Attr::reads);\n"
            "  return finish(0, 0, *out);\n"
            "}\nSIMCARD_OP_(PortOp, 25, op_read_len)\n")
        self.assertEqual((0, []), run_check(files))

    def test_every_break_is_reported(self):
        files = dict(CLEAN)
        files["hostos/a.cpp"] = '#include "qsfp/qsfpdrv.h"\n#include "vega/vega.h"\n'
        files["portcodes/CMakeLists.txt"] = "lc_add_library(NAME portcodes LIBS simplatform_optics)\n"
        self.assertEqual((1, ["hostos/a.cpp:1", "hostos/a.cpp:2", "portcodes/CMakeLists.txt:1"]), run_check(files))


if __name__ == "__main__":
    unittest.main()

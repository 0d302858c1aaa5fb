#!/usr/bin/env python3
"""The configuration-registration check, run on small trees: the table's walk passes; a registration written out
elsewhere, in the owner's other functions, in another file or at file scope, is reported."""
import os
import unittest

import check_cfg_registrations
import tree_rig

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_cfg_registrations.py")
OWNER = check_cfg_registrations.MANAGER + "/" + check_cfg_registrations.OWNER

TABLE_WALK = '''namespace {
int register_own(sysdb_binding_t *b, const char *path, uint32_t *id) {
  const char *paths[1] = {path};
  return sysdb_register_verification4(b, paths, 1, 7, nullptr, nullptr, nullptr, 0, 0, id);
}
int register_backend(sysdb_binding_t *b, const char *path, uint32_t *id) {
  return sysdb_register_verification3(b, path, 7, nullptr, nullptr, nullptr, 0, 0, id);
}
int register_row(const cfg_reg &r, sysdb_binding_t *b, uint32_t *id) {
  if (r.own) { return register_own(b, r.path, id); }
  return register_backend(b, r.path, id);
}
}  // namespace
extern "C" {
int optics_sysdb_cfg_init(void *evm) {
  for (const cfg_reg &r : kCfgRegs) {
    if (int rc = register_row(r, nullptr, nullptr)) return rc;
  }
  return 0;
}
}
'''


class CfgRegistrationCheck(unittest.TestCase):
    def test_the_table_walk_passes(self):
        self.assertEqual(tree_rig.run_check(CHECK, {OWNER: TABLE_WALK}), (0, []))

    def test_registrations_written_out_are_reported(self):
        owner = TABLE_WALK + '''extern "C" int optics_fan_cfg_init(void *evm) {
  uint32_t id = 0;
  // sysdb_register_verification3(nullptr, "in a comment", 7);
  return register_own(nullptr, "fan/", &id) || sysdb_register_verification3(nullptr, "fan/", 7);
}
const bool early = register_backend(nullptr, "speed/", nullptr) == 0;
'''
        other = check_cfg_registrations.MANAGER + "/startup/optics_s.cpp"
        files = {OWNER: owner, other: 'void start() {\n  (void)sysdb_register_verification4(b, p, 1, 7);\n}\n'}
        self.assertEqual(tree_rig.run_check(CHECK, files),
                         (1, sorted([OWNER + ":25", OWNER + ":25", OWNER + ":27", other + ":2"])))


if __name__ == "__main__":
    unittest.main()

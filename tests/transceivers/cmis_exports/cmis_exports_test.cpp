// The CMIS, CDB and coherent names the shared library exports, and the tables' slots as the platform layer
// finds them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "qsfp/qsfp_cmis.h"

namespace cmis_exports_test {

namespace {

// Loads the built driver library by path and checks it from outside, through dlsym. Each test
// opens its own Lib, looks up names or table slots through the handle and closes it on leaving
// scope, so pointers taken from it must not outlive the Lib. RTLD_NOW makes an unresolved
// reference fail at the open.
struct Lib {
  Lib() : h(dlopen(QSFPDRV_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~Lib() {
    if (h) dlclose(h);
  }
  void *h;
};

TEST(CmisExports, Names) {
  Lib lib;
  // Stops here on a failed load, since dlsym on a null handle would search the running program
  // instead.
  ASSERT_NE(lib.h, nullptr) << dlerror();
  const char *names[] = {
      "qsfp_dd_cdb_cmd_execute", "qsfp_dd_cdb_cmd_debug_log_file", "qsfp_dd_port_identify_type",
      "qsfp_dd_port_update_coherent_moudle_type", "qsfp_dd_port_get_default_oper_mode",
      "qsfp_dd_port_oper_mode_2_app_sel_code", "qsfp_dd_port_device_init", "qsfp_dd_port_get_hw_status",
      "qsfp_dd_port_deactivate", "qsfp_dd_port_datapath_init", "qsfp_dd_port_apply_si",
      "qsfp_dd_port_set_low_power", "qsfp_dd_coh_port_device_init", "qsfp_dd_coh_port_set_sim_alarms",
      "coherent_calculate_RSIP_slot", "coherent_module_init", "coherent_module_i2c_read",
      "coherent_module_i2c_write", "coherent_module_read_status_pin", "coherent_module_read_ctrl_pin",
      "coherent_module_write_ctrl_pin", "coherent_module_print", "coherent_module_config_traffic",
      "coherent_module_config_perf_mon", "coherent_module_config_update", "coherent_module_cdb_cmd_execute",
      "coherent_module_get_debug_info", "coherent_module_reg_read_write", "coherent_module_delete_device",
  };
  for (const char *n : names) EXPECT_NE(dlsym(lib.h, n), nullptr) << n;
  // Internals stay hidden (qsfp::cmis::type_row).
  EXPECT_EQ(dlsym(lib.h, "_ZN4qsfp4cmis8type_rowEj"), nullptr);
}

TEST(CmisExports, TableSlots) {
  Lib lib;
  ASSERT_NE(lib.h, nullptr) << dlerror();
  auto *dd = static_cast<const qsfp_fvt_table *>(dlsym(lib.h, "qsfp_dd_fvt"));
  auto *coh = static_cast<const qsfp_fvt_table *>(dlsym(lib.h, "qsfp_dd_coh_dsp_fvt"));
  ASSERT_NE(dd, nullptr);
  ASSERT_NE(coh, nullptr);
  // Comparing addresses catches a slot wired to the wrong function even where the signatures
  // match.
  EXPECT_EQ(reinterpret_cast<void *>(dd->device_init), dlsym(lib.h, "qsfp_dd_port_device_init"));
  EXPECT_EQ(reinterpret_cast<void *>(dd->cdb_cmd), dlsym(lib.h, "qsfp_dd_port_cdb_execute"));
  EXPECT_EQ(reinterpret_cast<void *>(dd->mode_config), dlsym(lib.h, "qsfp_dd_port_mode_config"));
  EXPECT_EQ(reinterpret_cast<void *>(dd->disable), dlsym(lib.h, "qsfp_dd_port_disable"));
  // A null slot marks an operation that the table does not offer.
  EXPECT_EQ(dd->config_traffic, nullptr);
  EXPECT_EQ(reinterpret_cast<void *>(coh->device_init), dlsym(lib.h, "qsfp_dd_coh_port_device_init"));
  EXPECT_EQ(reinterpret_cast<void *>(coh->cdb_cmd), dlsym(lib.h, "coherent_module_cdb_cmd_execute"));
  EXPECT_EQ(reinterpret_cast<void *>(coh->fw_update_progress), dlsym(lib.h, "qsfp_dd_coh_port_get_fw_update_progress"));
  EXPECT_EQ(coh->reg_decode, nullptr);
}

}  // namespace

}  // namespace cmis_exports_test

// The agent's process-wide world for the core tests: the operational contexts and the window built through the
// agent's own functions (as start-up builds them), interfaces in the interface manager's table, and records.
// Header-only: the programs that include it link libqosea_whitebox.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include "hostos/im/im.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/syspro/syspro.h"
#include "dnx_intf_types.h"
#include "qosea_ctx.h"
#include "qosea_fixture.h"
#include "qosea_ifqos.h"
#include "qosea_init.h"
#include "qosea_shm.h"

namespace qoseatest {

// Board limits as start-up copies them from the system resource profile.
inline void world_board_limits() {
  board_based_info &b = oper_ctx.board;
  b.max_depth_supported = syspro_qosea_get_max_depth_supported();
  b.max_queues_per_policy = syspro_qosea_get_max_queues_per_policy();
  b.max_layer3_intfs_per_lc = syspro_qosea_get_max_layer3_intfs_per_lc();
  b.max_layer3_intfs_per_npu = syspro_qosea_get_max_layer3_intfs_per_npu();
  b.max_classes_per_policy = syspro_qosea_get_max_classes_per_policy();
  b.max_classes_per_lc = syspro_qosea_get_max_classes_per_lc();
  b.max_queue_limit = syspro_qosea_get_max_queue_limit();
  b.max_burst = syspro_qosea_get_max_burst();
  b.min_burst = syspro_qosea_get_min_burst();
  b.max_cir = syspro_qosea_get_max_cir();
  b.min_cir = syspro_qosea_get_min_cir();
}

// The operational contexts; trunks is the LAG profile's trunk count.
inline uint32_t world_contexts(uint32_t trunks = 256) {
  qosea_ctx_reset_for_test();
  // The capability channel the agent binds when the virtual-Ethernet agent registers.
  imc_conn *conn = nullptr;
  imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
  EXPECT_EQ(imc_db_bind(&bind, IMC_DB_KIND_8, nullptr), 0);
  oper_ctx.caps_chan = conn;
  dnx_qosea_lag_profile.max_trunks = trunks;
  dnx_qosea_lag_profile.max_members = trunks == 32 ? 36 : trunks == 256 ? 64 : trunks == 512 ? 32 : 16;
  world_board_limits();
  return dpa_qosea_oper_context_init();
}

// The window, opened (or re-attached after a restart) as start-up does.
inline uint32_t world_window() { return dpa_qosea_shmwin_context_alloc(nullptr, oper_ctx.is_restart); }

// Contexts and window; the result of the first step that fails.
inline uint32_t world_up(uint32_t trunks = 256) {
  uint32_t err = world_contexts(trunks);
  return err != 0 ? err : world_window();
}

inline void world_down() {
  qosea_ctx_fail_alloc_after(-1);
  qosea_shm_reset_for_test();
  qosea_ctx_reset_for_test();
}

inline npu_ctx *world_npu(uint8_t npu) {
  npu_ctx *ctx = nullptr;
  EXPECT_EQ(dpa_qosea_npu_context_get(npu, &ctx), 0u);
  return ctx;
}

// An interface in the interface manager's table (the fixture's row builder).
inline void world_intf(uint32_t ifh, const char *name, uint16_t im_type, uint8_t npu, uint32_t parent = 0,
                       uint8_t as_l2 = 0) {
  interface_spec spec{ifh, name, im_type};
  spec.parent = parent;
  spec.npu = npu;
  spec.created_as_l2 = as_l2 != 0;
  add_interface(spec);
}

// A fresh record in the window for one interface, direction and NPU.
inline if_qos *world_record(uint32_t ifh, uint32_t direction, uint8_t npu, uint32_t ea_type,
                            const dpa_qosea_pol_type_info *pti = nullptr, uint32_t ul_ifh = 0,
                            uint32_t parent_ifh = 0) {
  if_qos *rec = nullptr;
  EXPECT_EQ(dpa_qosea_if_qos_alloc(&rec), 0u);
  if (rec == nullptr) return nullptr;
  const uint8_t sum[16] = {1, 2, 3};
  dpa_qosea_accounting acct{1, 20};
  // Egress records need no policy walk; ingress ones walk a null policy (no QoS-group set).
  EXPECT_EQ(dpa_qosea_if_qos_init(rec, direction, direction, 0, 0, ifh, 0, 1, ea_type, 1000000, ul_ifh, parent_ifh, 1,
                                  npu, sum, "pmap", 0, direction == 0 ? 165 : 166, &acct, pti, nullptr, nullptr,
                                  nullptr),
            0u);
  return rec;
}

}  // namespace qoseatest

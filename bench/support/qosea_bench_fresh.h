// A fresh QoS agent inside a benchmark program that already ran another benchmark's agent: whatever the process
// holds is dropped (timer, TM state, window and its file, contexts, every stand-in), then the card, `ports` policy-ready main
// ports of one NPU from handle `first` (qosea_bench_policy_port), the agent's database connection, its contexts
// and a new window sized for `trunks` bundles. Header-only.
#pragma once

#include <string>

#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/shm/shm_ctl.h"
#include "bench/support/qosea_bench_ports.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_iftree.h"
#include "qosea_init.h"
#include "qosea_shm.h"
#include "qosea_tm.h"

inline bool qosea_bench_fresh_agent(uint32_t first, uint32_t ports, uint32_t trunks = 256) {
  qosea_distrib_timer_reset_for_test();
  qosea_tm_reset_for_test();
  qosea_shm_reset_for_test();
  qosea_ctx_reset_for_test();
  hostos_ctl_reset_all();
  shmwin_ctl_remove(QOSEA_SHMWIN_NAME);  // its backing file outlives the reset
  fwdlib_imc_attr_conn = nullptr;        // the stand-ins were reset under the forwarding library's connection
  const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  if (hostos_platform_set("board_type", board.c_str()) != 0) return false;
  for (uint32_t i = 0; i < ports; ++i)
    if (!qosea_bench_policy_port(first + i, i)) return false;
  imc_conn *conn = nullptr;
  imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
  if (imc_db_bind(&bind, IMC_DB_KIND_8, nullptr) != 0) return false;
  oper_ctx.caps_chan = conn;
  qosea_bench_board_limits();
  // The platform's LAG profiles: fewer members per bundle the more bundles it allows.
  dnx_qosea_lag_profile.max_trunks = trunks;
  dnx_qosea_lag_profile.max_members = trunks == 32 ? 36 : trunks == 256 ? 64 : trunks == 512 ? 32 : 16;
  return dpa_qosea_oper_context_init() == 0 && dpa_qosea_shmwin_context_alloc(nullptr, oper_ctx.is_restart) == 0;
}

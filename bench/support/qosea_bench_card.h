// The QoS benchmarks' card: a board the agent supports, `count` main interfaces from handle `first` in the
// interface manager's table, the agent's database connection and its operational context. True when all of it
// is up.
#pragma once

#include <stdio.h>

#include <string>

#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"

inline bool qosea_bench_card(uint32_t first, uint32_t count) {
  const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  if (hostos_platform_set("board_type", board.c_str()) != 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    hostos_im_intf row{};
    row.ifh = first + i;
    snprintf(row.name, sizeof row.name, "HundredGigE0/0/%u/%u", i / 36, i % 36);
    row.im_type = 1;
    if (hostos_im_add(&row) != 0) return false;
  }
  imc_conn *conn = nullptr;
  imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
  if (imc_db_bind(&bind, IMC_DB_KIND_8, nullptr) != 0) return false;
  oper_ctx.caps_chan = conn;
  return dpa_qosea_oper_context_init() == 0;
}

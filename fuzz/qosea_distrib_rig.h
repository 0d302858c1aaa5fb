// What the targets of the VOQ group share: a card started with its window, two flat policies, the physical ports
// of three other nodes as the PIC handler creates them, the checks of the remote-interface tree, and the reset.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/avl/avl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_destmap.h"
#include "qosea_distrib.h"
#include "qosea_iftree.h"
#include "qosea_init.h"
#include "qosea_shm.h"

// The nodes whose ports the card knows.
constexpr uint16_t kQoseaDistribFirstNode = 2, kQoseaDistribLastNode = 4;

inline void qosea_distrib_define_flat(const char *target, const char *name, uint32_t classes) {
  using namespace hostos_policy;
  PolicyMapDef p{name, {}, {}};
  for (uint32_t i = 1; i <= classes; ++i) {
    ClassDef c;
    c.name = i < classes ? "c" + std::to_string(i) : "class-default";
    c.class_default = i == classes;
    p.classes.push_back(c);
  }
  qosea_fuzz_check(define(p) == 0, target, __LINE__);
}

// The card of an input: bit 2 of pick HQoS, bit 3 resource management in the SDK.
inline void qosea_distrib_start_card(const char *target, uint8_t pick) {
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  qosea_fuzz_check(hostos_platform_set("board_type", board.c_str()) == 0, target, __LINE__);
  if ((pick & 4) != 0) qosea_fuzz_check(hostos_qosclient_ctl_use_profile("hqos") == 0, target, __LINE__);
  hostos_syspro_set("qosea_get_is_rm_in_sdk", (pick >> 3) & 1);
  qosea_fuzz_check(qosea_fuzz_bind_im(), target, __LINE__);
  // Board limits through start-up's own copy (the window's tables are sized from them).
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  dnx_qosea_lag_profile.max_trunks = kQoseaFuzzMaxTrunks;
  dnx_qosea_lag_profile.max_members = 64;
  qosea_fuzz_check(dpa_qosea_oper_context_init() == 0, target, __LINE__);
  qosea_fuzz_check(qosea_fuzz_start_window(pick & 0x0c) == 0, target, __LINE__);
  qosea_distrib_define_flat(target, "pq", 3);
  qosea_distrib_define_flat(target, "p8", 9);
  // Physical ports of the three nodes, as the PIC handler creates them.
  for (uint32_t node = kQoseaDistribFirstNode; node <= kQoseaDistribLastNode; ++node) {
    for (uint32_t port = 0x10; port <= 0x11; ++port) {
      dpa_qosea_voq_create_req req{};
      req.ifh = node << 16 | port;
      req.slot = node;
      req.max_bw_kbps = 100000000;
      qosea_fuzz_check(dpa_qosea_tm_remote_intf_create(&req, 0x800 + 8 * port, 1, 0, 0) == 0, target, __LINE__);
    }
  }
}

// The remote-interface tree is whole: no update left open, the tree sound and counted as it holds.
inline void qosea_distrib_tree_is_whole(const char *target) {
  const dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  qosea_fuzz_check(h->if_tree.update_in_progress == 0, target, __LINE__);
  qosea_fuzz_check(avl_tree_check_shm_sanity(h->if_tree.if_tree) == 0, target, __LINE__);
  uint64_t nodes = 0;
  qosea_fuzz_check(avl_tree_count(h->if_tree.if_tree, &nodes) == 0 && nodes == dpa_qosea_if_tree_size_get(), target,
                   __LINE__);
}

// Everything an input made goes with it.
inline void qosea_distrib_reset() {
  dpa_qosea_dist_sub_ifhs_drop();
  qosea_distrib_timer_reset_for_test();
  qosea_shm_reset_for_test();
  qosea_ctx_reset_for_test();
  qosea_fuzz_reset_standins();
}

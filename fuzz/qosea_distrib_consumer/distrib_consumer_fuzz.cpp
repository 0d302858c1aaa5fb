// Another node's VOQ messages on arbitrary bytes: any length, any operation, any field values, from one of three
// nodes, on a card with HQoS or without. The first byte picks the sender and the platform, the rest is the
// message, copied to a buffer of exactly its size so a read past it is caught. Afterwards the remote-interface
// tree must be whole and hold only interfaces of the node that sent them; each input starts from reset stand-ins
// and a fresh window.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/avl/avl.h"
#include "hostos/common/ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_destmap.h"
#include "qosea_distrib.h"
#include "qosea_iftree.h"
#include "qosea_shm.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "distrib_consumer_fuzz", __LINE__)

uint16_t g_sender = 0;
uint32_t check_node(if_info *n, void *) {
  uint16_t owner = 0;
  check(n->nodeid == g_sender && dpa_qosea_distrib_ifh_node(n->ifh, &owner) && owner == g_sender);
  check(memchr(n->u.remote_info.policy_name, 0, sizeof n->u.remote_info.policy_name) != nullptr);
  return 0;
}

void define_flat(const char *name, uint32_t classes) {
  using namespace hostos_policy;
  PolicyMapDef p{name, {}, {}};
  for (uint32_t i = 1; i <= classes; ++i) {
    ClassDef c;
    c.name = i < classes ? "c" + std::to_string(i) : "class-default";
    c.class_default = i == classes;
    p.classes.push_back(c);
  }
  check(define(p) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct ResetAfterInput {
    ~ResetAfterInput() {
      dpa_qosea_dist_sub_ifhs_drop();
      qosea_distrib_timer_reset_for_test();
      qosea_shm_reset_for_test();
      qosea_ctx_reset_for_test();
      qosea_fuzz_reset_standins();
    }
  } reset_after_input;
  qosea_fuzz_private_run_dir("qosea_distrib_fuzz");
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  check(hostos_platform_set("board_type", board.c_str()) == 0);
  if ((pick & 4) != 0) check(hostos_qosclient_ctl_use_profile("hqos") == 0);
  hostos_syspro_set("qosea_get_is_rm_in_sdk", (pick >> 3) & 1);
  check(qosea_fuzz_bind_im());
  // Board limits as start-up copies them (the window's tables are sized from them).
  board_based_info &b = oper_ctx.board;
  b.max_depth_supported = syspro_qosea_get_max_depth_supported();
  b.max_queues_per_policy = syspro_qosea_get_max_queues_per_policy();
  b.max_layer3_intfs_per_lc = syspro_qosea_get_max_layer3_intfs_per_lc();
  b.max_layer3_intfs_per_npu = syspro_qosea_get_max_layer3_intfs_per_npu();
  b.max_classes_per_policy = syspro_qosea_get_max_classes_per_policy();
  b.max_classes_per_lc = syspro_qosea_get_max_classes_per_lc();
  dnx_qosea_lag_profile.max_trunks = kQoseaFuzzMaxTrunks;
  dnx_qosea_lag_profile.max_members = 64;
  check(dpa_qosea_oper_context_init() == 0);
  check(dpa_qosea_shmwin_context_alloc(nullptr, 0) == 0);
  define_flat("pq", 3);
  define_flat("p8", 9);
  // Physical ports of the three nodes, as the PIC handler creates them.
  for (uint32_t node = 2; node <= 4; ++node) {
    for (uint32_t port = 0x10; port <= 0x11; ++port) {
      dpa_qosea_voq_create_req req{};
      req.ifh = node << 16 | port;
      req.slot = node;
      req.max_bw_kbps = 100000000;
      check(dpa_qosea_tm_remote_intf_create(&req, 0x800 + 8 * port, 1, 0, 0) == 0);
    }
  }
  g_sender = static_cast<uint16_t>(2 + (pick & 3) % 3);

  std::vector<uint8_t> msg(data + 1, data + size);
  const uint32_t rc = dpa_qosea_distrib_consumer_process_msg(msg.size(), msg.empty() ? nullptr : msg.data(), g_sender);
  (void)rc;
  const dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  check(h->if_tree.update_in_progress == 0);
  check(avl_tree_check_shm_sanity(h->if_tree.if_tree) == 0);
  uint64_t nodes = 0;
  check(avl_tree_count(h->if_tree.if_tree, &nodes) == 0 && nodes == dpa_qosea_if_tree_size_get());
  check(dpa_qosea_if_tree_walk(1, check_node, nullptr) == 0);
  // What was learned goes again with the sender's node.
  check(dpa_qosea_distrib_consumer_remove_entries(1, g_sender, 0) == 0);
  check(dpa_qosea_if_tree_size_get() == 0);
  return 0;
}

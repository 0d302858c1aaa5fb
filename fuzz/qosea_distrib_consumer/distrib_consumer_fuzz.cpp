// Another node's VOQ messages on arbitrary bytes: any length, any operation, any field values, from one of three
// nodes, on a card with HQoS or without. The first byte picks the sender and the platform, the rest is the
// message, copied to a buffer of exactly its size so a read past it is caught. Afterwards the remote-interface
// tree must be whole and hold only interfaces of the node that sent them; each input starts from reset stand-ins
// and a fresh window.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/qosea_distrib_rig.h"
#include "hostos/common/ctl.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "distrib_consumer_fuzz", __LINE__)

uint16_t g_sender = 0;
uint32_t check_node(if_info *n, void *) {
  uint16_t owner = 0;
  check(n->nodeid == g_sender && dpa_qosea_distrib_ifh_node(n->ifh, &owner) && owner == g_sender);
  check(memchr(n->u.remote_info.policy_name, 0, sizeof n->u.remote_info.policy_name) != nullptr);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct ResetAfterInput {
    ~ResetAfterInput() { qosea_distrib_reset(); }
  } reset_after_input;
  qosea_fuzz_private_run_dir("qosea_distrib_fuzz");
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  qosea_distrib_start_card("distrib_consumer_fuzz", pick);
  g_sender = static_cast<uint16_t>(2 + (pick & 3) % 3);

  std::vector<uint8_t> msg(data + 1, data + size);
  const uint32_t rc = dpa_qosea_distrib_consumer_process_msg(msg.size(), msg.empty() ? nullptr : msg.data(), g_sender);
  (void)rc;
  qosea_distrib_tree_is_whole("distrib_consumer_fuzz");
  check(dpa_qosea_if_tree_walk(1, check_node, nullptr) == 0);
  // What was learned goes again with the sender's node.
  check(dpa_qosea_distrib_consumer_remove_entries(1, g_sender, 0) == 0);
  check(dpa_qosea_if_tree_size_get() == 0);
  return 0;
}

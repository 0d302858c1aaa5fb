// What the multi-process distribution tests share: the owner's port as its Ethernet agent leaves it, its capability
// messages through the interface manager's delivery, what another node learns from the owner's attach, the steps
// the processes tell each other through files, and the pump of an agent's event manager.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "../resolve/resolve_support.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/syspro/syspro.h"
#include "qosea_defq.h"
#include "qosea_im.h"

#include "distrib_support.h"

namespace qoseatest {

inline constexpr uint16_t kOwnerNode = kNodeB, kLateNode = kNodeC, kEarlyNode = 0x0001;
inline constexpr uint32_t kOwnedPort = remote_ifh(kOwnerNode, 0x50);
inline constexpr uint64_t kPortKbps = 100000000;
inline constexpr uint32_t kAcct = 4;  // the accounting value of the attach

// Steps the processes tell each other through files of a shared directory.
struct steps {
  std::string dir;
  void mark(const std::string &s) const { fclose(fopen((dir + "/" + s).c_str(), "w")); }
  bool seen(const std::string &s) const { return access((dir + "/" + s).c_str(), F_OK) == 0; }
};

// Runs the manager until done() or about twenty seconds.
template <class Done>
bool agent_pump(void *evm, Done done) {
  for (int i = 0; i < 2000 && !done(); i++) hostos_evm_run_one(evm, 10);
  return done();
}

// What the owner's attach leaves on another node: the tree entry learned from the owner and, on the port, the queues
// of its classes at the sizes the owner resolved (500 us of 10 Gbps, 100,000 bytes, 1 ms of 20 Gbps), its priority
// queues 5, 6 and 7 and the compensation of its accounting.
inline bool learned() {
  const int32_t compensation = static_cast<int32_t>(syspro_qosea_get_ingress_voq_packet_len_adjust() - kAcct);
  auto queue = [](uint32_t q) {
    static const char *const kRef[8] = {"tmrateprofile_refhdl1", "tmrateprofile_refhdl2", "tmrateprofile_refhdl3",
                                        "tmrateprofile_refhdl4", "tmrateprofile_refhdl5", "tmrateprofile_refhdl6",
                                        "tmrateprofile_refhdl7", "tmrateprofile_refhdl8"};
    return profile_key(tm_field("tmport", port_key(kOwnedPort), kRef[q])).max_byte;
  };
  if_info *n = remote(kOwnedPort);
  return n != nullptr && n->nodeid == kOwnerNode && n->u.remote_info.status_flags == QOSEA_RIF_PROGRAMMED &&
         queue(5) == 625000 && queue(3) == 100000 && queue(0) == 2500000 &&
         tm_field("tmport", port_key(kOwnedPort), "cos_prio_bmap") == 0xE0 &&
         static_cast<int32_t>(tm_field("tmport", port_key(kOwnedPort), "voq_compensation")) == compensation;
}

// The owner's port as its Ethernet agent leaves it: on unit 2 of the card, 100 Gbps, with its default queues.
inline int owner_port() {
  world_intf(kOwnedPort, "HundredGigE0/0/0/5", 1, 0);
  hostos_im_intf row{};
  if (hostos_im_get(kOwnedPort, &row) != 0) return 1;
  row.has_cid = 1;
  row.cid = 0x205;
  if (hostos_im_remove(kOwnedPort) != 0 || hostos_im_add(&row) != 0) return 1;
  if (hostos_im_set_pic(kOwnedPort, 0x10) != 0 || hostos_im_set_bandwidth(kOwnedPort, kPortKbps) != 0) return 1;
  dpa_qosea_voq_create_req r{};
  r.ifh = kOwnedPort;
  r.npu = 2;
  r.slot = kOwnerNode & 0xFF;
  r.max_bw_kbps = kPortKbps;
  r.port = 5;
  r.sys_port = 77;
  r.pp_port = 8;
  uint32_t voq = 0, conn = 0;
  return dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1) == 0 ? 0 : 1;
}

// The interface manager's capability message for the port (26 add, 27 remove), delivered to the agent's channel.
// The status of its one entry, -1 without a reply.
inline int32_t capability(void *evm, uint16_t type) {
  const hostos_im_ea_init init{kOwnedPort, 0, 0, 1, kAcct, 0, 1, "pq3", ""};
  hostos_im_ea_entry e{};
  e.ifh = kOwnedPort;
  e.caps_id = 166;
  e.init = &init;
  hostos_im_ea *m = type == 26 ? hostos_im_ea_caps_add(&e, 1) : hostos_im_ea_caps_remove(&e, 1);
  hostos_im_ea_replies_clear();
  if (hostos_im_ea_deliver(m) != 1) return -1;
  hostos_im_ea_free(m);
  if (!agent_pump(evm, [] { return hostos_im_ea_replies() != 0; })) return -1;
  uint32_t ifh = 0, mc = 0;
  int32_t status = -1;
  hostos_im_ea_reply_entry(hostos_im_ea_replies() - 1, 0, &ifh, &status, nullptr, 0, &mc);
  return status;
}

}  // namespace qoseatest

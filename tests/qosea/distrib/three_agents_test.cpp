// Three agents in three processes over the bus directory. The owner attaches an egress queueing policy to one of its
// ports through the interface manager's capability message; its VOQ programming reaches the early node; the late
// node, joining later, is announced by the bus and gets it by the owner's replay; the capability remove takes it away
// on both; after a second attach the owner's node goes down, and both forget what they learned from it.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "../resolve/resolve_support.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/syspro/syspro.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_defq.h"
#include "qosea_im.h"
#include "qosea_ifqos.h"

#include "distrib_support.h"

namespace three_agents_test {

namespace {

using namespace qoseatest;

constexpr uint16_t kOwnerNode = kNodeB, kLateNode = kNodeC, kEarlyNode = 0x0001;
constexpr uint32_t kOwnedPort = remote_ifh(kOwnerNode, 0x50);
constexpr uint64_t kPortKbps = 100000000;
constexpr uint32_t kAcct = 4;  // the accounting value of the attach

// Steps the processes tell each other through files of a shared directory.
struct steps {
  std::string dir;
  void mark(const std::string &s) const { fclose(fopen((dir + "/" + s).c_str(), "w")); }
  bool seen(const std::string &s) const { return access((dir + "/" + s).c_str(), F_OK) == 0; }
};

// Runs the manager until done() or about twenty seconds.
template <class Done>
bool three_pump(void *evm, Done done) {
  for (int i = 0; i < 2000 && !done(); i++) hostos_evm_run_one(evm, 10);
  return done();
}

// What the owner's attach leaves on another node: the tree entry learned from the owner and, on the port, the queues
// of its classes at the sizes the owner resolved (500 us of 10 Gbps, 100,000 bytes, 1 ms of 20 Gbps), its priority
// queues 5, 6 and 7 and the compensation of its accounting.
bool learned() {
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
int owner_port() {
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
int32_t capability(void *evm, uint16_t type) {
  const hostos_im_ea_init init{kOwnedPort, 0, 0, 1, kAcct, 0, 1, "pq3", ""};
  hostos_im_ea_entry e{};
  e.ifh = kOwnedPort;
  e.caps_id = 166;
  e.init = &init;
  hostos_im_ea *m = type == 26 ? hostos_im_ea_caps_add(&e, 1) : hostos_im_ea_caps_remove(&e, 1);
  hostos_im_ea_replies_clear();
  if (hostos_im_ea_deliver(m) != 1) return -1;
  hostos_im_ea_free(m);
  if (!three_pump(evm, [] { return hostos_im_ea_replies() != 0; })) return -1;
  uint32_t ifh = 0, mc = 0;
  int32_t status = -1;
  hostos_im_ea_reply_entry(hostos_im_ea_replies() - 1, 0, &ifh, &status, nullptr, 0, &mc);
  return status;
}

int owner_life(void *evm, const steps &st) {
  if (owner_port() != 0) return 5;
  if (hostos_policy::define(qosearesolve::three_queues()) != 0) return 6;
  if (dpa_qosea_im_connect(&oper_ctx) < 0) return 7;
  if (dpa_qosea_distrib_init() != 0) return 8;
  // The bus directory holds this agent's socket and the early node's.
  if (!three_pump(evm, [] { return hostos_group_bus_peers(QOSEA_VOQ_GROUP_NAME) >= 2; })) return 9;
  if (capability(evm, 26) != 0) return 10;
  if (!three_pump(evm, [&] { return st.seen("early_prog"); })) return 11;
  // The late node's agent joins the group: the bus tells this one, which replays its programming to it.
  st.mark("start_late");
  if (!three_pump(evm, [&] { return st.seen("late_prog"); })) return 14;
  if (capability(evm, 27) != 0) return 15;
  if (!three_pump(evm, [&] { return st.seen("early_reset") && st.seen("late_reset"); })) return 16;
  if (capability(evm, 26) != 0) return 17;
  if (!three_pump(evm, [&] { return st.seen("early_prog2") && st.seen("late_prog2"); })) return 18;
  // This node goes down: the bus tells the others.
  if (hostos_group_node_down(kOwnerNode) != 1) return 19;
  st.mark("owner_down");
  return 0;
}

int peer_life(void *evm, const steps &st, const std::string &me) {
  if (hostos_policy::define(qosearesolve::three_queues()) != 0) return 20;
  remote_port(kOwnedPort, 0, kOwnerNode & 0xFF);
  if (dpa_qosea_distrib_init() != 0) return 20;
  if (!three_pump(evm, [] { return learned(); })) return 21;
  st.mark(me + "_prog");
  // The remove: the entry goes and the port is back to its defaults.
  if (!three_pump(evm, [] { return remote(kOwnedPort) == nullptr; })) return 22;
  if (tm_field("tmport", port_key(kOwnedPort), "cos_prio_bmap") != 0xC0) return 23;
  st.mark(me + "_reset");
  if (!three_pump(evm, [] { return learned(); })) return 24;
  st.mark(me + "_prog2");
  // The owner's node going down takes away everything learned from it.
  if (!three_pump(evm, [] { return remote(kOwnedPort) == nullptr; })) return 26;
  return dpa_qosea_if_tree_size_get() == 0 ? 0 : 27;
}

// args: run directory, bus directory, steps directory, "owner", "early" or "late".
LC_CHILD(qosea_three_agents) {
  if (args.size() != 4) return 2;
  setenv("HOSTOS_ROOT", args[0].c_str(), 1);
  hostos_ctl_reset_all();
  use_card();
  const steps st{args[2]};
  const std::string role = args[3];
  if (hostos_group_set_bus_dir(args[1].c_str()) != 0) return 3;
  hostos_group_set_local_node(role == "owner" ? kOwnerNode : role == "early" ? kEarlyNode : kLateNode);
  if (hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 100) != 0) return 3;
  void *evm = hostos_evm_new("qosea_agent");
  if (world_up() != 0) return 4;
  oper_ctx.evm = evm;
  const int rc = role == "owner" ? owner_life(evm, st) : peer_life(evm, st, role);
  qosea_distrib_timer_reset_for_test();
  world_down();
  hostos_ctl_reset_all();
  event_manager_destroy(evm);
  return rc != 0 ? rc : ::testing::Test::HasFailure() ? 30 : 0;
}

TEST_F(QoseaTest, ThreeAgentsLearnFromAnAttachReplayResetAndForgetADownNode) {
  const std::string bus = root() + "/bus", stepdir = root() + "/steps", a = root() + "/a", b = root() + "/b",
                    c = root() + "/c";
  for (const std::string &d : {bus, stepdir, a, b, c}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  const steps st{stepdir};
  int early_rc = -1, late_rc = -1;
  std::thread early([&] { early_rc = lctest::run_child("qosea_three_agents", {b, bus, stepdir, "early"}); });
  std::thread late([&] {
    // The late node starts once the owner asks for it (or gives up with the owner).
    for (int i = 0; i < 400 && !st.seen("start_late") && !st.seen("owner_gone"); ++i) usleep(50000);
    late_rc = st.seen("start_late") ? lctest::run_child("qosea_three_agents", {c, bus, stepdir, "late"}) : -2;
  });
  const int owner_rc = lctest::run_child("qosea_three_agents", {a, bus, stepdir, "owner"});
  st.mark("owner_gone");
  early.join();
  late.join();
  EXPECT_EQ(owner_rc, 0);
  EXPECT_EQ(early_rc, 0);
  EXPECT_EQ(late_rc, 0);
}

}  // namespace

}  // namespace three_agents_test

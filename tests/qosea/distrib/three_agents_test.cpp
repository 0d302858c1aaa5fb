// Three agents in three processes over the bus directory. The owner's egress queueing interface reaches the two
// others with its VOQ programming (rate profiles, compensation, IPS profile, the remote-interface tree); the other
// node joining late gets it by the owner's replay; the owner's reset takes it away on both; the owner going down
// removes what both learned from it. Membership events of the bus are in-process only, so each process plays its
// group layer: the owner's sees the late node join, each other one sees the owner's node go down.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "hostos/queue/queue.h"
#include "hostos/syspro/syspro.h"
#include "qosea_class.h"
#include "qosea_ifqos.h"

#include "distrib_support.h"

namespace three_agents_test {

namespace {

using namespace qoseatest;

constexpr uint16_t kOwnerNode = kNodeB, kLateNode = kNodeC, kEarlyNode = 0x0001;
constexpr uint32_t kOwnedPort = remote_ifh(kOwnerNode, 0x50);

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

// What the owner's VOQ programming leaves on another node: the tree entry learned from the owner, the queue of
// class 2 with its own profile at the sent limit, the priority bitmap and the compensation on the port.
bool learned(int32_t compensation) {
  if_info *n = remote(kOwnedPort);
  return n != nullptr && n->nodeid == kOwnerNode && n->u.remote_info.status_flags == QOSEA_RIF_PROGRAMMED &&
         n->u.remote_info.rclass_array[2].cosq == 4 &&
         profile_key(tm_field("tmport", port_key(kOwnedPort), "tmrateprofile_refhdl5")).max_byte == 100000 &&
         tm_field("tmport", port_key(kOwnedPort), "cos_prio_bmap") == 0x80 &&
         static_cast<int32_t>(tm_field("tmport", port_key(kOwnedPort), "voq_compensation")) == compensation;
}

int owner_life(void *evm, const steps &st) {
  world_intf(kOwnedPort, "HundredGigE0/0/0/5", 1, 0);
  if_qos *rec = world_record(kOwnedPort, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  if (rec == nullptr) return 5;
  snprintf(rec->policy_name, sizeof rec->policy_name, "pq");
  rec->cos_prio_bmap = 0x80;
  for (uint32_t id = 1; id <= 2; ++id) {
    class_info *c = nullptr;
    if (dpa_qosea_class_info_alloc(&c, 0) != 0) return 6;
    c->class_id = id;
    c->queue_id = id + 2;
    c->hw_qlimit = 50000 * id;
    queue_init(&c->child_list, 16);
    if (queue_enqueue(&rec->class_list, c) != 0) return 6;
  }
  npu_ctx *ctx = world_npu(0);
  if (dpa_qosea_if_qos_insert_to_db(ctx, rec) != 0 || dpa_qosea_insert_if_qos_to_list_by_npu_ctx(rec, ctx) != 0)
    return 7;
  if (dpa_qosea_distrib_init() != 0) return 8;
  // The bus directory holds this agent's socket and the early node's.
  if (!three_pump(evm, [] { return hostos_group_bus_peers(QOSEA_VOQ_GROUP_NAME) >= 2; })) return 9;
  uint32_t ifh = kOwnedPort, ul = 0, status = 0;
  // The attach announces the interface to every node of the group.
  dpa_qosea_distrib_producer_replicate(1, &ifh, &ul, &status, VOQ_PROG, 0xFFFF);
  if (status != 0) return 10;
  if (!three_pump(evm, [&] { return st.seen("early_prog"); })) return 11;
  st.mark("start_late");
  if (!three_pump(evm, [] { return hostos_group_bus_peers(QOSEA_VOQ_GROUP_NAME) >= 3; })) return 12;
  // The group layer tells the owner that a member on the late node joined: the owner replays to it.
  if (hostos_group_join(QOSEA_VOQ_GROUP_NAME, kLateNode) <= 0) return 13;
  if (!three_pump(evm, [&] { return st.seen("late_prog"); })) return 14;
  // The capability remove resets the interface on every node.
  dpa_qosea_distrib_producer_replicate(1, &ifh, &ul, &status, VOQ_RESET, 0xFFFF);
  if (status != 0) return 15;
  if (!three_pump(evm, [&] { return st.seen("early_reset") && st.seen("late_reset"); })) return 16;
  dpa_qosea_distrib_producer_replicate(1, &ifh, &ul, &status, VOQ_PROG, 0xFFFF);
  if (status != 0) return 17;
  if (!three_pump(evm, [&] { return st.seen("early_prog2") && st.seen("late_prog2"); })) return 18;
  st.mark("owner_down");
  return 0;
}

int peer_life(void *evm, const steps &st, const std::string &me) {
  define_policy("pq", 3);
  remote_port(kOwnedPort, 0, kOwnerNode & 0xFF);
  if (dpa_qosea_distrib_init() != 0) return 20;
  const int32_t compensation = static_cast<int32_t>(syspro_qosea_get_ingress_voq_packet_len_adjust() - 20);
  if (!three_pump(evm, [&] { return learned(compensation); })) return 21;
  st.mark(me + "_prog");
  // The reset: the entry goes and the port is back to its defaults.
  if (!three_pump(evm, [] { return remote(kOwnedPort) == nullptr; })) return 22;
  if (tm_field("tmport", port_key(kOwnedPort), "cos_prio_bmap") != 0xC0) return 23;
  st.mark(me + "_reset");
  if (!three_pump(evm, [&] { return learned(compensation); })) return 24;
  st.mark(me + "_prog2");
  if (!three_pump(evm, [&] { return st.seen("owner_down"); })) return 25;
  // The group layer tells this node that the owner's node went down: everything learned from it goes at once. (The
  // owner's member is known here only as the bus's in-process stand-in for it.)
  if (hostos_group_join(QOSEA_VOQ_GROUP_NAME, kOwnerNode) <= 0) return 28;
  if (hostos_group_node_down(kOwnerNode) != 1) return 29;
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

TEST_F(QoseaTest, ThreeAgentsLearnReplayResetAndForgetADownNode) {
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

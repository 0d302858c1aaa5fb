// Three agents in three processes over the bus directory. The owner attaches an egress queueing policy to one of its
// ports through the interface manager's capability message; its VOQ programming reaches the early node; the late
// node, joining later, is announced by the bus and gets it by the owner's replay; the capability remove takes it away
// on both; after a second attach the owner's node goes down, and both forget what they learned from it.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_ifqos.h"

#include "agents_support.h"

namespace three_agents_test {

namespace {

using namespace qoseatest;

int owner_life(void *evm, const steps &st) {
  if (owner_port() != 0) return 5;
  if (hostos_policy::define(qosearesolve::three_queues()) != 0) return 6;
  if (dpa_qosea_im_connect(&oper_ctx) < 0) return 7;
  if (dpa_qosea_distrib_init() != 0) return 8;
  // The bus directory holds this agent's socket and the early node's.
  if (!agent_pump(evm, [] { return hostos_group_bus_peers(QOSEA_VOQ_GROUP_NAME) >= 2; })) return 9;
  if (capability(evm, 26) != 0) return 10;
  if (!agent_pump(evm, [&] { return st.seen("early_prog"); })) return 11;
  // The late node's agent joins the group: the bus tells this one, which replays its programming to it.
  st.mark("start_late");
  if (!agent_pump(evm, [&] { return st.seen("late_prog"); })) return 14;
  if (capability(evm, 27) != 0) return 15;
  if (!agent_pump(evm, [&] { return st.seen("early_reset") && st.seen("late_reset"); })) return 16;
  if (capability(evm, 26) != 0) return 17;
  if (!agent_pump(evm, [&] { return st.seen("early_prog2") && st.seen("late_prog2"); })) return 18;
  // This node goes down: the bus tells the others.
  if (hostos_group_node_down(kOwnerNode) != 1) return 19;
  st.mark("owner_down");
  return 0;
}

int peer_life(void *evm, const steps &st, const std::string &me) {
  if (hostos_policy::define(qosearesolve::three_queues()) != 0) return 20;
  remote_port(kOwnedPort, 0, kOwnerNode & 0xFF);
  if (dpa_qosea_distrib_init() != 0) return 20;
  if (!agent_pump(evm, [] { return learned(); })) return 21;
  st.mark(me + "_prog");
  // The remove: the entry goes and the port is back to its defaults.
  if (!agent_pump(evm, [] { return remote(kOwnedPort) == nullptr; })) return 22;
  if (tm_field("tmport", port_key(kOwnedPort), "cos_prio_bmap") != 0xC0) return 23;
  st.mark(me + "_reset");
  if (!agent_pump(evm, [] { return learned(); })) return 24;
  st.mark(me + "_prog2");
  // The owner's node going down takes away everything learned from it.
  if (!agent_pump(evm, [] { return remote(kOwnedPort) == nullptr; })) return 26;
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

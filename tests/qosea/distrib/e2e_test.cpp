// Two agents in two processes over the bus directory: the owner attaches an egress queueing policy to its port
// through the interface manager's capability message, which sends its VOQ programming, and then removes it, which
// sends the reset; the other agent programs, records and then releases the remote interface.
#include <sys/stat.h>

#include <thread>

#include "hostos/sim/syspro/syspro_ctl.h"

#include "agents_support.h"

namespace e2e_test {

namespace {

using namespace qoseatest;

// args: run directory, bus directory, steps directory, "owner" or "peer".
LC_CHILD(qosea_distrib_agent) {
  if (args.size() != 4) return 2;
  setenv("HOSTOS_ROOT", args[0].c_str(), 1);
  hostos_ctl_reset_all();
  use_card();
  const steps st{args[2]};
  const bool owner = args[3] == "owner";
  if (hostos_group_set_bus_dir(args[1].c_str()) != 0) return 3;
  hostos_group_set_local_node(owner ? kOwnerNode : 0x0001);
  if (hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 100) != 0) return 3;
  void *evm = hostos_evm_new("qosea_agent");
  if (world_up() != 0) return 4;
  oper_ctx.evm = evm;
  if (hostos_policy::define(qosearesolve::three_queues()) != 0) return 5;
  int rc = 0;
  if (owner) {
    if (owner_port() != 0 || dpa_qosea_im_connect(&oper_ctx) < 0) rc = 6;
    else if (dpa_qosea_distrib_init() != 0) rc = 8;
    else if (!agent_pump(evm, [] { return hostos_group_bus_peers(QOSEA_VOQ_GROUP_NAME) >= 2; })) rc = 9;
    else if (capability(evm, 26) != 0) rc = 10;
    else if (!agent_pump(evm, [&] { return st.seen("programmed"); })) rc = 11;
    else if (capability(evm, 27) != 0) rc = 12;
    // Until the peer has gone.
    else agent_pump(evm, [] { return hostos_group_bus_peers(QOSEA_VOQ_GROUP_NAME) < 2; });
  } else {
    remote_port(kOwnedPort, 0, kOwnerNode & 0xFF);
    if (dpa_qosea_distrib_init() != 0) rc = 8;
    else if (!agent_pump(evm, [] { return hostos_group_bus_peers(QOSEA_VOQ_GROUP_NAME) >= 2; })) rc = 9;
    else if (!agent_pump(evm, [] { return learned(); })) rc = 13;
    else {
      st.mark("programmed");
      if (!agent_pump(evm, [] { return remote(kOwnedPort) == nullptr; })) rc = 14;
      else if (tm_field("tmport", port_key(kOwnedPort), "cos_prio_bmap") != 0xC0) rc = 15;
    }
  }
  qosea_distrib_timer_reset_for_test();
  world_down();
  hostos_ctl_reset_all();
  event_manager_destroy(evm);
  return rc != 0 ? rc : ::testing::Test::HasFailure() ? 16 : 0;
}

TEST_F(QoseaTest, TwoAgentsProgramAndReleaseARemoteInterfaceOverTheBus) {
  const std::string bus = root() + "/bus", stepdir = root() + "/steps", a = root() + "/a", b = root() + "/b";
  for (const std::string &d : {bus, stepdir, a, b}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  int peer_rc = -1;
  std::thread peer([&] { peer_rc = lctest::run_child("qosea_distrib_agent", {b, bus, stepdir, "peer"}); });
  const int owner_rc = lctest::run_child("qosea_distrib_agent", {a, bus, stepdir, "owner"});
  peer.join();
  EXPECT_EQ(owner_rc, 0);
  EXPECT_EQ(peer_rc, 0);
}

}  // namespace

}  // namespace e2e_test

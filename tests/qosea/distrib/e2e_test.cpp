// Two agents in two processes over the bus directory: the owner of an egress queueing interface sends its VOQ
// programming and then its reset; the other agent programs, records and then releases the remote interface.
#include <sys/stat.h>

#include "hostos/queue/queue.h"
#include "qosea_class.h"
#include "qosea_ifqos.h"

#include "distrib_support.h"

namespace e2e_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kOwned = remote_ifh(kNodeB, 0x40);  // an interface of node B

// Runs the manager until done() or about ten seconds.
template <class Done>
bool e2e_pump(void *evm, Done done) {
  for (int i = 0; i < 1000 && !done(); i++) hostos_evm_run_one(evm, 10);
  return done();
}

// args: run directory, bus directory, "owner" or "peer".
LC_CHILD(qosea_distrib_agent) {
  if (args.size() != 3) return 2;
  setenv("HOSTOS_ROOT", args[0].c_str(), 1);
  hostos_ctl_reset_all();
  use_card();
  const bool owner = args[2] == "owner";
  if (hostos_group_set_bus_dir(args[1].c_str()) != 0) return 3;
  hostos_group_set_local_node(owner ? kNodeB : 0x0001);
  void *evm = hostos_evm_new("qosea_agent");
  if (world_up() != 0) return 4;
  oper_ctx.evm = evm;
  if (owner) {
    world_intf(kOwned, "HundredGigE0/0/0/4", 1, 0);
    if_qos *rec = world_record(kOwned, 1, 0, DNX_QOSEA_L3_MAIN_IF);
    if (rec == nullptr) return 5;
    snprintf(rec->policy_name, sizeof rec->policy_name, "pq");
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
  } else {
    define_policy("pq", 3);
    remote_port(kOwned, 0, 2);
  }
  if (dpa_qosea_distrib_init() != 0) return 8;
  if (!e2e_pump(evm, [] { return hostos_group_bus_peers(QOSEA_VOQ_GROUP_NAME) >= 2; })) return 9;
  int rc = 0;
  if (owner) {
    uint32_t ifh = kOwned, ul = 0, status = 0;
    dpa_qosea_distrib_producer_replicate(1, &ifh, &ul, &status, VOQ_PROG, 0xFFFF);
    if (status != 0) rc = 10;
    dpa_qosea_distrib_producer_replicate(1, &ifh, &ul, &status, VOQ_RESET, 0xFFFF);
    if (status != 0) rc = 11;
    // Until the peer has gone.
    e2e_pump(evm, [] { return hostos_group_bus_peers(QOSEA_VOQ_GROUP_NAME) < 2; });
  } else {
    bool programmed = false;
    const bool released = e2e_pump(evm, [&] {
      if_info *n = remote(kOwned);
      if (n != nullptr && n->nodeid == kNodeB && n->u.remote_info.status_flags == QOSEA_RIF_PROGRAMMED &&
          n->u.remote_info.rclass_array[2].cosq == 4 &&
          profile_key(tm_field("tmport", port_key(kOwned), "tmrateprofile_refhdl5")).max_byte == 100000)
        programmed = true;
      return programmed && n == nullptr;
    });
    if (!programmed) rc = 12;
    else if (!released) rc = 13;
    else if (tm_field("tmport", port_key(kOwned), "cos_prio_bmap") != 0xC0) rc = 14;
  }
  qosea_distrib_timer_reset_for_test();
  world_down();
  hostos_ctl_reset_all();
  event_manager_destroy(evm);
  return rc != 0 ? rc : ::testing::Test::HasFailure() ? 15 : 0;
}

TEST_F(QoseaTest, TwoAgentsProgramAndReleaseARemoteInterfaceOverTheBus) {
  const std::string bus = root() + "/bus", a = root() + "/a", b = root() + "/b";
  for (const std::string &d : {bus, a, b}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  int peer_rc = -1;
  std::thread peer([&] { peer_rc = lctest::run_child("qosea_distrib_agent", {b, bus, "peer"}); });
  const int owner_rc = lctest::run_child("qosea_distrib_agent", {a, bus, "owner"});
  peer.join();
  EXPECT_EQ(owner_rc, 0);
  EXPECT_EQ(peer_rc, 0);
}

}  // namespace

}  // namespace e2e_test

// The VOQ group and the producer: group creation and its failures, the send with its retries on the virtual
// clock, the receive handler by message type and membership event, and the messages the producer builds from
// local egress records, checked against bytes encoded here from the record tables (not from the structs).
#include <map>

#include "hostos/clock/clock.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/queue/queue.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "qosea_class.h"
#include "qosea_ifqos.h"
#include "qosea_spi.h"

#include "distrib_support.h"

namespace group_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kPort = 0x3000, kPort2 = 0x3100, kSubA = 0x3001, kSubB = 0x3101, kSubC = 0x3002;

// An independent encoder of the wire records: offsets and widths as the record tables give them.
struct wire {
  std::vector<uint8_t> b;
  explicit wire(size_t n) : b(n, 0) {}
  void u8(size_t off, uint8_t v) { b[off] = v; }
  void u16(size_t off, uint16_t v) {
    for (int i = 0; i < 2; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void u32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void u64(size_t off, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void str(size_t off, const char *s) { memcpy(&b[off], s, strlen(s)); }
};
constexpr size_t kEntry = 18648, kReset = 16448;
// Interface entry at base with queues {class id, cosq, qlimit}.
struct wire_queue {
  uint16_t class_id;
  uint32_t cosq, qlimit;
};
void wire_intf(wire &w, size_t base, uint32_t ifh, const char *policy, const std::vector<wire_queue> &qs,
               uint32_t accounting, uint8_t cos_prio) {
  w.u32(base + 0, ifh);
  w.str(base + 12, policy);
  w.u32(base + 76, 0);  // L3MainIf
  for (size_t d = 0; d < qs.size(); ++d) {
    const size_t q = base + 80 + 256 * d;
    w.u16(q + 0, qs[d].class_id);
    w.u32(q + 4, qs[d].cosq);
    w.u32(q + 8, qs[d].qlimit);
  }
  w.u32(base + 2128, static_cast<uint32_t>(qs.size()));
  w.u32(base + 2192, accounting);
  w.u8(base + 18628, cos_prio);
}

struct captured_msg {
  uint32_t member, type, sender;
  std::vector<uint8_t> data;
};
// What reached the endpoints, membership events left out.
std::vector<captured_msg> captures() {
  std::vector<captured_msg> out;
  for (size_t i = 0; i < hostos_group_captured(); ++i) {
    hostos_group_msg m{};
    const int64_t n = hostos_group_captured_get(i, &m, nullptr, 0);
    if (m.type == GROUP_MSG_MEMBERSHIP) continue;
    captured_msg c{m.member, m.type, m.sender, std::vector<uint8_t>(n > 0 ? static_cast<size_t>(n) : 0)};
    hostos_group_captured_get(i, &m, c.data.data(), c.data.size());
    out.push_back(std::move(c));
  }
  return out;
}

// A membership record as the group layer hands it: its member node B for a member leaving (event 0x20), else node 4;
// node 5 for the node events; the down node given.
group_notification notification(uint32_t event, uint16_t down) {
  group_notification n{};
  n.event = event;
  n.member_node = event == 0x20 ? kNodeB : 0x0004;
  n.node = 0x0005;
  n.down_node = down;
  return n;
}

class QoseaGroup : public QoseaDistrib {
 protected:
  void SetUp() override {
    QoseaDistrib::SetUp();
    world_intf(kPort, "HundredGigE0/0/0/0", 1, 0);
    world_intf(kPort2, "HundredGigE0/0/0/1", 1, 0);
    world_intf(kSubA, "HundredGigE0/0/0/0.1", HOSTOS_IM_TYPE_SUBINTF, 0, kPort);
    world_intf(kSubC, "HundredGigE0/0/0/0.2", HOSTOS_IM_TYPE_SUBINTF, 0, kPort);
    world_intf(kSubB, "HundredGigE0/0/0/1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kPort2);
  }
  void join() {
    ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
    ep_b_ = hostos_group_join(QOSEA_VOQ_GROUP_NAME, kNodeB);
    ep_c_ = hostos_group_join(QOSEA_VOQ_GROUP_NAME, kNodeC);
    ASSERT_GT(ep_b_, 0);
    ASSERT_GT(ep_c_, 0);
    hostos_evm_run_until_idle(evm_);  // the arrivals (nothing to replay yet)
    hostos_group_captured_clear();
  }
  // A local egress record with queued classes {class id, queue id} (queue 0xFFFFFFFF: no queue).
  if_qos *egress(uint32_t ifh, uint32_t parent, const std::vector<std::pair<uint32_t, uint32_t>> &classes,
                 uint32_t ea_type = DNX_QOSEA_L3_MAIN_IF) {
    if_qos *rec = world_record(ifh, 1, 0, ea_type, nullptr, 0, parent);
    EXPECT_NE(rec, nullptr);
    if (rec == nullptr) return nullptr;
    snprintf(rec->policy_name, sizeof rec->policy_name, "pq");
    rec->accounting_value = 4;
    rec->cos_prio_bmap = 0x80;
    for (auto [id, q] : classes) {
      class_info *c = nullptr;
      EXPECT_EQ(dpa_qosea_class_info_alloc(&c, 0), 0u);
      c->class_id = id;
      c->queue_id = q;
      c->hw_qlimit = 1000 * id;
      queue_init(&c->child_list, 16);
      EXPECT_EQ(queue_enqueue(&rec->class_list, c), 0);
      rec->num_classes++;
    }
    npu_ctx *ctx = world_npu(0);
    EXPECT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, rec), 0u);
    EXPECT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(rec, ctx), 0u);
    return rec;
  }
  int ep_b_ = 0, ep_c_ = 0;
};

TEST_F(QoseaGroup, GroupCreationAndItsFailures) {
  struct step {
    int op;
    const char *log;
  };
  const step steps[] = {{HOSTOS_GROUP_OP_CREATE, "group_create"},
                        {HOSTOS_GROUP_OP_SET_NOTIFY, "group_set_notify"},
                        {HOSTOS_GROUP_OP_GET_MEMBERID, "group_get_memberid"}};
  for (const step &s : steps) {
    SCOPED_TRACE(s.log);
    ASSERT_EQ(hostos_group_ctl_fail(s.op, HOSTOS_CTL_ANY, 71, 0, 1), 0);
    EXPECT_EQ(dpa_qosea_distrib_init(), 71u);
  }
  const uint64_t creates = hostos_group_ctl_calls(HOSTOS_GROUP_OP_CREATE);
  const size_t members = hostos_group_members(QOSEA_VOQ_GROUP_NAME);
  ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
  EXPECT_EQ(hostos_group_ctl_calls(HOSTOS_GROUP_OP_CREATE), creates + 1);
  EXPECT_EQ(hostos_group_members(QOSEA_VOQ_GROUP_NAME), members + 1);
  EXPECT_NE(oper_ctx.voq_member_id, 0u);
  // The notification mask takes membership events: an endpoint joining reaches the agent's handler (a replay
  // with nothing to replay sends nothing back).
  ASSERT_GT(hostos_group_join(QOSEA_VOQ_GROUP_NAME, kNodeB), 0);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(captures().size(), 0u);
}

TEST_F(QoseaGroup, SendRetriesFiveTimesOneSecondApart) {
  join();
  const uint8_t payload[8] = {1, 0, 0, 0, 9, 9, 9, 9};
  struct hostos_clock_probe {
    uint64_t ms() {
      timespec ts{};
      hostos_clock_mono_ts(&ts);
      return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    }
  } clock;
  // Five failures, then through: 0 after five seconds.
  ASSERT_EQ(hostos_group_ctl_fail(HOSTOS_GROUP_OP_SEND, HOSTOS_CTL_ANY, 105, 0, 5), 0);
  uint64_t t0 = clock.ms();
  EXPECT_EQ(dpa_qosea_distrib_send(0xFFFF, sizeof payload, payload), 0u);
  EXPECT_EQ(clock.ms() - t0, 5000u);
  EXPECT_EQ(captures().size(), 2u);  // both other nodes
  // Six failures: the sixth error.
  hostos_group_captured_clear();
  ASSERT_EQ(hostos_group_ctl_fail(HOSTOS_GROUP_OP_SEND, HOSTOS_CTL_ANY, 105, 0, 6), 0);
  t0 = clock.ms();
  EXPECT_EQ(dpa_qosea_distrib_send(kNodeB, sizeof payload, payload), 105u);
  EXPECT_EQ(clock.ms() - t0, 5000u);
  EXPECT_EQ(captures().size(), 0u);
  // One node: that node only.
  EXPECT_EQ(dpa_qosea_distrib_send(kNodeC, sizeof payload, payload), 0u);
  const auto got = captures();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].member, static_cast<uint32_t>(ep_c_));
  EXPECT_EQ(got[0].data, std::vector<uint8_t>(payload, payload + sizeof payload));
}

// The group's start, failed and whole, and a send that fails for good then one that goes out, as their trace
// records tell them.
TEST_F(QoseaGroup, StartAndSendsAsTheTraceTellsThem) {
  trace_scope traces;
  struct step {
    int op;
    uint64_t id;
  };
  const step steps[] = {{HOSTOS_GROUP_OP_CREATE, 0x12a00001bull},
                        {HOSTOS_GROUP_OP_SET_NOTIFY, 0x12a00001cull},
                        {HOSTOS_GROUP_OP_GET_MEMBERID, 0x12a00001dull}};
  for (const step &st : steps) {
    SCOPED_TRACE(st.id);
    ASSERT_EQ(hostos_group_ctl_fail(st.op, HOSTOS_CTL_ANY, 71, 0, 1), 0);
    EXPECT_EQ(dpa_qosea_distrib_init(), 71u);
    // The step that failed, then the start that failed with it.
    EXPECT_EQ(traces.fresh("qos_ea/errors"), (std::vector<trace_rec>{{st.id, {71}, {}}, {0x12a00000dull, {71}, {}}}));
  }
  join();
  EXPECT_EQ(traces.fresh("qos_ea/int_evts").front(), (trace_rec{0x29000005ull, {}, {}}));
  const uint8_t payload[8] = {1, 0, 0, 0, 9, 9, 9, 9};
  ASSERT_EQ(hostos_group_ctl_fail(HOSTOS_GROUP_OP_SEND, HOSTOS_CTL_ANY, 105, 0, 6), 0);
  EXPECT_EQ(dpa_qosea_distrib_send(kNodeB, sizeof payload, payload), 105u);
  // Five retries counting down, then the failure after the five.
  std::vector<trace_rec> want;
  for (uint64_t left = 5; left >= 1; --left) want.push_back({0x42a00001full, {8, kNodeB, left, 105}, {}});
  want.push_back({0x42a000022ull, {5, 8, kNodeB, 105}, {}});
  EXPECT_EQ(traces.fresh("qos_ea/errors"), want);
  EXPECT_EQ(dpa_qosea_distrib_send(0xFFFF, sizeof payload, payload), 0u);
  EXPECT_EQ(traces.fresh("qos_ea/int_evts"),
            (std::vector<trace_rec>{{0x229000016ull, {8, kNodeB}, {}},
                                    {0x229000016ull, {8, 0xFFFF}, {}},
                                    {0x329000020ull, {0, 8, 0xFFFF}, {}}}));
}

TEST_F(QoseaGroup, TheHandlerDispatchesByMessageTypeAndStampedSender) {
  join();
  define_policy("pq", 3);
  const uint32_t b1 = remote_ifh(kNodeB, 0x10);
  remote_port(b1, 0, 2);
  auto e = intf_entry(b1, "pq", 2);
  const auto m = message<dpa_qosea_distrib_data_st>(VOQ_PROG, {e.get()});
  // Types 5 and 6 are not VOQ messages; 1 and 95 are; the sender is the stamped node, not anything in the payload.
  for (uint32_t type : {5u, 6u}) {
    ASSERT_EQ(hostos_group_ep_send(QOSEA_VOQ_GROUP_NAME, ep_b_, 1, type, m.data(), m.size()), 1);
    hostos_evm_run_until_idle(evm_);
    EXPECT_EQ(remote(b1), nullptr) << type;
  }
  ASSERT_EQ(hostos_group_ep_send(QOSEA_VOQ_GROUP_NAME, ep_c_, 1, 95, m.data(), m.size()), 1);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(remote(b1), nullptr);  // C may not speak for B's interface
  ASSERT_EQ(hostos_group_ep_send(QOSEA_VOQ_GROUP_NAME, ep_b_, 1, 95, m.data(), m.size()), 1);
  hostos_evm_run_until_idle(evm_);
  ASSERT_NE(remote(b1), nullptr);
  EXPECT_EQ(remote(b1)->nodeid, kNodeB);
}

TEST_F(QoseaGroup, MembershipEvents) {
  join();
  egress(kPort, 0, {{1, 0}, {2, 1}});
  define_policy("pq", 3);
  const uint32_t b1 = remote_ifh(kNodeB, 0x10), c1 = remote_ifh(kNodeC, 0x10);
  remote_port(b1, 0, 2);
  remote_port(c1, 0, 3);
  auto eb = intf_entry(b1, "pq", 2), ec = intf_entry(c1, "pq", 2);
  ASSERT_EQ(consume(message<dpa_qosea_distrib_data_st>(VOQ_PROG, {eb.get()}), kNodeB), 0u);
  ASSERT_EQ(consume(message<dpa_qosea_distrib_data_st>(VOQ_PROG, {ec.get()}), kNodeC), 0u);

  // A new member: this node replays its egress interface to that node alone.
  const int ep_d = hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0004);
  hostos_evm_run_until_idle(evm_);
  auto got = captures();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].member, static_cast<uint32_t>(ep_d));
  ASSERT_EQ(got[0].data.size(), 4 + kEntry);
  uint32_t oper = 0, ifh = 0;
  memcpy(&oper, got[0].data.data(), 4);
  memcpy(&ifh, got[0].data.data() + 4, 4);
  EXPECT_EQ(oper, static_cast<uint32_t>(VOQ_REPLAY));
  EXPECT_EQ(ifh, kPort);

  // A member leaving: its entries are only marked.
  hostos_group_captured_clear();
  ASSERT_EQ(hostos_group_leave(QOSEA_VOQ_GROUP_NAME, ep_b_), 0);
  hostos_evm_run_until_idle(evm_);
  ASSERT_NE(remote(b1), nullptr);
  EXPECT_NE(remote(b1)->u.remote_info.status_flags & QOSEA_RIF_STALE, 0u);
  EXPECT_EQ(remote(c1)->u.remote_info.status_flags & QOSEA_RIF_STALE, 0u);

  // A node going down: every entry it sent goes at once.
  EXPECT_GE(hostos_group_node_down(kNodeC), 1u);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(remote(c1), nullptr);
  EXPECT_NE(remote(b1), nullptr);
}

TEST_F(QoseaGroup, NotificationTable) {
  // The handler's reading of the records, event by event: which node gets a replay, what is marked or removed.
  define_policy("pq", 3);
  ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
  egress(kPort, 0, {{1, 0}});
  const int ep4 = hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0004);
  const int ep5 = hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0005);
  hostos_evm_run_until_idle(evm_);
  const uint32_t b1 = remote_ifh(kNodeB, 0x10);
  remote_port(b1, 0, 2);
  struct row {
    uint32_t event;
    int replay_to;    // endpoint that gets a replay, 0 none
    bool marks;       // node B's entry marked
    bool removes;     // node B's entry removed
  };
  const row rows[] = {
      {0x10, ep4, false, false},    {0x20, 0, true, false},       {0x100, 0, false, true},
      {0x200, ep5, false, false},   {0x400, ep5, false, false},   {0x4000, ep5, false, false},
      {0x8000, ep5, false, false},  {0x10000, ep5, false, false}, {0x40, 0, false, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.event);
    auto e = intf_entry(b1, "pq", 1);
    ASSERT_EQ(consume(message<dpa_qosea_distrib_data_st>(VOQ_PROG, {e.get()}), kNodeB), 0u);
    hostos_group_captured_clear();
    group_notification n = notification(r.event, kNodeB);
    group_notification *p = &n;
    dpa_qosea_distrib_gsp_msg_handler(&p, GROUP_MSG_MEMBERSHIP, sizeof p, oper_ctx.voq_group_id, 0, 0, 0);
    const auto got = captures();
    if (r.replay_to != 0) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].member, static_cast<uint32_t>(r.replay_to));
    } else {
      EXPECT_EQ(got.size(), 0u);
    }
    if_info *node = remote(b1);
    if (r.removes) {
      EXPECT_EQ(node, nullptr);
    } else {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ((node->u.remote_info.status_flags & QOSEA_RIF_STALE) != 0, r.marks);
    }
  }
}

// Each membership event's trace records, in front of what the event then does: the group message, the event with
// its two node ids, and the action taken with the node it names; an event without an action is only noted.
TEST_F(QoseaGroup, MembershipEventsAsTheTraceTellsThem) {
  trace_scope traces;
  ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
  struct row {
    uint32_t event;
    trace_rec action;
  };
  const row rows[] = {
      {0x10, {0x129000018ull, {0x0004}, {}}},    {0x20, {0x129000019ull, {kNodeB}, {}}},
      {0x100, {0x12900001aull, {kNodeC}, {}}},   {0x200, {0x129000021ull, {0x0005}, {}}},
      {0x10000, {0x129000021ull, {0x0005}, {}}}, {0x40, {0x12900000dull, {0x40}, {}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.event);
    traces.fresh("qos_ea/int_evts");
    group_notification n = notification(r.event, kNodeC);
    group_notification *p = &n;
    dpa_qosea_distrib_gsp_msg_handler(&p, GROUP_MSG_MEMBERSHIP, sizeof p, oper_ctx.voq_group_id, 2, 3, 0x00070000);
    const auto got = traces.fresh("qos_ea/int_evts");
    std::vector<trace_rec> want = {
        {0x629000007ull, {GROUP_MSG_MEMBERSHIP, sizeof p, oper_ctx.voq_group_id, 2, 3, 0x00070000}, {}}};
    if (r.event != 0x40) want.push_back({0x32900000cull, {r.event, n.member_node, 0x0005}, {}});
    want.push_back(r.action);
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<trace_rec>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
  }
}

TEST_F(QoseaGroup, OperationNames) {
  const std::map<uint32_t, std::string> names = {{1, "VOQ_PROG"},
                                                 {2, "VOQ_MOD"},
                                                 {3, "VOQ_REPLAY"},
                                                 {4, "VOQ_RESET"},
                                                 {5, "Invalid VOQ Operation"},
                                                 {6, "Invalid VOQ Operation"},
                                                 {0, "Invalid VOQ Operation"}};
  for (const auto &[op, name] : names) EXPECT_EQ(dpa_qosea_distrib_voq_oper_2_str(op), name);
}

TEST_F(QoseaGroup, AProgramBatchGoesOutAsTheWireRecordsSay) {
  join();
  egress(kPort, 0, {{1, 0}, {2, 0xFFFFFFFFu}, {3, 5}});
  egress(kPort2, 0, {{1, 0xFFFFFFFFu}});  // no queue: not sent, status 0
  const uint32_t ifhs[2] = {kPort, kPort2}, uls[2] = {0, 0};
  uint32_t status[2] = {7, 7};
  dpa_qosea_distrib_producer_replicate(2, ifhs, uls, status, VOQ_PROG, 0xFFFF);
  EXPECT_EQ(status[0], 0u);
  EXPECT_EQ(status[1], 0u);
  const auto got = captures();
  ASSERT_EQ(got.size(), 2u);
  wire w(4 + kEntry);
  w.u32(0, 1);
  wire_intf(w, 4, kPort, "pq", {{1, 0, 1000}, {3, 5, 3000}}, 4, 0x80);
  EXPECT_EQ(got[0].data, w.b);
  EXPECT_EQ(got[1].data, w.b);

  // Nothing queued anywhere: nothing sent, statuses 0.
  hostos_group_captured_clear();
  status[0] = 9;
  dpa_qosea_distrib_producer_replicate(1, &ifhs[1], uls, status, VOQ_PROG, 0xFFFF);
  EXPECT_EQ(status[0], 0u);
  EXPECT_EQ(captures().size(), 0u);
}

// What a program batch traces: the batch, each interface's queues or their absence, the class without a queue,
// the port entries, the send; an interface this card cannot place is left out with its status.
TEST_F(QoseaGroup, TheProducerTracesWhatItSendsAndLeavesOut) {
  join();
  trace_scope traces;
  egress(kPort, 0, {{1, 0}, {3, 5}});
  egress(kPort2, 0, {{1, 0xFFFFFFFFu}});
  const uint32_t ifhs[3] = {kPort, kPort2, 0x7700}, uls[3] = {};
  uint32_t status[3] = {};
  dpa_qosea_distrib_producer_replicate(3, ifhs, uls, status, VOQ_PROG, 0xFFFF);
  ASSERT_NE(status[2], 0u);
  EXPECT_EQ(traces.fresh("qos_ea/int_evts"),
            (std::vector<trace_rec>{{0x329000003ull, {VOQ_PROG, 3, 0xFFFF}, {}},
                                    {0x329000022ull, {VOQ_PROG, kPort, 2}, {}},  // two queues
                                    {0x10229000002ull, {0, 1}, {""}},       // class 1 of kPort2 has none
                                    {0x229000023ull, {VOQ_PROG, kPort2}, {}},   // so kPort2 is not sent
                                    {0x129000014ull, {0}, {}},              // no parent, no port entry
                                    {0x229000016ull, {4 + 18648, 0xFFFF}, {}},
                                    {0x329000020ull, {0, 4 + 18648, 0xFFFF}, {}}}));
  EXPECT_EQ(traces.fresh("qos_ea/errors"), (std::vector<trace_rec>{{0x42a000009ull, {0x7700, 0, 2, status[2]}, {}}}));
}

TEST_F(QoseaGroup, ParentsGoFirstOncePerParentInAscendingOrder) {
  join();
  remote_port(kPort2, 0, 0);
  remote_port(kPort, 0, 0);
  egress(kSubB, kPort2, {{1, 0}}, DNX_QOSEA_L3_SUB_IF);
  egress(kSubA, kPort, {{1, 1}}, DNX_QOSEA_L3_SUB_IF);
  egress(kSubC, kPort, {{1, 2}}, DNX_QOSEA_L3_SUB_IF);
  const uint32_t ifhs[3] = {kSubB, kSubA, kSubC}, uls[3] = {};
  uint32_t status[3] = {};
  dpa_qosea_distrib_producer_replicate(3, ifhs, uls, status, VOQ_PROG, kNodeB);
  const auto got = captures();
  ASSERT_EQ(got.size(), 1u);
  const std::vector<uint8_t> &m = got[0].data;
  ASSERT_EQ(m.size(), 4 + 5 * kEntry);
  auto word = [&](size_t entry, size_t off) {
    uint32_t v = 0;
    memcpy(&v, &m[4 + entry * kEntry + off], 4);
    return v;
  };
  // Two port-information entries (port_info_only @2204, port_info.ifh @2144), ascending, then the interfaces.
  EXPECT_EQ(word(0, 2204), 1u);
  EXPECT_EQ(word(0, 2144), kPort);
  EXPECT_EQ(word(0, 2136), 0x800u);  // the queue number the port was made with
  EXPECT_EQ(word(1, 2204), 1u);
  EXPECT_EQ(word(1, 2144), kPort2);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(word(i, 2204), 0u);
  EXPECT_EQ(word(2, 0), kSubB);
  EXPECT_EQ(word(3, 0), kSubA);
  EXPECT_EQ(word(4, 0), kSubC);
}

TEST_F(QoseaGroup, QueueCountsEtmSharingAndSendFailures) {
  join();
  std::vector<std::pair<uint32_t, uint32_t>> nine;
  for (uint32_t i = 1; i <= 9; ++i) nine.push_back({i, i % 8});
  egress(kPort, 0, nine);
  if_qos *etm = egress(kPort2, 0, {{1, 3}, {2, 3}, {3, 4}});
  etm->is_etm_enabled = 1;
  const uint32_t ifhs[2] = {kPort, kPort2}, uls[2] = {};
  uint32_t status[2] = {};
  dpa_qosea_distrib_producer_replicate(2, ifhs, uls, status, VOQ_PROG, 0xFFFF);
  EXPECT_EQ(status[0], 0x4f9b9800u);
  EXPECT_EQ(status[1], 0u);
  auto got = captures();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].data.size(), 4 + kEntry);
  dpa_qosea_distrib_data_st e;
  memcpy(&e, got[0].data.data() + 4, sizeof e);
  EXPECT_EQ(e.ifh, kPort2);
  ASSERT_EQ(e.num_voqs, 2u);  // queue 3 once, with the first class
  EXPECT_EQ(e.dclass_array[0].class_id, 1u);
  EXPECT_EQ(e.dclass_array[1].cosq, 4u);
  EXPECT_EQ(e.queue_id_bitmap, (1u << 3) | (1u << 4));

  // A send that keeps failing: its code in the status of the interface it carried.
  hostos_group_captured_clear();
  ASSERT_EQ(hostos_group_ctl_fail(HOSTOS_GROUP_OP_SEND, HOSTOS_CTL_ANY, 105, 0, 6), 0);
  dpa_qosea_distrib_producer_replicate(2, ifhs, uls, status, VOQ_PROG, 0xFFFF);
  EXPECT_EQ(status[0], 0x4f9b9800u);
  EXPECT_EQ(status[1], 105u);
}

TEST_F(QoseaGroup, ResetEntriesAndTheRoleTwoNode) {
  join();
  egress(kPort, 0, {{1, 0}});
  const uint32_t ifhs[2] = {kPort, 0x3300}, uls[2] = {};
  uint32_t status[2] = {0, 0};
  world_intf(0x3300, "HundredGigE0/0/0/3", 1, 0);
  dpa_qosea_distrib_producer_replicate(2, ifhs, uls, status, VOQ_RESET, 0xFFFF);
  auto got = captures();
  ASSERT_EQ(got.size(), 2u);
  wire w(4 + 2 * kReset);
  w.u32(0, 4);
  w.u32(4 + 0, kPort);
  w.u8(4 + 20 + 12, 0xFF);  // p_match
  w.u32(4 + kReset + 0, 0x3300);  // no record: still sent
  w.u8(4 + kReset + 20 + 12, 0xFF);
  EXPECT_EQ(got[0].data, w.b);

  // A route processor with data path in role 2 builds nothing and leaves the statuses alone.
  hostos_group_captured_clear();
  ASSERT_EQ(hostos_platform_set("rp_dp", "1"), 0);
  hostos_procmgr_ctl_set_node_role(2);
  status[0] = 0x55;
  dpa_qosea_distrib_producer_replicate(2, ifhs, uls, status, VOQ_RESET, 0xFFFF);
  dpa_qosea_distrib_producer_replicate(2, ifhs, uls, status, VOQ_PROG, 0xFFFF);
  EXPECT_EQ(status[0], 0x55u);
  EXPECT_EQ(captures().size(), 0u);
  // Missing arrays: every status is invalid input.
  dpa_qosea_distrib_producer_replicate(2, nullptr, uls, status, VOQ_PROG, 0xFFFF);
  EXPECT_EQ(status[0], 0x4f9b8200u);
  EXPECT_EQ(status[1], 0x4f9b8200u);
}

}  // namespace

namespace {

using namespace qoseatest;

TEST_F(QoseaGroup, UnderHqosASubInterfaceCarriesItsPort) {
  ASSERT_EQ(hostos_qosclient_ctl_use_profile("hqos"), 0);
  join();
  dpa_qosea_voq_create_req req{};
  req.ifh = kSubA;
  req.parent_ifh = kPort;
  req.rack = 0;
  req.slot = 1;
  req.npu = 0;
  req.core = 1;
  req.max_bw_kbps = 10000000;
  req.port = 21;
  req.sys_port = 301;
  req.pp_port = 7;
  req.parent_flag = 1;
  ASSERT_EQ(dpa_qosea_tm_remote_intf_create(&req, 0x1200, 5, 0, 0), 0u);
  egress(kSubA, kPort, {{1, 2}}, DNX_QOSEA_L3_SUB_IF);
  const uint32_t ifh = kSubA, ul = 0;
  uint32_t status = 0;
  dpa_qosea_distrib_producer_replicate(1, &ifh, &ul, &status, VOQ_PROG, 0xFFFF);
  ASSERT_EQ(status, 0u);
  const auto got = captures();
  ASSERT_FALSE(got.empty());
  // The parent has no TM port here: only the interface entry.
  ASSERT_EQ(got[0].data.size(), 4 + kEntry);
  dpa_qosea_distrib_data_st e;
  memcpy(&e, got[0].data.data() + 4, sizeof e);
  EXPECT_EQ(e.voq_base, 0x1200u);
  EXPECT_EQ(e.conn_map, tm_field("tmport", port_key(kSubA), "conn_map"));
  EXPECT_EQ(e.port_info.ifh, kSubA);
  EXPECT_EQ(e.port_info.parent_ifh, kPort);
  EXPECT_EQ(e.port_info.slot, 1u);
  EXPECT_EQ(e.port_info.core, 1u);
  EXPECT_EQ(e.port_info.sys_port, tm_field("tmport", port_key(kSubA), "system_port"));
  EXPECT_EQ(e.port_info.pp_port, 7u);
  EXPECT_EQ(e.port_info.parent_flag, 1u);
  EXPECT_EQ(e.port_info.credit_size, 0u);
}

}  // namespace

namespace {

using namespace qoseatest;

TEST_F(QoseaGroup, AResetMarksTheLastUserOfASharedInstance) {
  join();
  ASSERT_EQ(qos_ea_instance_manager_init_globals(), 0u);
  uint64_t id = 0;
  for (int user = 0; user < 2; ++user) {
    spi_info info{"gold", -1, 0xFFFFFFFFu, id};
    if_qos *inst = nullptr, *other = nullptr;
    uint32_t first = 0;
    ASSERT_EQ(instance_manager_add_subint(&info, 1, 0, 0x51, 0, &inst, &other, &first), 0u);
    id = info.id;
    ASSERT_EQ(inst->instance_count, static_cast<uint32_t>(user + 1));
  }
  for (uint32_t sub : {kSubA, kSubC}) egress(sub, kPort, {{1, 0}}, DNX_QOSEA_L3_SUB_IF)->spi_id = id;
  const uint32_t ifhs[2] = {kSubA, kSubC}, uls[2] = {};
  uint32_t status[2] = {};
  dpa_qosea_distrib_producer_replicate(2, ifhs, uls, status, VOQ_RESET, 0xFFFF);
  const auto got = captures();
  ASSERT_FALSE(got.empty());
  ASSERT_EQ(got[0].data.size(), 4 + 2 * kReset);
  auto word = [&](size_t entry, size_t off) {
    uint32_t v = 0;
    memcpy(&v, &got[0].data[4 + entry * kReset + off], 4);
    return v;
  };
  uint64_t sent_id = 0;
  memcpy(&sent_id, &got[0].data[4 + 16432], 8);
  EXPECT_EQ(sent_id, id);
  EXPECT_EQ(word(0, 8), 1u);       // is_subif
  EXPECT_EQ(word(0, 16440), kPort);  // the instance is named by the parent
  EXPECT_EQ(word(0, 16444), 0u);   // last_instance only on the second user
  EXPECT_EQ(word(1, 16444), 1u);
}

}  // namespace

}  // namespace group_test

// The consumer of other nodes' VOQ messages: refusals, programming and recording of remote interfaces, the
// checks that keep another node's fields in range and its entries to its own interfaces, PFC, replay sweeps,
// resets and the delayed programming of sub-interfaces waiting for their L3 interface.
#include <algorithm>

#include "hostos/clock/clock.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"

#include "distrib_support.h"
#include "qosea_debug.h"

namespace consumer_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kB1 = remote_ifh(kNodeB, 0x10), kB2 = remote_ifh(kNodeB, 0x11), kC1 = remote_ifh(kNodeC, 0x10);
constexpr const char *kMsgError = "VOQ Program : The VOQ message received is corrupted or invalid.";

class QoseaConsumer : public QoseaDistrib {
 protected:
  void SetUp() override {
    QoseaDistrib::SetUp();
    define_policy("pq", 3);
    for (uint32_t ifh : {kB1, kB2}) remote_port(ifh, 0, 2);
    remote_port(kC1, 0, 3);
  }
  uint32_t prog(uint16_t sender, const std::vector<const dpa_qosea_distrib_data_st *> &entries,
                uint32_t oper = VOQ_PROG) {
    return consume(message(oper, entries), sender);
  }
};

struct refusal {
  const char *name;
  uint32_t oper;
  size_t len;
  const char *syslog;  // null: none
};

TEST_F(QoseaConsumer, MalformedMessagesAreRefusedWhole) {
  const refusal cases[] = {
      {"header only", VOQ_PROG, 4, "VOQ Program : The VOQ"},
      {"five bytes", VOQ_PROG, 5, "VOQ Program : The VOQ"},
      {"one byte short", VOQ_PROG, 4 + 18647, "VOQ Program : The VOQ"},
      {"replay one byte long", VOQ_REPLAY, 4 + 18649, "VOQ Program : The VOQ"},
      {"reset short", VOQ_RESET, 4 + 16447, "VOQ Program : The VOQ"},
      {"pfc short", VOQ_PFC_PROG, 4 + 11, "VOQ PFC Program : The VOQ"},
      {"drop stats short", VOQ_PFC_DROPSTATS, 4 + 71, nullptr},
      {"unknown operation", 7, 4 + 12, "Invalid VOQ Operation : The VOQ"},
      {"operation zero", 0, 4 + 18648, "Invalid VOQ Operation : The VOQ"},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> m(c.len, 0);
    memcpy(m.data(), &c.oper, 4);
    const size_t before = c.syslog != nullptr ? syslogs(c.syslog) : syslogs("VOQ_MSG_ERROR");
    EXPECT_EQ(consume(m, kNodeB), 0x4f9ab600u);
    EXPECT_EQ(c.syslog != nullptr ? syslogs(c.syslog) : syslogs("VOQ_MSG_ERROR"), before + (c.syslog ? 1 : 0));
  }
  EXPECT_EQ(dpa_qosea_distrib_consumer_process_msg(8, nullptr, kNodeB), 0x4f9ab600u);
  EXPECT_EQ(dpa_qosea_if_tree_size_get(), 0u);
}

TEST_F(QoseaConsumer, AnInterfaceEntryIsProgrammedAndRecorded) {
  auto e = intf_entry(kB1, "pq", 3);
  e->dclass_array[2].cosq = 5;
  e->dclass_array[2].ecn = 1;
  e->accounting_value = 4;
  e->pfc = 2;
  ASSERT_EQ(prog(kNodeB, {e.get()}), 0u);
  if_info *n = remote(kB1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->nodeid, kNodeB);
  EXPECT_STREQ(n->u.remote_info.policy_name, "pq");
  EXPECT_EQ(n->u.remote_info.num_voqs, 3u);
  EXPECT_EQ(n->u.remote_info.num_classes, 3u);
  EXPECT_EQ(n->u.remote_info.max_levels, 1u);
  EXPECT_EQ(n->u.remote_info.status_flags, QOSEA_RIF_PROGRAMMED);
  EXPECT_EQ(n->u.remote_info.pfc, 2u);
  const dpa_qosea_rclass *s = n->u.remote_info.rclass_array;
  EXPECT_EQ(s[0].valid, 0u);
  for (uint32_t id = 1; id <= 3; ++id) {
    EXPECT_EQ(s[id].valid, 1u);
    EXPECT_EQ(s[id].class_id, id);
    EXPECT_EQ(s[id].queue_limit, 100000u * id);
  }
  EXPECT_EQ(s[3].cosq, 5u);
  // The port took the priority bitmap and the compensation (platform adjust minus the accounting value).
  EXPECT_EQ(tm_field("tmport", port_key(kB1), "cos_prio_bmap"), 0x80u);
  EXPECT_EQ(static_cast<int32_t>(tm_field("tmport", port_key(kB1), "voq_compensation")),
            static_cast<int32_t>(syspro_qosea_get_ingress_voq_packet_len_adjust() - 4));
  // The queue of class 3 got its own profile with the sent limit.
  const dpa_tmrateprofile_key k = profile_key(tm_field("tmport", port_key(kB1), "tmrateprofile_refhdl6"));
  EXPECT_EQ(k.max_byte, 300000u);
  EXPECT_EQ(k.ecn, 1u);
}

TEST_F(QoseaConsumer, ABadEntryDoesNotStopTheNextOne) {
  auto nine = intf_entry(kB1, "pq", 3);
  nine->num_voqs = 9;
  auto good = intf_entry(kB2, "pq", 3);
  const size_t before = syslogs("Number of VOQs (9) per interface should not exceed 8");
  ASSERT_EQ(prog(kNodeB, {nine.get(), good.get()}), 0u);
  EXPECT_EQ(syslogs("Number of VOQs (9) per interface should not exceed 8"), before + 1);
  EXPECT_EQ(remote(kB1), nullptr);
  EXPECT_NE(remote(kB2), nullptr);
}

TEST_F(QoseaConsumer, ClassCountsMustCoverTheQueues) {
  define_policy("two", 3, true);
  auto flat = intf_entry(kB1, "pq", 3);
  auto deep = intf_entry(kB2, "two", 3);
  const char *text = "Incorrect number of classes with respect to the number of VoQs.";
  const size_t before = syslogs(text);
  ASSERT_EQ(prog(kNodeB, {flat.get(), deep.get()}), 0u);
  EXPECT_NE(remote(kB1), nullptr);
  EXPECT_EQ(remote(kB2), nullptr);
  EXPECT_EQ(syslogs(text), before + 1);
  // A class id beyond the policy's classes.
  auto out_of_range = intf_entry(kB2, "pq", 2);
  out_of_range->dclass_array[1].class_id = 4;
  ASSERT_EQ(prog(kNodeB, {out_of_range.get()}), 0u);
  EXPECT_EQ(remote(kB2), nullptr);
  EXPECT_EQ(syslogs("The class id is out of range"), 1u);
}

TEST_F(QoseaConsumer, EntriesNamingAnotherNodesInterfaceAreDropped) {
  auto mine = intf_entry(kB1, "pq", 2);
  auto theirs = intf_entry(kC1, "pq", 2);
  const size_t before = syslogs(kMsgError);
  ASSERT_EQ(prog(kNodeB, {theirs.get(), mine.get()}), 0u);
  EXPECT_EQ(remote(kC1), nullptr);
  ASSERT_NE(remote(kB1), nullptr);
  EXPECT_EQ(syslogs(kMsgError), before + 1);

  // C's own entry is recorded; B can neither overwrite it, reset it, nor sweep it with a replay.
  ASSERT_EQ(prog(kNodeC, {theirs.get()}), 0u);
  ASSERT_NE(remote(kC1), nullptr);
  auto forged = intf_entry(kC1, "pq", 3);
  dpa_qosea_distrib_reset_data_st reset{};
  reset.tgt_ifh = kC1;
  reset.sub_ifhs_data.p_match = 0xFF;
  EXPECT_EQ(prog(kNodeB, {forged.get()}, VOQ_REPLAY), 0u);
  EXPECT_EQ(consume(message<dpa_qosea_distrib_reset_data_st>(VOQ_RESET, {&reset}), kNodeB), 0u);
  if_info *c = remote(kC1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nodeid, kNodeC);
  EXPECT_EQ(c->u.remote_info.num_voqs, 2u);
  // B's replay did not carry kB1: B's own entry went.
  EXPECT_EQ(remote(kB1), nullptr);

  // A handle whose rack and slot cannot be read belongs to nobody.
  ASSERT_EQ(hostos_im_ctl_fail(HOSTOS_IM_CALL_GET_FORMAT, HOSTOS_CTL_ANY, 5, 0, HOSTOS_CTL_UNTIL_CLEARED), 0);
  ASSERT_EQ(prog(kNodeB, {mine.get()}), 0u);
  hostos_im_ctl_fail(HOSTOS_IM_CALL_GET_FORMAT, HOSTOS_CTL_ANY, 5, 0, 0);
  EXPECT_EQ(remote(kB1), nullptr);
}

struct field_case {
  const char *name;
  void (*spoil)(dpa_qosea_distrib_data_st &e);
};

TEST_F(QoseaConsumer, FieldsOutOfRangeDropTheEntryBeforeAnyProgramming) {
  const field_case cases[] = {
      {"cosq 8", [](dpa_qosea_distrib_data_st &e) { e.dclass_array[1].cosq = 8; }},
      {"cosq far out", [](dpa_qosea_distrib_data_st &e) { e.dclass_array[0].cosq = 0xFFFFFFF0u; }},
      {"unterminated name", [](dpa_qosea_distrib_data_st &e) { memset(e.policy_name, 'p', 64); }},
      {"inheritance count 4097",
       [](dpa_qosea_distrib_data_st &e) {
         e.ts_tc = 1;
         e.sub_ifhs_data.count = 4097;
       }},
  };
  for (const field_case &c : cases) {
    SCOPED_TRACE(c.name);
    auto e = intf_entry(kB1, "pq", 2);
    c.spoil(*e);
    const int snap = hostos_npuobj_ctl_snapshot();
    const size_t before = syslogs(kMsgError);
    ASSERT_EQ(prog(kNodeB, {e.get()}), 0u);
    EXPECT_EQ(remote(kB1), nullptr);
    EXPECT_EQ(syslogs(kMsgError), before + 1);
    EXPECT_EQ(store_diff(snap), "");
  }
  // A reset whose inheritance record is out of range is dropped too.
  auto e = intf_entry(kB1, "pq", 2);
  ASSERT_EQ(prog(kNodeB, {e.get()}), 0u);
  std::unique_ptr<dpa_qosea_distrib_reset_data_st> r(new dpa_qosea_distrib_reset_data_st());
  r->tgt_ifh = kB1;
  r->sub_ifhs_data.count = 4097;
  ASSERT_EQ(consume(message<dpa_qosea_distrib_reset_data_st>(VOQ_RESET, {r.get()}), kNodeB), 0u);
  EXPECT_NE(remote(kB1), nullptr);
}

TEST_F(QoseaConsumer, PfcChangesOnlyTheFirstEntrysInterface) {
  auto a = intf_entry(kB1, "pq", 2), b = intf_entry(kB2, "pq", 2);
  ASSERT_EQ(prog(kNodeB, {a.get(), b.get()}), 0u);
  dpa_qosea_distrib_pfc_data_st p[2] = {{kB1, 0, 3, {}}, {kB2, 0, 4, {}}};
  ASSERT_EQ(consume(message<dpa_qosea_distrib_pfc_data_st>(VOQ_PFC_PROG, {&p[0], &p[1]}), kNodeB), 0u);
  EXPECT_EQ(remote(kB1)->u.remote_info.pfc, 3u);
  EXPECT_EQ(remote(kB2)->u.remote_info.pfc, 0u);
  // Not recorded: left alone, still 0.
  dpa_qosea_distrib_pfc_data_st other{remote_ifh(kNodeB, 0x77), 0, 1, {}};
  EXPECT_EQ(consume(message<dpa_qosea_distrib_pfc_data_st>(VOQ_PFC_PROG, {&other}), kNodeB), 0u);
}

TEST_F(QoseaConsumer, AReplayKeepsWhatItCarriesAndSweepsTheRest) {
  auto a = intf_entry(kB1, "pq", 2), b = intf_entry(kB2, "pq", 2), c = intf_entry(kC1, "pq", 2);
  ASSERT_EQ(prog(kNodeB, {a.get(), b.get()}), 0u);
  ASSERT_EQ(prog(kNodeC, {c.get()}), 0u);
  ASSERT_EQ(prog(kNodeB, {b.get()}, VOQ_REPLAY), 0u);
  EXPECT_EQ(remote(kB1), nullptr);
  ASSERT_NE(remote(kB2), nullptr);
  EXPECT_EQ(remote(kB2)->u.remote_info.status_flags & QOSEA_RIF_STALE, 0u);
  EXPECT_NE(remote(kC1), nullptr);
  // The swept interface's queues went back to the port's defaults.
  EXPECT_EQ(tm_field("tmport", port_key(kB1), "cos_prio_bmap"), 0xC0u);
}

TEST_F(QoseaConsumer, AResetReleasesTheInterfaceAndHandsItsPolicyBack) {
  auto a = intf_entry(kB1, "pq", 2);
  ASSERT_EQ(prog(kNodeB, {a.get()}), 0u);
  const uint64_t prof = tm_field("tmport", port_key(kB1), "tmrateprofile_refhdl2");
  const qos_client_target t = dpa_qosea_distrib_egress_target(kB1);
  const uint64_t handed = hostos_policy_ctl_bad_releases() + hostos_policy_ctl_releases("pq", &t);
  dpa_qosea_distrib_reset_data_st r{};
  r.tgt_ifh = kB1;
  r.sub_ifhs_data.p_match = 0xFF;
  ASSERT_EQ(consume(message<dpa_qosea_distrib_reset_data_st>(VOQ_RESET, {&r}), kNodeB), 0u);
  EXPECT_EQ(remote(kB1), nullptr);
  EXPECT_EQ(hostos_policy_ctl_bad_releases() + hostos_policy_ctl_releases("pq", &t), handed + 1);
  EXPECT_EQ(tm_field("tmport", port_key(kB1), "cos_prio_bmap"), 0xC0u);
  EXPECT_NE(tm_field("tmport", port_key(kB1), "tmrateprofile_refhdl2"), prof);
  // A reset of an interface never recorded still restores the port and is no error.
  dpa_qosea_distrib_reset_data_st again = r;
  EXPECT_EQ(consume(message<dpa_qosea_distrib_reset_data_st>(VOQ_RESET, {&again}), kNodeB), 0u);
}

TEST_F(QoseaConsumer, ARouteProcessorWithDataPathInRoleTwoConsumesNothing) {
  ASSERT_EQ(hostos_platform_set("rp_dp", "1"), 0);
  hostos_procmgr_ctl_set_node_role(2);
  auto a = intf_entry(kB1, "pq", 2);
  EXPECT_EQ(prog(kNodeB, {a.get()}), 0u);
  EXPECT_EQ(remote(kB1), nullptr);
  hostos_procmgr_ctl_set_node_role(1);
  EXPECT_EQ(prog(kNodeB, {a.get()}), 0u);
  EXPECT_NE(remote(kB1), nullptr);
}

TEST_F(QoseaConsumer, SubInterfacesWaitForTheirL3InterfaceOnA25msTimer) {
  ASSERT_EQ(hostos_qosclient_ctl_use_profile("hqos"), 0);
  ASSERT_EQ(dpa_qosea_distrib_consumer_delayed_l3if_timer_create(evm_), 0u);
  const uint32_t s1 = remote_ifh(kNodeB, 0x21), s2 = remote_ifh(kNodeB, 0x22);
  std::vector<std::unique_ptr<dpa_qosea_distrib_data_st>> es;
  for (uint32_t s : {s1, s2}) {
    auto e = intf_entry(s, "pq", 2);
    e->port_info.ifh = s;
    e->port_info.parent_flag = 1;
    e->port_info.slot = 2;
    e->port_info.max_bw_kbps = 10000000;
    e->voq_base = 0x900 + (s & 0xff) * 8;
    e->conn_map = 1;
    es.push_back(std::move(e));
  }
  ASSERT_EQ(prog(kNodeB, {es[0].get(), es[1].get()}), 0u);
  for (uint32_t s : {s1, s2}) {
    ASSERT_NE(remote(s), nullptr);
    EXPECT_EQ(remote(s)->u.remote_info.status_flags, QOSEA_RIF_WAIT_L3);
    EXPECT_FALSE(tm_exists("tmport", port_key(s)));
  }
  EXPECT_EQ(dpa_qosea_distrib_delayed_l3if_timer_running(), 1);

  // Nothing yet: the timer fires and re-arms.
  hostos_clock_advance_ms(25);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(remote(s1)->u.remote_info.status_flags, QOSEA_RIF_WAIT_L3);
  EXPECT_EQ(dpa_qosea_distrib_delayed_l3if_timer_running(), 1);

  // s1's L3 interface appears: programmed at the next expiry; s2 keeps the timer running.
  dpa_l3if *l3 = dpa_l3if_ctor();
  dpa_l3if_set_key(l3, s1);
  dpa_l3if_set_ifh(l3, s1);
  ASSERT_EQ(dpa_l3if_create(l3), 0);
  dpa_l3if_dtor(l3);
  hostos_clock_advance_ms(25);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(remote(s1)->u.remote_info.status_flags, QOSEA_RIF_PROGRAMMED);
  EXPECT_TRUE(tm_exists("tmport", port_key(s1)));
  EXPECT_EQ(profile_key(tm_field("tmport", port_key(s1), "tmrateprofile_refhdl2")).max_byte, 200000u);
  EXPECT_EQ(remote(s2)->u.remote_info.status_flags, QOSEA_RIF_WAIT_L3);
  EXPECT_EQ(dpa_qosea_distrib_delayed_l3if_timer_running(), 1);

  // A programmed entry is left alone by the pending programming.
  const int snap = hostos_npuobj_ctl_snapshot();
  EXPECT_EQ(dpa_qosea_if_tree_interface_process(1, s1, 0, dpa_qosea_distrib_consumer_pending_intf_voq_prog, nullptr),
            0u);
  EXPECT_EQ(store_diff(snap), "");

  // s2 goes (reset): the next expiry finds nobody waiting and stops.
  dpa_qosea_distrib_reset_data_st r{};
  r.tgt_ifh = s2;
  ASSERT_EQ(consume(message<dpa_qosea_distrib_reset_data_st>(VOQ_RESET, {&r}), kNodeB), 0u);
  hostos_clock_advance_ms(25);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(dpa_qosea_distrib_delayed_l3if_timer_running(), 0);
}

}  // namespace

namespace {

using namespace qoseatest;

TEST_F(QoseaConsumer, AFailedInheritanceIsKeptForItsOwnDestinationMapOnly) {
  const uint32_t sub = remote_ifh(kNodeB, 0x31);  // no destination map yet: the inheritance fails
  auto e = intf_entry(kB1, "pq", 2);
  e->ts_tc = 1;
  e->tc_match = 0x0C;
  e->sub_ifhs_data.is_tc_range = 1;
  e->sub_ifhs_data.count = 1;
  e->sub_ifhs_data.sub_ifhs[0] = sub;
  ASSERT_EQ(prog(kNodeB, {e.get()}), 0u);
  ASSERT_NE(dist_sub_ifhs_data, nullptr);
  EXPECT_EQ(dist_sub_ifhs_data->match, 0x0Cu);
  EXPECT_EQ(dist_sub_ifhs_data->p_match, 0xFFu);
  EXPECT_EQ(dist_sub_ifhs_data->sub_ifhs[0], sub);
  // Another interface's destination map leaves the copy alone.
  dpa_qosea_destmap_entry other{kB2, 0, kB2, 0, 0};
  uint16_t sys_port = 0;
  ASSERT_EQ(dpa_qosea_destmap_create(&other, &sys_port, 0), 0u);
  EXPECT_NE(dist_sub_ifhs_data, nullptr);
  // Its own applies and releases it.
  dpa_qosea_destmap_entry own{kB1, 0, kB1, 0, 0};
  ASSERT_EQ(dpa_qosea_destmap_create(&own, &sys_port, 0), 0u);
  EXPECT_EQ(dist_sub_ifhs_data, nullptr);
}

}  // namespace

namespace {

using namespace qoseatest;

TEST_F(QoseaConsumer, APortInformationEntryProgramsWhatWasRecordedBeforeItsPort) {
  const uint32_t b3 = remote_ifh(kNodeB, 0x12);  // no TM port yet: recorded unprogrammed
  auto e = intf_entry(b3, "pq", 3);
  ASSERT_EQ(prog(kNodeB, {e.get()}), 0u);
  ASSERT_NE(remote(b3), nullptr);
  EXPECT_EQ(remote(b3)->u.remote_info.status_flags, 0u);
  dpa_qosea_rclass *block = remote(b3)->u.remote_info.rclass_array;
  // The policy grows meanwhile: the recorded slots stay what is programmed and what later copies may fill.
  define_policy("pq", 6);
  std::unique_ptr<dpa_qosea_distrib_data_st> p(new dpa_qosea_distrib_data_st());
  p->port_info_only = 1;
  p->port_info.ifh = b3;
  p->port_info.slot = 2;
  p->port_info.max_bw_kbps = 100000000;
  p->voq_base = 0xA00;
  p->conn_map = 1;
  ASSERT_EQ(prog(kNodeB, {p.get()}), 0u);
  if_info *n = remote(b3);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->u.remote_info.status_flags, QOSEA_RIF_PROGRAMMED);
  EXPECT_EQ(n->u.remote_info.num_classes, 3u);
  EXPECT_EQ(n->u.remote_info.rclass_array, block);
  EXPECT_EQ(profile_key(tm_field("tmport", port_key(b3), "tmrateprofile_refhdl3")).max_byte, 300000u);
  // A port-information entry for another node's port is dropped.
  p->port_info.ifh = kC1;
  const size_t before = syslogs(kMsgError);
  ASSERT_EQ(prog(kNodeB, {p.get()}), 0u);
  EXPECT_EQ(syslogs(kMsgError), before + 1);
}

}  // namespace

namespace {

using namespace qoseatest;

// Each refusal's trace record, with the words the decoder reads: the message address, its length, the bytes after
// the operation word and the size of the operation's entry (4 + n bytes, n not a multiple of the entry).
TEST_F(QoseaConsumer, EachRefusalWritesItsTraceRecord) {
  trace_scope traces;
  struct row {
    const char *name;
    uint32_t oper;
    size_t len;
    uint64_t id;
    size_t entry;  // 0: the record carries no entry size
  };
  const row rows[] = {
      {"five bytes", VOQ_PROG, 5, 0x42a000001ull, 18648},
      {"replay one byte long", VOQ_REPLAY, 4 + 18649, 0x42a000001ull, 18648},
      {"reset short", VOQ_RESET, 4 + 16447, 0x42a000002ull, 16448},
      {"pfc short", VOQ_PFC_PROG, 4 + 11, 0x42a00002eull, 12},
      {"drop stats short", VOQ_PFC_DROPSTATS, 4 + 71, 0x42a00002full, 72},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> m(c.len, 0);
    memcpy(m.data(), &c.oper, 4);
    EXPECT_EQ(consume(m, kNodeB), 0x4f9ab600u);
    const uint64_t at = reinterpret_cast<uintptr_t>(m.data());
    EXPECT_EQ(traces.fresh("qos_ea/errors"), (std::vector<trace_rec>{{c.id, {at, c.len, c.len - 4, c.entry}, {}}}));
  }
  // Too short to hold an operation: the address, the length and the header's size (one 32-bit word).
  std::vector<uint8_t> header(4, 0);
  EXPECT_EQ(consume(header, kNodeB), 0x4f9ab600u);
  EXPECT_EQ(traces.fresh("qos_ea/errors"),
            (std::vector<trace_rec>{{0x32a00000full, {reinterpret_cast<uintptr_t>(header.data()), 4, 4}, {}}}));
  // An operation nobody knows: its number.
  std::vector<uint8_t> seven(4 + 12, 0);
  seven[0] = 7;
  EXPECT_EQ(consume(seven, kNodeB), 0x4f9ab600u);
  EXPECT_EQ(traces.fresh("qos_ea/errors"), (std::vector<trace_rec>{{0x12a000003ull, {7}, {}}}));
  EXPECT_EQ(traces.fresh("qos_ea/int_evts"), std::vector<trace_rec>{});
}

// An accepted program message and the reset that follows, as the distribution and tree records tell them: the
// message, the queues programmed, the policy's counts, the recording; then the reset of the queues, the policy
// handed back and the removal.
TEST_F(QoseaConsumer, AProgramAndItsResetAsTheTraceTellsThem) {
  trace_scope traces;
  ASSERT_EQ(oper_ctx.qos_stats_model, 0u);  // no statsd registration after a recording
  auto e = intf_entry(kB1, "pq", 3);
  const auto m = message<dpa_qosea_distrib_data_st>(VOQ_PROG, {e.get()});
  ASSERT_EQ(consume(m, kNodeB), 0u);
  std::vector<trace_rec> want = {
      {0x629000000ull, {VOQ_PROG, kNodeB, reinterpret_cast<uintptr_t>(m.data()), 4 + 18648, 18648, 1}, {}},
      {0x429000008ull, {kB1, 0, 0, 3}, {}},        // three queues programmed, no shared instance
      {0x229000024ull, {kB1, 3}, {}},              // "pq": three classes
      {0x10229000026ull, {0, 1}, {"pq"}},          // one level
      {0x227000009ull, {kB1, 0}, {}},              // not recorded yet
      {0x327000002ull, {kB1, 1, 1}, {}},           // recorded: the tree holds one
  };
  EXPECT_EQ(traces.fresh("qos_ea/int_evts"), want);

  dpa_qosea_distrib_reset_data_st r{};
  r.tgt_ifh = kB1;
  const auto reset = message<dpa_qosea_distrib_reset_data_st>(VOQ_RESET, {&r});
  ASSERT_EQ(consume(reset, kNodeB), 0u);
  const auto got = traces.fresh("qos_ea/int_evts");
  want = {
      {0x629000000ull, {VOQ_RESET, kNodeB, reinterpret_cast<uintptr_t>(reset.data()), 4 + 16448, 16448, 1}, {}},
      {0x529000004ull, {kB1, 0, 0, 0, 0x800}, {}},  // the queues of the port made with base 0x800 reset
      {0x227000007ull, {kB1, 1}, {}},
      {0x327000003ull, {kB1, 1, 0}, {}},            // deleted: the tree is empty
  };
  ASSERT_EQ(got.size(), want.size() + 1) << ::testing::PrintToString(got);
  EXPECT_EQ(std::vector<trace_rec>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
  EXPECT_EQ(got.back().id, 0x327000004ull);  // removed from the tree
  // The policy is handed back for the interface's egress target; this node never downloaded it for another
  // node's interface, so the client answers that there is nothing to release, and the refusal is traced.
  const auto errs = traces.fresh("qos_ea/errors");
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].id, 0x6042a000000ull);
  EXPECT_EQ(errs[0].words, (std::vector<uint64_t>{kB1, 0, 0, QOS_CLIENT_ERR_NOT_DOWNLOADED}));
  ASSERT_EQ(errs[0].texts.size(), 2u);
  EXPECT_EQ(errs[0].texts[0], "pq");
}

TEST_F(QoseaConsumer, RefusalsLeaveTheirTraceRecords) {
  ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
  define_policy("two", 3, true);
  auto deep = intf_entry(kB2, "two", 3);
  ASSERT_EQ(prog(kNodeB, {deep.get()}), 0u);
  const std::vector<uint64_t> ids = trace_ids("qos_ea/errors");
  // The class-count refusal (7 words, the policy name a text), then the hand-back answered "nothing outstanding".
  EXPECT_NE(std::find(ids.begin(), ids.end(), 0x4072a000017ull), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), 0x6042a000000ull), ids.end());
  qos_ea_ltr[0] = qos_ea_ltr[1] = nullptr;
  qos_ea_ltr_ptr = nullptr;
}

}  // namespace

}  // namespace consumer_test

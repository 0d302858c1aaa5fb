// Statistics-collection trees and the collector's pull-model polls on one agent: node life through attach and
// detach, the tree's edge cases, the tree an interface type belongs to, the binding and its unwinding, the
// on-demand generic and basic records, the periodic poll, the failure paths' ownership of what they allocated,
// and the trees' second life after a killed process.
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../policy/policy_world.h"
#include "hostos/avl/avl.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/stats/stats.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_debug.h"
#include "qosea_im.h"
#include "qosea_scol.h"
#include "qosea_tp.h"

namespace scol_test {

namespace {

using namespace policytest;

// Follows statistics-collection nodes from policy attach to the collector's polls. A node sits in
// an NPU's tree or in the aggregate tree for bundle types, gathers drop counts from statistics
// passes, and hands the unreported part to a poll. Removing the last direction only marks the
// node; a later poll reports what is left and frees it. Binding through dpa_qosea_scol_init must
// come before a poll, and the event manager must run for the poll to be carried out. The restart
// cases kill a child process and check that the trees in the shared window survive it.
constexpr uint32_t kNoNode = 0x4f9b5200u, kBadInput = 0x4f9b8200u;
constexpr uint32_t kL2Attr = 0x3020, kL2Created = 0x3030, kRemote = 0x3040, kMember = 0x3050, kBundle = 0x3060;
constexpr uint32_t kUnknown = 0x3999, kNpu2Port = 0x3070;

// The world of these tests: two main ports and a sub-interface with default queues, two policies, and the
// interfaces the polls ask about (L2 by attribute, created as L2, remote, a bundle member, a bundle).
class Scol : public PolicyWorld {
 public:
  // What the policy world's set-up makes, for a child process (its run directory and card are set).
  static void base_world() {
    // A child process has no fixture, so this repeats the set-up by hand. The ASSERT macros only
    // leave this function; the caller has to ask HasFatalFailure afterwards.
    fwdlib_imc_attr_conn = nullptr;
    qosea_tm_reset_for_test();
    qosea_resolve_forget_rack();
    ASSERT_EQ(world_up(), 0u);
    main_port(kMain, "HundredGigE0/0/0/1", 1);
    main_port(kMain2, "HundredGigE0/0/0/2", 1);
    world_intf(kSub, "HundredGigE0/0/0/1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    ASSERT_EQ(hostos_syspro_set("qosea_get_ingress_voq_packet_len_adjust", kAdjust), 0);
  }
  static void build_world() {
    // An egress queueing policy programs the interface's TM port, so the default queues that
    // create the port must exist before the first attach.
    default_queues(kMain);
    default_queues(kMain2);
    for (uint32_t ifh : {kMain, kMain2}) ASSERT_EQ(hostos_im_set_bandwidth(ifh, 100000000), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_ing_policies", 100), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 100), 0);
    ASSERT_EQ(hostos_policy::define(marking("ip")), 0);
    ASSERT_EQ(hostos_policy::define(queues("eq")), 0);
    main_port(kL2Attr, "HundredGigE0/0/0/3", 1);
    const uint32_t on = 1;
    // The port is created like the other main ports; this attribute alone makes the poll answer
    // for it with a basic L2 record.
    ASSERT_EQ(hostos_im_set_group_attr(kL2Attr, 30, 58, &on, sizeof on), 0);
    world_intf(kL2Created, "HundredGigE0/0/0/4", 1, 0, 0, 1);
    world_intf(kRemote, "HundredGigE0/1/0/0", 1, 0);
    hostos_im_intf row{};
    ASSERT_EQ(hostos_im_get(kRemote, &row), 0);
    // The remote mark is set on a copy of the row, so the interface is removed and added again
    // with it. The on-demand poll must skip such an interface even when it has a node.
    row.remote = 1;
    ASSERT_EQ(hostos_im_remove(kRemote), 0);
    ASSERT_EQ(hostos_im_add(&row), 0);
    world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    world_intf(kMember, "HundredGigE0/0/0/5", 30, 0);
  }
  // Ingress marking of three DSCP classes and the class-default.
  static PolicyMapDef marking(const std::string &name) {
    std::vector<ClassDef> cs;
    // Runs for 1 and 2, so the map has two DSCP classes, m1 matching DSCP 1 and m2 matching DSCP
    // 2, followed by the class-default that sets traffic class 0.
    for (int i = 1; i < 3; ++i) {
      ClassDef c = klass("m" + std::to_string(i), {tc(static_cast<uint16_t>(i))});
      c.matches = {hostos_policy::match_u8_ranges(kMatchDscp, {{static_cast<uint8_t>(i), static_cast<uint8_t>(i)}})};
      cs.push_back(c);
    }
    cs.push_back(cdef({tc(0)}));
    return pmap(name, cs);
  }
  // Egress queueing of traffic classes 1 and 2 and the class-default.
  static PolicyMapDef queues(const std::string &name) {
    std::vector<ClassDef> cs;
    for (int i = 1; i < 3; ++i) {
      ClassDef c = klass("q" + std::to_string(i), {hostos_policy::action_bw_remaining(pct(10))});
      c.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS,
                                                  {{static_cast<uint8_t>(i), static_cast<uint8_t>(i)}})};
      cs.push_back(c);
    }
    // The class-default carries no action of its own; q1 and q2 have 10 percent of the remaining
    // bandwidth each.
    cs.push_back(cdef());
    return pmap(name, cs);
  }
  // One policy attach or detach through the agent's interface attach.
  static uint32_t attach(uint32_t ifh, uint32_t dir, const char *policy, uint32_t ea_type = DNX_QOSEA_L3_MAIN_IF) {
    // The attach reads a raw block of bytes: the interface handle at offset 4 and the policy name
    // at its own offset. The block starts zeroed and at most 63 characters are copied, so the name
    // is always terminated. Direction 1 is egress and marks the policy as queueing; detach derives
    // the same type information from the direction.
    std::vector<uint8_t> d(QOSEA_INIT_DATA_SIZE, 0);
    strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_POLICY_NAME]), policy, 63);
    memcpy(&d[4], &ifh, 4);
    qos_client_target t{};
    t.ifh = ifh;
    t.ma_caps = dir;
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir == 1 ? 1 : 0;
    return dpa_qosea_caps_add(ifh, 0, ea_type, dir, d.data(), &t,
                              reinterpret_cast<uint64_t>(hostos_policy::policy_handle(policy)), nullptr, &pti);
  }
  static uint32_t detach(uint32_t ifh, uint32_t dir, const char *policy, uint32_t ea_type = DNX_QOSEA_L3_MAIN_IF) {
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir == 1 ? 1 : 0;
    return dpa_qosea_caps_remove(policy, "", ifh, 0, dir, ea_type, nullptr, &pti);
  }

 protected:
  void SetUp() override {
    PolicyWorld::SetUp();
    evm_ = hostos_evm_new("qosea_scol");
    // The context must hold the event manager before the connect that takes this context, and the
    // interfaces made in build_world follow after it.
    oper_ctx.evm = evm_;
    ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
    build_world();
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
  }
  void TearDown() override {
    // Injected failures are lifted first, so that the tear-down does not run into one a test left
    // armed. The event manager goes last, after everything that was bound to it.
    qosea_scol_lock_fail(nullptr, 0, 0);
    qosea_scol_alloc_fail(0);
    PolicyWorld::TearDown();
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
  }

  static dpa_qosea_scol_tree *npu0() { return &world_npu(0)->scol_tree; }
  static dpa_qosea_scol_tree *aggr() { return &dpa_qosea_shmwin_context_get()->agg_scol_tree; }
  // The lookup answers 0 whether or not the interface has a node, so absence shows as a null
  // pointer and not as an error code.
  static scol_data *node(dpa_qosea_scol_tree *tree, uint32_t ifh) {
    scol_data *n = nullptr;
    EXPECT_EQ(dpa_qosea_scol_interface_lookup(ifh, tree, &n), 0u);
    return n;
  }
  // One statistics pass's drops of an interface and direction, as the pass counts them: from zero.
  static uint32_t pass(uint32_t ifh, uint32_t dir, uint64_t drops, uint32_t ea_type = DNX_QOSEA_L3_MAIN_IF) {
    // Zeroes the current count of every node, not just this interface's. A test that needs counts
    // of several interfaces in one pass must clear once and call the update itself.
    EXPECT_EQ(dpa_qosea_scol_clear_all_current_cum_drop(), 0u);
    if_qos rec;
    memset(&rec, 0, sizeof rec);
    rec.ifh = ifh;
    rec.direction = dir;
    rec.ea_intf_type = ea_type;
    return dpa_qosea_scol_update_stats(&rec, drops);
  }
  // Binds as start-up does, with the collector model given; the default callback registration.
  scol_cb_handle *bind(uint32_t model = 0) {
    oper_ctx.qos_stats_model = model;
    EXPECT_EQ(dpa_qosea_scol_init(&oper_ctx), 0u);
    return oper_ctx.scol_cb_handle;
  }
  // An on-demand poll of the given request entries; the rows it reported.
  std::vector<hostos_scol_row> ondemand(scol_cb_handle *cbh, const std::vector<stats_type_td> &req) {
    hostos_scol_records_clear();
    EXPECT_EQ(hostos_scol_poll_request(cbh, static_cast<uint32_t>(req.size()), req.data()), 0);
    // The request is only queued; the handler runs when the event loop does. The rows are then
    // fetched in two calls, the first with no buffer to learn how many there are.
    hostos_evm_run_until_idle(evm_);
    std::vector<hostos_scol_row> rows(hostos_scol_rows(nullptr, 0));
    hostos_scol_rows(rows.data(), rows.size());
    return rows;
  }
  // The defaults ask for statistics type 2 by id type 1, a combination the handler accepts. The
  // block pointer starts null for the handler to fill.
  static stats_type_td request(uint32_t ifh, uint32_t stats_type = 2, uint32_t id_type = 1) {
    return stats_type_td{stats_type, id_type, ifh, 0, 0, 0, nullptr};
  }
  hostos_scol_poll_rec last_poll() {
    std::vector<hostos_scol_poll_rec> polls(hostos_scol_polls(nullptr, 0));
    hostos_scol_polls(polls.data(), polls.size());
    EXPECT_FALSE(polls.empty());
    return polls.empty() ? hostos_scol_poll_rec{} : polls.back();
  }

  void *evm_ = nullptr;
};

TEST_F(Scol, RecordLayoutsAreTheWindowsAndTheCollectors) {
  // The tree records lie in a window that outlives the process, and the request and statistics
  // records are exchanged with the collector. A shifted field would make a restarted process or
  // the collector read the wrong bytes, so sizes and offsets are pinned as numbers.
  struct row {
    const char *what;
    size_t got, want;
  } rows[] = {
      {"tree record", sizeof(dpa_qosea_scol_tree), 168},
      {"tree mutex", offsetof(dpa_qosea_scol_tree, mutex), 8},
      {"tree handle", offsetof(dpa_qosea_scol_tree, tree), 144},
      {"search node", offsetof(dpa_qosea_scol_tree, search_node), 152},
      {"tree size", offsetof(dpa_qosea_scol_tree, tree_size), 160},
      {"npu_ctx tree", offsetof(npu_ctx, scol_tree), 208},
      {"aggregate tree", offsetof(dpa_qosea_shmwin_hdr, agg_scol_tree), 64},
      {"request entry", sizeof(stats_type_td), 32},
      {"block entry", sizeof(stats_block_td), 16},
      {"generic record", sizeof(stats_ifstats_generic), 176},
      {"generic output drops", offsetof(stats_ifstats_generic, out_drops), 64},
      {"generic input drops", offsetof(stats_ifstats_generic, in_drops), 72},
      {"basic record", sizeof(stats_ifstats_basic), 64},
      {"basic input drops", offsetof(stats_ifstats_basic, in_drops), 32},
      {"basic output drops", offsetof(stats_ifstats_basic, out_drops), 48},
      {"type record", sizeof(scol_stats_type), 72},
      {"type id", offsetof(scol_stats_type, id), 68},
  };
  for (const row &r : rows) {
    printf("%-22s %3zu\n", r.what, r.got);
    EXPECT_EQ(r.got, r.want) << r.what;
  }
}

TEST_F(Scol, AttachAndDetachKeepOneNodeThatThePeriodicPollFrees) {
  const uint32_t size0 = npu0()->tree_size;
  ASSERT_EQ(attach(kMain, 0, "ip"), 0u);
  ASSERT_EQ(attach(kMain, 1, "eq"), 0u);
  scol_data *n = node(npu0(), kMain);
  ASSERT_NE(n, nullptr);
  // Two attaches in opposite directions share one node and set one flag each, which is why the
  // tree grows by 1 and not by 2.
  EXPECT_EQ(n->flags, SCOL_HAS_INGRESS_POLICY | SCOL_HAS_EGRESS_POLICY);
  EXPECT_EQ(n->ea_intf_type, DNX_QOSEA_L3_MAIN_IF);
  EXPECT_EQ(npu0()->tree_size, size0 + 1);
  EXPECT_EQ(npu0()->tree_update_in_progress, 0u);

  ASSERT_EQ(detach(kMain, 0, "ip"), 0u);
  EXPECT_EQ(n->flags, SCOL_HAS_EGRESS_POLICY);
  ASSERT_EQ(detach(kMain, 1, "eq"), 0u);
  // The node is still in the tree and n still valid, since the last detach only marks it. After
  // the poll below it is freed, so from there on the test looks it up again instead of using n.
  EXPECT_EQ(n->flags, SCOL_CLEANUP_PENDING);

  // Periodic polls alone free the pending node: it has nothing left to report.
  scol_cb_handle *cbh = bind();
  ASSERT_EQ(hostos_scol_poll(cbh, 0, 16), 0);
  hostos_evm_run_until_idle(evm_);
  const hostos_scol_poll_rec p = last_poll();
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(p.count, 0u);
  EXPECT_EQ(p.free_called, 1);
  EXPECT_EQ(p.decode_errors, 0);
  EXPECT_EQ(node(npu0(), kMain), nullptr);
  EXPECT_EQ(npu0()->tree_size, size0);
}

TEST_F(Scol, TreeEdgeCases) {
  enum op { ADD, REMOVE, PASS, POLL, ZERO_SIZE };
  // One action of a scripted row. For PASS, n is the cumulative count of that pass and not an
  // increase; for POLL, in and out are the deltas the collector must receive.
  struct step {
    op what;
    uint32_t dir;
    uint64_t n = 0;           // PASS: the pass's drops
    uint32_t in = 0, out = 0; // POLL: the row reported
  };
  struct row {
    const char *what;
    std::vector<step> steps;
    bool kept;
    uint32_t flags;
    uint32_t in_unreported;
    int size_delta;
  } rows[] = {
      {"ingress, egress, then ingress removed", {{ADD, 0}, {ADD, 1}, {REMOVE, 0}}, true, SCOL_HAS_EGRESS_POLICY, 0, 1},
      {"last direction removed with 10 unreported: pending, then reported once and deleted",
       {{ADD, 0}, {PASS, 0, 10}, {REMOVE, 0}, {POLL, 0, 0, 10, 0}},
       false, 0, 0, 0},
      {"revived before the poll: zero counts, the flag, and the drops still reported",
       {{ADD, 0}, {PASS, 0, 10}, {REMOVE, 0}, {ADD, 1}, {POLL, 0, 0, 10, 0}},
       true, SCOL_HAS_EGRESS_POLICY, 0, 1},
      {"counts going backwards report the unreported delta only and keep the last value",
       {{ADD, 0}, {PASS, 0, 50}, {POLL, 0, 0, 50, 0}, {PASS, 0, 30}, {POLL, 0, 0, 0, 0}, {PASS, 0, 70},
        {POLL, 0, 0, 20, 0}},
       true, SCOL_HAS_INGRESS_POLICY, 0, 1},
      {"a direction added twice", {{ADD, 0}, {ADD, 0}}, true, SCOL_HAS_INGRESS_POLICY, 0, 1},
      {"the size never goes below 0", {{ADD, 0}, {ZERO_SIZE, 0}, {REMOVE, 0}, {POLL, 0, 0, 0, 0}}, false, 0, 0, -1},
  };
  scol_cb_handle *cbh = bind();
  uint32_t ifh = 0x3100;  // a fresh interface per row
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ++ifh;  // before the call: its arguments are evaluated in no set order
    world_intf(ifh, ("HundredGigE0/0/0/" + std::to_string(ifh & 0xff)).c_str(), 1, 0);
    // Nodes kept by earlier rows stay in the tree, so the size is compared with its value at the
    // start of the row and not with 0.
    const uint32_t size0 = npu0()->tree_size;
    bool zeroed = false;
    for (const step &s : r.steps) {
      switch (s.what) {
        case ADD:
          ASSERT_EQ(dpa_qosea_scol_interface_add(ifh, s.dir, DNX_QOSEA_L3_MAIN_IF), 0u);
          break;
        case REMOVE:
          ASSERT_EQ(dpa_qosea_scol_interface_remove(ifh, s.dir, DNX_QOSEA_L3_MAIN_IF), 0u);
          break;
        case PASS:
          // After a removal, a pass's drops move into the node's unreported part. In the revived
          // row the 10 drops survive both the remove and the new egress add, and the poll still
          // reports them as input.
          ASSERT_EQ(pass(ifh, s.dir, s.n), 0u);
          break;
        case POLL: {
          const auto got = ondemand(cbh, {request(ifh)});
          ASSERT_EQ(got.size(), 1u);
          EXPECT_EQ(got[0].ifh, ifh);
          EXPECT_EQ(got[0].stats_type, 2u);
          // In the backwards row a pass of 50 is reported as 50. A pass of 30 is below the last
          // value, so the delta is 0 and 50 is kept; a pass of 70 then gives 70 - 50 = 20.
          EXPECT_EQ(got[0].in_delta, s.in);
          EXPECT_EQ(got[0].out_delta, s.out);
          break;
        }
        case ZERO_SIZE:
          // Sets the counter to 0 while the node is still there. Freeing the node must not wrap
          // the unsigned counter below 0; it stays 0 and an error row is traced.
          npu0()->tree_size = 0;  // a count out of step with the nodes
          zeroed = true;
          break;
      }
    }
    scol_data *n = node(npu0(), ifh);
    // Fatal on purpose: a mismatch here would make the checks on the node's fields meaningless.
    ASSERT_EQ(n != nullptr, r.kept);
    if (n != nullptr) {
      EXPECT_EQ(n->flags, r.flags);
      EXPECT_EQ(n->in_unreported_delta, r.in_unreported);
    }
    if (zeroed) {
      EXPECT_EQ(npu0()->tree_size, 0u);
      const auto errs = trace_ids("qos_ea/errors");
      EXPECT_NE(std::find(errs.begin(), errs.end(), qosea::tp::scol_err_cleanup_size), errs.end());
    } else {
      EXPECT_EQ(static_cast<int>(npu0()->tree_size) - static_cast<int>(size0), r.size_delta);
    }
  }
}

TEST_F(Scol, AClearReportsTheDropsNotYetReported) {
  scol_cb_handle *cbh = bind();
  ASSERT_EQ(dpa_qosea_scol_interface_add(kMain, 1, DNX_QOSEA_L3_MAIN_IF), 0u);
  ASSERT_EQ(pass(kMain, 1, 40), 0u);
  ASSERT_EQ(ondemand(cbh, {request(kMain)}).at(0).out_delta, 40u);
  ASSERT_EQ(pass(kMain, 1, 55), 0u);
  // 55 drops were counted and 40 of them reported, so the clear moves 55 - 40 = 15 into the
  // unreported part and sets both running counts to 0. The pass of 5 that follows makes the next
  // poll report 15 + 5 = 20.
  ASSERT_EQ(dpa_qosea_scol_clear_stats(kMain, 1, DNX_QOSEA_L3_MAIN_IF), 0u);
  scol_data *n = node(npu0(), kMain);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->out_unreported_delta, 15u);
  EXPECT_EQ(n->out_current_cum_drop, 0u);
  EXPECT_EQ(n->out_last_cum_drop, 0u);
  // The pass after the clear starts from zero and adds to what the clear kept.
  ASSERT_EQ(pass(kMain, 1, 5), 0u);
  EXPECT_EQ(ondemand(cbh, {request(kMain)}).at(0).out_delta, 20u);
  // An interface without a node has nothing to clear; one without a tree is not an error either.
  EXPECT_EQ(dpa_qosea_scol_clear_stats(kMain2, 0, DNX_QOSEA_L3_MAIN_IF), 0u);
  EXPECT_EQ(dpa_qosea_scol_clear_stats(kMember, 0, DNX_QOSEA_BUNDLE_MEMBER_IF), 0u);
  // The one-interface clear of the pass counts, and a record without a node.
  ASSERT_EQ(pass(kMain, 1, 9), 0u);
  if_qos rec;
  memset(&rec, 0, sizeof rec);
  rec.ifh = kMain;
  rec.direction = 1;
  rec.ea_intf_type = DNX_QOSEA_L3_MAIN_IF;
  ASSERT_EQ(dpa_qosea_scol_clear_current_cum_drop(&rec), 0u);
  EXPECT_EQ(n->out_current_cum_drop, 0u);
  rec.ifh = kMain2;
  // Unlike dpa_qosea_scol_clear_stats, the two calls the statistics pass uses do report a missing
  // node, with kNoNode.
  EXPECT_EQ(dpa_qosea_scol_clear_current_cum_drop(&rec), kNoNode);
  EXPECT_EQ(dpa_qosea_scol_update_stats(&rec, 3), kNoNode);
}

TEST_F(Scol, TheInterfaceTypeChoosesTheTree) {
  struct row {
    uint32_t ea_type;
    int where;  // 0 the NPU's tree, 1 the aggregate tree, 2 none
  } rows[] = {
      {DNX_QOSEA_L3_MAIN_IF, 0},       {DNX_QOSEA_L3_SUB_IF, 0},     {DNX_QOSEA_L2_MAIN_IF, 0},
      {DNX_QOSEA_L2_SUB_IF, 0},        {DNX_QOSEA_BUNDLE_IF, 1},     {DNX_QOSEA_BUNDLE_SUB_IF, 1},
      {DNX_QOSEA_L2_BUNDLE_SUB_IF, 1}, {DNX_QOSEA_L2_BUNDLE_IF, 1},  {DNX_QOSEA_BUNDLE_MEMBER_IF, 2},
      {DNX_QOSEA_FAB_IF, 2},           {10, 2},
  };
  uint32_t ifh = 0x3200;
  for (const row &r : rows) {
    SCOPED_TRACE(r.ea_type);
    ++ifh;
    // The NPU is given in the call, so these interfaces need not exist in the interface manager.
    // An add for a type without a tree answers 0 as well; the missing tree shows only in the
    // trace.
    ASSERT_EQ(dpa_qosea_scol_interface_add_npu(ifh, 0, 0, r.ea_type), 0u);
    EXPECT_EQ(node(npu0(), ifh) != nullptr, r.where == 0);
    EXPECT_EQ(node(aggr(), ifh) != nullptr, r.where == 1);
    if (r.where == 2) {
      const auto errs = trace_ids("qos_ea/errors");
      // The three types without a tree are the last rows, interfaces 0x3209 to 0x320b. The
      // difference therefore runs 1, 2, 3, one traced error for each such add so far.
      EXPECT_EQ(std::count(errs.begin(), errs.end(), qosea::tp::scol_err_type_eok), ifh - 0x3208);
      // Removal looks in the NPU's tree whatever the type, and finds nothing.
      EXPECT_EQ(dpa_qosea_scol_interface_remove_npu(ifh, 0, 0, r.ea_type), kNoNode);
    } else {
      EXPECT_EQ(dpa_qosea_scol_interface_remove_npu(ifh, 0, 0, r.ea_type), 0u);
    }
  }
  // The ids are compared with literals, so a renumbering in the trace definitions fails here
  // before rows are read under a wrong id.
  EXPECT_EQ(qosea::tp::scol_err_type_eok, 0x426000018ull);
  EXPECT_EQ(qosea::tp::scol_init_ok, 0x25000000ull);
  EXPECT_EQ(qosea::tp::scol_remove_out, 0x625000009ull);
}

TEST_F(Scol, BindingRegistersTheCallbacksOfTheModel) {
  struct row {
    uint32_t model;
    std::vector<uint32_t> options;
    // Models 0 and 2 register the default callbacks alone. Model 1 adds three sets, for ingress,
    // egress and both directions, and two statistics types; the options are listed in registration
    // order.
    size_t types;
  } rows[] = {{0, {0}, 0}, {2, {0}, 0}, {1, {0, 0, 0x40, 0x1002}, 2}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.model);
    // Drops the bindings and callbacks of the previous row, so the counts below belong to this
    // model alone.
    hostos_stats_ctl_reset();
    oper_ctx.qos_stats_model = r.model;
    ASSERT_EQ(dpa_qosea_scol_init(&oper_ctx), 0u);
    hostos_evm_run_until_idle(evm_);  // the type ids come back on the bound manager
    EXPECT_EQ(hostos_scol_bindings(), 1u);
    std::vector<scol_cb_handle *> cbs(hostos_scol_callbacks(nullptr, 0));
    hostos_scol_callbacks(cbs.data(), cbs.size());
    std::vector<uint32_t> options;
    for (scol_cb_handle *c : cbs) {
      scol_callback_info info{};
      uint32_t option = 0;
      ASSERT_EQ(hostos_scol_callback_info(c, &info, &option), 0);
      EXPECT_EQ(info.period_s, 30u);
      EXPECT_EQ(info.periodic_ctx, &oper_ctx);
      EXPECT_EQ(info.ondemand_ctx, &oper_ctx);
      options.push_back(option);
    }
    EXPECT_EQ(options, r.options);
    ASSERT_FALSE(cbs.empty());
    // The first registered set is the default one, and it is the handle the context keeps for
    // polls in every model.
    EXPECT_EQ(cbs[0], oper_ctx.scol_cb_handle);
    uint32_t ntypes = 0;
    EXPECT_EQ(hostos_scol_last_register_op(&ntypes), 9u);
    EXPECT_EQ(ntypes, 2u);
    std::vector<scol_stats_type> types(hostos_scol_types(nullptr, 0));
    hostos_scol_types(types.data(), types.size());
    ASSERT_EQ(types.size(), r.types);
    const char *names[2] = {"qos_stats_ingress", "qos_stats_egr_voq"};
    for (size_t i = 0; i < types.size(); ++i) {
      EXPECT_STREQ(types[i].daemon, "qos_statsd");
      EXPECT_STREQ(types[i].type, names[i]);
    }
    EXPECT_EQ(oper_ctx.scol_cb_handle_in != nullptr, r.model == 1);
    EXPECT_EQ(oper_ctx.scol_cb_handle_be_in_out != nullptr, r.model == 1);
  }
}

TEST_F(Scol, AFailedBindingStepUnwinds) {
  struct row {
    const char *what;
    uint32_t model;
    // skip is the number of matching calls let through before the failure. The callback sets are
    // registered one after another with the same operation, so 0 hits the default set, 1 ingress,
    // 2 egress and 3 both directions.
    int op, skip;
    bool bound;  // still bound afterwards (the type registration is not needed)
  } rows[] = {
      {"bind", 0, HOSTOS_STATS_OP_SCOL_BIND, 0, false},
      {"default callbacks", 0, HOSTOS_STATS_OP_SCOL_SPECIFY, 0, false},
      {"ingress set", 1, HOSTOS_STATS_OP_SCOL_SPECIFY, 1, false},
      {"egress set", 1, HOSTOS_STATS_OP_SCOL_SPECIFY, 2, false},
      {"both-direction set", 1, HOSTOS_STATS_OP_SCOL_SPECIFY, 3, false},
      {"type registration", 1, HOSTOS_STATS_OP_SCOL_REGISTER_TYPE, 0, true},
      {"id registration", 0, HOSTOS_STATS_OP_SCOL_REGISTER_ID, 0, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_stats_ctl_reset();
    oper_ctx.qos_stats_model = r.model;
    ASSERT_EQ(hostos_stats_ctl_fail(r.op, HOSTOS_CTL_ANY, 77, r.skip, 1), 0);
    // The collector's code comes back unchanged, except for the type registration: that failure is
    // tolerated and start-up goes on with its four callback sets.
    EXPECT_EQ(dpa_qosea_scol_init(&oper_ctx), r.bound ? 0u : 77u);
    hostos_evm_run_until_idle(evm_);
    EXPECT_EQ(hostos_scol_bindings(), r.bound ? 1u : 0u);
    EXPECT_EQ(oper_ctx.scol_hdl != nullptr, r.bound);
    EXPECT_EQ(oper_ctx.scol_cb_handle != nullptr, r.bound);
    EXPECT_EQ(oper_ctx.scol_cb_handle_in != nullptr, r.bound);
    EXPECT_EQ(hostos_scol_callbacks(nullptr, 0), r.bound ? 4u : 0u);
    // There is something to unbind only if the bind itself succeeded, so the bind row expects no
    // unbind call.
    const bool unbound = !r.bound && r.op != HOSTOS_STATS_OP_SCOL_BIND;
    EXPECT_EQ(hostos_stats_ctl_calls(HOSTOS_STATS_OP_SCOL_UNBIND), unbound ? 1u : 0u);
    // Only a failure after the callbacks are in place takes the default set back explicitly. In
    // the rows where a set fails, no unspecify call is made, and after the unbind no callbacks
    // remain.
    EXPECT_EQ(hostos_stats_ctl_calls(HOSTOS_STATS_OP_SCOL_UNSPECIFY),
              r.op == HOSTOS_STATS_OP_SCOL_REGISTER_ID ? 1u : 0u);
  }
}

TEST_F(Scol, OnDemandFillsGenericRecordsForL3AndBasicRecordsForL2) {
  struct row {
    const char *what;
    uint32_t ifh;
    uint32_t stats_type;
  } rows[] = {
      {"L3 interface", kMain, 2},
      {"L2 by its transport attribute", kL2Attr, 6},
      {"created as L2", kL2Created, 6},
  };
  scol_cb_handle *cbh = bind();
  std::vector<stats_type_td> req;
  uint32_t drops = 0;
  for (const row &r : rows) {
    // Both directions are added for each interface, so that a record with input and output drops
    // swapped would be noticed.
    ASSERT_EQ(dpa_qosea_scol_interface_add(r.ifh, 0, DNX_QOSEA_L3_MAIN_IF), 0u);
    ASSERT_EQ(dpa_qosea_scol_interface_add(r.ifh, 1, DNX_QOSEA_L3_MAIN_IF), 0u);
    ASSERT_EQ(dpa_qosea_scol_clear_all_current_cum_drop(), 0u);
    req.push_back(request(r.ifh, 6));  // the kind asked is not the kind answered
  }
  // Both directions' counts of one pass.
  ASSERT_EQ(dpa_qosea_scol_clear_all_current_cum_drop(), 0u);
  for (const row &r : rows) {
    if_qos rec;
    memset(&rec, 0, sizeof rec);
    rec.ifh = r.ifh;
    rec.ea_intf_type = DNX_QOSEA_L3_MAIN_IF;
    rec.direction = 0;
    // The update is called directly because pass would zero the interfaces counted before. drops
    // grows once per interface, so the first gets 101 in and 201 out, the second 102 and 202, the
    // third 103 and 203.
    ASSERT_EQ(dpa_qosea_scol_update_stats(&rec, 100 + ++drops), 0u);
    rec.direction = 1;
    ASSERT_EQ(dpa_qosea_scol_update_stats(&rec, 200 + drops), 0u);
  }
  const auto got = ondemand(cbh, req);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(got[i].ifh, rows[i].ifh);
    // The kind follows the interface and not the request: all three asked for type 6, and the L3
    // interface is still answered with type 2.
    EXPECT_EQ(got[i].stats_type, rows[i].stats_type);
    EXPECT_EQ(got[i].in_delta, 101u + i);
    EXPECT_EQ(got[i].out_delta, 201u + i);
  }
  EXPECT_EQ(last_poll().free_called, 1);
  EXPECT_EQ(last_poll().decode_errors, 0);
  // Reported once: the next poll has nothing new.
  const auto again = ondemand(cbh, req);
  ASSERT_EQ(again.size(), 3u);
  for (const hostos_scol_row &g : again) EXPECT_EQ(g.in_delta + g.out_delta, 0u);
}

TEST_F(Scol, OnDemandSkipsWhatItCannotReportAndRefusesBadCalls) {
  scol_cb_handle *cbh = bind();
  // The remote interface and the bundle get nodes in the NPU's tree as well. Their entries are
  // therefore skipped for what the interfaces are, not because NPU 0 has no node for them.
  for (uint32_t ifh : {kMain, kRemote, kBundle})
    ASSERT_EQ(dpa_qosea_scol_interface_add_npu(ifh, 0, 0, DNX_QOSEA_L3_MAIN_IF), 0u);
  const std::vector<stats_type_td> req = {
      request(kMain, 2, 2),  // id type 2
      request(kMain, 3),     // statistics type 3
      request(kRemote),      // remote
      request(kUnknown),     // no such interface
      request(kMain2),       // no node
      request(kBundle),      // a bundle type: no node in the aggregate tree
      request(kMain),        // the one that is reported
  };
  const auto got = ondemand(cbh, req);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ifh, kMain);
  const hostos_scol_poll_rec p = last_poll();
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(p.free_called, 1);
  EXPECT_EQ(p.decode_errors, 0);  // skipped entries were left as given
  const auto errs = trace_ids("qos_ea/errors");
  // The two traced errors belong to the entries with id type 2 and statistics type 3. The others
  // are passed over without this error.
  EXPECT_EQ(std::count(errs.begin(), errs.end(), qosea::tp::scol_err_ondemand_type), 2);

  // Bad calls write nothing.
  stats_type_td one = request(kMain);
  void *data = &one;
  // 5 and &one are marker values. A refused call must leave options, the free function and its
  // context as they were, or the collector could release something it was never given.
  uint32_t count = 1, options = 5;
  scol_free_fn fn = nullptr;
  void *fctx = &one;
  struct row {
    const char *what;
    void *ctx;
    uint32_t count;
    void *data;
  } rows[] = {{"no context", nullptr, 1, &one}, {"count 0", &oper_ctx, 0, &one}, {"no array", &oper_ctx, 1, nullptr}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    count = r.count;
    data = r.data;
    EXPECT_EQ(static_cast<uint32_t>(dpa_qosea_scol_ondemand_hdlr(r.ctx, nullptr, &options, &count, &data, &fn, &fctx)),
              kBadInput);
    EXPECT_EQ(options, 5u);
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(fctx, &one);
  }
  // The slot for the free function is missing here. The handler needs it to pass on the release of
  // what it allocates, so it refuses before doing any work.
  EXPECT_EQ(static_cast<uint32_t>(dpa_qosea_scol_periodic_hdlr(&oper_ctx, nullptr, &options, &count, &data, nullptr,
                                                               &fctx)),
            kBadInput);
  EXPECT_EQ(one.blocks, nullptr);
}

TEST_F(Scol, ALockFailureFreesItsContextItselfAndHandsNothingOut) {
  scol_cb_handle *cbh = bind();
  // A bundle whose last policy went: pending in the aggregate tree.
  ASSERT_EQ(dpa_qosea_scol_interface_add_npu(kBundle, 0, 0, DNX_QOSEA_BUNDLE_IF), 0u);
  ASSERT_EQ(dpa_qosea_scol_interface_remove_npu(kBundle, 0, 0, DNX_QOSEA_BUNDLE_IF), 0u);
  qosea_scol_lock_fail(aggr(), 0x1234, 1);
  ASSERT_EQ(hostos_scol_poll(cbh, 0, 16), 0);
  hostos_evm_run_until_idle(evm_);
  hostos_scol_poll_rec p = last_poll();
  EXPECT_EQ(p.rc, 0x1234);
  // The handler has released its own context on the failure path. A call from the collector as
  // well would free it twice, so the free function must not have been handed out.
  EXPECT_EQ(p.free_called, 0);
  // The same failure called directly leaves every output as it was.
  qosea_scol_lock_fail(aggr(), 0x1234, 1);
  // The outputs start with known values, the pointers aimed at count, so any write by the failing
  // handler shows up in the comparisons below.
  uint32_t count = 16, options = 5;
  void *data = &count;
  scol_free_fn fn = nullptr;
  void *fctx = &count;
  EXPECT_EQ(dpa_qosea_scol_periodic_hdlr(&oper_ctx, nullptr, &options, &count, &data, &fn, &fctx), 0x1234);
  EXPECT_EQ(fn, nullptr);
  EXPECT_EQ(fctx, &count);
  EXPECT_EQ(data, &count);
  // An L2 query that fails ends the on-demand poll the same way.
  // (The interface's classification asks first; the handler's own question is the second.)
  ASSERT_EQ(hostos_im_ctl_fail(HOSTOS_IM_CALL_CREATED_AS_L2, kMain, 0x5678, 1, 1), 0);
  hostos_scol_records_clear();
  ASSERT_EQ(hostos_scol_poll_request(cbh, 1, std::vector<stats_type_td>{request(kMain)}.data()), 0);
  hostos_evm_run_until_idle(evm_);
  p = last_poll();
  EXPECT_EQ(p.rc, 0x5678);
  EXPECT_EQ(p.free_called, 0);
  // The next poll after the failures runs on and frees the pending node.
  ASSERT_EQ(hostos_scol_poll(cbh, 0, 16), 0);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(last_poll().free_called, 1);
  // The failed polls lost nothing: the node stayed pending, and the first poll that gets the lock
  // removes it.
  EXPECT_EQ(node(aggr(), kBundle), nullptr);
}

TEST_F(Scol, ATreeNodeThatCannotBeAllocatedFailsTheAttachAndLeavesNoNode) {
  const uint32_t size0 = npu0()->tree_size;
  // Makes the next node allocation fail. The attach must then return the tree's own code and leave
  // the size and the node set as before.
  qosea_scol_alloc_fail(1);
  EXPECT_EQ(attach(kMain, 0, "ip"), CERR_AVL_NO_MEMORY);
  qosea_scol_alloc_fail(0);
  EXPECT_EQ(node(npu0(), kMain), nullptr);
  EXPECT_EQ(npu0()->tree_size, size0);
  // The marker has to be down again after a failed insert, because a marker still set at restart
  // is taken for a process that died inside an update.
  EXPECT_EQ(npu0()->tree_update_in_progress, 0u);
  ASSERT_EQ(attach(kMain, 0, "ip"), 0u);
  EXPECT_NE(node(npu0(), kMain), nullptr);
}

// ---- restart ----

// A process that builds the world as the fixture does and attaches on two NPUs and a bundle, then dies.
void scol_first_life(bool torn) {
  // The process is meant to die by SIGKILL. Each step that goes wrong ends it with its own exit
  // code from 10 to 19 instead, so the parent can tell a failed set-up from the intended kill.
  use_card();
  Scol::base_world();
  if (::testing::Test::HasFatalFailure()) _exit(10);
  oper_ctx.evm = hostos_evm_new("qosea_scol_child");
  if (dpa_qosea_im_connect(&oper_ctx) < 0) _exit(11);
  Scol::build_world();
  if (::testing::Test::HasFatalFailure()) _exit(12);
  world_intf(kNpu2Port, "HundredGigE0/0/2/0", 1, 2);
  if (Scol::attach(kMain, 0, "ip") != 0 || Scol::attach(kMain, 1, "eq") != 0) _exit(13);
  // The second NPU's port and the bundle join their trees as their attaches add them.
  if (dpa_qosea_scol_interface_add_npu(kNpu2Port, 2, 1, DNX_QOSEA_L3_MAIN_IF) != 0) _exit(14);
  if (dpa_qosea_scol_interface_add_npu(kBundle, 0, 0, DNX_QOSEA_BUNDLE_IF) != 0) _exit(15);
  if_qos rec;
  memset(&rec, 0, sizeof rec);
  rec.ifh = kMain;
  rec.ea_intf_type = DNX_QOSEA_L3_MAIN_IF;
  // The record was zeroed, so its direction is 0 and the 17 drops count as ingress. The same holds
  // for the bundle's 23.
  if (dpa_qosea_scol_update_stats(&rec, 17) != 0) _exit(16);
  rec.ifh = kBundle;
  rec.ea_intf_type = DNX_QOSEA_BUNDLE_IF;
  if (dpa_qosea_scol_update_stats(&rec, 23) != 0) _exit(17);
  if (torn) {
    // Killed inside the insert of a bundle sub-interface.
    qosea_scol_set_update_hook([] { raise(SIGKILL); });
    dpa_qosea_scol_interface_add_npu(kBundle + 1, 0, 0, DNX_QOSEA_BUNDLE_SUB_IF);
    _exit(18);
  }
  raise(SIGKILL);
  _exit(19);
}
LC_CHILD(qosea_scol_first_life) {
  scol_first_life(!args.empty() && args[0] == "torn");
  // Not reached: scol_first_life ends the process on every path.
  return 1;
}

// Derives from the plain fixture and not from Scol, whose SetUp would build a world of its own.
// What these tests examine must come from the killed child.
class ScolRestart : public QoseaTest {
 protected:
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // The second life: contexts and the window as start-up re-attaches them, after the named first life.
  void second_life(const char *first) {
    // -1 stands for a child ended by a signal. An exit code from 10 to 19 here means that the
    // first life failed while setting up.
    EXPECT_EQ(lctest::run_child("qosea_scol_first_life", {first}), -1);  // killed
    // A respawn count of 2 makes the context come up with is_restart 1, so the window is
    // re-attached with its contents. Tracing starts before the window, so the event of the
    // integrity check is recorded.
    hostos_procmgr_ctl_set_respawn_count(2);
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    ASSERT_EQ(world_contexts(), 0u);
    ASSERT_EQ(oper_ctx.is_restart, 1u);
    ASSERT_EQ(world_window(), 0u);
  }
};

TEST_F(ScolRestart, EveryNodeAndCountSurvivesAKilledProcess) {
  second_life("whole");
  npu_ctx *n0 = nullptr, *n2 = nullptr;
  ASSERT_EQ(dpa_qosea_npu_context_get(0, &n0), 0u);
  ASSERT_EQ(dpa_qosea_npu_context_get(2, &n2), 0u);
  dpa_qosea_scol_tree *aggr = &dpa_qosea_shmwin_context_get()->agg_scol_tree;
  for (dpa_qosea_scol_tree *t : {&n0->scol_tree, &n2->scol_tree, aggr}) {
    EXPECT_EQ(dpa_qosea_scol_tree_sanity_check(t), 0u);
    // Each tree received one interface in the first life: the main port on NPU 0, the port on NPU
    // 2 and the bundle in the aggregate tree.
    EXPECT_EQ(t->tree_size, 1u);
    EXPECT_EQ(t->tree_update_in_progress, 0u);
  }
  scol_data *n = nullptr;
  ASSERT_EQ(dpa_qosea_scol_interface_lookup(kMain, &n0->scol_tree, &n), 0u);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->flags, SCOL_HAS_INGRESS_POLICY | SCOL_HAS_EGRESS_POLICY);
  EXPECT_EQ(n->in_current_cum_drop, 17u);
  ASSERT_EQ(dpa_qosea_scol_interface_lookup(kNpu2Port, &n2->scol_tree, &n), 0u);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->flags, SCOL_HAS_EGRESS_POLICY);
  ASSERT_EQ(dpa_qosea_scol_interface_lookup(kBundle, aggr, &n), 0u);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->in_current_cum_drop, 23u);
  // The trees work on in the new process: an add, a remove and a clean-up.
  ASSERT_EQ(dpa_qosea_scol_interface_add_npu(kMain2, 0, 0, DNX_QOSEA_L3_MAIN_IF), 0u);
  EXPECT_EQ(n0->scol_tree.tree_size, 2u);
  ASSERT_EQ(dpa_qosea_scol_interface_remove_npu(kBundle, 0, 0, DNX_QOSEA_BUNDLE_IF), 0u);
  // n still points to the bundle's node from the last lookup. Removing its only direction marks
  // the node instead of freeing it and moves the unreported 23 - 0 = 23 drops into the delta for
  // the next poll.
  EXPECT_EQ(n->in_unreported_delta, 23u);
}

TEST_F(ScolRestart, AProcessKilledInsideAnUpdateLeavesTheMarker) {
  second_life("torn");
  dpa_qosea_scol_tree *aggr = &dpa_qosea_shmwin_context_get()->agg_scol_tree;
  // The marker lives in the window next to the tree, so it outlasts the killed process and shows
  // the new one that an update was under way.
  EXPECT_EQ(aggr->tree_update_in_progress, 1u);
  const auto evts = trace_ids("qos_ea/int_evts");
  EXPECT_NE(std::find(evts.begin(), evts.end(), qosea::tp::int_dpa_qosea_shmwin_integrity_check_1a), evts.end());
  // The insert never ran: the tree is whole and holds the bundle only.
  EXPECT_EQ(dpa_qosea_scol_tree_sanity_check(aggr), 0u);
  EXPECT_EQ(aggr->tree_size, 1u);
  scol_data *n = nullptr;
  ASSERT_EQ(dpa_qosea_scol_interface_lookup(kBundle + 1, aggr, &n), 0u);
  // The lookup succeeds and finds nothing: the bundle sub-interface whose insert was cut short
  // left no node behind.
  EXPECT_EQ(n, nullptr);
}

}  // namespace

}  // namespace scol_test

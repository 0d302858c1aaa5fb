// Capability attach and detach end to end on one agent: the interface attach with its refusals, restart reuse and
// shared instances; the interface manager's add and remove batches with their replies, counts, releases and the VOQ
// programming sent to the other nodes; the resync end; the two-policy egress paths.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "../policy/policy_world.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/group/group.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/sim/featmgr/featmgr_ctl.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_debug.h"
#include "qosea_tp.h"
#include "qosea_distrib.h"
#include "qosea_im.h"
#include "qosea_modify.h"
#include "qosea_program.h"
#include "qosea_scol.h"
#include "qosea_spi.h"
#include "qosea_verify.h"

namespace caps_test {

namespace {

using namespace policytest;

constexpr uint32_t kSub2 = 0x3002, kSubOther = 0x3011;
constexpr uint32_t kNoRecord = 0x4f9b9c00u, kLimit = 0x4f9b9a00u, kConflict = 0x4f9ba800u;
constexpr uint32_t kModInProgress = 0xcfeaa400u;

class Caps : public PolicyWorld {
 protected:
  void SetUp() override {
    PolicyWorld::SetUp();
    evm_ = hostos_evm_new("qosea_caps");
    oper_ctx.evm = evm_;
    card(true);
  }
  // The suite's interfaces, limits and policies on the policy world. The NPU objects (default queues, policers,
  // L2 objects) are made only on a fresh card: a second life finds them in the store.
  static void card(bool fresh) {
    world_intf(kSub2, "HundredGigE0/0/0/1.2", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    world_intf(kSubOther, "HundredGigE0/0/0/2.1", HOSTOS_IM_TYPE_SUBINTF, 0, kMain2);
    ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_ing_policies", 100), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 100), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_is_mainif_subif_policy_allowed", 1), 0);
    hostos_im_ea_replies_clear();
    if (fresh) {
      default_queues(kMain);
      default_queues(kMain2);
    }
    for (uint32_t ifh : {kMain, kMain2}) ASSERT_EQ(hostos_im_set_bandwidth(ifh, 100000000), 0);
    for (uint32_t ifh : {kSub, kSub2, kSubOther}) {
      // Sub-interfaces sit on their parent's port.
      hostos_im_intf row{};
      ASSERT_EQ(hostos_im_get(ifh, &row), 0);
      row.has_cid = 1;
      row.cid = 0x205;
      ASSERT_EQ(hostos_im_remove(ifh), 0);
      ASSERT_EQ(hostos_im_add(&row), 0);
      ASSERT_EQ(hostos_im_set_pic(ifh, 0x10), 0);
      const uint32_t zero = 0;
      if (fresh) {
        ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("l2intf"), &ifh, sizeof ifh, "policer_cascade_entry", 0, &zero,
                                        sizeof zero),
                  0);
      }
    }
    ASSERT_EQ(hostos_policy::define(ingress_marking("ip", 3)), 0);
    ASSERT_EQ(hostos_policy::define(ingress_marking("ip2", 2)), 0);
    ASSERT_EQ(hostos_policy::define(egress_queues("eq", 3)), 0);
  }
  void TearDown() override {
    qosea_scol_lock_fail(nullptr, 0, 0);
    PolicyWorld::TearDown();
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
  }

  // The 176-byte init data of an entry.
  static std::vector<uint8_t> init(const char *policy, uint32_t parent = 0, const char *spi = "") {
    std::vector<uint8_t> d(QOSEA_INIT_DATA_SIZE, 0);
    strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_POLICY_NAME]), policy, 63);
    strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_SPI_NAME]), spi, 79);
    memcpy(&d[4], &parent, 4);
    return d;
  }
  // One attach of the named policy through the interface attach.
  static uint32_t attach(uint32_t ifh, uint32_t ea_type, uint32_t dir, const char *policy, const char *spi = "",
                         uint32_t parent = 0) {
    // The interface manager names a main interface as its own parent.
    auto d = init(policy, parent != 0 ? parent : ifh, spi);
    qos_client_target t{};
    t.ifh = ifh;
    t.ma_caps = dir;
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir == 1 ? 1 : 0;
    return dpa_qosea_caps_add(ifh, 0, ea_type, dir, d.data(), &t,
                              reinterpret_cast<uint64_t>(hostos_policy::policy_handle(policy)), nullptr, &pti);
  }
  // The egress record of one kind on a two-policy platform.
  static if_qos *rec_kind(uint32_t ifh, bool marking) {
    dpa_qosea_pol_type_info pti{};
    pti.dual_policy = 1;
    pti.marking = marking ? 1 : 0;
    pti.queueing = marking ? 0 : 1;
    if_qos *r = nullptr;
    EXPECT_EQ(dpa_qosea_if_qos_search(world_npu(0), ifh, 0, 0, 1, &r, &pti), 0u);
    return r;
  }
  // VOQ operations of the node-to-node messages captured since the last clear.
  static std::vector<uint32_t> sent_opers() {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < hostos_group_captured(); ++i) {
      hostos_group_msg m{};
      const int64_t n = hostos_group_captured_get(i, &m, nullptr, 0);
      if (m.type == GROUP_MSG_MEMBERSHIP || n < 4) continue;
      std::vector<uint8_t> b(static_cast<size_t>(n));
      hostos_group_captured_get(i, &m, b.data(), b.size());
      uint32_t oper = 0;
      memcpy(&oper, b.data(), sizeof oper);
      out.push_back(oper);
    }
    return out;
  }
  static if_qos *rec(uint32_t ifh, uint32_t dir) {
    if_qos *r = nullptr;
    EXPECT_EQ(dpa_qosea_if_qos_search(world_npu(0), ifh, 0, 0, dir, &r, nullptr), 0u);
    return r;
  }

  // A batch from the interface manager's EA builder, handed to the handler as the dispatcher does.
  struct entry {
    uint32_t ifh;
    uint16_t caps;
    const char *policy;
    uint32_t parent = 0;
    const char *spi = "";
  };
  struct batch {
    std::vector<hostos_im_ea_init> inits;
    hostos_im_ea *m = nullptr;
    ~batch() { hostos_im_ea_free(m); }
  };
  static void build(batch &b, const std::vector<entry> &es, bool remove) {
    std::vector<hostos_im_ea_entry> v;
    b.inits.resize(es.size());
    for (size_t i = 0; i < es.size(); ++i) {
      b.inits[i] =
          hostos_im_ea_init{es[i].parent != 0 ? es[i].parent : es[i].ifh, 0, 0, 0, 0, 0, 1, es[i].policy, es[i].spi};
      hostos_im_ea_entry e{};
      e.ifh = es[i].ifh;
      e.w24 = static_cast<uint16_t>(0x100 + i);
      e.caps_id = es[i].caps;
      e.init = &b.inits[i];
      v.push_back(e);
    }
    b.m = remove ? hostos_im_ea_caps_remove(v.data(), static_cast<uint32_t>(v.size()))
                 : hostos_im_ea_caps_add(v.data(), static_cast<uint32_t>(v.size()));
  }
  static void run(batch &b, bool remove) {
    size_t len = 0;
    const uint8_t *bytes = hostos_im_ea_bytes(b.m, &len);
    std::vector<uint8_t> copy(bytes, bytes + len);
    if (remove)
      dpa_qosea_process_caps_remove(copy.data(), static_cast<uint32_t>(len));
    else
      dpa_qosea_process_caps_add(copy.data(), static_cast<uint32_t>(len));
  }
  static void add(const std::vector<entry> &es) {
    batch b;
    build(b, es, false);
    run(b, false);
  }
  static void remove(const std::vector<entry> &es) {
    batch b;
    build(b, es, true);
    run(b, true);
  }
  // An init-data update of one entry, handed to the handler as the dispatcher does.
  static void update(hostos_im_ea_entry &e) {
    hostos_im_ea *m = hostos_im_ea_init_data_update(&e, 1);
    ASSERT_NE(m, nullptr);
    size_t len = 0;
    const uint8_t *bytes = hostos_im_ea_bytes(m, &len);
    std::vector<uint8_t> copy(bytes, bytes + len);
    // The entry's init data stays the message's: it goes only after the handler.
    dpa_qosea_process_init_data_update(copy.data(), static_cast<uint32_t>(len));
    hostos_im_ea_free(m);
  }
  // Statuses of the last reply, and its record.
  static std::vector<int32_t> statuses(hostos_im_ea_reply *out = nullptr) {
    std::vector<int32_t> s;
    const size_t n = hostos_im_ea_replies();
    if (n == 0) return s;
    hostos_im_ea_reply r{};
    EXPECT_EQ(hostos_im_ea_reply_get(n - 1, &r), 0);
    if (out != nullptr) *out = r;
    for (uint32_t i = 0; i < r.count; ++i) {
      uint32_t ifh = 0, mc = 0;
      int32_t st = -1;
      EXPECT_EQ(hostos_im_ea_reply_entry(n - 1, i, &ifh, &st, nullptr, 0, &mc), 0);
      s.push_back(st);
    }
    return s;
  }
  static uint32_t reply_ifh(uint32_t i) {
    uint32_t ifh = 0, mc = 0;
    int32_t st = 0;
    EXPECT_EQ(hostos_im_ea_reply_entry(hostos_im_ea_replies() - 1, i, &ifh, &st, nullptr, 0, &mc), 0);
    return ifh;
  }
  // Ingress policies that set the traffic class of n - 1 DSCP classes and the class-default.
  static PolicyMapDef ingress_marking(const std::string &name, int n) {
    std::vector<ClassDef> cs;
    for (int i = 1; i < n; ++i) {
      ClassDef c = klass("m" + std::to_string(i), {tc(static_cast<uint16_t>(i))});
      c.matches = {hostos_policy::match_u8_ranges(kMatchDscp, {{static_cast<uint8_t>(i), static_cast<uint8_t>(i)}})};
      cs.push_back(c);
    }
    cs.push_back(cdef({tc(0)}));
    return pmap(name, cs);
  }
  // Egress queueing with n - 1 traffic classes of their own (1..n-1) and the class-default.
  static PolicyMapDef egress_queues(const std::string &name, int n) {
    std::vector<ClassDef> cs;
    for (int i = 1; i < n; ++i) {
      ClassDef c = klass("q" + std::to_string(i), {hostos_policy::action_bw_remaining(pct(10))});
      c.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS,
                                                  {{static_cast<uint8_t>(i), static_cast<uint8_t>(i)}})};
      cs.push_back(c);
    }
    cs.push_back(cdef());
    return pmap(name, cs);
  }
  // The same where the resource manager is in the SDK: a traffic-class match names its one value alone.
  static PolicyMapDef egress_queues_single(const std::string &name, int n) {
    PolicyMapDef p = egress_queues(name, n);
    for (int i = 1; i < n; ++i)
      p.classes[static_cast<size_t>(i - 1)].matches = {
          hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{static_cast<uint8_t>(i), 0}})};
    return p;
  }
  static uint64_t fm_calls(int op) { return hostos_featmgr_ctl_calls(op); }
  void *evm_ = nullptr;
};

// ---- interface attach ----

TEST_F(Caps, AttachRefusesBadInputBeforeTouchingAnything) {
  auto d = init("ip");
  qos_client_target t{};
  t.ifh = kMain;
  const uint64_t hd = reinterpret_cast<uint64_t>(hostos_policy::policy_handle("ip"));
  EXPECT_EQ(dpa_qosea_caps_add(kMain, 0, DNX_QOSEA_L3_MAIN_IF, 0, nullptr, &t, hd, nullptr, nullptr), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_caps_add(kMain, 0, DNX_QOSEA_L3_MAIN_IF, 0, d.data(), nullptr, hd, nullptr, nullptr),
            0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_caps_add(kMain, 0, DNX_QOSEA_L3_MAIN_IF, 0, d.data(), &t, 0x1234, nullptr, nullptr), 0x4f9ba400u);
  ASSERT_EQ(hostos_policy_ctl_fail(HOSTOS_POLICY_OP_MAX_HIERARCHY, HOSTOS_CTL_ANY, 0, 0, 1), 0);
  EXPECT_EQ(dpa_qosea_caps_add(kMain, 0, DNX_QOSEA_L3_MAIN_IF, 0, d.data(), &t, hd, nullptr, nullptr), 0x4f9bde00u);
  struct row {
    const char *what;
    uint32_t ea_type;
    const char *spi;
    uint32_t want;
  } rows[] = {
      {"SPI name on a main interface", DNX_QOSEA_L3_MAIN_IF, "s1", 0x4f84ba00u},
      {"bundle member", DNX_QOSEA_BUNDLE_MEMBER_IF, "", 0x4f9ba000u},
      {"fabric interface", DNX_QOSEA_FAB_IF, "", 0x4f9ba000u},
      {"type past the last", 10, "", 0x4f9ba000u},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    auto di = init("ip", 0, r.spi);
    EXPECT_EQ(dpa_qosea_caps_add(kMain, 0, r.ea_type, 0, di.data(), &t, hd, nullptr, nullptr), r.want);
  }
  // No parent named: an attachment the remove could never find its parent for is refused, on a main interface and on
  // a sub-interface, with a shared instance or without.
  const struct {
    uint32_t ifh, ea_type;
    const char *spi;
  } orphans[] = {{kMain, DNX_QOSEA_L3_MAIN_IF, ""}, {kSub, DNX_QOSEA_L3_SUB_IF, ""}, {kSub, DNX_QOSEA_L3_SUB_IF, "s2"}};
  for (const auto &o : orphans) {
    SCOPED_TRACE(o.ifh);
    auto di = init("ip", 0, o.spi);  // parent word 0
    qos_client_target to{};
    to.ifh = o.ifh;
    EXPECT_EQ(dpa_qosea_caps_add(o.ifh, 0, o.ea_type, 0, di.data(), &to, hd, nullptr, nullptr), 0x4f9b8200u);
    EXPECT_EQ(rec(o.ifh, 0), nullptr);
  }
  EXPECT_EQ(rec(kMain, 0), nullptr);
}

TEST_F(Caps, AttachProgramsAndASaneRecordAfterARestartIsKeptUntouched) {
  ASSERT_EQ(attach(kMain, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
  if_qos *r = rec(kMain, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE, 0u);
  EXPECT_STREQ(r->policy_name, "ip");
  // As after a restart: unconfirmed, same policy, programming complete.
  r->misc_status_flags |= 0x01;
  const uint64_t fm_before = fm_calls(HOSTOS_FEATMGR_ATTACH);
  const size_t policers = tm_count("policer");
  ASSERT_EQ(attach(kMain, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
  EXPECT_EQ(rec(kMain, 0), r);
  EXPECT_EQ(r->misc_status_flags & 0x01, 0u);
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_ATTACH), fm_before);
  EXPECT_EQ(tm_count("policer"), policers);
  // Another policy: the old record goes and a fresh one carries the new policy.
  ASSERT_EQ(attach(kMain, DNX_QOSEA_L3_MAIN_IF, 0, "ip2"), 0u);
  if_qos *r2 = rec(kMain, 0);
  ASSERT_NE(r2, nullptr);
  EXPECT_STREQ(r2->policy_name, "ip2");
  EXPECT_EQ(r2->num_classes, 2u);
}

TEST_F(Caps, ParentAndSubInterfaceConflicts) {
  ASSERT_EQ(attach(kMain, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
  // A platform that does not take both: refused, nothing programmed for the sub-interface.
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_mainif_subif_policy_allowed", 0), 0);
  EXPECT_EQ(attach(kSub, DNX_QOSEA_L3_SUB_IF, 0, "ip2", "", kMain), kConflict);
  EXPECT_EQ(rec(kSub, 0), nullptr);
  // The other way round: the main refused while a sub-interface carries one.
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_mainif_subif_policy_allowed", 1), 0);
  ASSERT_EQ(attach(kSub, DNX_QOSEA_L3_SUB_IF, 0, "ip2", "", kMain), 0u);
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_mainif_subif_policy_allowed", 0), 0);
  EXPECT_EQ(attach(kMain2, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);  // unrelated parent
}

TEST_F(Caps, EgressQueueingUnderAQueueingParentIsRefusedWhileMarkingAsksOnlyAboutMarking) {
  ASSERT_EQ(attach(kMain, DNX_QOSEA_L3_MAIN_IF, 1, "eq"), 0u);
  auto egress_sub = [](uint32_t marking) {
    uint32_t found = 0;
    EXPECT_EQ(dpa_qosea_check_policy_on_parent_subintf(world_npu(0), kMain, DNX_QOSEA_L3_SUB_IF, 1, &found, marking),
              0u);
    return found;
  };
  // The queueing sub-interface finds the main's policy; a marking one asks about marking policies only.
  EXPECT_EQ(egress_sub(0), 1u);
  EXPECT_EQ(egress_sub(1), 0u);
  EXPECT_EQ(attach(kSub, DNX_QOSEA_L3_SUB_IF, 1, "eq", "", kMain), kConflict);
  EXPECT_EQ(rec(kSub, 1), nullptr);
}

TEST_F(Caps, SubInterfacesShareAnInstanceOfOneParentAndOnePolicy) {
  ASSERT_EQ(attach(kSub, DNX_QOSEA_L3_SUB_IF, 0, "ip", "spi1", kMain), 0u);
  if_qos *a = rec(kSub, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->spi_id, 0u);
  EXPECT_EQ(a->instance_first_last, 1u);
  ASSERT_EQ(attach(kSub2, DNX_QOSEA_L3_SUB_IF, 0, "ip", "spi1", kMain), 0u);
  if_qos *b = rec(kSub2, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->spi_id, a->spi_id);
  EXPECT_EQ(b->instance_first_last, 0u);
  if_qos *inst = nullptr;
  ASSERT_EQ(instance_manager_get_instance_if_qos(a->spi_id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, 0, &inst), 0u);
  ASSERT_NE(inst, nullptr);
  const uint32_t users = inst->instance_count;
  // Another policy under the same name, and the same name from another parent.
  ASSERT_EQ(dpa_qosea_caps_remove("ip", "spi1", kSub2, 0, 0, DNX_QOSEA_L3_SUB_IF, nullptr, nullptr), 0u);
  EXPECT_EQ(attach(kSub2, DNX_QOSEA_L3_SUB_IF, 0, "ip2", "spi1", kMain), 0x4f84be00u);
  EXPECT_EQ(rec(kSub2, 0), nullptr);
  EXPECT_EQ(attach(kSubOther, DNX_QOSEA_L3_SUB_IF, 0, "ip", "spi1", kMain2), 30u);
  ASSERT_EQ(instance_manager_get_instance_if_qos(a->spi_id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, 0, &inst), 0u);
  ASSERT_NE(inst, nullptr);
  // The refused joins left no reference behind.
  EXPECT_EQ(inst->instance_count, users - 1);
}

TEST_F(Caps, AFailedStatisticsAddUndoesTheRecordAndTheInstanceReference) {
  // The statistics-collection tree of the NPU cannot be taken for the add.
  qosea_scol_lock_fail(&world_npu(0)->scol_tree, QOSEA_NO_MEMORY, 1);
  EXPECT_EQ(attach(kSub, DNX_QOSEA_L3_SUB_IF, 0, "ip", "spi9", kMain), QOSEA_NO_MEMORY);
  qosea_scol_lock_fail(nullptr, 0, 0);
  EXPECT_EQ(rec(kSub, 0), nullptr);
  uint64_t id = 0;
  const uint32_t rc = instance_manager_get_spi_id_by_name("spi9", 0, 0, &id);
  if (rc == 0 && id != 0) {
    if_qos *inst = nullptr;
    ASSERT_EQ(instance_manager_get_instance_if_qos(id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, 0, &inst), 0u);
    EXPECT_TRUE(inst == nullptr || inst->instance_count == 0);
  }
  // The same attach works once statistics take it.
  EXPECT_EQ(attach(kSub, DNX_QOSEA_L3_SUB_IF, 0, "ip", "spi9", kMain), 0u);
}

// ---- capability add batches ----

TEST_F(Caps, AddBatchRepliesOneStatusPerEntryAndCountsTheAttached) {
  const uint32_t in_before = oper_ctx.num_policies_in;
  add({{kMain, 165, "ip"}, {kMain2, 167, "ip"}, {kSub, 165, "ip2", kMain}});
  hostos_im_ea_reply r{};
  const auto s = statuses(&r);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(static_cast<uint32_t>(s[1]), QOSEA_INVALID_INPUT);
  EXPECT_EQ(s[2], 0);
  EXPECT_EQ(oper_ctx.num_policies_in, in_before + 2);
  EXPECT_EQ(r.type, 26u);
  EXPECT_EQ(r.reg, oper_ctx.caps_cb_id);
  // The words of the last entry.
  EXPECT_EQ(r.w16, 0x102u);
  EXPECT_EQ(r.w18, 165u);
  EXPECT_NE(rec(kMain, 0), nullptr);
  EXPECT_EQ(rec(kMain2, 0), nullptr);
  // The failed entry's download went back; the attached ones keep theirs.
  qos_client_target t{};
  t.ifh = kMain2;
  EXPECT_EQ(hostos_policy_ctl_releases("ip", &t), 1u);
  t.ifh = kMain;
  EXPECT_EQ(hostos_policy_ctl_releases("ip", &t), 0u);
  EXPECT_EQ(hostos_policy_ctl_bad_releases(), 0u);
  // Ingress only: nothing went to the other nodes.
  EXPECT_EQ(hostos_group_captured(), 0u);
}

TEST_F(Caps, TheCardLimitRefusesOnlyItsDirection) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 0), 0);
  add({{kMain, 166, "eq"}, {kMain2, 165, "ip"}});
  const auto s = statuses();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(s[0]), kLimit);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(oper_ctx.num_policies_out, 0u);
}

TEST_F(Caps, BulkFailureFailsEveryEntryAndReleasesNothing) {
  ASSERT_EQ(hostos_policy_ctl_fail(HOSTOS_POLICY_OP_PROCESS_INIT_DATA, HOSTOS_CTL_ANY, 0x4fe90200, 0, 1), 0);
  const uint64_t frees = hostos_policy_ctl_calls(HOSTOS_POLICY_OP_FREE_POLICY);
  add({{kMain, 165, "ip"}, {kMain2, 165, "ip"}});
  const auto s = statuses();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(s[0]), 0x4fe90200u);
  EXPECT_EQ(static_cast<uint32_t>(s[1]), 0x4fe90200u);
  EXPECT_EQ(hostos_policy_ctl_calls(HOSTOS_POLICY_OP_FREE_POLICY), frees);
  EXPECT_EQ(rec(kMain, 0), nullptr);
  EXPECT_EQ(oper_ctx.num_policies_in, 0u);
}

TEST_F(Caps, ModifyInProgressAsksForAResyncOnlyWhileTheResyncRuns) {
  struct row {
    uint32_t resync_done;
    uint32_t want_retry;
  } rows[] = {{0, 1}, {1, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.resync_done);
    oper_ctx.resync_end_received = r.resync_done;
    oper_ctx.im_resync_retry = 0;
    ASSERT_EQ(hostos_policy_ctl_fail(HOSTOS_POLICY_OP_DOWNLOAD, hostos_ctl_key_name("ip"), kModInProgress, 0, 1), 0);
    add({{kMain, 165, "ip"}});
    const auto s = statuses();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(s[0]), kModInProgress);
    EXPECT_EQ(oper_ctx.im_resync_retry, r.want_retry);
  }
}

TEST_F(Caps, SubInterfaceRefusedOnABoardWithoutThemUnlessHierarchical) {
  oper_ctx.board.subif_unsupp = 1;
  add({{kSub, 165, "ip", kMain}});
  auto s = statuses();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(s[0]), 0x4f9a9a00u);
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_hqos_enabled", 1), 0);
  add({{kSub, 165, "ip", kMain}});
  s = statuses();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], 0);
}

TEST_F(Caps, EgressAttachThatCannotBeSentIsDetachedAgain) {
  // No group: the VOQ programming cannot reach the other nodes.
  add({{kMain, 166, "eq"}, {kMain2, 165, "ip"}});
  const auto s = statuses();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NE(s[0], 0);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(rec(kMain, 1), nullptr);
  EXPECT_NE(rec(kMain2, 0), nullptr);
}

TEST_F(Caps, EgressAttachIsAnnouncedToTheGroup) {
  hostos_group_set_local_node(0x0001);
  ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
  const int peer = hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002);
  ASSERT_GE(peer, 0);
  hostos_group_captured_clear();
  add({{kMain, 166, "eq"}});
  const auto s = statuses();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], 0);
  ASSERT_EQ(hostos_group_captured(), 1u);
  hostos_group_msg m{};
  std::vector<uint8_t> buf(4 + 2 * sizeof(dpa_qosea_distrib_data_st));
  const int64_t n = hostos_group_captured_get(0, &m, buf.data(), buf.size());
  ASSERT_GE(n, 4);
  uint32_t oper = 0;
  memcpy(&oper, buf.data(), 4);
  EXPECT_EQ(oper, 1u);  // VOQ_PROG
  EXPECT_EQ(oper_ctx.num_policies_out, 1u);
  // The remove resets the remote VOQs before the local records go.
  hostos_group_captured_clear();
  remove({{kMain, 166, "eq"}});
  ASSERT_EQ(hostos_group_captured(), 1u);
  ASSERT_GE(hostos_group_captured_get(0, &m, buf.data(), buf.size()), 4);
  memcpy(&oper, buf.data(), 4);
  EXPECT_EQ(oper, 4u);  // VOQ_RESET
  EXPECT_EQ(rec(kMain, 1), nullptr);
  EXPECT_EQ(oper_ctx.num_policies_out, 0u);
}

TEST_F(Caps, MalformedEntryChainsAreRefusedWholeWithoutAReply) {
  struct row {
    const char *what;
    uint32_t index, at, value;
    bool remove_refused;  // the remove reads no member list
  } rows[] = {
      {"entry length 0", 1, 0, 0, true},
      {"entry length past the end", 1, 0, 100000, true},
      {"entry shorter than the fields read", 0, 0, 100, true},
      {"count larger than the chain", 0, 12, 3, true},
      {"member list read past a short entry", 1, 144, 1, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_im_ea_replies_clear();
    batch b;
    build(b, {{kMain, 165, "ip"}, {kMain2, 165, "ip"}}, false);
    if (r.at == 144) { ASSERT_EQ(hostos_im_ea_put32(b.m, 1, 0, 200), 0); }
    ASSERT_EQ(hostos_im_ea_put32(b.m, r.index, r.at, r.value), 0);
    run(b, false);
    EXPECT_EQ(hostos_im_ea_replies(), 0u);
    EXPECT_EQ(rec(kMain, 0), nullptr);
    run(b, true);
    EXPECT_EQ(hostos_im_ea_replies(), r.remove_refused ? 0u : 1u);
  }
}

// ---- capability remove ----

TEST_F(Caps, RemoveOfWhatIsNotAttachedLeavesTheCounts) {
  add({{kMain, 165, "ip"}});
  ASSERT_EQ(oper_ctx.num_policies_in, 1u);
  remove({{kMain2, 165, "ip"}, {kMain, 200, "ip"}});
  const auto s = statuses();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(s[0]), kNoRecord);
  EXPECT_EQ(static_cast<uint32_t>(s[1]), QOSEA_INVALID_INPUT);
  EXPECT_EQ(oper_ctx.num_policies_in, 1u);
  EXPECT_NE(rec(kMain, 0), nullptr);
  hostos_im_ea_reply r{};
  statuses(&r);
  EXPECT_EQ(r.type, 27u);
  EXPECT_EQ(r.w16, 0x100u);  // the first entry's words
  EXPECT_EQ(r.w18, 165u);
  // A successful remove with the count already at 0 keeps it at 0.
  oper_ctx.num_policies_in = 0;
  remove({{kMain, 165, "ip"}});
  EXPECT_EQ(statuses()[0], 0);
  EXPECT_EQ(oper_ctx.num_policies_in, 0u);
  EXPECT_EQ(rec(kMain, 0), nullptr);
  // Each download went back exactly once.
  EXPECT_EQ(hostos_policy_ctl_bad_releases(), 0u);
}

// What the agent asks about an interface, by where it asks: the interface manager's single-handle queries, the
// port-interface database's handle helpers and the port mapper.
struct intf_questions {
  uint64_t im = 0, pidb = 0, mapper = 0;
  static intf_questions now() {
    intf_questions q;
    for (int op : {HOSTOS_IM_CALL_S_GET_TYPE, HOSTOS_IM_CALL_S_PARENT_LOOKUP, HOSTOS_IM_CALL_CREATED_AS_L2,
                   HOSTOS_IM_CALL_S_ATTR_QUERY, HOSTOS_IM_CALL_I_INTERFACE_NAME})
      q.im += hostos_im_ctl_calls(op);
    for (int op : {HOSTOS_PIDB_OP_LOCAL_PARENT_IFH, HOSTOS_PIDB_OP_BUNDLE_PARENT, HOSTOS_PIDB_OP_INTERFACE_TYPE,
                   HOSTOS_PIDB_OP_PORT_ID, HOSTOS_PIDB_OP_SPA_ID, HOSTOS_PIDB_OP_NPU_ID, HOSTOS_PIDB_OP_NPU_MASK,
                   HOSTOS_PIDB_OP_IS_SUBINTERFACE, HOSTOS_PIDB_OP_IS_BUNDLE_MEMBER, HOSTOS_PIDB_OP_IS_LOCAL_INTERFACE})
      q.pidb += hostos_pidb_ctl_calls(op);
    q.mapper = hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_IFH_MAPPER);
    return q;
  }
};

// One attach through the front door asks what the interface is once: the manager its name (the CEM test), its type
// (a sub-interface's parent and the parent's type with it), its L2 flag and whether it was created as L2; the
// database whether it is a sub-interface, its interface type (virtual or not), its port (the NPU) and a
// sub-interface's parent, and whether that parent is virtual (for the parent-conflict check). Nothing below asks
// again (the attach used to ask 31, 42 and 40 times).
TEST_F(Caps, OneAttachAsksWhatTheInterfaceIsOnceAtTheFrontDoor) {
  struct row {
    const char *what;
    uint32_t ifh;
    uint16_t caps;
    const char *policy;
    uint32_t parent;
    uint64_t im, pidb;
  };
  hostos_group_set_local_node(0x0001);
  ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
  ASSERT_GE(hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002), 0);
  const row rows[] = {
      {"ingress main", kMain, 165, "ip", 0, 4, 3},
      {"ingress sub", kSub, 165, "ip2", kMain, 6, 5},
      // The VOQ programming sent to the other nodes reads the same view.
      {"egress main", kMain2, 166, "eq", 0, 4, 3},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const intf_questions before = intf_questions::now();
    add({{r.ifh, r.caps, r.policy, r.parent}});
    const intf_questions after = intf_questions::now();
    ASSERT_EQ(statuses(), std::vector<int32_t>{0});
    EXPECT_EQ(after.im - before.im, r.im);
    EXPECT_EQ(after.pidb - before.pidb, r.pidb);
    EXPECT_EQ(after.mapper - before.mapper, 0u);
  }
  EXPECT_NE(rec(kMain, 0), nullptr);
  EXPECT_NE(rec(kSub, 0), nullptr);
  EXPECT_NE(rec(kMain2, 1), nullptr);
}

TEST_F(Caps, SharedInstanceReferencesFollowTheDetaches) {
  ASSERT_EQ(attach(kSub, DNX_QOSEA_L3_SUB_IF, 0, "ip", "spi1", kMain), 0u);
  ASSERT_EQ(attach(kSub2, DNX_QOSEA_L3_SUB_IF, 0, "ip", "spi1", kMain), 0u);
  const uint64_t id = rec(kSub, 0)->spi_id;
  ASSERT_EQ(dpa_qosea_caps_remove("ip", "spi1", kSub2, 0, 0, DNX_QOSEA_L3_SUB_IF, nullptr, nullptr), 0u);
  if_qos *inst = nullptr;
  ASSERT_EQ(instance_manager_get_instance_if_qos(id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, 0, &inst), 0u);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->instance_count, 1u);
  // The release on another parent is refused and changes nothing.
  uint32_t last = 7;
  EXPECT_EQ(dpa_qosea_caps_remove_process_spi(kMain2, id, 0, 0, &last), 32u);
  EXPECT_EQ(inst->instance_count, 1u);
  // The last user goes, and with it the instance.
  ASSERT_EQ(dpa_qosea_caps_remove("ip", "spi1", kSub, 0, 0, DNX_QOSEA_L3_SUB_IF, nullptr, nullptr), 0u);
  EXPECT_EQ(rec(kSub, 0), nullptr);
  inst = nullptr;
  instance_manager_get_instance_if_qos(id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, 0, &inst);
  EXPECT_TRUE(inst == nullptr || inst->instance_count == 0);
}

TEST_F(Caps, DualPolicyDetachStatusCombinesBothDetaches) {
  struct row {
    uint32_t marking, queueing, want;
  } rows[] = {
      {0, 0, 0},
      {0, kNoRecord, 0},
      {kNoRecord, 0, 0},
      {kNoRecord, kNoRecord, kNoRecord},
      {QOSEA_NO_MEMORY, 0, QOSEA_NO_MEMORY},
      {0, QOSEA_NO_MEMORY, QOSEA_NO_MEMORY},
      {QOSEA_NO_MEMORY, QOSEA_INVALID_INPUT, QOSEA_NO_MEMORY},
      {kNoRecord, QOSEA_INVALID_INPUT, QOSEA_INVALID_INPUT},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.marking << " " << r.queueing);
    EXPECT_EQ(dpa_qosea_dual_detach_status(r.marking, r.queueing), r.want);
  }
}

TEST_F(Caps, DualPlatformRemovesAQueueingOnlyEgressInterfaceWithStatusZero) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
  hostos_group_set_local_node(0x0001);
  ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
  add({{kMain, 166, "eq"}});
  ASSERT_EQ(statuses(), std::vector<int32_t>{0});
  if_qos *r = rec(kMain, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->dual_policy, 1u);
  EXPECT_EQ(r->queueing, 1u);
  EXPECT_EQ(oper_ctx.num_policies_out, 1u);
  // The marking detach finds nothing, the queueing one detaches: the entry succeeded.
  remove({{kMain, 166, "eq"}});
  EXPECT_EQ(statuses(), std::vector<int32_t>{0});
  EXPECT_EQ(oper_ctx.num_policies_out, 0u);
  EXPECT_EQ(rec(kMain, 1), nullptr);
  qos_client_target t{};
  t.ifh = kMain;
  t.ma_caps = 1;
  EXPECT_EQ(hostos_policy_ctl_releases("eq", &t), 1u);
  EXPECT_EQ(hostos_policy_ctl_bad_releases(), 0u);
}

// ---- dual-policy egress ----

TEST_F(Caps, TwoPolicyEntriesOfOneKindAreRefusedAndEachDownloadGoesBackOnce) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
  // Two marking policies: the entry's own and its secondary.
  ASSERT_EQ(hostos_policy::define(
                pmap("mk1", {cdef({hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_DSCP, 0, 10, 0}})})})),
            0);
  ASSERT_EQ(hostos_policy::define(
                pmap("mk2", {cdef({hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_DSCP, 0, 12, 0}})})})),
            0);
  hostos_policy::set_secondaries("mk1", {{"mk2", 0, 0}});
  add({{kMain, 166, "mk1"}});
  const auto s = statuses();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(s[0]), 0x4f9af200u);
  EXPECT_EQ(rec(kMain, 1), nullptr);
  EXPECT_EQ(oper_ctx.num_policies_out, 0u);
  qos_client_target t{};
  t.ifh = kMain;
  t.ma_caps = 1;
  EXPECT_EQ(hostos_policy_ctl_releases("mk1", &t), 1u);
  EXPECT_EQ(hostos_policy_ctl_releases("mk2", &t), 1u);
  EXPECT_EQ(hostos_policy_ctl_bad_releases(), 0u);
}

TEST_F(Caps, OnePolicyThatMarksAndQueuesIsRefusedAndAMarkingSubInterfaceIsNotAnnounced) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", 1), 0);  // where egress DSCP marking is taken
  hostos_group_set_local_node(0x0001);
  ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
  ASSERT_GE(hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002), 0);
  ClassDef both = klass("b1", {hostos_policy::action_bw_remaining(pct(10)),
                               hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_DSCP, 0, 10, 0}})});
  both.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{1, 1}})};
  ASSERT_EQ(hostos_policy::define(pmap("both", {both, cdef()})), 0);
  ASSERT_EQ(hostos_policy::define(
                pmap("mk", {cdef({hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_DSCP, 0, 10, 0}})})})),
            0);
  hostos_group_captured_clear();
  add({{kMain, 166, "both"}, {kSub, 166, "mk", kMain}});
  const auto s = statuses();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(s[0]), 0x4f9af000u);
  qos_client_target t{};
  t.ifh = kMain;
  t.ma_caps = 1;
  EXPECT_EQ(hostos_policy_ctl_releases("both", &t), 1u);
  EXPECT_EQ(rec(kMain, 1), nullptr);
  // The marking policy of the sub-interface programs no VOQs: nothing goes to the other nodes.
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(hostos_group_captured(), 0u);
  EXPECT_EQ(hostos_policy_ctl_bad_releases(), 0u);
}

TEST_F(Caps, InitDataUpdateAnswersOnlyMultiPolicyEntriesAndRefusesMoreThanOneSecondary) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
  ASSERT_EQ(hostos_policy::define(ingress_marking("ip3", 2)), 0);
  hostos_policy::set_secondaries("eq", {{"ip", 0, 0}, {"ip3", 0, 0}});
  hostos_im_ea_init init{kMain, 0, 0, 0, 0, 0, 1, "eq", ""};
  hostos_im_ea_entry e{};
  e.ifh = kMain;
  e.caps_id = 166;
  e.init = &init;
  struct row {
    uint32_t cmd;
    size_t replies;
  } rows[] = {{3, 0}, {4, 1}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.cmd);
    hostos_im_ea_replies_clear();
    e.init_data_cmd = r.cmd;
    update(e);
    ASSERT_EQ(hostos_im_ea_replies(), r.replies);
    if (r.replies == 0) continue;
    hostos_im_ea_reply rep{};
    const auto s = statuses(&rep);
    EXPECT_EQ(rep.type, 32u);
    EXPECT_EQ(rep.w16, 0u);
    EXPECT_EQ(rep.w18, 166u);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(s[0]), 0x4f9ba000u);
    EXPECT_EQ(reply_ifh(0), kMain);
  }
  EXPECT_EQ(rec(kMain, 1), nullptr);
}

// The reply record byte by byte as the interface manager reads it: type @0, registration @4, the handles' address @8,
// the entry's words @16 and @18, the update's command @40, the statuses' address @48, the member lists' @56; every
// other byte zero. The addresses point into the agent and are compared with zero only.
TEST_F(Caps, RepliesLayTheirWordsAtTheManagersOffsets) {
  auto last_bytes = [] {
    std::vector<uint8_t> b(IMC_EA_REPLY_SIZE, 0xEE);
    EXPECT_EQ(hostos_im_ea_reply_bytes(hostos_im_ea_replies() - 1, b.data()), 0);
    return b;
  };
  auto pointer_at = [](const std::vector<uint8_t> &b, size_t at) {
    uint64_t v = 0;
    memcpy(&v, &b[at], sizeof v);
    return v;
  };
  // The expected bytes with the three address words left out (zeroed in a copy of the reply).
  auto without_pointers = [&](std::vector<uint8_t> b) {
    for (size_t at : {8u, 48u, 56u}) memset(&b[at], 0, 8);
    return b;
  };
  // The reply's bytes against the ones worked out by hand: {offset, byte} pairs set, every other byte zero; both
  // address words set, no member lists.
  const uint32_t reg = oper_ctx.caps_cb_id;
  auto check = [&](std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    std::vector<uint8_t> want(IMC_EA_REPLY_SIZE, 0);
    for (size_t k = 0; k < 4; ++k) want[4 + k] = static_cast<uint8_t>(reg >> (8 * k));
    for (const auto &[at, v] : bytes) want[at] = v;
    const std::vector<uint8_t> b = last_bytes();
    EXPECT_EQ(without_pointers(b), want);
    EXPECT_NE(pointer_at(b, 8), 0u);
    EXPECT_NE(pointer_at(b, 48), 0u);
    EXPECT_EQ(pointer_at(b, 56), 0u);
  };

  // An add of two entries answers with the second entry's words: 0x101 and 165 (0xa5).
  add({{kMain, 165, "ip"}, {kMain2, 165, "ip"}});
  check({{0, 26}, {16, 0x01}, {17, 0x01}, {18, 0xa5}});

  // A remove answers with the first entry's words: 0x100 and 165.
  remove({{kMain, 165, "ip"}, {kMain2, 166, "ip"}});
  check({{0, 27}, {17, 0x01}, {18, 0xa5}});

  // The two-policy update answers its one entry with word @16 zero, its capability 166 (0xa6) and command 4 @40.
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
  hostos_im_ea_init init{kMain, 0, 0, 0, 0, 0, 1, "eq", ""};
  hostos_im_ea_entry e{};
  e.ifh = kMain;
  e.w24 = 0x1234;
  e.caps_id = 166;
  e.init = &init;
  e.init_data_cmd = 4;
  update(e);
  check({{0, 32}, {18, 0xa6}, {40, 4}});
  EXPECT_EQ(reply_ifh(0), kMain);
}

// ---- trace records ----

// A record as a decoder reads it back: each word a number, or the text the record keeps where it marks one.
struct trace_record {
  uint8_t strmask;
  std::vector<std::string> words;
};

std::vector<trace_record> records_of(const char *buffer, uint64_t id) {
  struct wanted {
    uint64_t id;
    std::vector<trace_record> out;
  } w{id, {}};
  EXPECT_EQ(ltrace_ctl_records(
                buffer,
                [](const ltrace_show_record *r, void *ctx) {
                  auto *w = static_cast<wanted *>(ctx);
                  if (r->id != w->id) return 0;
                  trace_record t{r->strmask, {}};
                  for (unsigned k = 0; k < r->nwords; ++k)
                    t.words.push_back(((r->strmask >> k) & 1) != 0 ? reinterpret_cast<const char *>(r->words[k])
                                                                    : std::to_string(r->words[k]));
                  w->out.push_back(t);
                  return 0;
                },
                &w),
            0);
  return w.out;
}

TEST_F(Caps, TheTextWordsOfAPointRecordTheirTexts) {
  ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
  // An attach traces the interface, its direction and NPU and, as word 4, the policy's name.
  ASSERT_EQ(attach(kMain, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
  const std::vector<trace_record> added = records_of("qos_ea/int_evts", qosea::tp::caps_policy_add);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].strmask, 0x10);
  ASSERT_EQ(added[0].words.size(), 7u);
  EXPECT_EQ(added[0].words[0], std::to_string(kMain));
  EXPECT_EQ(added[0].words[2], "0");
  EXPECT_EQ(added[0].words[4], "ip");
  // A refusal of two policies of one kind names its step and both policies.
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
  for (const char *name : {"mk1", "mk2"})
    ASSERT_EQ(hostos_policy::define(
                  pmap(name, {cdef({hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_DSCP, 0, 10, 0}})})})),
              0);
  hostos_policy::set_secondaries("mk1", {{"mk2", 0, 0}});
  add({{kMain2, 166, "mk1"}});
  const std::vector<trace_record> refused = records_of("qos_ea/errors", qosea::tp::caps_err_multi_policy_same_kind);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].strmask, 0x7);
  EXPECT_EQ(refused[0].words, (std::vector<std::string>{"multi_caps_add", "mk1", "mk2"}));
}

// ---- resync end ----

TEST_F(Caps, ResyncEndRemovesWhatTheManagerDidNotConfirm) {
  ASSERT_EQ(attach(kMain, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
  ASSERT_EQ(attach(kMain2, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
  ASSERT_EQ(attach(kSub, DNX_QOSEA_L3_SUB_IF, 0, "ip2", "", kMain), 0u);
  for (uint32_t ifh : {kMain, kMain2, kSub}) rec(ifh, 0)->misc_status_flags |= 0x01;
  // The manager re-sends two of the three.
  ASSERT_EQ(attach(kMain, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
  ASSERT_EQ(attach(kSub, DNX_QOSEA_L3_SUB_IF, 0, "ip2", "", kMain), 0u);
  if_qos *kept = rec(kMain, 0);
  const uint64_t detaches = fm_calls(HOSTOS_FEATMGR_DETACH);
  // The PFC watchdog's re-sync answers each resync end; outside 8-priority mode it only records that it skipped.
  ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
  const auto pfc_resyncs = [] {
    const std::vector<uint64_t> ids = trace_ids("qos_ea/int_evts");
    return std::count(ids.begin(), ids.end(), qosea::tp::pfcwd_resync_not_8p);
  };
  const auto pfc = pfc_resyncs();
  dpa_qosea_resync_end_handler();
  EXPECT_EQ(rec(kMain2, 0), nullptr);
  EXPECT_EQ(rec(kMain, 0), kept);
  EXPECT_NE(rec(kSub, 0), nullptr);
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_DETACH), detaches + 1);
  EXPECT_EQ(pfc_resyncs(), pfc + 1);
  // Nothing unconfirmed: nothing removed, the PFC watchdog table still resynced.
  dpa_qosea_resync_end_handler();
  EXPECT_EQ(rec(kMain, 0), kept);
  EXPECT_EQ(pfc_resyncs(), pfc + 2);
}

TEST_F(Caps, ResyncEndFindsRecordsMissingFromTheListAndDropsDirtyOnesWithoutTheirClasses) {
  ASSERT_EQ(attach(kMain, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
  ASSERT_EQ(attach(kMain2, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
  npu_ctx *ctx = world_npu(0);
  if_qos *listless = rec(kMain, 0);
  if_qos *dirty = rec(kMain2, 0);
  listless->misc_status_flags |= 0x01;
  dirty->misc_status_flags |= 0x01;
  dirty->dirty = 1;
  // As when the process stopped while the list was being changed.
  dpa_qosea_remove_if_qos_from_list_by_npu_ctx(listless, ctx);
  const uint64_t detaches = fm_calls(HOSTOS_FEATMGR_DETACH);
  dpa_qosea_resync_end_handler();
  EXPECT_EQ(rec(kMain, 0), nullptr);
  EXPECT_EQ(rec(kMain2, 0), nullptr);
  // Only the clean record's classes were taken out of the feature manager.
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_DETACH), detaches + 1);
}

// ---- CEM, several NPUs, two policies, init-data update ----

uint32_t g_cem_internal = 0;
uint32_t cem_internal_of(uint32_t, uint32_t) { return g_cem_internal; }

TEST_F(Caps, ACemInterfaceAttachesByItsInternalHandleAndTheReplyNamesTheMessagesHandle) {
  constexpr uint32_t kCem = 0x3100, kCemPort = 0x3020;
  // The CEM interface the manager names, and the internal interface the CEM client maps it to.
  main_port(kCem, "CEM0_0_0_1", 1);
  main_port(kCemPort, "CEM0_0_0_9", 1);
  for (uint32_t ifh : {kCem, kCemPort}) {
    ASSERT_EQ(hostos_im_set_bandwidth(ifh, 100000000), 0);
  }
  g_cem_internal = kCemPort;
  oper_ctx.cem_driver_client_ops->internal_ifh = cem_internal_of;
  // A CEM interface takes the class-default alone.
  ASSERT_EQ(hostos_policy::define(ingress_marking("cp", 1)), 0);
  add({{kCem, 165, "cp"}, {kMain, 165, "ip"}});
  ASSERT_EQ(statuses(), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(reply_ifh(0), kCem);
  EXPECT_EQ(reply_ifh(1), kMain);
  // The record is the internal handle's, keyed with the CEM handle beside it.
  if_qos *r = nullptr;
  ASSERT_EQ(dpa_qosea_if_qos_search(world_npu(0), kCemPort, kCem, 0, 0, &r, nullptr), 0u);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ifh, kCemPort);
  EXPECT_EQ(r->is_cem, 1u);
  EXPECT_EQ(rec(kCemPort, 0), nullptr);
  EXPECT_EQ(oper_ctx.num_policies_in, 2u);
  // The remove finds it the same way and answers with the message's handle again.
  remove({{kCem, 165, "cp"}});
  EXPECT_EQ(statuses(), std::vector<int32_t>{0});
  EXPECT_EQ(reply_ifh(0), kCem);
  ASSERT_EQ(dpa_qosea_if_qos_search(world_npu(0), kCemPort, kCem, 0, 0, &r, nullptr), 0u);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(oper_ctx.num_policies_in, 1u);
  EXPECT_EQ(hostos_policy_ctl_bad_releases(), 0u);
  oper_ctx.cem_driver_client_ops->internal_ifh = nullptr;
}

TEST_F(Caps, AnAttachFailingOnTheSecondNpuUndoesTheFirstAndGivesTheInstanceBack) {
  // A virtual sub-interface is on every NPU of the card (two here).
  constexpr uint32_t kVirtSub = 0x3040;
  world_intf(kVirtSub, "PW-Ether1.1", HOSTOS_IM_TYPE_VIRTUAL, 0, kMain);
  ASSERT_EQ(hostos_im_set_pic(kVirtSub, 0x10), 0);
  const uint32_t zero = 0;
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("l2intf"), &kVirtSub, sizeof kVirtSub, "policer_cascade_entry", 0, &zero,
                                  sizeof zero),
            0);
  npu_ctx *npu1 = world_npu(1);
  ASSERT_NE(npu1, nullptr);
  const uint64_t attaches = fm_calls(HOSTOS_FEATMGR_ATTACH), detaches = fm_calls(HOSTOS_FEATMGR_DETACH);
  ASSERT_EQ(hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_ATTACH, HOSTOS_CTL_ANY, EIO, 1, 1), 0);
  EXPECT_NE(attach(kVirtSub, DNX_QOSEA_L3_SUB_IF, 0, "ip", "spi7", kMain), 0u);
  // The first NPU's attach was made and then undone by the detach, the second NPU's failed one cleaned up by its
  // own policy add; neither NPU keeps a record.
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_ATTACH), attaches + 2);
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_DETACH), detaches + 2);
  EXPECT_EQ(rec(kVirtSub, 0), nullptr);
  if_qos *r1 = nullptr;
  EXPECT_EQ(dpa_qosea_if_qos_search(npu1, kVirtSub, 0, 0, 0, &r1, nullptr), 0u);
  EXPECT_EQ(r1, nullptr);
  // The instance reference taken for the attach went back.
  uint64_t id = 0;
  if (instance_manager_get_spi_id_by_name("spi7", 0, 0, &id) == 0 && id != 0) {
    if_qos *inst = nullptr;
    instance_manager_get_instance_if_qos(id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, 0, &inst);
    EXPECT_TRUE(inst == nullptr || inst->instance_count == 0);
  }
  // Nothing left behind blocks the same attach once the NPUs take it: a record on each, one first instance.
  ASSERT_EQ(attach(kVirtSub, DNX_QOSEA_L3_SUB_IF, 0, "ip", "spi7", kMain), 0u);
  if_qos *r0 = rec(kVirtSub, 0);
  ASSERT_NE(r0, nullptr);
  ASSERT_EQ(dpa_qosea_if_qos_search(npu1, kVirtSub, 0, 0, 0, &r1, nullptr), 0u);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(r0->spi_id, r1->spi_id);
}

TEST_F(Caps, ASecondAttachFailingDetachesTheFirstAndEachDownloadGoesBackOnce) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", 1), 0);
  hostos_group_set_local_node(0x0001);
  ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
  ASSERT_GE(hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002), 0);
  ASSERT_EQ(hostos_policy::define(
                pmap("mk", {cdef({hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_DSCP, 0, 10, 0}})})})),
            0);
  ASSERT_EQ(hostos_policy::define(egress_queues_single("eq", 3)), 0);
  hostos_policy::set_secondaries("eq", {{"mk", 0, 0}});
  qos_client_target t{};
  t.ifh = kMain;
  t.ma_caps = 1;
  struct row {
    const char *what;
    const char *failing;  // the policy whose attach fails
  } rows[] = {{"second attach fails", "mk"}, {"first attach fails", "eq"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_group_captured_clear();
    const uint32_t eq_rel = hostos_policy_ctl_releases("eq", &t), mk_rel = hostos_policy_ctl_releases("mk", &t);
    const uint64_t attaches = fm_calls(HOSTOS_FEATMGR_ATTACH), detaches = fm_calls(HOSTOS_FEATMGR_DETACH);
    ASSERT_EQ(hostos_policy_ctl_fail(HOSTOS_POLICY_OP_CHKSUM, hostos_ctl_key_name(r.failing), EIO, 0, 1), 0);
    add({{kMain, 166, "eq"}});
    const auto s = statuses();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], EIO);
    EXPECT_EQ(rec_kind(kMain, false), nullptr);
    EXPECT_EQ(rec_kind(kMain, true), nullptr);
    EXPECT_EQ(oper_ctx.num_policies_out, 0u);
    // Whatever was attached was detached again, and nothing went to the other nodes.
    EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_ATTACH) - attaches, fm_calls(HOSTOS_FEATMGR_DETACH) - detaches);
    EXPECT_TRUE(sent_opers().empty());
    EXPECT_EQ(hostos_policy_ctl_releases("eq", &t), eq_rel + 1);
    EXPECT_EQ(hostos_policy_ctl_releases("mk", &t), mk_rel + 1);
    EXPECT_EQ(hostos_policy_ctl_bad_releases(), 0u);
  }
  // With nothing injected both kinds attach.
  add({{kMain, 166, "eq"}});
  EXPECT_EQ(statuses(), std::vector<int32_t>{0});
  EXPECT_NE(rec_kind(kMain, false), nullptr);
  EXPECT_NE(rec_kind(kMain, true), nullptr);
}

TEST_F(Caps, InitDataUpdateListingOneKindDetachesTheOther) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", 1), 0);
  hostos_group_set_local_node(0x0001);
  ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
  ASSERT_GE(hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002), 0);
  ASSERT_EQ(hostos_policy::define(
                pmap("mk", {cdef({hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_DSCP, 0, 10, 0}})})})),
            0);
  ASSERT_EQ(hostos_policy::define(egress_queues_single("eq", 3)), 0);
  struct row {
    const char *listed;
    bool keeps_marking;                 // the kind left attached
    std::vector<uint32_t> announced;  // VOQ operations sent to the other nodes
  } rows[] = {{"eq", false, {}}, {"mk", true, {4}}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.listed);
    hostos_policy::set_secondaries("eq", {{"mk", 0, 0}});
    add({{kMain, 166, "eq"}});
    ASSERT_EQ(statuses(), std::vector<int32_t>{0});
    ASSERT_NE(rec_kind(kMain, false), nullptr);
    ASSERT_NE(rec_kind(kMain, true), nullptr);
    hostos_policy::set_secondaries("eq", {});
    hostos_group_captured_clear();
    hostos_im_ea_replies_clear();
    hostos_im_ea_init init{kMain, 0, 0, 0, 0, 0, 1, r.listed, ""};
    hostos_im_ea_entry e{};
    e.ifh = kMain;
    e.caps_id = 166;
    e.init = &init;
    e.init_data_cmd = 4;
    update(e);
    EXPECT_EQ(statuses(), std::vector<int32_t>{0});
    EXPECT_EQ(rec_kind(kMain, true) != nullptr, r.keeps_marking);
    EXPECT_EQ(rec_kind(kMain, false) != nullptr, !r.keeps_marking);
    EXPECT_EQ(sent_opers(), r.announced);
    // The next row starts from a bare port.
    remove({{kMain, 166, r.listed}});
    ASSERT_EQ(statuses(), std::vector<int32_t>{0});
    ASSERT_EQ(rec_kind(kMain, false), nullptr);
    ASSERT_EQ(rec_kind(kMain, true), nullptr);
  }
  EXPECT_EQ(hostos_policy_ctl_bad_releases(), 0u);
}

// ---- a second life ----

// The suite's card in a child process, on the run directory of the test; fresh: the first life.
class CapsLife : public Caps {
 public:
  using Caps::add;
  using Caps::attach;
  using Caps::egress_queues;
  using Caps::rec;
  using Caps::statuses;
  void TestBody() override {}
  static void ports(bool fresh) {
    use_card();
    ASSERT_EQ(world_up(), 0u);
    oper_ctx.evm = hostos_evm_new("qosea_caps_life");
    for (uint32_t ifh : {kMain, kMain2}) {
      if (fresh) {
        main_port(ifh, ifh == kMain ? "HundredGigE0/0/0/1" : "HundredGigE0/0/0/2", 1);
        continue;
      }
      // The L2 objects are in the store already.
      world_intf(ifh, ifh == kMain ? "HundredGigE0/0/0/1" : "HundredGigE0/0/0/2", 1, 0);
      hostos_im_intf row{};
      ASSERT_EQ(hostos_im_get(ifh, &row), 0);
      row.has_cid = 1;
      row.cid = 0x205;
      ASSERT_EQ(hostos_im_remove(ifh), 0);
      ASSERT_EQ(hostos_im_add(&row), 0);
      ASSERT_EQ(hostos_im_set_pic(ifh, 0x10), 0);
    }
    world_intf(kSub, "HundredGigE0/0/0/1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    ASSERT_EQ(hostos_syspro_set("qosea_get_ingress_voq_packet_len_adjust", kAdjust), 0);
    card(fresh);
  }
  static int done(int rc) {
    qosea_tm_reset_for_test();
    world_down();
    return rc != 0 ? rc : ::testing::Test::HasFailure() ? 99 : 0;
  }
};

LC_CHILD(qosea_caps_first_life) {
  CapsLife::ports(true);
  if (::testing::Test::HasFailure()) return CapsLife::done(10);
  CapsLife::add({{kMain, 165, "ip"}, {kMain2, 165, "ip"}, {kSub, 165, "ip2", kMain}});
  if (CapsLife::statuses() != std::vector<int32_t>{0, 0, 0}) return CapsLife::done(11);
  return CapsLife::done(0);
}

// The manager re-sends two of the three attachments; the resync end removes the third.
LC_CHILD(qosea_caps_second_life) {
  CapsLife::ports(false);
  if (::testing::Test::HasFailure() || oper_ctx.is_restart != 1) return CapsLife::done(20);
  for (uint32_t ifh : {kMain, kMain2, kSub})
    if (CapsLife::rec(ifh, 0) == nullptr) return CapsLife::done(21);
  if_qos *kept = CapsLife::rec(kMain, 0), *kept_sub = CapsLife::rec(kSub, 0), *gone = CapsLife::rec(kMain2, 0);
  const uint16_t fm_main = kept->fm_policy_handle, fm_main2 = gone->fm_policy_handle;
  hostos_featmgr_attachment a{};
  if (hostos_featmgr_ctl_attachment(kMain2, 0, 0, 0, fm_main2, 0, 0, &a) != 0) return CapsLife::done(22);
  const int snap = hostos_npuobj_ctl_snapshot();
  const uint64_t attaches = hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_ATTACH);
  CapsLife::add({{kMain, 165, "ip"}, {kSub, 165, "ip2", kMain}});
  if (CapsLife::statuses() != std::vector<int32_t>{0, 0}) return CapsLife::done(23);
  // The confirmed records were kept as they were: nothing programmed again.
  if (CapsLife::rec(kMain, 0) != kept || CapsLife::rec(kSub, 0) != kept_sub) return CapsLife::done(24);
  if (store_diff(snap) != "" || hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_ATTACH) != attaches) return CapsLife::done(25);
  dpa_qosea_resync_end_handler();
  if (CapsLife::rec(kMain2, 0) != nullptr) return CapsLife::done(26);
  if (hostos_featmgr_ctl_attachment(kMain2, 0, 0, 0, fm_main2, 0, 0, &a) == 0) return CapsLife::done(27);
  if (CapsLife::rec(kMain, 0) != kept || CapsLife::rec(kSub, 0) != kept_sub) return CapsLife::done(28);
  if (hostos_featmgr_ctl_attachment(kMain, 0, 0, 0, fm_main, 0, 0, &a) != 0) return CapsLife::done(29);
  if ((kept->misc_status_flags & 0x01) != 0 || (kept->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE) == 0)
    return CapsLife::done(30);
  return CapsLife::done(0);
}

TEST_F(Caps, ASecondLifeKeepsTheReSentAttachmentsAndTheResyncEndRemovesTheRest) {
  // The lives build their own agent on this run directory, from an empty store and window.
  qosea_tm_reset_for_test();
  world_down();
  hostos_ctl_reset_all();
  shmwin_ctl_remove("dpa_qosea_shm");
  ASSERT_EQ(lctest::run_child("qosea_caps_first_life"), 0);
  setenv("HOSTOS_RESPAWN_COUNT", "2", 1);
  EXPECT_EQ(lctest::run_child("qosea_caps_second_life"), 0);
  unsetenv("HOSTOS_RESPAWN_COUNT");
}

// First life of the in-place change: an egress queueing policy attached, then the first half of a change to a
// bigger policy (the old classes freed, the record marked dirty), and the process killed before the second half.
LC_CHILD(qosea_caps_inplace_killed) {
  CapsLife::ports(true);
  if (::testing::Test::HasFailure()) return CapsLife::done(40);
  if (CapsLife::attach(kMain, DNX_QOSEA_L3_MAIN_IF, 1, "eq") != 0) return CapsLife::done(41);
  if (hostos_policy::define(CapsLife::egress_queues("eq", 5)) != 0) return CapsLife::done(42);
  modify_req req{};
  req.action = QOSEA_MOD_APPLY;
  req.target.ifh = kMain;
  req.target.ma_caps = 1;
  req.pmaphd = reinterpret_cast<uint64_t>(hostos_policy::policy_handle("eq"));
  req.pdatahd = reinterpret_cast<uint64_t>(qos_client_get_policy_data(reinterpret_cast<void *>(req.pmaphd)));
  snprintf(req.policy_name, sizeof req.policy_name, "eq");
  dpa_qosea_pol_type_info pti{};
  pti.queueing = 1;
  if (dpa_qosea_egress_old_class_list_remove(kMain, 0, 0, 0, 1, &req, &pti) != 0) return CapsLife::done(43);
  if_qos *r = CapsLife::rec(kMain, 1);
  if (r == nullptr || r->dirty != 1) return CapsLife::done(44);
  raise(SIGKILL);
  return 45;
}

// The next life: the dirty record is there; the manager's replay of the attachment removes it and programs the
// policy afresh.
LC_CHILD(qosea_caps_after_kill) {
  CapsLife::ports(false);
  if (::testing::Test::HasFailure() || oper_ctx.is_restart != 1) return CapsLife::done(50);
  if_qos *r = CapsLife::rec(kMain, 1);
  if (r == nullptr || r->dirty != 1 || (r->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE) != 0)
    return CapsLife::done(51);
  if (CapsLife::attach(kMain, DNX_QOSEA_L3_MAIN_IF, 1, "eq") != 0) return CapsLife::done(52);
  r = CapsLife::rec(kMain, 1);
  if (r == nullptr || r->dirty != 0 || (r->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE) == 0)
    return CapsLife::done(53);
  if (r->num_classes != 3 || (r->misc_status_flags & 0x01) != 0) return CapsLife::done(54);
  if (tm_field("tmport", port_key(kMain), "voq_base") * 8 != r->voq_base) return CapsLife::done(55);
  // One record of the interface in the NPU's list.
  int listed = 0;
  for (if_qos *p = dpa_qosea_first_if_qos_get_by_npu_ctx(world_npu(0)); p != nullptr; p = p->ll_next)
    if (p->ifh == kMain && p->direction == 1) ++listed;
  if (listed != 1) return CapsLife::done(56);
  return CapsLife::done(0);
}

TEST_F(Caps, AProcessKilledBetweenTheHalvesOfAnInPlaceChangeIsRepairedByTheNextReplay) {
  qosea_tm_reset_for_test();
  world_down();
  hostos_ctl_reset_all();
  shmwin_ctl_remove("dpa_qosea_shm");
  ASSERT_EQ(lctest::run_child("qosea_caps_inplace_killed"), -1) << "killed";
  setenv("HOSTOS_RESPAWN_COUNT", "2", 1);
  EXPECT_EQ(lctest::run_child("qosea_caps_after_kill"), 0);
  unsetenv("HOSTOS_RESPAWN_COUNT");
}

}  // namespace

}  // namespace caps_test

// The interface manager's member messages end to end: members gained and lost (the message as the manager sends
// it, the reply as it records it, the other nodes' VOQs), member state changes re-resolving only what changed, and
// member bandwidth changes reaching the right records.
#include <string.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/policy/policy.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/shm/shm_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_bndl.h"
#include "qosea_bndl_caps.h"
#include "qosea_bndl_mbr.h"
#include "qosea_codes.h"
#include "qosea_defq.h"
#include "qosea_distrib.h"
#include "qosea_fixture.h"
#include "qosea_ifqos.h"
#include "qosea_im.h"
#include "qosea_modify.h"
#include "qosea_types.h"
#include "qosea_world.h"

namespace bndl_ul_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kUlBundle = 0x6000, kUlSub = 0x6001, kUlOther = 0x6800, kUlLone = 0x6900;
constexpr uint64_t kCore1Pic = 1ull << 59;

// One entry of a type-28 or 29 message.
struct ul_item {
  uint32_t ifh;
  std::vector<uint32_t> members;
  uint16_t w24 = 0, w26 = 0;
};

using ul_rec = std::tuple<uint32_t, uint32_t, uint8_t, uint32_t>;  // ifh, member (0: the interface), NPU, direction

// The reply the manager recorded: per entry its handle, result and member results.
struct ul_answer {
  uint32_t ifh;
  int32_t status;
  std::vector<int32_t> members;
  bool operator==(const ul_answer &o) const {
    return ifh == o.ifh && status == o.status && members == o.members;
  }
};
void PrintTo(const ul_answer &a, std::ostream *os) {
  *os << "{ifh 0x" << std::hex << a.ifh << ", status 0x" << a.status << ", members {";
  for (int32_t m : a.members) *os << " 0x" << m;
  *os << " }}" << std::dec;
}

class QoseaBndlUl : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
    ASSERT_EQ(world_up(), 0u);
    world_intf(kUlBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    world_intf(kUlSub, "Bundle-Ether1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kUlBundle);
    world_intf(kUlOther, "Bundle-Ether2", HOSTOS_IM_TYPE_BUNDLE, 0);
    world_intf(kUlLone, "Bundle-Ether3", HOSTOS_IM_TYPE_BUNDLE, 0);
    oper_ctx.evm = hostos_evm_new("qosea_bndl_ul");
    ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
    // The VOQ group with another node's endpoint, which captures what the agent sends.
    ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
    ASSERT_GT(hostos_group_join(QOSEA_VOQ_GROUP_NAME, 2), 0);
    hostos_evm_run_until_idle(oper_ctx.evm);
    hostos_group_captured_clear();
    hostos_policy::ClassDef c1, c2;
    c1.name = "c1";
    c1.actions = {hostos_policy::action_bw_remaining({40, PLWKR_UNIT_PERCENT})};
    c1.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{1, 1}})};  // its queue
    c2.name = "class-default";
    c2.class_default = true;
    ASSERT_EQ(hostos_policy::define(hostos_policy::PolicyMapDef{"pmap", {c1, c2}, {}}), 0);
    pdata_ = reinterpret_cast<uint64_t>(hostos_policy::policy_handle("pmap"));
    // Ingress takes no queueing actions: its records carry the class-default alone.
    hostos_policy::ClassDef cd;
    cd.name = "class-default";
    cd.class_default = true;
    ASSERT_EQ(hostos_policy::define(hostos_policy::PolicyMapDef{"pmap-in", {cd}, {}}), 0);
    pin_ = reinterpret_cast<uint64_t>(hostos_policy::policy_handle("pmap-in"));
    // The marking half of dual policies: the class-default sets a DSCP.
    hostos_policy::ClassDef mk;
    mk.name = "class-default";
    mk.class_default = true;
    mk.actions = {hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_DSCP, 0, 10, 0}})};
    ASSERT_EQ(hostos_policy::define(hostos_policy::PolicyMapDef{"pmap-mk", {mk}, {}}), 0);
    pmk_ = reinterpret_cast<uint64_t>(hostos_policy::policy_handle("pmap-mk"));
    // The bundles as their members' schedulers look them up.
    uint32_t k = 0;
    for (uint32_t b : {kUlBundle, kUlOther, kUlLone}) {
      ASSERT_EQ(hostos_im_set_bandwidth(b, 30000), 0);
      hostos_pidb_entry pe{};
      pe.info.ifh = b;
      pe.info.port_word = ((0x99u + k) << 16) | (0x20 + k);
      k++;
      ASSERT_EQ(hostos_pidb_put(&pe), 0);
    }
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // A member port of a bundle on an NPU and core; its member id is its place in the bundle's list. As the policy
  // programming finds it: its local id (the NPU's unit in bits 8-10), its port entry and its queues, its own and,
  // unless hierarchical QoS makes them, under the sub-interface.
  uint32_t member(uint32_t bundle, uint32_t ifh, uint8_t npu, uint8_t core = 0, uint8_t state = 3) {
    world_intf(ifh, ("HundredGigE0/0/" + std::to_string(npu) + "/" + std::to_string(ifh & 0xff)).c_str(), 30, npu);
    const uint16_t pp_port = next_port_++;
    hostos_im_intf row{};
    EXPECT_EQ(hostos_im_get(ifh, &row), 0);
    row.has_cid = 1;
    row.cid = static_cast<uint32_t>(npu) << 8 | pp_port;
    EXPECT_EQ(hostos_im_remove(ifh), 0);
    EXPECT_EQ(hostos_im_add(&row), 0);
    EXPECT_EQ(hostos_im_set_pic(ifh, 0x10 | (core != 0 ? kCore1Pic : 0)), 0);
    EXPECT_EQ(hostos_im_set_bandwidth(ifh, 10000), 0);
    EXPECT_EQ(hostos_im_bundle_add_member(bundle, ifh, state), 0);
    hostos_pidb_entry pe{};
    pe.info.ifh = ifh;
    pe.info.port_word = (static_cast<uint32_t>(0x100 + pp_port) << 16) | pp_port;
    EXPECT_EQ(hostos_pidb_put(&pe), 0);
    for (uint32_t aggr : {0u, static_cast<uint32_t>(kUlSub)}) {
      if (npu >= oper_ctx.num_oper_npu_ctx) break;  // a port the card does not drive has no queues here
      if (aggr != 0 && (bundle != kUlBundle || hqos_)) continue;
      dpa_qosea_voq_create_req r{};
      r.ifh = ifh;
      r.agg_ifh = aggr;
      r.npu = npu;
      r.slot = 3;
      r.max_bw_kbps = 10000;
      r.port = pp_port;
      r.sys_port = static_cast<uint16_t>(70 + pp_port);
      r.pp_port = pp_port;
      uint32_t voq = 0, conn = 0;
      EXPECT_EQ(dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1), 0u);
    }
    return ifh;
  }
  // Egress queueing on both the bundle and its sub-interface needs hierarchical QoS.
  void hqos() {
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_hqos_enabled", 1), 0);
    hostos_pidb_entry pe{};
    pe.info.ifh = kUlSub;
    pe.info.port_word = (0x98u << 16) | 0x2f;
    ASSERT_EQ(hostos_pidb_put(&pe), 0);
    hqos_ = true;
  }
  // A policy on an interface of a bundle with these members, as the capability add attaches it.
  uint32_t attach(uint32_t ifh, uint32_t parent, uint32_t type, uint32_t dir, std::vector<uint32_t> mbrs,
                  dpa_qosea_pol_type_info *pti = nullptr) {
    uint8_t entry[QOSEA_UL_ENTRY_MIN] = {};
    const uint16_t n = static_cast<uint16_t>(mbrs.size());
    memcpy(entry + QOSEA_UL_ENTRY_MBR_COUNT, &n, sizeof n);
    const uint32_t *p = mbrs.data();
    memcpy(entry + QOSEA_UL_ENTRY_MBR_ARRAY, &p, sizeof p);
    mbr_info info{};
    uint32_t err = dpa_qosea_mbr_info_process(ifh, entry, 0, nullptr, &info, pti);
    if (err == 0) {
      std::vector<uint8_t> init(QOSEA_INIT_DATA_SIZE, 0);
      const bool marks = pti != nullptr && pti->marking != 0;
      strcpy(reinterpret_cast<char *>(&init[QOSEA_INIT_DATA_POLICY_NAME]),
             marks ? "pmap-mk" : dir == 0 ? "pmap-in" : "pmap");
      const uint32_t par = parent != 0 ? parent : ifh;  // a main interface is its own parent
      memcpy(&init[4], &par, 4);
      const uint8_t sum[16] = {1};
      qos_client_target target{};
      target.ifh = ifh;
      target.ma_caps = dir;
      const uint64_t hd = marks ? pmk_ : dir == 0 ? pin_ : pdata_;
      err = dpa_qosea_caps_add_bndl(ifh, &info, init.data(), &target, hd, hd, sum, type, dir, 0, pti);
    }
    dpa_qosea_mbr_info_free(&info);
    return err;
  }
  // A type-28 (add) or 29 (remove) message delivered to the agent's channel and handled on its manager.
  void deliver(bool add, const std::vector<ul_item> &items) {
    std::vector<hostos_im_ea_entry> e(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      e[i].ifh = items[i].ifh;
      e[i].w24 = items[i].w24;
      e[i].caps_id = items[i].w26;
      e[i].members = items[i].members.data();
      e[i].member_count = static_cast<uint16_t>(items[i].members.size());
    }
    const uint32_t n = static_cast<uint32_t>(e.size());
    hostos_im_ea *m = add ? hostos_im_ea_ul_add(e.data(), n) : hostos_im_ea_ul_remove(e.data(), n);
    ASSERT_NE(m, nullptr);
    send(m);
    hostos_im_ea_free(m);
  }
  void send(hostos_im_ea *m) {
    ASSERT_EQ(hostos_im_ea_deliver(m), 1u);
    hostos_evm_run_until_idle(oper_ctx.evm);
  }
  // The last reply, entry by entry.
  static std::vector<ul_answer> answers(hostos_im_ea_reply *head = nullptr) {
    std::vector<ul_answer> out;
    const size_t n = hostos_im_ea_replies();
    if (n == 0) return out;
    hostos_im_ea_reply r{};
    EXPECT_EQ(hostos_im_ea_reply_get(n - 1, &r), 0);
    if (head != nullptr) *head = r;
    for (uint32_t i = 0; i < r.count; ++i) {
      ul_answer a{};
      int32_t m[8] = {};
      uint32_t mc = 0;
      EXPECT_EQ(hostos_im_ea_reply_entry(n - 1, i, &a.ifh, &a.status, m, 8, &mc), 0);
      a.members.assign(m, m + (mc < 8 ? mc : 8));
      out.push_back(a);
    }
    return out;
  }
  static dpa_qosea_bndl_ctx *ctx_of(uint32_t ifh, const dpa_qosea_pol_type_info *pti = nullptr) {
    dpa_qosea_bndl_ctx *b = nullptr;
    return dpa_qosea_bndl_ctx_find(ifh, &b, pti) == 0 ? b : nullptr;
  }
  static int recorded(const dpa_qosea_bndl_ctx *c, uint32_t m, uint8_t npu) {
    uint16_t id = 0;
    if (c == nullptr || ifh_2_spa_id(m, nullptr, &id) != 0) return -1;
    const bundle_member &slot = c->npu[npu].member_array[id];
    return slot.mbr_ifh == m ? static_cast<int>(slot.mbr_active) : -1;
  }
  static if_qos *record(uint32_t ifh, uint8_t npu, uint32_t dir, const dpa_qosea_pol_type_info *pti = nullptr) {
    if_qos *rec = nullptr;
    npu_ctx *nctx = nullptr;
    EXPECT_EQ(dpa_qosea_bndl_if_qos_get(ifh, npu, dir, &rec, &nctx, pti), 0u);
    return rec;
  }
  // Scheduler-tree updates of (interface, aggregate), as the object store logged them.
  static size_t sched_updates(uint32_t ifh, uint32_t aggr) {
    const uint32_t table = hostos_npuobj_ctl_table_id("schedtree");
    size_t n = 0;
    for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || c.table_id != table || c.oper != HOSTOS_NPUOBJ_UPDATE) continue;
      dpa_tmport_key k{};
      memcpy(&k, c.key, sizeof k < c.key_len ? sizeof k : c.key_len);
      if (k.intf == ifh && k.aggr_intf == aggr) n++;
    }
    return n;
  }
  // The TM port of (interface, aggregate) with its scheduler tree and class schedulers, as programming leaves them.
  static void tm_port(uint32_t ifh, uint32_t aggr) {
    dpa_tmport_key k{};
    k.intf = ifh;
    k.aggr_intf = aggr;
    uint64_t v = 10000;
    ASSERT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("tmport"), &k, sizeof k, "port_speed", 0, &v, 4), 0);
    ASSERT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("schedtree"), &k, sizeof k, "max_bw", 0, &v, 8), 0);
    for (uint32_t cos = 0; cos < 8; ++cos) {
      dpa_tmcos_key c{};
      c.intf = ifh;
      c.aggr_intf = aggr;
      c.cos = cos;
      ASSERT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("tmcos"), &c, sizeof c, "max_bw", 0, &v, 8), 0);
    }
  }
  // Whether the NPU holds the record.
  static bool held(const ul_rec &r) {
    if_qos *rec = nullptr;
    npu_ctx *n = world_npu(std::get<2>(r));
    return n != nullptr &&
           dpa_qosea_if_qos_search(n, std::get<0>(r), 0, std::get<1>(r), std::get<3>(r), &rec, nullptr) == 0 &&
           rec != nullptr;
  }
  // The members (0: the interface itself) of an interface's records on an NPU's list, in the list's order.
  static std::vector<uint32_t> npu_order(uint8_t npu, uint32_t ifh, uint32_t dir) {
    std::vector<uint32_t> out;
    for (if_qos *r = dpa_qosea_first_if_qos_get_by_npu_ctx(world_npu(npu)); r != nullptr; r = r->ll_next)
      if (r->ifh == ifh && r->direction == dir) out.push_back(r->ul_ifh);
    return out;
  }
  uint64_t pdata_ = 0, pin_ = 0, pmk_ = 0;
  bool hqos_ = false;
  uint16_t next_port_ = 0x40;  // the members' local ports, one each
};

TEST_F(QoseaBndlUl, AnAddForTheMainAndASubInterfaceProgramsEachPolicyAndAnswersPerEntry) {
  const uint32_t a = member(kUlBundle, 0x6100, 0);
  ASSERT_EQ(attach(kUlBundle, 0, DNX_QOSEA_BUNDLE_IF, 0, {a}), 0u);
  ASSERT_EQ(attach(kUlSub, kUlBundle, DNX_QOSEA_BUNDLE_SUB_IF, 1, {a}), 0u);
  const uint32_t n = member(kUlBundle, 0x6300, 2);
  const std::vector<uint32_t> npu0_main = npu_order(0, kUlBundle, 0), npu0_sub = npu_order(0, kUlSub, 1);
  deliver(true, {{kUlBundle, {n}, 7, 165}, {kUlSub, {n}, 9, 166}});
  // The main's policy where a member was gained, the sub-interface's on every NPU of the bundle: NPU 0 keeps its
  // records as they were, NPU 2 gets the member before the bundle interface.
  EXPECT_EQ(npu_order(2, kUlBundle, 0), (std::vector<uint32_t>{n, 0}));
  EXPECT_EQ(npu_order(2, kUlSub, 1), (std::vector<uint32_t>{n, 0}));
  EXPECT_EQ(npu_order(0, kUlBundle, 0), npu0_main);
  EXPECT_EQ(npu_order(0, kUlSub, 1), npu0_sub);
  EXPECT_EQ(npu0_main, (std::vector<uint32_t>{a, 0}));
  EXPECT_FALSE(held({kUlBundle, n, 0, 0}));
  EXPECT_FALSE(held({kUlSub, n, 0, 1}));
  EXPECT_NE(record(kUlBundle, 2, 0), nullptr);
  EXPECT_NE(record(kUlSub, 2, 1), nullptr);
  dpa_qosea_bndl_ctx *c = ctx_of(kUlBundle);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->npu_mask, 0x5u);
  EXPECT_EQ(c->npu[2].num_mbrs, 1u);  // the second entry found it recorded already
  EXPECT_EQ(recorded(c, n, 2), 1);
  hostos_im_ea_reply head{};
  const std::vector<ul_answer> ans = answers(&head);
  EXPECT_EQ(head.type, 28u);
  EXPECT_EQ(head.reg, oper_ctx.caps_cb_id);
  EXPECT_EQ(head.w16, 9u);  // the words of the last entry
  EXPECT_EQ(head.w18, 166u);
  EXPECT_EQ(ans, (std::vector<ul_answer>{{kUlBundle, 0, {0}}, {kUlSub, 0, {0}}}));
}

TEST_F(QoseaBndlUl, EntriesAreAnsweredWithTheirOwnResults) {
  const uint32_t a = member(kUlBundle, 0x6100, 0);
  ASSERT_EQ(attach(kUlBundle, 0, DNX_QOSEA_BUNDLE_IF, 1, {a}), 0u);
  const uint32_t b = member(kUlBundle, 0x6200, 1);
  const uint32_t lone = member(kUlLone, 0x6a00, 0);
  // A bundle without context is no failure; an entry without members is refused on its own.
  deliver(true, {{kUlLone, {lone}}, {kUlBundle, {}}, {kUlBundle, {b}}});
  const auto ans = answers();
  ASSERT_EQ(ans.size(), 3u);
  EXPECT_EQ(ans[0], (ul_answer{kUlLone, 0, {0}}));
  EXPECT_EQ(ans[1].ifh, kUlBundle);
  EXPECT_EQ(static_cast<uint32_t>(ans[1].status), QOSEA_NO_MEMBERS);
  EXPECT_TRUE(ans[1].members.empty());
  EXPECT_EQ(ans[2], (ul_answer{kUlBundle, 0, {0}}));
  EXPECT_EQ(recorded(ctx_of(kUlBundle), b, 1), 1);
  EXPECT_EQ(ctx_of(kUlLone), nullptr);
}

TEST_F(QoseaBndlUl, MalformedBatchesGetNoAnswerAndChangeNothing) {
  const uint32_t a = member(kUlBundle, 0x6100, 0);
  ASSERT_EQ(attach(kUlBundle, 0, DNX_QOSEA_BUNDLE_IF, 0, {a}), 0u);
  const uint32_t b = member(kUlBundle, 0x6200, 1);
  const uint32_t mbrs[] = {b};
  hostos_im_ea_entry e[2]{};
  for (auto &x : e) {
    x.ifh = kUlBundle;
    x.members = mbrs;
    x.member_count = 1;
  }
  struct row {
    const char *what;
    uint32_t index, at, value;
  } rows[] = {
      {"zero count", 0, 12, 0},
      {"count past the entries", 0, 12, 3},
      {"entry shorter than its fields", 1, 0, QOSEA_UL_ENTRY_MIN - 1},
      {"entry longer than the message", 1, 0, HOSTOS_IM_EA_ENTRY_LEN + 1},
      {"zero entry length", 0, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_im_ea *m = hostos_im_ea_ul_add(e, 2);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(hostos_im_ea_put32(m, r.index, r.at, r.value), 0);
    const size_t before = hostos_im_ea_replies();
    send(m);
    hostos_im_ea_free(m);
    EXPECT_EQ(hostos_im_ea_replies(), before);
    EXPECT_EQ(recorded(ctx_of(kUlBundle), b, 1), -1);
  }
  // A null message is refused too.
  dpa_qosea_process_ul_intf_notif(nullptr, 0);
  EXPECT_EQ(recorded(ctx_of(kUlBundle), b, 1), -1);
}

TEST_F(QoseaBndlUl, AMemberTheOtherNodesDidNotLearnIsTakenOffAgain) {
  const uint32_t a = member(kUlBundle, 0x6100, 0), c = member(kUlOther, 0x6500, 0);
  ASSERT_EQ(attach(kUlBundle, 0, DNX_QOSEA_BUNDLE_IF, 1, {a}), 0u);
  ASSERT_EQ(attach(kUlOther, 0, DNX_QOSEA_BUNDLE_IF, 1, {c}), 0u);
  const uint32_t n1 = member(kUlBundle, 0x6200, 1), n2 = member(kUlOther, 0x6600, 1);
  // The distribution of n2 fails: its NPU cannot be found when its VOQs are read for the other nodes.
  ASSERT_EQ(hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_PORT_ID, n2, 5, 0, -1), 0);
  deliver(true, {{kUlBundle, {n1}}, {kUlOther, {n2}}});
  const auto ans = answers();
  ASSERT_EQ(ans.size(), 2u);
  EXPECT_EQ(ans[0].status, 0);
  EXPECT_EQ(static_cast<uint32_t>(ans[1].status), QOSEA_NPU_NOT_FOUND);
  EXPECT_EQ(recorded(ctx_of(kUlBundle), n1, 1), 1);
  EXPECT_NE(record(kUlBundle, 1, 1), nullptr);
  dpa_qosea_bndl_ctx *other = ctx_of(kUlOther);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(recorded(other, n2, 1), -1);
  EXPECT_EQ(other->npu_mask, 0x1u);
  EXPECT_EQ(other->npu[1].num_mbrs, 0u);
  EXPECT_EQ(record(kUlOther, 1, 1), nullptr);
}

TEST_F(QoseaBndlUl, ARemoveOfTheLastMembersTellsTheOtherNodesAndDropsTheContext) {
  const uint32_t a = member(kUlBundle, 0x6100, 0);
  ASSERT_EQ(attach(kUlBundle, 0, DNX_QOSEA_BUNDLE_IF, 1, {a}), 0u);
  deliver(false, {{kUlBundle, {a}, 3, 166}});
  EXPECT_EQ(answers(), (std::vector<ul_answer>{{kUlBundle, 0, {0}}}));
  ASSERT_EQ(hostos_group_captured(), 1u);
  uint32_t oper = 0;
  hostos_group_msg msg{};
  ASSERT_GE(hostos_group_captured_get(0, &msg, &oper, sizeof oper), 4);
  EXPECT_EQ(oper, static_cast<uint32_t>(VOQ_RESET));
  EXPECT_EQ(ctx_of(kUlBundle), nullptr);
  EXPECT_EQ(record(kUlBundle, 0, 1), nullptr);
}

TEST_F(QoseaBndlUl, WithDualPoliciesBothArraysFollowButOnlyQueueingPoliciesResolveAgain) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", 1), 0);  // where egress DSCP marking is taken
  {
    // There a traffic-class match names its one value alone.
    hostos_policy::ClassDef c1, c2;
    c1.name = "c1";
    c1.actions = {hostos_policy::action_bw_remaining({40, PLWKR_UNIT_PERCENT})};
    c1.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{1, 0}})};
    c2.name = "class-default";
    c2.class_default = true;
    ASSERT_EQ(hostos_policy::define(hostos_policy::PolicyMapDef{"pmap", {c1, c2}, {}}), 0);
  }
  const uint32_t a = member(kUlBundle, 0x6100, 0, 0), b = member(kUlBundle, 0x6200, 0, 1, 1);
  dpa_qosea_pol_type_info marking{}, queueing{};
  marking.marking = marking.dual_policy = 1;
  queueing.queueing = queueing.dual_policy = 1;
  // Each half names its own policy.
  strcpy(marking.policy_name, "pmap-mk");
  strcpy(queueing.policy_name, "pmap");
  ASSERT_EQ(attach(kUlBundle, 0, DNX_QOSEA_BUNDLE_IF, 1, {a, b}, &marking), 0u);
  ASSERT_EQ(attach(kUlBundle, 0, DNX_QOSEA_BUNDLE_IF, 1, {a, b}, &queueing), 0u);
  if_qos *mrec = record(kUlBundle, 0, 1, &marking), *qrec = record(kUlBundle, 0, 1, &queueing);
  ASSERT_NE(mrec, nullptr);
  ASSERT_NE(qrec, nullptr);
  ASSERT_NE(mrec, qrec);
  mrec->ifh_core_npu.npu_id = qrec->ifh_core_npu.npu_id = 0xEE;
  // Member b (core 1) becomes active, marking array first, as the interface-manager client hands it over.
  for (const dpa_qosea_pol_type_info *pti : {&marking, &queueing})
    EXPECT_EQ(dpa_qosea_process_ul_active_intf_notif(kUlBundle, 1, pti, &b, 1), 0u);
  for (const dpa_qosea_pol_type_info *pti : {&marking, &queueing}) {
    dpa_qosea_bndl_ctx *c = ctx_of(kUlBundle, pti);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(recorded(c, b, 0), 1);
    EXPECT_EQ(c->npu[0].intf_kbps, 20000u);
    EXPECT_EQ(c->npu[0].core_intf_kbps[1], 10000u);
  }
  EXPECT_EQ(mrec->ifh_core_npu.npu_id, 0xEE);
  EXPECT_EQ(qrec->ifh_core_npu.npu_id, 0u);
  EXPECT_EQ(qrec->ifh_core_npu.ifh_core[1].ifh_kbps, 10000u);
  EXPECT_EQ(qrec->ifh_core_npu.core_bw_valid[1], 1u);
}

TEST_F(QoseaBndlUl, OnlyNpusThatKeepActiveMembersAreResolvedAgain) {
  const uint32_t a0 = member(kUlBundle, 0x6100, 0), b0 = member(kUlBundle, 0x6200, 0, 1);
  const uint32_t a1 = member(kUlBundle, 0x6300, 1);
  ASSERT_EQ(attach(kUlBundle, 0, DNX_QOSEA_BUNDLE_IF, 0, {a0, b0, a1}), 0u);
  struct row {
    const char *what;
    std::vector<uint32_t> down;
    bool npu0, npu1;  // resolved again
    uint32_t result;
  } rows[] = {
      {"one of two on NPU 0", {b0}, true, false, 0},
      {"the last of NPU 1", {a1}, false, false, 0},
      {"already inactive", {a1}, false, false, 0},
      // A member the card cannot place fails the change; what came before it stays.
      {"unknown member last", {a0, 0x7777}, false, false, QOSEA_NPU_NOT_FOUND},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    if_qos *rec0 = record(kUlBundle, 0, 0), *rec1 = record(kUlBundle, 1, 0);
    ASSERT_NE(rec0, nullptr);
    ASSERT_NE(rec1, nullptr);
    rec0->ifh_core_npu.npu_id = rec1->ifh_core_npu.npu_id = 0xEE;
    EXPECT_EQ(dpa_qosea_process_ul_active_intf_notif(kUlBundle, 0, nullptr, r.down.data(),
                                                     static_cast<uint32_t>(r.down.size())),
              r.result);
    EXPECT_EQ(rec0->ifh_core_npu.npu_id, r.npu0 ? 0u : 0xEEu);
    EXPECT_EQ(rec1->ifh_core_npu.npu_id, r.npu1 ? 1u : 0xEEu);
  }
  dpa_qosea_bndl_ctx *c = ctx_of(kUlBundle);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(recorded(c, a0, 0), 0);
  EXPECT_EQ(c->npu[0].active_mbrs, 0u);
  EXPECT_EQ(c->npu[1].intf_kbps, 10000u);  // the last active member's bandwidth stays
}

TEST_F(QoseaBndlUl, AMemberBandwidthChangeReachesTheRecordsOfItsNpu) {
  hqos();
  const uint32_t a = member(kUlBundle, 0x6100, 0), b = member(kUlBundle, 0x6200, 1);
  tm_port(a, 0);  // the member's own; under the sub-interface its egress policy makes them
  ASSERT_EQ(hostos_policy_ctl_set_verify_result("pmap-in", 40000, 0x4FE91E00u), 0);
  using pol = std::tuple<uint32_t, uint32_t, uint32_t>;  // ifh, type, direction
  using mod = std::pair<uint32_t, uint32_t>;              // ifh, direction
  struct row {
    const char *what;
    std::vector<pol> policies;
    std::vector<mod> modified;  // the records of NPU 0 resolved at the new bandwidth
    size_t member_tm, sub_tm;
  } rows[] = {
      {"no bundle context", {}, {}, 1, 0},
      {"ingress on the main only", {{kUlBundle, DNX_QOSEA_BUNDLE_IF, 0}}, {{kUlBundle, 0}}, 1, 0},
      {"egress on the main",
       {{kUlBundle, DNX_QOSEA_BUNDLE_IF, 0}, {kUlBundle, DNX_QOSEA_BUNDLE_IF, 1}},
       {{kUlBundle, 0}, {kUlBundle, 1}},
       0,
       0},
      {"egress on a sub-interface too",
       {{kUlBundle, DNX_QOSEA_BUNDLE_IF, 1}, {kUlSub, DNX_QOSEA_BUNDLE_SUB_IF, 0}, {kUlSub, DNX_QOSEA_BUNDLE_SUB_IF, 1}},
       {{kUlBundle, 1}, {kUlSub, 0}, {kUlSub, 1}},
       0,
       1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    for (auto [ifh, type, dir] : r.policies)
      ASSERT_EQ(attach(ifh, ifh == kUlSub ? kUlBundle : 0, type, dir, {a, b}), 0u);
    for (auto [ifh, type, dir] : r.policies) {
      ASSERT_NE(record(ifh, 0, dir), nullptr);
      EXPECT_EQ(record(ifh, 0, dir)->intf_kbps, 10000u) << std::hex << ifh << " " << dir;
    }
    const size_t mt = sched_updates(a, 0), st = sched_updates(a, kUlSub);
    const uint64_t verified = hostos_policy_ctl_calls(HOSTOS_POLICY_OP_VERIFY);
    dpa_qosea_hndl_bndl_mbr_bw_change(kUlBundle, a, 40000);
    // Egress records are resolved again at the member's new rate; ingress ones verify their policy at it (and are
    // refused, which each marks on its own record). Member b's NPU keeps its records as they were.
    for (auto [ifh, dir] : r.modified) {
      SCOPED_TRACE(testing::Message() << std::hex << ifh << " dir " << dir);
      if_qos *rec = record(ifh, 0, dir);
      ASSERT_NE(rec, nullptr);
      if (dir == 1) {
        EXPECT_EQ(rec->intf_kbps, 40000u);
      }
      if (dir == 0) { EXPECT_EQ(rec->bw_fail_flags, static_cast<uint32_t>(QOSEA_BW_FAIL_1E00)); }
    }
    for (auto [ifh, type, dir] : r.policies) {
      if_qos *far = record(ifh, 1, dir);
      ASSERT_NE(far, nullptr);
      EXPECT_EQ(far->intf_kbps, 10000u);
      EXPECT_EQ(far->bw_fail_flags, 0u);
    }
    // The last record visited verified its policy at the new rate, on its own interface and direction.
    hostos_policy_verify_call v{};
    if (!r.modified.empty()) {
      ASSERT_EQ(hostos_policy_ctl_last_verify(&v), 0);
      EXPECT_EQ(v.params.bw, 40000u);
      EXPECT_EQ(v.target.ifh, r.modified.back().first);
      EXPECT_EQ(v.target.ma_caps, r.modified.back().second);
    } else {
      EXPECT_EQ(hostos_policy_ctl_calls(HOSTOS_POLICY_OP_VERIFY), verified);
    }
    EXPECT_EQ(sched_updates(a, 0) - mt, r.member_tm);
    EXPECT_EQ(sched_updates(a, kUlSub) - st, r.sub_tm);
    // Each row starts without policies.
    for (auto it = r.policies.rbegin(); it != r.policies.rend(); ++it) {
      const auto [ifh, type, dir] = *it;
      if (ctx_of(ifh) != nullptr) { EXPECT_EQ(dpa_qosea_caps_remove_bndl(ifh, 0, dir, nullptr), 0u); }
    }
    ASSERT_EQ(ctx_of(kUlBundle), nullptr);
  }
}

TEST_F(QoseaBndlUl, MembersOutsideTheSlotsChangeNothing) {
  // 16 member slots: the 17th member of the bundle has the id equal to the slot count.
  world_down();
  shmwin_ctl_remove("dpa_qosea_shm");
  ASSERT_EQ(world_up(1024), 0u);
  oper_ctx.evm = hostos_evm_new("qosea_bndl_ul_1024");
  ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
  const uint32_t max = dnx_qosea_lag_profile.max_members;
  ASSERT_EQ(max, 16u);
  const uint32_t first = member(kUlBundle, 0x8000, 0, 0, 1);
  uint32_t past = 0;
  for (uint32_t i = 1; i <= max; ++i) past = member(kUlBundle, 0x8000 + i, 0, 0, 1);
  uint16_t id = 0;
  ASSERT_EQ(ifh_2_spa_id(past, nullptr, &id), 0);
  ASSERT_EQ(id, max);
  const uint32_t far = member(kUlOther, 0x9000, static_cast<uint8_t>(oper_ctx.num_oper_npu_ctx));
  ASSERT_EQ(attach(kUlBundle, 0, DNX_QOSEA_BUNDLE_IF, 0, {first}), 0u);
  dpa_qosea_bndl_ctx *c = ctx_of(kUlBundle);
  ASSERT_NE(c, nullptr);
  const bundle_npu_ctx before = c->npu[0];
  EXPECT_EQ(dpa_qosea_process_ul_active_intf_notif(kUlBundle, 1, nullptr, &past, 1), 0u);
  EXPECT_NE(dpa_qosea_process_ul_active_intf_notif(kUlBundle, 1, nullptr, &far, 1), 0u);
  EXPECT_EQ(memcmp(&before, &c->npu[0], sizeof before), 0);
  if_qos *rec = record(kUlBundle, 0, 0);
  ASSERT_NE(rec, nullptr);
  const uint64_t kbps = rec->intf_kbps;
  const uint64_t verified = hostos_policy_ctl_calls(HOSTOS_POLICY_OP_VERIFY);
  dpa_qosea_hndl_bndl_mbr_bw_change(kUlBundle, past, 40000);
  dpa_qosea_hndl_bndl_mbr_bw_change(kUlBundle, far, 40000);
  // Neither reaches the bundle's policy: it is not verified again and its record keeps its rate.
  EXPECT_EQ(hostos_policy_ctl_calls(HOSTOS_POLICY_OP_VERIFY), verified);
  EXPECT_EQ(record(kUlBundle, 0, 0), rec);
  EXPECT_EQ(rec->intf_kbps, kbps);
  EXPECT_EQ(memcmp(&before, &c->npu[0], sizeof before), 0);
}

}  // namespace

}  // namespace bndl_ul_test

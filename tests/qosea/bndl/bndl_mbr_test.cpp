// Members joining and leaving a bundle with policies: the member information of an entry (its refusals and
// pruning), and the members add and remove programming the right policies on the right NPUs.
#include <string.h>

#include <string>
#include <tuple>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/policy/policy.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/shm/shm_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_bndl.h"
#include "qosea_bndl_caps.h"
#include "qosea_bndl_mbr.h"
#include "qosea_codes.h"
#include "qosea_defq.h"
#include "qosea_ifqos.h"
#include "qosea_fixture.h"
#include "qosea_im.h"
#include "qosea_world.h"

namespace bndl_mbr_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kMbBundle = 0x6000, kMbSub = 0x6001;

// One interface-manager entry of a bundle: its member handles and count at their offsets.
struct mb_entry {
  uint8_t bytes[232] = {};
  std::vector<uint32_t> handles;
  explicit mb_entry(std::vector<uint32_t> h) : handles(std::move(h)) {
    const uint16_t n = static_cast<uint16_t>(handles.size());
    memcpy(bytes + QOSEA_UL_ENTRY_MBR_COUNT, &n, sizeof n);
    const uint32_t *p = handles.data();
    memcpy(bytes + QOSEA_UL_ENTRY_MBR_ARRAY, &p, sizeof p);
  }
};

using mb_call = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>;  // ifh, member, NPU, direction

class QoseaBndlMbr : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
    ASSERT_EQ(world_up(), 0u);
    world_intf(kMbBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    world_intf(kMbSub, "Bundle-Ether1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kMbBundle);
    // The member states come from the interface manager over the agent's capability channel.
    oper_ctx.evm = hostos_evm_new("qosea_bndl_mbr");
    ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
    // The policy the records carry, so that a bandwidth change resolves it again.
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
    // The bundle as the members' schedulers look it up.
    ASSERT_EQ(hostos_im_set_bandwidth(kMbBundle, 30000), 0);
    hostos_pidb_entry pe{};
    pe.info.ifh = kMbBundle;
    pe.info.port_word = (0x99u << 16) | 0x20;
    ASSERT_EQ(hostos_pidb_put(&pe), 0);
  }
  uint64_t pdata_ = 0, pin_ = 0;
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // A member port of the bundle on an NPU; its member id is its place in the bundle's list.
  // sub_queues: its queues under the sub-interface exist already (without hierarchical QoS nothing makes them).
  uint32_t member(uint32_t ifh, uint8_t npu, bool sub_queues = true) {
    world_intf(ifh, ("HundredGigE0/0/" + std::to_string(npu) + "/" + std::to_string(ifh & 0xff)).c_str(), 30, npu);
    EXPECT_EQ(hostos_im_set_pic(ifh, 0x10), 0);
    EXPECT_EQ(hostos_im_set_bandwidth(ifh, 10000), 0);
    // The port's local id (the NPU's unit in bits 8-10) and its queues, its own and under the sub-interface.
    hostos_im_intf row{};
    EXPECT_EQ(hostos_im_get(ifh, &row), 0);
    row.has_cid = 1;
    row.cid = static_cast<uint32_t>(npu) << 8 | (ifh >> 8 & 0xff);
    EXPECT_EQ(hostos_im_remove(ifh), 0);
    EXPECT_EQ(hostos_im_add(&row), 0);
    EXPECT_EQ(hostos_im_set_pic(ifh, 0x10), 0);
    EXPECT_EQ(hostos_im_set_bandwidth(ifh, 10000), 0);
    EXPECT_EQ(hostos_im_bundle_add_member(kMbBundle, ifh, 3), 0);
    hostos_pidb_entry pe{};
    pe.info.ifh = ifh;
    pe.info.port_word = (static_cast<uint32_t>(0x100 + (ifh >> 8 & 0xff)) << 16) | (ifh >> 8 & 0xff);
    EXPECT_EQ(hostos_pidb_put(&pe), 0);
    for (uint32_t aggr : {0u, static_cast<uint32_t>(kMbSub)}) {
      if (aggr != 0 && !sub_queues) continue;
      dpa_qosea_voq_create_req r{};
      r.ifh = ifh;
      r.agg_ifh = aggr;
      r.npu = npu;
      r.slot = 3;
      r.max_bw_kbps = 10000;
      r.port = static_cast<uint16_t>(ifh >> 8 & 0xff);
      r.sys_port = static_cast<uint16_t>(70 + r.port);
      r.pp_port = r.port;
      uint32_t voq = 0, conn = 0;
      EXPECT_EQ(dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1), 0u);
    }
    return ifh;
  }
  uint32_t attach(uint32_t ifh, uint32_t type, uint32_t dir, std::vector<uint32_t> mbrs) {
    mb_entry e(std::move(mbrs));
    mbr_info info{};
    uint32_t err = dpa_qosea_mbr_info_process(ifh, e.bytes, 0, nullptr, &info, nullptr);
    if (err == 0) {
      std::vector<uint8_t> init(QOSEA_INIT_DATA_SIZE, 0);
      strcpy(reinterpret_cast<char *>(&init[QOSEA_INIT_DATA_POLICY_NAME]), "pmap");
      memcpy(&init[4], &kMbBundle, 4);  // the parent: the bundle's main interface
      const uint8_t sum[16] = {1};
      qos_client_target target{};
      target.ifh = ifh;
      target.ma_caps = dir;
      const uint64_t hd = dir == 0 ? pin_ : pdata_;
      if (dir == 0) strcpy(reinterpret_cast<char *>(&init[QOSEA_INIT_DATA_POLICY_NAME]), "pmap-in");
      err = dpa_qosea_caps_add_bndl(ifh, &info, init.data(), &target, hd, hd, sum, type, dir, 0, nullptr);
    }
    dpa_qosea_mbr_info_free(&info);
    return err;
  }
  dpa_qosea_bndl_ctx *ctx() {
    dpa_qosea_bndl_ctx *b = nullptr;
    return dpa_qosea_bndl_ctx_find(kMbBundle, &b, nullptr) == 0 ? b : nullptr;
  }
  // Whether the NPU holds the record of (interface, member, NPU, direction).
  static bool recorded(const mb_call &c) {
    if_qos *r = nullptr;
    npu_ctx *n = world_npu(static_cast<uint8_t>(std::get<2>(c)));
    return n != nullptr &&
           dpa_qosea_if_qos_search(n, static_cast<uint32_t>(std::get<0>(c)), 0, static_cast<uint32_t>(std::get<1>(c)),
                                   static_cast<uint32_t>(std::get<3>(c)), &r, nullptr) == 0 &&
           r != nullptr;
  }
};

TEST_F(QoseaBndlMbr, MemberInformationRefusesWhatTheSlotsCannotHold) {
  // No members at all.
  mb_entry none({});
  mbr_info info{};
  EXPECT_EQ(dpa_qosea_mbr_info_process(kMbBundle, none.bytes, 0, nullptr, &info, nullptr), QOSEA_NO_MEMBERS);
  dpa_qosea_mbr_info_free(&info);
  // A member on an NPU the card does not have, and one whose id is the first past the slots.
  const uint8_t npus = static_cast<uint8_t>(oper_ctx.num_oper_npu_ctx);
  const uint32_t far = member(0x7000, npus);
  struct row {
    const char *what;
    std::vector<uint32_t> handles;
    uint32_t refused;  // index of the refused member
  } rows[] = {{"NPU id equal to the count", {member(0x6100, 0), far}, 1}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    mb_entry e(r.handles);
    info = {};
    EXPECT_EQ(dpa_qosea_mbr_info_process(kMbBundle, e.bytes, 0, nullptr, &info, nullptr), QOSEA_INVALID_INPUT);
    ASSERT_NE(info.status, nullptr);
    EXPECT_EQ(info.status[r.refused], QOSEA_INVALID_INPUT);
    EXPECT_EQ(info.valid_count, r.refused);
    dpa_qosea_mbr_info_free(&info);
  }
  // Fill the member ids up to the last slot (16 with 1024 bundles): the next member's id equals the slot count.
  world_down();
  shmwin_ctl_remove("dpa_qosea_shm");
  ASSERT_EQ(world_up(1024), 0u);
  oper_ctx.evm = hostos_evm_new("qosea_bndl_mbr_1024");
  ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
  const uint32_t max = dnx_qosea_lag_profile.max_members;
  ASSERT_EQ(max, 16u);
  std::vector<uint32_t> all;
  for (uint32_t i = 2; i <= max; ++i) all.push_back(member(0x8000 + i, 1));
  uint16_t id = 0;
  ASSERT_EQ(ifh_2_spa_id(all.back(), nullptr, &id), 0);
  ASSERT_EQ(id, max);
  mb_entry e({all[all.size() - 2], all.back()});
  info = {};
  EXPECT_EQ(dpa_qosea_mbr_info_process(kMbBundle, e.bytes, 0, nullptr, &info, nullptr), QOSEA_INVALID_INPUT);
  EXPECT_EQ(info.status[0], 0u);
  EXPECT_EQ(info.attr[0].mbr_idx, max - 1);
  EXPECT_EQ(info.attr[0].kbps, 10000u);
  EXPECT_EQ(info.status[1], QOSEA_INVALID_INPUT);
  dpa_qosea_mbr_info_free(&info);
}

TEST_F(QoseaBndlMbr, ARemoveIsPrunedOnTheMainButNotOnASubInterface) {
  const uint32_t a = member(0x6100, 0), b = member(0x6200, 0);
  ASSERT_EQ(attach(kMbBundle, DNX_QOSEA_BUNDLE_IF, 0, {a}), 0u);
  // Member b was never recorded: its slot holds nothing (another handle for a's slot is the same case).
  dpa_qosea_bndl_ctx *c = ctx();
  ASSERT_NE(c, nullptr);
  struct row {
    uint32_t ifh;
    uint32_t valid_b;
  } rows[] = {{kMbBundle, 0}, {kMbSub, 1}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.ifh);
    mb_entry e({a, b});
    mbr_info info{};
    dpa_qosea_bndl_ctx *found = nullptr;
    ASSERT_EQ(dpa_qosea_mbr_info_process(r.ifh, e.bytes, 1, &found, &info, nullptr), 0u);
    EXPECT_EQ(found, c);
    EXPECT_EQ(info.attr[0].valid, 1u);
    EXPECT_EQ(info.attr[1].valid, r.valid_b);
    EXPECT_EQ(info.valid_count, 1u + r.valid_b);
    dpa_qosea_mbr_info_free(&info);
  }
}

TEST_F(QoseaBndlMbr, NewMembersJoinTheMainsPolicyWhereTheyAreAndTheSubInterfacesEverywhere) {
  const uint32_t a = member(0x6100, 0);
  ASSERT_EQ(attach(kMbBundle, DNX_QOSEA_BUNDLE_IF, 0, {a}), 0u);
  ASSERT_EQ(attach(kMbSub, DNX_QOSEA_BUNDLE_SUB_IF, 1, {a}), 0u);
  const uint32_t n = member(0x6300, 2);
  // One message, two entries for the bundle: the main and its sub-interface.
  for (uint32_t ifh : {kMbBundle, kMbSub}) {
    mb_entry e({n});
    mbr_info info{};
    dpa_qosea_bndl_ctx *c = nullptr;
    ASSERT_EQ(dpa_qosea_mbr_info_process(ifh, e.bytes, 0, &c, &info, nullptr), 0u);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(dpa_qosea_im_members_add(ifh, c, &info, nullptr), 0u);
    dpa_qosea_mbr_info_free(&info);
  }
  // The main's ingress policy: only NPU 2 gained a member, the member first and then the bundle interface. The
  // sub-interface's egress policy: every NPU of the bundle, the new member where it is.
  const std::vector<mb_call> want = {
      {kMbBundle, n, 2, 0},
      {kMbBundle, 0, 2, 0},
      {kMbSub, n, 2, 1},
      {kMbSub, 0, 2, 1},
  };
  for (const mb_call &w : want) EXPECT_TRUE(recorded(w)) << std::hex << std::get<0>(w) << " " << std::get<1>(w);
  // Nothing of the main's ingress policy on NPU 0, which gained no member.
  EXPECT_FALSE(recorded({kMbBundle, n, 0, 0}));
  dpa_qosea_bndl_ctx *c = ctx();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->npu_mask, 0x5u);
  EXPECT_EQ(c->npu[2].num_mbrs, 1u);  // the second entry found it recorded already
}

TEST_F(QoseaBndlMbr, MembersLeaveTheSubInterfacesPoliciesOfADirectionNotTheMains) {
  // Egress queueing on both the bundle and its sub-interface needs hierarchical QoS.
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_hqos_enabled", 1), 0);
  hostos_pidb_entry pe{};
  pe.info.ifh = kMbSub;
  pe.info.port_word = (0x98u << 16) | 0x21;
  ASSERT_EQ(hostos_pidb_put(&pe), 0);
  const uint32_t a = member(0x6100, 0, false), b = member(0x6200, 2, false);
  ASSERT_EQ(attach(kMbBundle, DNX_QOSEA_BUNDLE_IF, 1, {a, b}), 0u);
  ASSERT_EQ(attach(kMbSub, DNX_QOSEA_BUNDLE_SUB_IF, 1, {a, b}), 0u);
  ASSERT_EQ(attach(kMbBundle, DNX_QOSEA_BUNDLE_IF, 0, {a, b}), 0u);
  mb_entry e({b});
  mbr_info info{};
  dpa_qosea_bndl_ctx *c = nullptr;
  ASSERT_EQ(dpa_qosea_mbr_info_process(kMbBundle, e.bytes, 1, &c, &info, nullptr), 0u);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(dpa_qosea_im_members_rem(c, &info, nullptr), 0u);
  dpa_qosea_mbr_info_free(&info);
  // Ingress: the main's policy; egress: the sub-interface's, not the main's. The NPU left without members loses
  // the interface's own record too.
  const std::vector<mb_call> gone = {
      {kMbBundle, b, 2, 0},
      {kMbBundle, 0, 2, 0},
      {kMbSub, b, 2, 1},
      {kMbSub, 0, 2, 1},
  };
  for (const mb_call &w : gone) EXPECT_FALSE(recorded(w)) << std::hex << std::get<0>(w) << " " << std::get<1>(w);
  // The main's egress policy keeps member b, and NPU 0 keeps everything.
  EXPECT_TRUE(recorded({kMbBundle, b, 2, 1}));
  for (const mb_call &w : std::vector<mb_call>{{kMbBundle, a, 0, 0}, {kMbSub, a, 0, 1}, {kMbBundle, a, 0, 1}})
    EXPECT_TRUE(recorded(w)) << std::hex << std::get<0>(w) << " " << std::get<1>(w);
  EXPECT_EQ(ctx(), c);
  EXPECT_EQ(c->npu_mask, 0x1u);
  EXPECT_EQ(c->npu[2].num_mbrs, 0u);
}

}  // namespace

}  // namespace bndl_mbr_test

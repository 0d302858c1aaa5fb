// Capabilities of bundle interfaces: per-NPU order, the context's direction flags and sub-interface lists, the undo
// of a failed add, the remove, and the re-resolution at a new bundle bandwidth.
#include <string.h>

#include <string>
#include <tuple>
#include <vector>

#include "hostos/policy/policy.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_bndl.h"
#include "qosea_bndl_caps.h"
#include "qosea_codes.h"
#include "qosea_defq.h"
#include "qosea_classify.h"
#include "qosea_modify.h"
#include "qosea_program.h"
#include "qosea_fixture.h"
#include "qosea_scol.h"
#include "qosea_spi.h"
#include "qosea_world.h"

namespace bndl_caps_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kCpBundle = 0x6000, kCpSub = 0x6001, kCpSub2 = 0x6002;
// Members: two on NPU 0, one on NPU 2.
constexpr uint32_t kCpMbr[3] = {0x6100, 0x6200, 0x6300};
constexpr uint8_t kCpMbrNpu[3] = {0, 0, 2};

// The 176-byte caps init data of an entry.
std::vector<uint8_t> cp_init_data(const char *policy, const char *spi = "") {
  std::vector<uint8_t> d(QOSEA_INIT_DATA_SIZE, 0);
  strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_POLICY_NAME]), policy, 63);
  strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_SPI_NAME]), spi, 63);
  memcpy(&d[4], &kCpBundle, 4);  // the parent: the bundle's main interface
  return d;
}

struct cp_members {
  std::vector<uint32_t> ifh;
  std::vector<mbr_info_attr> attr;
  std::vector<uint32_t> status;
  mbr_info info{};
  mbr_info *get() {
    info = {ifh.data(), attr.data(), status.data(), static_cast<uint16_t>(ifh.size()),
            static_cast<uint16_t>(ifh.size())};
    return &info;
  }
};

cp_members cp_all_members() {
  cp_members m;
  for (int i = 0; i < 3; ++i) {
    m.ifh.push_back(kCpMbr[i]);
    m.attr.push_back(mbr_info_attr{static_cast<uint16_t>(i), 10000, kCpMbrNpu[i], 1, 1});
    m.status.push_back(0);
  }
  return m;
}

if_qos *cp_record(uint32_t ifh, uint32_t ul, uint32_t dir, uint8_t npu) {
  if_qos *rec = nullptr;
  EXPECT_EQ(dpa_qosea_if_qos_search(world_npu(npu), ifh, 0, ul, dir, &rec, nullptr), 0u);
  return rec;
}

class QoseaBndlCaps : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
    ASSERT_EQ(world_up(), 0u);
    world_intf(kCpBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    world_intf(kCpSub, "Bundle-Ether1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kCpBundle);
    world_intf(kCpSub2, "Bundle-Ether1.2", HOSTOS_IM_TYPE_SUBINTF, 0, kCpBundle);
    for (int i = 0; i < 3; ++i) {
      std::string name = "HundredGigE0/0/" + std::to_string(kCpMbrNpu[i]) + "/" + std::to_string(i);
      world_intf(kCpMbr[i], name.c_str(), 30, kCpMbrNpu[i]);
      member_port(kCpMbr[i], kCpMbrNpu[i], static_cast<uint16_t>(8 + i));
      ASSERT_EQ(hostos_im_set_pic(kCpMbr[i], (static_cast<uint64_t>(i & 1) << 59) | 0x10), 0);
      ASSERT_EQ(hostos_im_set_bandwidth(kCpMbr[i], 10000), 0);
    }
    ASSERT_EQ(hostos_im_set_bandwidth(kCpBundle, 30000), 0);
    {
      // The bundle in the port-interface database, as its members' schedulers look it up.
      hostos_pidb_entry e{};
      e.info.ifh = kCpBundle;
      e.info.port_word = (0x99u << 16) | 0x20;
      ASSERT_EQ(hostos_pidb_put(&e), 0);
    }
    {
      // The bundle's own queues.
      dpa_qosea_voq_create_req r{};
      r.ifh = kCpBundle;
      r.slot = 3;
      r.max_bw_kbps = 30000;
      r.port = 20;
      r.sys_port = 90;
      r.pp_port = 30;
      uint32_t voq = 0, conn = 0;
      ASSERT_EQ(dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1), 0u);
    }
  }
  void TearDown() override {
    qosea_scol_lock_fail(nullptr, 0, 0);
    world_down();
    QoseaTest::TearDown();
  }
  uint32_t add(uint32_t ifh, uint32_t ea_type, uint32_t dir, const char *spi = "") {
    cp_members m = cp_all_members();
    auto init = cp_init_data("pmap", spi);
    qos_client_target target{};
    target.ifh = ifh;
    target.ma_caps = dir;
    const uint8_t sum[16] = {7};
    const uint64_t hd = pmap();
    return dpa_qosea_caps_add_bndl(ifh, m.get(), init.data(), &target, hd, hd, sum, ea_type, dir, 0, nullptr);
  }
  // A member port as the policy programming finds it: its local id (the NPU's unit in bits 8-10) and its queues,
  // its own and under each bundle sub-interface.
  static void member_port(uint32_t ifh, uint8_t npu, uint16_t pp_port) {
    hostos_im_intf row{};
    ASSERT_EQ(hostos_im_get(ifh, &row), 0);
    row.has_cid = 1;
    row.cid = static_cast<uint32_t>(npu) << 8 | pp_port;
    ASSERT_EQ(hostos_im_remove(ifh), 0);
    ASSERT_EQ(hostos_im_add(&row), 0);
    for (uint32_t aggr : {0u, static_cast<uint32_t>(kCpSub), static_cast<uint32_t>(kCpSub2)}) {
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
      ASSERT_EQ(dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1), 0u);
    }
  }
  // The policy the records carry: the policy client's own handle of "pmap" (the class-default alone).
  static uint64_t pmap() {
    if (hostos_policy::policy_handle("pmap") == nullptr) {
      hostos_policy::ClassDef c;
      c.name = "class-default";
      c.class_default = true;
      EXPECT_EQ(hostos_policy::define(hostos_policy::PolicyMapDef{"pmap", {c}, {}}), 0);
    }
    return reinterpret_cast<uint64_t>(hostos_policy::policy_handle("pmap"));
  }
  dpa_qosea_bndl_ctx *ctx() {
    dpa_qosea_bndl_ctx *b = nullptr;
    return dpa_qosea_bndl_ctx_find(kCpBundle, &b, nullptr) == 0 ? b : nullptr;
  }
};

TEST_F(QoseaBndlCaps, EachNpuProgramsItsMembersBeforeTheBundleLowestNpuFirst) {
  ASSERT_EQ(add(kCpBundle, DNX_QOSEA_BUNDLE_IF, 0), 0u);
  // Each NPU's list holds its records in the order they were programmed: the members, then the bundle.
  const std::vector<std::vector<uint32_t>> want = {{kCpMbr[0], kCpMbr[1], 0}, {}, {kCpMbr[2], 0}};
  for (uint8_t npu : {0, 2}) {
    std::vector<uint32_t> order;
    for (if_qos *r = dpa_qosea_first_if_qos_get_by_npu_ctx(world_npu(npu)); r != nullptr; r = r->ll_next)
      if (r->ifh == kCpBundle) order.push_back(r->ul_ifh);
    EXPECT_EQ(order, want[npu]) << int(npu);
  }
  dpa_qosea_bndl_ctx *b = ctx();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->main_caps[0], 1u);
  EXPECT_EQ(b->main_caps[1], 0u);
  EXPECT_EQ(b->npu_mask, 0x5u);
  // The bundle's record on NPU 0 is resolved against both members' bandwidth, split by core; a member's record
  // against its own.
  if_qos *main0 = cp_record(kCpBundle, 0, 0, 0);
  ASSERT_NE(main0, nullptr);
  EXPECT_EQ(main0->intf_kbps, 20000u);
  EXPECT_EQ(main0->ifh_core_npu.ifh, 0u);
  EXPECT_EQ(main0->ifh_core_npu.npu_id, 0u);
  EXPECT_EQ(main0->ifh_core_npu.ifh_core[0].ifh_kbps, 10000u);
  EXPECT_EQ(main0->ifh_core_npu.ifh_core[1].ifh_kbps, 10000u);
  if_qos *mbr = cp_record(kCpBundle, kCpMbr[2], 0, 2);
  ASSERT_NE(mbr, nullptr);
  EXPECT_EQ(mbr->ea_intf_type, static_cast<uint32_t>(DNX_QOSEA_BUNDLE_MEMBER_IF));
  EXPECT_EQ(mbr->intf_kbps, 10000u);
}

TEST_F(QoseaBndlCaps, TheOtherDirectionReusesTheContextAndSetsOnlyItsFlag) {
  ASSERT_EQ(add(kCpBundle, DNX_QOSEA_BUNDLE_IF, 0), 0u);
  dpa_qosea_bndl_ctx *b = ctx();
  ASSERT_EQ(add(kCpBundle, DNX_QOSEA_BUNDLE_IF, 1), 0u);
  EXPECT_EQ(ctx(), b);
  EXPECT_EQ(b->main_caps[0], 1u);
  EXPECT_EQ(b->main_caps[1], 1u);
  EXPECT_EQ(b->npu[0].num_mbrs, 2u);  // the members are not counted again
  EXPECT_EQ(dpa_qosea_bndl_active_cnt(nullptr), 1u);
}

TEST_F(QoseaBndlCaps, AFailedStatisticsRegistrationIsUndoneWhole) {
  struct row {
    const char *what;
    bool main_ingress_first;
    uint32_t ifh, ea_type, dir;
  } rows[] = {
      {"a sub-interface's only policy", false, kCpSub, DNX_QOSEA_BUNDLE_SUB_IF, 0},
      {"the main's egress beside its ingress", true, kCpBundle, DNX_QOSEA_BUNDLE_IF, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    if (r.main_ingress_first) {
      ASSERT_EQ(add(kCpBundle, DNX_QOSEA_BUNDLE_IF, 0), 0u);
    }
    // The aggregate statistics-collection tree cannot be taken for the add.
    qosea_scol_lock_fail(&dpa_qosea_shmwin_context_get()->agg_scol_tree, QOSEA_NO_MEMORY, 1);
    EXPECT_EQ(add(r.ifh, r.ea_type, r.dir, "spi1"), QOSEA_NO_MEMORY);
    qosea_scol_lock_fail(nullptr, 0, 0);
    for (uint8_t npu : {0, 2}) {
      EXPECT_EQ(cp_record(r.ifh, 0, r.dir, npu), nullptr) << int(npu);
      for (uint32_t m : kCpMbr) EXPECT_EQ(cp_record(r.ifh, m, r.dir, npu), nullptr) << int(npu);
    }
    dpa_qosea_bndl_ctx *b = ctx();
    if (!r.main_ingress_first) {
      EXPECT_EQ(b, nullptr);  // the context held nothing else
      EXPECT_EQ(dpa_qosea_bndl_active_cnt(nullptr), 0u);
      // The shared instance the sub-interface joined holds no reference after the undo.
      uint64_t id = 0;
      if (instance_manager_get_spi_id_by_name("spi1", 1, r.dir, &id) == 0 && id != 0) {
        if_qos *inst = nullptr;
        EXPECT_EQ(instance_manager_get_instance_if_qos(id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, r.dir, &inst), 0u);
        EXPECT_TRUE(inst == nullptr || inst->instance_count == 0);
      }
    } else {
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->main_caps[0], 1u);
      EXPECT_EQ(b->main_caps[1], 0u);
      EXPECT_EQ(b->sub_if_list[0].count + b->sub_if_list[1].count, 0u);
      EXPECT_EQ(b->npu[0].num_mbrs, 2u);
      EXPECT_NE(cp_record(kCpBundle, 0, 0, 0), nullptr);
    }
  }
}

TEST_F(QoseaBndlCaps, RemovingASubInterfacesEgressKeepsTheMainsIngress) {
  ASSERT_EQ(add(kCpBundle, DNX_QOSEA_BUNDLE_IF, 0), 0u);
  ASSERT_EQ(add(kCpSub, DNX_QOSEA_BUNDLE_SUB_IF, 1), 0u);
  dpa_qosea_bndl_ctx *b = ctx();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->sub_if_list[1].count, 1u);
  EXPECT_EQ(b->main_caps[1], 0u);
  ASSERT_NE(cp_record(kCpSub, kCpMbr[2], 1, 2), nullptr);
  EXPECT_EQ(dpa_qosea_caps_remove_bndl(kCpSub, 0, 1, nullptr), 0u);
  EXPECT_EQ(ctx(), b);
  EXPECT_EQ(b->sub_if_list[1].count, 0u);
  EXPECT_EQ(b->main_caps[0], 1u);
  EXPECT_EQ(b->npu[0].member_array[0].mbr_ifh, kCpMbr[0]);
  EXPECT_EQ(b->npu[2].member_array[2].mbr_ifh, kCpMbr[2]);
  for (uint8_t npu : {0, 2}) {
    EXPECT_EQ(cp_record(kCpSub, 0, 1, npu), nullptr);
    EXPECT_NE(cp_record(kCpBundle, 0, 0, npu), nullptr);
  }
  EXPECT_EQ(cp_record(kCpSub, kCpMbr[2], 1, 2), nullptr);
  // The last policy goes: every record, and the context with it.
  EXPECT_EQ(dpa_qosea_caps_remove_bndl(kCpBundle, 0, 0, nullptr), 0u);
  EXPECT_EQ(ctx(), nullptr);
  EXPECT_EQ(cp_record(kCpBundle, kCpMbr[0], 0, 0), nullptr);
  EXPECT_EQ(dpa_qosea_caps_remove_bndl(kCpBundle, 0, 0, nullptr), QOSEA_BUNDLE_NO_CTX);
}

TEST_F(QoseaBndlCaps, NewMembersReResolveTheBundleAtItsNewBandwidthSaturated) {
  hostos_policy::ClassDef c1, c2;
  c1.name = "c1";
  c1.actions = {hostos_policy::action_bw_remaining({40, PLWKR_UNIT_PERCENT})};
  c1.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{1, 1}})};  // its queue
  c2.name = "class-default";
  c2.class_default = true;
  ASSERT_EQ(hostos_policy::define(hostos_policy::PolicyMapDef{"pmap", {c1, c2}, {}}), 0);
  ASSERT_EQ(add(kCpBundle, DNX_QOSEA_BUNDLE_IF, 1), 0u);  // egress: a queueing policy
  dpa_qosea_bndl_ctx *b = ctx();
  if_qos *main0 = cp_record(kCpBundle, 0, 1, 0);
  ASSERT_NE(main0, nullptr);
  main0->pdatahd = reinterpret_cast<uint64_t>(hostos_policy::policy_handle("pmap"));
  // Twelve more members of 400 Gbit/s on NPU 0: their sum does not fit 32 bits.
  cp_members more;
  for (uint32_t i = 0; i < 12; ++i) {
    const uint32_t ifh = 0x7100 + i;
    world_intf(ifh, ("HundredGigE0/0/0/" + std::to_string(10 + i)).c_str(), 30, 0);
    member_port(ifh, 0, static_cast<uint16_t>(40 + i));
    ASSERT_EQ(hostos_im_set_pic(ifh, 0x10), 0);
    ASSERT_EQ(hostos_im_set_bandwidth(ifh, 400000000), 0);
    more.ifh.push_back(ifh);
    more.attr.push_back(mbr_info_attr{static_cast<uint16_t>(10 + i), 400000000, 0, 1, 1});
    more.status.push_back(0);
  }
  ASSERT_EQ(dpa_qosea_bndl_mbrs_add(more.get(), b, nullptr, 0), 0u);
  EXPECT_EQ(b->npu[0].intf_kbps, 20000u + 12ull * 400000000u);
  auto init = cp_init_data("pmap");
  qos_client_target target{};
  target.ifh = kCpBundle;
  target.ma_caps = 1;
  const uint8_t sum[16] = {7};
  ASSERT_EQ(dpa_qosea_bndl_caps_add_per_npu(kCpBundle, b, more.get(), 0, init.data(), &target, main0->pdatahd,
                                            main0->pdatahd, sum, 1, DNX_QOSEA_BUNDLE_IF, 0, 1, nullptr, 0),
            0u);
  EXPECT_EQ(main0->intf_kbps, 0xFFFFFFFFu);
  EXPECT_EQ(main0->ifh_core_npu.ifh_core[0].ifh_kbps, 10000u + 12ull * 400000000u);
  EXPECT_NE(cp_record(kCpBundle, 0x7100 + 11, 1, 0), nullptr);  // the new members got their records first
}

// ---- modify on a bundle ----

// A modify request for the bundle's policy as the policy client's Apply gives it.
modify_req cp_modify_req(uint64_t hd, uint32_t dir) {
  modify_req req{};
  req.action = QOSEA_MOD_APPLY;
  req.target.ifh = kCpBundle;
  req.target.ma_caps = dir;
  req.pmaphd = req.pdatahd = hd;
  snprintf(req.policy_name, sizeof req.policy_name, "pmap");
  return req;
}

TEST_F(QoseaBndlCaps, RemovalStepsSkipTheNpusWhereTheBundleHasNoRecords) {
  ASSERT_EQ(add(kCpBundle, DNX_QOSEA_BUNDLE_IF, 0), 0u);
  // NPU 2 holds none of the bundle's records (its add never came): the bundle's and its member's go.
  for (uint32_t ul : {0u, kCpMbr[2]}) {
    if_qos *r = cp_record(kCpBundle, ul, 0, 2);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(dpa_qosea_policy_remove(world_npu(2), r, 0), 0u);
  }
  modify_req req = cp_modify_req(pmap(), 0);
  // The old policy's removal does NPU 0 and finds nothing to do on NPU 2.
  EXPECT_EQ(dpa_qosea_intf_action(kCpBundle, 0, 0, 1, dpa_qosea_old_policy_remove, &req, nullptr), 0u);
  for (uint32_t ul : {0u, kCpMbr[0], kCpMbr[1]}) EXPECT_EQ(cp_record(kCpBundle, ul, 0, 0), nullptr) << ul;
  EXPECT_EQ(dpa_qosea_old_policy_remove(kCpBundle, 0, kCpMbr[2], 2, 0, &req, nullptr), 0u);
  // The verification and the in-place add do not skip: they answer that the NPU has no record.
  EXPECT_EQ(dpa_qosea_modify_verify(kCpBundle, 0, 0, 2, 0, &req, nullptr), QOSEA_MOD_NO_BNDL_IF_QOS);
  EXPECT_EQ(dpa_qosea_egress_new_class_list_add(kCpBundle, 0, 0, 2, 1, &req, nullptr), QOSEA_MOD_NO_BNDL_IF_QOS);
}

TEST_F(QoseaBndlCaps, ABandwidthChangeOfAMembersRecordTouchesOnlyItsNpu) {
  ASSERT_EQ(add(kCpBundle, DNX_QOSEA_BUNDLE_IF, 1), 0u);  // egress: rebuilt in place
  if_qos *far = cp_record(kCpBundle, kCpMbr[2], 1, 2);
  ASSERT_NE(far, nullptr);
  std::vector<if_qos *> near;
  std::vector<uint64_t> near_kbps;
  for (uint32_t ul : {0u, kCpMbr[0], kCpMbr[1]}) {
    near.push_back(cp_record(kCpBundle, ul, 1, 0));
    ASSERT_NE(near.back(), nullptr) << ul;
    near_kbps.push_back(near.back()->intf_kbps);
  }
  const uint64_t far_before = far->intf_kbps;
  ASSERT_EQ(dpa_qosea_policy_bw_modify(far, kCpMbr[2], 2, 5000, nullptr), 0u);
  EXPECT_EQ(cp_record(kCpBundle, kCpMbr[2], 1, 2), far);
  EXPECT_NE(far->intf_kbps, far_before);
  EXPECT_EQ(far->intf_kbps, 5000u);
  EXPECT_EQ(far->dirty, 0u);
  // NPU 0's records are as they were.
  for (size_t i = 0; i < near.size(); ++i) {
    EXPECT_EQ(near[i]->intf_kbps, near_kbps[i]) << i;
    EXPECT_EQ(near[i]->dirty, 0u);
  }
}

}  // namespace

}  // namespace bndl_caps_test

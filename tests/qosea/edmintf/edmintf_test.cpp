// The interface, bundle and class show on attached policies: interface lists with their direction texts, policy
// details per NPU with the slot check and the bundle and CEM bandwidth rules, bundle members and information, the
// class get, list and datalist with the show mark, and the class record's configured and hardware values.
#include "edmintf_support.h"

namespace edmintf_show {

using namespace edmintftest;

constexpr uint32_t kVirtSub = 0x3040;
constexpr uint32_t kBndl = 0x3080;
constexpr uint32_t kOtherSlotMain = 0x00033000, kSharedSlotMain = 0x00103000;

// Two policies on one egress direction: a queuing one and a marking one.
class Dual : public EdmIntf {
 protected:
  void SetUp() override {
    EdmIntf::SetUp();
    ASSERT_EQ(hostos_policy::define(pmap("ip", {klass("i1", {tc(3)}), cdef({tc(0)})})), 0);
    ASSERT_EQ(attach(kMain2, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
    ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", 1), 0);  // where egress DSCP marking is taken
    ASSERT_EQ(hostos_policy::define(egress_q("eq", true)), 0);
    ASSERT_EQ(hostos_policy::define(pmap("mk", {cdef({mark(PLWKR_MARK_DSCP, 10)})})), 0);
    // The interface manager's add of the egress entry whose policy names a secondary: both kinds attach.
    hostos_group_set_local_node(0x0001);
    ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
    hostos_policy::set_secondaries("eq", {{"mk", 0, 0}});
    ASSERT_EQ(im_add(kMain, 166, "eq"), 0);
    ASSERT_NE(rec(kMain, 1, false), nullptr);
    ASSERT_NE(rec(kMain, 1, true), nullptr);
  }
};

TEST_F(Dual, InterfaceListNamesEachPolicyWithItsDirectionText) {
  const show_answer a = show(HOSTOS_SYSDB_SHOW_LIST, "interfaces");
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(sorted(a.names()), sorted({hex(kMain) + ",output_queue/", hex(kMain) + ",output_mark/",
                                       hex(kMain2) + ",input/"}));
  // The same list answers the "qosinterfaces" path; the bundle list holds none of these.
  EXPECT_EQ(sorted(show(HOSTOS_SYSDB_SHOW_LIST, "qosinterfaces").names()), sorted(a.names()));
  const show_answer b = show(HOSTOS_SYSDB_SHOW_LIST, "bundleinterfaces");
  EXPECT_EQ(b.rc, 0);
  EXPECT_TRUE(b.entries.empty());
}

TEST_F(Dual, PolicyDetailsGetTakesTheSelectorOfItsTextAndTheDatalistBothPolicies) {
  struct row {
    const char *dir;
    const char *policy;
  } rows[] = {{"output_queue", "eq"}, {"output_mark", "mk"}, {"output", "mk"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.dir);
    const show_answer a = show(HOSTOS_SYSDB_SHOW_GET, "interfaces/" + hex(kMain) + "," + r.dir + "/PolicyDetails");
    ASSERT_EQ(a.rc, 0);
    const decoded d = decode(a.value.data(), static_cast<uint32_t>(a.value.size()), dpa_qosea_show_if_qos_info_st_bag);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.text.at("PolicyName"), r.policy);
    EXPECT_EQ(d.at("InterfaceHandle"), kMain);
    EXPECT_EQ(d.at("InterfaceBandwidthkbps"), 100000000u);
    // An egress record of a plain interface shows its VOQ base.
    EXPECT_EQ(d.at("VOQ_BaseAddress"), rec(kMain, 1, std::string(r.policy) == "mk")->voq_base);
  }
  const show_answer l = show(HOSTOS_SYSDB_SHOW_DATALIST, "interfaces/" + hex(kMain) + ",output/PolicyDetails");
  ASSERT_EQ(l.rc, 0);
  ASSERT_EQ(l.entries.size(), 2u);
  std::vector<std::string> names;
  for (const auto &e : l.entries) {
    EXPECT_EQ(e.name, "");
    names.push_back(decode(e.value.data(), static_cast<uint32_t>(e.value.size()), dpa_qosea_show_if_qos_info_st_bag)
                        .text.at("PolicyName"));
  }
  // The marking policy's selector comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"mk", "eq"}));
  EXPECT_EQ(rec(kMain, 1, false)->show_mark, 1u);
  EXPECT_EQ(rec(kMain, 1, true)->show_mark, 1u);
  // An ingress record shows no VOQ base; a direction without a policy has no details.
  const show_answer in = show(HOSTOS_SYSDB_SHOW_GET, "interfaces/" + hex(kMain2) + ",input/PolicyDetails");
  ASSERT_EQ(in.rc, 0);
  EXPECT_FALSE(decode(in.value.data(), static_cast<uint32_t>(in.value.size()), dpa_qosea_show_if_qos_info_st_bag)
                   .has("VOQ_BaseAddress"));
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_GET, "interfaces/" + hex(kMain2) + ",output/PolicyDetails").rc,
            static_cast<int>(kNoPolicy));
  EXPECT_TRUE(edm_printed("qos_ea_get_policy_type_and_info could not find any police on ifh 0x3010 dir 1"));
}

TEST_F(Dual, DirectionTextsOfTheDetailsAndClassHandlers) {
  const std::string base = "interfaces/" + hex(kMain) + ",";
  struct row {
    int kind;
    std::string path;
    int rc;
  } rows[] = {
      {HOSTOS_SYSDB_SHOW_GET, base + "sideways/PolicyDetails", static_cast<int>(kBadKey)},
      {HOSTOS_SYSDB_SHOW_DATALIST, base + "/PolicyDetails", static_cast<int>(kBadKey)},
      {HOSTOS_SYSDB_SHOW_DATALIST, base + "outputs/class", 0},  // any "output" prefix is egress
      {HOSTOS_SYSDB_SHOW_DATALIST, base + "Output/class", static_cast<int>(kBadKey)},
      {HOSTOS_SYSDB_SHOW_DATALIST, base + "inputoutput/class", static_cast<int>(kNotFound)},
      // The plain class get and list take every text that does not begin "input" as egress.
      {HOSTOS_SYSDB_SHOW_LIST, base + "sideways/class", 0},
      {HOSTOS_SYSDB_SHOW_GET, base + "sideways/class/q1", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(show(r.kind, r.path).rc, r.rc);
  }
  EXPECT_TRUE(edm_printed("ERR: dpa_qosea_fill_show_bag_ifqos:2636:Invalid direction string"));
  EXPECT_TRUE(edm_printed("ERR: dpa_qosea_fill_show_bag:2130:Invalid direction string"));
}

TEST_F(Dual, PlainOutputClassDatalistTakesTheMarkingRecordOnlyWhenTheDetailsMarkedIt) {
  const std::string path = "interfaces/" + hex(kMain) + ",output/class";
  auto first_class = [&](const show_answer &a) {
    EXPECT_EQ(a.rc, 0);
    return a.entries.empty() ? std::string() : a.entries.front().name;
  };
  // No mark yet: the queuing record.
  EXPECT_EQ(first_class(show(HOSTOS_SYSDB_SHOW_DATALIST, path)), "q1,________");
  ASSERT_EQ(show(HOSTOS_SYSDB_SHOW_DATALIST, "interfaces/" + hex(kMain) + ",output/PolicyDetails").rc, 0);
  // Marked by the details: the marking record, whose mark the datalist then clears.
  EXPECT_EQ(first_class(show(HOSTOS_SYSDB_SHOW_DATALIST, path)), "class-default,________");
  EXPECT_EQ(rec(kMain, 1, true)->show_mark, 0u);
  EXPECT_EQ(first_class(show(HOSTOS_SYSDB_SHOW_DATALIST, path)), "q1,________");
  // The explicit texts pick their record whatever the mark.
  EXPECT_EQ(first_class(show(HOSTOS_SYSDB_SHOW_DATALIST, "interfaces/" + hex(kMain) + ",output_mark/class")),
            "class-default,________");
}

// ---- policy details on two NPUs, the slot check ----

TEST_F(EdmIntf, PolicyDetailsOfAnInterfaceOnTwoNpusListsTheLowestFirstAndAGetShowsOnlyIt) {
  world_intf(kVirtSub, "PW-Ether1.1", HOSTOS_IM_TYPE_VIRTUAL, 0, kMain);
  ASSERT_EQ(hostos_im_set_pic(kVirtSub, 0x10), 0);
  const uint32_t zero = 0;
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("l2intf"), &kVirtSub, sizeof kVirtSub, "policer_cascade_entry", 0, &zero,
                                  sizeof zero),
            0);
  ASSERT_EQ(hostos_policy::define(pmap("ip", {klass("i1", {tc(3)}), cdef({tc(0)})})), 0);
  ASSERT_EQ(attach(kVirtSub, DNX_QOSEA_L3_SUB_IF, 0, "ip", 0, kMain, "spi7"), 0u);
  const std::string path = "interfaces/" + hex(kVirtSub) + ",input/PolicyDetails";
  const show_answer l = show(HOSTOS_SYSDB_SHOW_DATALIST, path);
  ASSERT_EQ(l.rc, 0);
  // A virtual interface is on every NPU of the card: one entry each, lowest NPU first.
  ASSERT_GE(oper_ctx.num_oper_npu_ctx, 2u);
  ASSERT_EQ(l.entries.size(), oper_ctx.num_oper_npu_ctx);
  for (size_t i = 0; i < l.entries.size(); ++i) {
    const decoded d =
        decode(l.entries[i].value.data(), static_cast<uint32_t>(l.entries[i].value.size()), dpa_qosea_show_if_qos_info_st_bag);
    EXPECT_EQ(d.at("NPU_ID"), i);
    EXPECT_EQ(d.at("SPI_Id"), rec(kVirtSub, 0, false, static_cast<uint8_t>(i))->spi_id);
    EXPECT_NE(d.at("SPI_Id"), 0u);
  }
  const show_answer g = show(HOSTOS_SYSDB_SHOW_GET, path);
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(decode(g.value.data(), static_cast<uint32_t>(g.value.size()), dpa_qosea_show_if_qos_info_st_bag).at("NPU_ID"),
            0u);
}

TEST_F(EdmIntf, SlotCheckPassesThisSlotTheSharedSlotAndWhatItCannotClassify) {
  world_intf(kOtherSlotMain, "HundredGigE0/3/0/0", 1, 0);
  world_intf(kSharedSlotMain, "HundredGigE0/16/0/0", 1, 0);
  world_intf(kOtherSlotMain + 1, "HundredGigE0/3/0/0.1", HOSTOS_IM_TYPE_SUBINTF, 0, kOtherSlotMain);
  struct row {
    const char *what;
    uint32_t ifh;
    uint32_t rc;
    const char *print;
  } rows[] = {
      {"main interface of this slot", kMain, 0, nullptr},
      {"main interface of another slot", kOtherSlotMain, kOtherSlot, "My slot 0 does not match if slot 3"},
      {"main interface of slot 16", kSharedSlotMain, 0, nullptr},
      {"sub-interface of another slot", kOtherSlotMain + 1, 0, nullptr},
      {"interface the manager does not know", 0x7777, 0, "failed to get intf_type for ifh 0x7777"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    debug_ctl_output_clear();
    EXPECT_EQ(dpa_qosea_check_ifh_is_present(r.ifh), r.rc);
    if (r.print != nullptr) { EXPECT_TRUE(edm_printed(r.print)); }
  }
  // Through the show: another slot's main interface is refused before anything is searched.
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_DATALIST, "interfaces/" + hex(kOtherSlotMain) + ",input/PolicyDetails").rc,
            static_cast<int>(kOtherSlot));
  EXPECT_TRUE(edm_printed("Interface not found, returning rc=0x40828600"));
  // On a route processor this node's slot is 0, read once.
  qosea_edm_intf_reset_for_test();
  ASSERT_EQ(hostos_platform_set("rp", "1"), 0);
  ASSERT_EQ(hostos_platform_set("slot", "3"), 0);
  EXPECT_EQ(dpa_qosea_check_ifh_is_present(kMain), 0u);
  EXPECT_EQ(dpa_qosea_check_ifh_is_present(kOtherSlotMain), kOtherSlot);
}

uint32_t g_cem_internal = 0;
uint32_t cem_internal_of(uint32_t, uint32_t) { return g_cem_internal; }

TEST_F(EdmIntf, DetailsShowTheCemHandlesBandwidthAndTheWatchdogsPfcMode) {
  constexpr uint32_t kCem = 0x3100, kCemPort = 0x3020;
  main_port(kCem, "CEM0_0_0_1", 1);
  main_port(kCemPort, "CEM0_0_0_9", 1);
  ASSERT_EQ(hostos_im_set_bandwidth(kCem, 2500000), 0);
  ASSERT_EQ(hostos_im_set_bandwidth(kCemPort, 100000000), 0);
  g_cem_internal = kCemPort;
  oper_ctx.cem_driver_client_ops->internal_ifh = cem_internal_of;
  ASSERT_EQ(hostos_policy::define(pmap("cp", {cdef({tc(0)})})), 0);
  ASSERT_EQ(im_add(kCem, 165, "cp"), 0);
  // The watchdog's table names the CEM port with PFC mode 2.
  pfcwd_info info{};
  info.count = 1;
  pfc_intf_entry entry{};
  entry.ifh = kCemPort;
  entry.valid = 1;
  entry.pfc = 2;
  oper_ctx.pfcwd_info = &info;
  oper_ctx.pfc_intf_arr = &entry;
  const show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, "interfaces/" + hex(kCem) + ",input/PolicyDetails");
  oper_ctx.pfcwd_info = nullptr;
  oper_ctx.pfc_intf_arr = nullptr;
  oper_ctx.cem_driver_client_ops->internal_ifh = nullptr;
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(a.entries.size(), 1u);
  const decoded d =
      decode(a.entries[0].value.data(), static_cast<uint32_t>(a.entries[0].value.size()), dpa_qosea_show_if_qos_info_st_bag);
  EXPECT_EQ(d.at("InterfaceHandle"), kCemPort);
  EXPECT_EQ(d.at("InterfaceBandwidthkbps"), 2500000u);
  EXPECT_EQ(d.at("InterfaceBandwidthKbps"), 0u);
  // The details work on the internal handle: its watchdog entry gives the mode.
  EXPECT_EQ(d.at("PFC"), 2u);
  // A CEM bandwidth that cannot be read shows 0, with its print and trace record (line, CEM handle, code).
  ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
  oper_ctx.cem_driver_client_ops->internal_ifh = cem_internal_of;
  ASSERT_EQ(hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, kCem, EIO, 0, 1), 0);
  const show_answer f = show(HOSTOS_SYSDB_SHOW_DATALIST, "interfaces/" + hex(kCem) + ",input/PolicyDetails");
  oper_ctx.cem_driver_client_ops->internal_ifh = nullptr;
  ASSERT_EQ(f.rc, 0);
  ASSERT_EQ(f.entries.size(), 1u);
  EXPECT_EQ(decode(f.entries[0].value.data(), static_cast<uint32_t>(f.entries[0].value.size()),
                   dpa_qosea_show_if_qos_info_st_bag)
                .at("InterfaceBandwidthkbps"),
            0u);
  EXPECT_TRUE(edm_printed("ERR: dpa_qosea_fill_show_bag_ifqos:2383:dpa_fwdlib_get_bw_from_ifh failed: ifh: 0x3100"));
  struct seen_t {
    std::vector<std::vector<uint64_t>> words;
  } seen;
  ltrace_ctl_records(
      "qos_ea/errors",
      [](const ltrace_show_record *r, void *c) {
        if (r->id == 0x31400051Full)
          static_cast<seen_t *>(c)->words.push_back({r->words[0], r->words[1], r->words[2]});
        return 0;
      },
      &seen);
  qos_ea_ltr[0] = qos_ea_ltr[1] = nullptr;
  qos_ea_ltr_ptr = nullptr;
  ASSERT_EQ(seen.words.size(), 1u);
  EXPECT_EQ(seen.words[0], (std::vector<uint64_t>{2383, kCem, EIO}));
  // The plain interface beside it shows its own entry's mode.
  ASSERT_EQ(hostos_policy::define(pmap("ip", {klass("i1", {tc(3)}), cdef({tc(0)})})), 0);
  ASSERT_EQ(attach(kMain2, DNX_QOSEA_L3_MAIN_IF, 0, "ip"), 0u);
  entry.ifh = kMain2;
  oper_ctx.pfcwd_info = &info;
  oper_ctx.pfc_intf_arr = &entry;
  const show_answer p = show(HOSTOS_SYSDB_SHOW_GET, "interfaces/" + hex(kMain2) + ",input/PolicyDetails");
  oper_ctx.pfcwd_info = nullptr;
  oper_ctx.pfc_intf_arr = nullptr;
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(decode(p.value.data(), static_cast<uint32_t>(p.value.size()), dpa_qosea_show_if_qos_info_st_bag).at("PFC"), 2u);
}

// ---- bundles ----

class Bundle : public EdmIntf {
 protected:
  void SetUp() override {
    EdmIntf::SetUp();
    world_intf(kBndl, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    ASSERT_EQ(dpa_qosea_bundle_ctx_create(kBndl, &b_, nullptr), 0u);
    for (uint8_t npu = 0; npu < 2; ++npu) dpa_qosea_bndl_npu_ctx_init(b_, npu);
    b_->npu_mask = 0x3;
  }
  void member(uint8_t npu, uint16_t slot, uint32_t ifh) {
    bundle_npu_ctx *e = &b_->npu[npu];
    ASSERT_NE(e->member_array, nullptr);
    e->member_array[slot].mbr_ifh = ifh;
    e->member_array[slot].mbr_active = 1;
    ++e->num_mbrs;
    if (slot + 1 > e->max_mbr_idx) e->max_mbr_idx = static_cast<uint16_t>(slot + 1);
  }
  dpa_qosea_bndl_ctx *b_ = nullptr;
};

TEST_F(Bundle, InformationListsEachNpusMembersAndTheMemberListTheKeysNpu) {
  member(0, 2, 0x3100);
  member(0, 5, 0x3101);
  member(1, 0, 0x3200);
  const show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, "bundleinfo/" + hex(kBndl));
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(a.entries.size(), 2u);
  const decoded n0 = decode(a.entries[0].value.data(), static_cast<uint32_t>(a.entries[0].value.size()),
                            dpa_qosea_bundle_info_st_bag);
  const decoded n1 = decode(a.entries[1].value.data(), static_cast<uint32_t>(a.entries[1].value.size()),
                            dpa_qosea_bundle_info_st_bag);
  EXPECT_EQ(n0.at("NPU_ID"), 0u);
  EXPECT_EQ(n0.at("MemberList[0]"), 0x3100u);
  EXPECT_EQ(n0.at("MemberList[1]"), 0x3101u);
  EXPECT_FALSE(n0.has("MemberList[2]"));
  EXPECT_EQ(n1.at("NPU_ID"), 1u);
  EXPECT_EQ(n1.at("MemberList[0]"), 0x3200u);
  EXPECT_FALSE(n1.has("MemberList[1]"));

  const std::string members = "bundleinterfaces/" + hex(kBndl) + ",0x0,output/memberinterface";
  const show_answer m = show(HOSTOS_SYSDB_SHOW_LIST, members);
  ASSERT_EQ(m.rc, 0);
  EXPECT_EQ(m.names(), (std::vector<std::string>{"0x3100/", "0x3101/"}));
  // An NPU key at or beyond the NPU count names no NPU; the direction is not checked here.
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_LIST, "bundleinterfaces/" + hex(kBndl) + ",0xff,x/memberinterface").rc,
            static_cast<int>(kBadKey));
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_LIST, "bundleinterfaces/" + hex(kBndl) + ",0x1,x/memberinterface").names(),
            (std::vector<std::string>{"0x3200/"}));
  // Another handle has no bundle context.
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_DATALIST, "bundleinfo/0x3999").rc, static_cast<int>(QOSEA_BUNDLE_NO_CTX));
}

TEST_F(Bundle, DetailsShowTheBundlesBandwidthOnlyOnAnNpuWithMembers) {
  if_qos *r = world_record(kBndl, 0, 0, DNX_QOSEA_BUNDLE_IF);
  ASSERT_NE(r, nullptr);
  r->intf_kbps = 40000000;
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(0), r), 0u);
  ASSERT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(r, world_npu(0)), 0u);
  const std::string path = "bundleinterfaces/" + hex(kBndl) + ",0x0,input/PolicyDetails";
  auto bandwidth = [&]() {
    const show_answer a = show(HOSTOS_SYSDB_SHOW_GET, path);
    EXPECT_EQ(a.rc, 0);
    const decoded d = decode(a.value.data(), static_cast<uint32_t>(a.value.size()), dpa_qosea_show_if_qos_info_st_bag);
    EXPECT_FALSE(d.has("VOQ_BaseAddress"));
    return d.has("InterfaceBandwidthkbps") ? d.at("InterfaceBandwidthkbps") : ~0ull;
  };
  EXPECT_EQ(bandwidth(), 0u);
  member(0, 1, 0x3100);
  EXPECT_EQ(bandwidth(), 40000000u);
  // The bundle list names it with the key's NPU; the plain list leaves it out.
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_LIST, "bundleinterfaces").names(),
            std::vector<std::string>{hex(kBndl) + ",0x0,input/"});
  EXPECT_TRUE(show(HOSTOS_SYSDB_SHOW_LIST, "interfaces").entries.empty());
}

TEST_F(Bundle, RefusedKeysAndDirectionsOfTheBundleAndMemberHandlers) {
  const std::string b = "bundleinterfaces/" + hex(kBndl) + ",0x0,";
  struct row {
    int kind;
    std::string path;
    uint32_t missing;
    int rc;
  } rows[] = {
      {HOSTOS_SYSDB_SHOW_GET, b + "sideways/class/c1", 0, static_cast<int>(kBadKey)},
      {HOSTOS_SYSDB_SHOW_LIST, b + "sideways/class", 0, static_cast<int>(kBadKey)},
      {HOSTOS_SYSDB_SHOW_GET, b + "sideways/memberinterface/0x3100/class/c1", 0, static_cast<int>(kBadKey)},
      // The member class list takes anything that is not "output..." as ingress, and finds no record there.
      {HOSTOS_SYSDB_SHOW_LIST, b + "sideways/memberinterface/0x3100/class", 0, static_cast<int>(kNotFound)},
      {HOSTOS_SYSDB_SHOW_GET, b + "input/PolicyDetails", 1u << 1, static_cast<int>(kBadKey)},
      {HOSTOS_SYSDB_SHOW_DATALIST, b + "input/memberinterface/0x3100/PolicyDetails", 1u << 3,
       static_cast<int>(kBadKey)},
      {HOSTOS_SYSDB_SHOW_GET, b + "input/class/c1", 1u << 3, static_cast<int>(kBadKey)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(show(r.kind, r.path, r.missing).rc, r.rc);
  }
}

// ---- classes ----

// A hierarchical policy (only the class-default on top) whose child holds c2 and c1; the top-level class also
// has a child named c2 only one level down, and c1 and c2 mark different traffic classes.
class Classes : public EdmIntf {
 protected:
  void SetUp() override {
    EdmIntf::SetUp();
    const PolicyMapDef child = pmap("child", {klass("c2", {tc(6)}), klass("c1", {tc(5)}), cdef({tc(0)})});
    ASSERT_EQ(hostos_policy::define(child), 0);
    ASSERT_EQ(hostos_policy::define(pmap("h", {cdef({hostos_policy::action_service_policy(child)})})), 0);
    ASSERT_EQ(attach(kMain2, DNX_QOSEA_L3_MAIN_IF, 0, "h"), 0u);
  }
  static uint64_t traffic_class(const show_answer &a) {
    const decoded d = decode(a.value.data(), static_cast<uint32_t>(a.value.size()), dpa_qosea_show_class_st_bag);
    EXPECT_TRUE(d.ok);
    return d.at("TrafficClass[0].MarkValue");
  }
  const std::string base = "interfaces/" + hex(kMain2) + ",input/class";
};

TEST_F(Classes, GetFindsTheNamedPathOnly) {
  const show_answer child = show(HOSTOS_SYSDB_SHOW_GET, base + "/class-default,c2");
  ASSERT_EQ(child.rc, 0);
  EXPECT_EQ(traffic_class(child), 6u);
  const decoded d = decode(child.value.data(), static_cast<uint32_t>(child.value.size()), dpa_qosea_show_class_st_bag);
  EXPECT_EQ(d.text.at("ClassName"), "c2");
  EXPECT_EQ(d.at("ClassLevel"), 1u);
  EXPECT_TRUE(edm_printed("Found the target class. path: class-default,c2"));
  EXPECT_EQ(traffic_class(show(HOSTOS_SYSDB_SHOW_GET, base + "/class-default,c1")), 5u);
  // The top-level class itself, found before its children.
  const show_answer top = show(HOSTOS_SYSDB_SHOW_GET, base + "/class-default");
  ASSERT_EQ(top.rc, 0);
  EXPECT_EQ(decode(top.value.data(), static_cast<uint32_t>(top.value.size()), dpa_qosea_show_class_st_bag).at("ClassLevel"),
            0u);
  // A name at another level than asked, under another parent, or nowhere in the policy is not found.
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_GET, base + "/c2").rc, static_cast<int>(kNotFound));
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_GET, base + "/c1,c2").rc, static_cast<int>(kNotFound));
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_GET, base + "/class-default,nosuch").rc, static_cast<int>(kNotFound));
  // The first name is needed.
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_GET, base + "/c1", 1u << 2).rc, static_cast<int>(kBadKey));
}

TEST_F(Classes, NamesBeyondTheSupportedDepthAreRefused) {
  oper_ctx.board.max_depth_supported = 1;
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_GET, base + "/class-default,c2").rc, static_cast<int>(kBadKey));
  EXPECT_TRUE(edm_printed("ERR: dpa_qosea_edm_get_class:3216:target level (2) is greater than max_depth_supported (1)"));
  // Three names reach the handler only from a request with a third name key.
  oper_ctx.board.max_depth_supported = 2;
  const uint32_t ifh = kMain2;
  const char *names[] = {"input", "c1", "c2", "c3"};
  sysdb_edm_parsed_t req{};
  req.num_keys = 5;
  req.keys[0] = &ifh;
  for (int i = 0; i < 4; ++i) req.keys[i + 1] = names[i];
  sysdb_edm_reply_t reply{};
  EXPECT_EQ(dpa_qosea_edm_get_class(&reply, &req), static_cast<int>(kBadKey));
  EXPECT_EQ(reply.buffer, nullptr);
  EXPECT_TRUE(edm_printed("target level (3) is greater than max_depth_supported (2)"));
  // A class list stops at a class whose level the depth does not hold.
  oper_ctx.board.max_depth_supported = 1;
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_LIST, base).rc, static_cast<int>(QOSEA_INCONSISTENT_DB));
}

TEST_F(Classes, ListAndDatalistNameEachClassByItsPath) {
  const show_answer l = show(HOSTOS_SYSDB_SHOW_LIST, base);
  ASSERT_EQ(l.rc, 0);
  const std::vector<std::string> want = {"class-default,________", "class-default,c2", "class-default,c1",
                                         "class-default,class-default"};
  EXPECT_EQ(l.names(), want);
  rec(kMain2, 0)->show_mark = 1;
  const show_answer d = show(HOSTOS_SYSDB_SHOW_DATALIST, base);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.names(), want);
  for (const auto &e : d.entries)
    EXPECT_TRUE(decode(e.value.data(), static_cast<uint32_t>(e.value.size()), dpa_qosea_show_class_st_bag).ok) << e.name;
  EXPECT_EQ(rec(kMain2, 0)->show_mark, 0u);
  // The exported datalist under the same keys does the same.
  const uint32_t ifh = kMain2;
  sysdb_edm_parsed_t req{};
  req.num_keys = 2;
  req.keys[0] = &ifh;
  req.keys[1] = "input";
  sysdb_edm_reply_t reply{};
  ASSERT_EQ(dpa_qosea_edm_get_interface(&reply, &req), 0);
  ASSERT_NE(reply.datalist, nullptr);
  sysdb_edm_datalist_free(reply.datalist);
}

TEST_F(Classes, AFailedRecordFillLeavesNoDatalistAndNoGetReply) {
  qosea_show_fail_alloc_after(0);
  const show_answer d = show(HOSTOS_SYSDB_SHOW_DATALIST, base);
  EXPECT_EQ(d.rc, static_cast<int>(QOSEA_NO_MEMORY));
  EXPECT_TRUE(d.entries.empty());
  EXPECT_TRUE(edm_printed("Unable to allocate memroy in funcion dpa_qosea_fill_show_bag_for_class() line 1060"));
  qosea_show_fail_alloc_after(0);
  const show_answer g = show(HOSTOS_SYSDB_SHOW_GET, base + "/class-default");
  EXPECT_EQ(g.rc, static_cast<int>(kNotFound));
  EXPECT_TRUE(g.value.empty());
}

}  // namespace edmintf_show

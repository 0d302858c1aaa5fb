// The shared-policy-instance show (the sub-interface that uses a named instance), the inconsistency summary and
// detail, and the hardware-module status record over every field pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "edmmisc_support.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "qosea_edm_misc.h"
#include "qosea_tp.h"

namespace status_show_test {

namespace {

using namespace qoseatest;

// A record in an NPU's list, as attach leaves it.
if_qos *listed(uint32_t ifh, uint32_t dir, uint8_t npu, uint32_t ea_type, uint32_t ul_ifh = 0) {
  if_qos *r = world_record(ifh, dir, npu, ea_type, nullptr, ul_ifh);
  if (r != nullptr) { EXPECT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(r, world_npu(npu)), 0u); }
  return r;
}

class SpiShowTest : public EdmMiscTest {
 protected:
  // Registers the instance name for a direction and SPI type; its id.
  uint64_t instance(const char *name, uint32_t dir, uint32_t type) {
    spi_info info{name, -1, 0xFFFFFFFFu, 0};
    if_qos *inst = nullptr, *other = nullptr;
    uint32_t first = 0;
    EXPECT_EQ(instance_manager_add_subint(&info, dir, type, 0x51, 0, &inst, &other, &first), 0u);
    return info.id;
  }
};

TEST_F(SpiShowTest, DirectionTextAndNamePickTheSubInterfaceOfTheInstance) {
  ASSERT_GE(oper_ctx.num_oper_npu_ctx, 2u);
  const uint64_t in_id = instance("gold", 0, 0);
  const uint64_t out_id = instance("bronze", 1, 1);  // found by the second lookup, SPI type 1
  ASSERT_NE(in_id, out_id);
  // A main interface with the id does not count; sub-interfaces on NPU 1, the first in list order answers.
  listed(0x100, 0, 0, DNX_QOSEA_L3_MAIN_IF)->spi_id = in_id;
  listed(0x200, 0, 1, DNX_QOSEA_L2_SUB_IF)->spi_id = in_id;
  listed(0x201, 0, 1, DNX_QOSEA_L3_SUB_IF)->spi_id = in_id;
  listed(0x300, 1, 1, DNX_QOSEA_L2_BUNDLE_SUB_IF)->spi_id = out_id;

  // Refusals carry the code of the second lookup (SPI type 1).
  struct want {
    const char *path;
    uint32_t ifh;  // 0: refused with rc
    uint64_t id;
    int rc;
  } cases[] = {
      {"gold,input", 0x200, in_id, 0},        {"gold,in", 0x200, in_id, 0},
      {"gold,i", 0x200, in_id, 0},            {"gold,", 0x200, in_id, 0},
      {"bronze,output", 0x300, out_id, 0},    {"bronze,o", 0x300, out_id, 0},
      {"bronze,inputs", 0x300, out_id, 0},    {"bronze,in", 0, 0, 0x4f84b800},
      {"gold,output", 0, 0, 0x4f84b600},      {"nosuch,input", 0, 0, 0x4f84b600},
  };
  for (const want &w : cases) {
    SCOPED_TRACE(w.path);
    int rc = -1;
    const decoded d = get_record(std::string("shared_policy_instance/") + w.path, dpa_qosea_spi_intf_info_st_bag, &rc);
    if (w.ifh == 0) {
      EXPECT_EQ(rc, w.rc);
      EXPECT_FALSE(d.ok);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(d.at("InterfaceHandle"), w.ifh);
    EXPECT_EQ(d.at("SPI_Id"), w.id);
  }
  EXPECT_TRUE(printed("ERR: dpa_qosea_edm_get_spi_intf_info:5092:Unable to find instance_id"));
  EXPECT_TRUE(printed("ERR: dpa_qosea_edm_get_spi_intf_info:5100:Unable to find instance_id"));
}

TEST_F(SpiShowTest, AnInstanceWithoutASubInterfaceOrAKeyIsRefused) {
  const uint64_t id = instance("silver", 0, 0);
  listed(0x100, 0, 0, DNX_QOSEA_L3_MAIN_IF)->spi_id = id;
  listed(0x0, 0, 1, DNX_QOSEA_L3_SUB_IF)->spi_id = id;  // a handle of 0 shows nothing
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_GET, "shared_policy_instance/silver,input").rc, 0x4f84b600);
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_GET, "shared_policy_instance/silver,input", 0, nullptr, 0x2).rc,
            static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT));
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_GET, "shared_policy_instance/silver,input", 0, nullptr, 0x1).rc,
            static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT));
}

class IncShowTest : public EdmMiscTest {};

TEST_F(IncShowTest, EachTripleCountsOnceAndOnlyBitsZeroToThree) {
  ASSERT_GE(oper_ctx.num_oper_npu_ctx, 2u);
  // The same (handle, underlying, direction) on NPUs 0 and 1: one entry, from NPU 0 (walked first).
  listed(0x100, 1, 0, DNX_QOSEA_BUNDLE_IF, 0x500)->rate_inc_bitmap = 0x11;
  listed(0x100, 1, 1, DNX_QOSEA_BUNDLE_IF, 0x500)->rate_inc_bitmap = 0x2;
  listed(0x100, 0, 1, DNX_QOSEA_BUNDLE_IF, 0x500)->rate_inc_bitmap = 0x6;  // other direction: its own entry
  listed(0x100, 1, 1, DNX_QOSEA_BUNDLE_IF, 0x501)->rate_inc_bitmap = 0x8;  // other underlying: its own entry
  listed(0x200, 1, 0, DNX_QOSEA_L3_MAIN_IF)->rate_inc_bitmap = 0;          // consistent: not shown
  listed(0x300, 0, 1, DNX_QOSEA_L3_MAIN_IF)->rate_inc_bitmap = 0xf0;       // only bits above 3: shown, not counted

  int rc = -1;
  const decoded sum = get_record("inc/sum", dnx_qosea_show_inc_summary_bag, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(sum.at("Summary.count"), 4u);
  EXPECT_EQ(sum.at("Summary[0]"), 1u);
  EXPECT_EQ(sum.at("Summary[1]"), 1u);
  EXPECT_EQ(sum.at("Summary[2]"), 1u);
  EXPECT_EQ(sum.at("Summary[3]"), 1u);
  EXPECT_TRUE(printed("EDM: dpa_qosea_fill_show_bag_inc:5470:summary inc_sum.sum.val[0] = 1"));

  const decoded det = get_record("inc/detail", dnx_qosea_show_inc_detail_bag, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(det.at("Detail.count"), 4u);
  struct row {
    uint32_t ifh, ul, npu, dir, bits;
  } rows[] = {{0x100, 0x500, 0, 1, 0x11}, {0x100, 0x500, 1, 0, 0x6}, {0x100, 0x501, 1, 1, 0x8}, {0x300, 0, 1, 0, 0xf0}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string e = "Detail[" + std::to_string(i) + "].";
    EXPECT_EQ(det.at(e + "InterfaceHandle"), rows[i].ifh);
    EXPECT_EQ(det.at(e + "UnderlyingInterfaceHandle"), rows[i].ul);
    EXPECT_EQ(det.at(e + "NpuId"), rows[i].npu);
    EXPECT_EQ(det.at(e + "Direction"), rows[i].dir);
    EXPECT_EQ(det.at(e + "Inc_Bitmap"), rows[i].bits);
    EXPECT_EQ(det.text.at(e + "PolicyName"), "pmap");
  }
}

TEST_F(IncShowTest, NoInconsistencyShowsZeroCountersAndAnEmptyDetail) {
  listed(0x200, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  int rc = -1;
  const decoded sum = get_record("inc/sum", dnx_qosea_show_inc_summary_bag, &rc);
  ASSERT_EQ(rc, 0);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(sum.at("Summary[" + std::to_string(b) + "]"), 0u);
  const decoded det = get_record("inc/detail", dnx_qosea_show_inc_detail_bag, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(det.at("Detail.count"), 0u);
}

// ---- Hardware-module status ----

constexpr const char *kHw = "/cfg/gl/early/hw-module/";

// One field pair: the global object's field and its configured item, with what is stored and what is shown.
struct hw_pair {
  const char *en, *conf;
  const char *global;   // field of the global object
  const char *item;     // below the hw-module binding
  uint32_t set, shown;  // stored in the global object, shown in the _En field
  uint32_t cfg;         // the plain item's value (shown as it is)
};
const hw_pair kPairs[] = {
    {"HQOS_En", "HQOS_Conf", "hqos_enable", "profile/qos/hqos-enable/all/0xffff", 0x101, 0x101, 7},
    {"PHYSICAL_HQOS_En", "PHYSICAL_HQOS_Conf", "physical_hqos_enable", "profile/qos/physical-hqos-enable/all/0xffff",
     0x102, 0x102, 8},
    {"WRED_STATS_En", "WRED_STATS_Conf", "wred_stats_enable", "profile/qos/wred-stats-enable/all/0xffff", 0x103, 0x103,
     9},
    {"QOS_STATS_MODEL_En", "QOS_STATS_MODEL_Conf", "qos_stats_model", "qos/qos_stats_model", 0x104, 0x104, 10},
    {"ARP_ISIS_PRIO_En", "ARP_ISIS_PRIO_Conf", "arp_isis_prior_enable", "qos/arp_isis_prior_enable", 0x105, 0x05, 11},
    {"CONFORM_AWARE_POLICE_En", "CONFORM_AWARE_POLICE_Conf", "conform_aware_policer", "qos/conform_aware_policer",
     0x106, 0x06, 12},
    {"ECN_MARK_STAT_En", "ECN_MARK_STAT_Conf", "ecn_marking_stats", "qos/ecn_marking_stats", 0x107, 0x07, 13},
    {"GRE_EXP_CLASS_En", "GRE_EXP_CLASS_Conf", "gre_exp_cls_enable", "qos/gre_exp_classification_enable", 0x108, 0x08,
     14},
    {"SHARED_POLICER_STAT_En", "SHARED_POLICER_STAT_Conf", "sha_pol_per_class_stats", "qos/sha_pol_per_class_stats",
     0x109, 0x09, 15},
    {"IPV6_SHORT_En", "IPV6_SHORT_Conf", "ipv6_qos_profile", "qos/ipv6/short", 0x10a, 0x10a, 16},
    {"IPV6_SHORT_ETM_En", "IPV6_SHORT_ETM_Conf", "qos_ipv6_short_etm_profile",
     "qos/qos_ipv6_short_etm_profile/qos_ipv6_short_etm_profile", 0x10b, 0x10b, 17},
    {"SHORT_L2QOS_En", "SHORT_L2QOS_Conf", "short_l2qos_enable", "qos/short_l2qos_enable/short_l2qos_enable", 0x10c,
     0x10c, 18},
    {"L2_MATCH_DEST_ADDR_En", "L2_MATCH_DEST_ADDR_Conf", "l2_match_dest_addr_v4v6", "qos/l2_match_dest_addr_v4v6",
     0x10d, 0x0d, 19},
    {"INGRESS_QOSM_En", "INGRESS_QOSM_Conf", "ingress_qos_model", "profile/qos/ingress-model/all/0xffff", 0x10e, 0x10e,
     20},
    {"MAX_CLASS_SIZE_En", "MAX_CLASS_SIZE_Conf", "max_classmap_size", "profile/qos/max-classmap-size/all/0xffff",
     0x10f, 0x10f, 21},
    {"QosPolicerScaleEnable", "QosPolicerScaleConfig", "policer_scale", "profile/qos/policer-scale/all/0xffff", 0x110,
     0x110, 22},
    // Bit 1 of the counter profile only, in effect and configured.
    {"QOS_ENHANCED_En", "QOS_ENHANCED_Conf", "stats_counter_profile", "profile/stats/counter_profile/0x0", 0x5, 0, 0x5},
    {"QOS_ENHANCED_En", "QOS_ENHANCED_Conf", "stats_counter_profile", "profile/stats/counter_profile/0x0", 0x6, 1, 0x6},
    // Low 16 bits in effect; the configured value is a tuple (below).
    {"FREE_BUFFER_INT_En", "FREE_BUFFER_INT_Conf", "free_buffer_int_threshold", nullptr, 0x12345, 0x2345, 0},
};
constexpr const char *kFreeBuffer = "profile/qos/free-buffer-int-threshold/values";
constexpr const char *kDscp = "profile/qos/qosg-dscp-mark-enable/values";

class HwModuleShowTest : public EdmMiscTest {
 protected:
  static uint32_t global_table() { return hostos_npuobj_ctl_table_id("global"); }
  static void put_global(const char *field, const void *v, size_t len) {
    const uint32_t key = 0;
    ASSERT_EQ(hostos_npuobj_ctl_put(global_table(), &key, sizeof key, field, 0, v, len), 0) << field;
  }
  static void item(const char *path, uint32_t v) {
    ASSERT_EQ(hostos_sysdb_ctl_item_set((std::string(kHw) + path).c_str(), SYSDB_DATATYPE_UINT32, &v, 4), 0);
  }
  static void tuple(const char *path, const std::vector<uint32_t> &v) {
    ASSERT_EQ(hostos_sysdb_ctl_item_set_tuple((std::string(kHw) + path).c_str(), v.data(),
                                              static_cast<uint32_t>(v.size())),
              0);
  }
  decoded status() {
    int rc = -1;
    decoded d = get_record("hwmodule_status", dpa_qosea_hwmodulestatus_info_st_bag, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(d.ok);
    return d;
  }
  // Every field of the record other than those named is 0, except the enhanced-statistics bit the default counter
  // profile (2) of the global object carries.
  static void rest_zero(const decoded &d, const std::vector<std::string> &named) {
    for (const auto &[name, value] : d.num) {
      if (std::find(named.begin(), named.end(), name) != named.end()) continue;
      EXPECT_EQ(value, name == "QOS_ENHANCED_En" ? 1u : 0u) << name;
    }
  }
};

TEST_F(HwModuleShowTest, EachPairShowsItsGlobalFieldAndItsItemAndNothingElse) {
  for (const hw_pair &p : kPairs) {
    SCOPED_TRACE(std::string(p.global) + " " + std::to_string(p.set));
    hostos_npuobj_ctl_reset();  // the global object back to its default profile
    put_global(p.global, &p.set, 4);
    const std::string path = std::string(kHw) + (p.item != nullptr ? p.item : kFreeBuffer);
    if (p.item != nullptr)
      item(p.item, p.cfg);
    else
      tuple(kFreeBuffer, {0x34, 0x12});
    const decoded d = status();
    EXPECT_EQ(d.at(p.en), p.shown);
    const uint64_t conf = p.item == nullptr ? 0x1234u : std::string(p.en) == "QOS_ENHANCED_En" ? p.shown : p.cfg;
    EXPECT_EQ(d.at(p.conf), conf);
    rest_zero(d, {p.en, p.conf});
    ASSERT_EQ(hostos_sysdb_ctl_item_delete(path.c_str()), 0);
  }
}

TEST_F(HwModuleShowTest, UnsetFieldsAndAbsentItemsShowZero) {
  // Stored items of another type or empty are no values either.
  ASSERT_EQ(hostos_sysdb_ctl_item_set((std::string(kHw) + "qos/ipv6/short").c_str(), SYSDB_DATATYPE_UINT32, nullptr, 0), 0);
  rest_zero(status(), {});
  // Items stored, global fields not: the configured halves alone.
  for (const hw_pair &p : kPairs)
    if (p.item != nullptr && std::string(p.en) != "QOS_ENHANCED_En") item(p.item, p.cfg);
  const decoded d = status();
  for (const hw_pair &p : kPairs) {
    if (p.item == nullptr || std::string(p.en) == "QOS_ENHANCED_En") continue;
    EXPECT_EQ(d.at(p.conf), p.cfg) << p.conf;
    EXPECT_EQ(d.at(p.en), 0u) << p.en;
  }
}

TEST_F(HwModuleShowTest, TuplesDecodeAndMalformedOnesShowTheirCodes) {
  const uint64_t mark_map = 0x8000000000000401ull;
  put_global("qosg_dscp_mark_map", &mark_map, 8);
  tuple(kFreeBuffer, {0x10, 0x3});
  tuple(kDscp, {0, 5, 63, 64, 10, 10, 200, 1});
  decoded d = status();
  EXPECT_EQ(d.at("FREE_BUFFER_INT_Conf"), 0x310u);
  EXPECT_EQ(d.at("QOSG_DSCP_MARK_Conf"), (1ull << 0) | (1ull << 1) | (1ull << 5) | (1ull << 10) | (1ull << 63));
  EXPECT_EQ(d.at("QOSG_DSCP_MARK_En"), mark_map);
  // 64 and 200 name no DSCP bit: skipped, each with its trace (two words: the value and its index).
  EXPECT_EQ(qosea::tp::util_err_dscp_mark_value, 0x222000476ull);
  const std::vector<uint64_t> errs = trace_ids("qos_ea/errors");
  EXPECT_EQ(std::count(errs.begin(), errs.end(), qosea::tp::util_err_dscp_mark_value), 2);

  struct bad {
    int how;
    uint64_t shown;
  } cases[] = {{HOSTOS_SYSDB_TUPLE_NO_FORMAT, 0xc0818200u}, {HOSTOS_SYSDB_TUPLE_NO_VALUES, 0x40818800u}};
  for (const bad &c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(hostos_sysdb_ctl_item_set_bad_tuple((std::string(kHw) + kFreeBuffer).c_str(), c.how, 2), 0);
    ASSERT_EQ(hostos_sysdb_ctl_item_set_bad_tuple((std::string(kHw) + kDscp).c_str(), c.how, 8), 0);
    d = status();
    EXPECT_EQ(d.at("FREE_BUFFER_INT_Conf"), c.shown);
    EXPECT_EQ(d.at("QOSG_DSCP_MARK_Conf"), c.shown);
  }
  // A plain number where a tuple is read has no format either.
  item(kFreeBuffer, 0x7);
  EXPECT_EQ(status().at("FREE_BUFFER_INT_Conf"), 0xc0818200u);
}

TEST_F(HwModuleShowTest, AFailedGlobalReadOrAMissingDatabaseShowsZero) {
  const uint32_t v = 0x101;
  put_global("hqos_enable", &v, 4);
  item("profile/qos/hqos-enable/all/0xffff", 3);
  tuple(kFreeBuffer, {1, 2});
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(global_table(), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY,
                                   static_cast<int>(DPA_RC_NOT_FOUND), 0, 1),
            0);
  decoded d = status();
  for (const auto &[name, value] : d.num) EXPECT_EQ(value, 0u) << name;

  // The binding refused, then the library gone: only the values in effect.
  ASSERT_EQ(hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BIND, hostos_ctl_key_name(kHw), ENOMEM, 0, -1), 0);
  d = status();
  EXPECT_EQ(d.at("HQOS_En"), 0x101u);
  EXPECT_EQ(d.at("HQOS_Conf"), 0u);
  EXPECT_EQ(d.at("FREE_BUFFER_INT_Conf"), 0u);
  ASSERT_EQ(hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BIND, hostos_ctl_key_name(kHw), ENOMEM, 0, 0), 0);
  EXPECT_EQ(status().at("HQOS_Conf"), 3u);
  ASSERT_EQ(hostos_sysdb_ctl_set_lib_present(0), 0);
  d = status();
  EXPECT_EQ(d.at("HQOS_En"), 0x101u);
  EXPECT_EQ(d.at("HQOS_Conf"), 0u);
}

}  // namespace

}  // namespace status_show_test

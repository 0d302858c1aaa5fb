// What the data-rate tests share: the agent's world on the stand-ins (ports with default queues, policers of the
// policer library, the collector's trees), policies attached and detached through the agent's own attach, the
// records and classes they leave, and the counters the stand-in statistics store gives them.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "../policy/policy_world.h"
#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/stats/stats.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_datarate.h"
#include "qosea_im.h"
#include "qosea_scol.h"
#include "qosea_shm.h"
#include "qosea_stats_common.h"
#include "qosea_tp.h"

namespace dataratetest {

using namespace policytest;

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint32_t kBaseRmId = 0x40;

class DataRateWorld : public PolicyWorld {
 public:
  // The four pairs of a class's policer counters in the store (packets, bytes each): green, non-green,
  // green-dropped, non-green-dropped.
  struct colours {
    uint64_t g[2], ng[2], gd[2], nd[2];
  };

 protected:
  void SetUp() override {
    PolicyWorld::SetUp();
    hostos_clock_set_virtual(1);
    evm_ = hostos_evm_new("qosea_datarate");
    oper_ctx.evm = evm_;
    ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
    default_queues(kMain);
    default_queues(kMain2);
    for (uint32_t ifh : {kMain, kMain2}) ASSERT_EQ(hostos_im_set_bandwidth(ifh, 100000000), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_ing_policies", 100), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 100), 0);
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    qosea_stats_wred_supported_forget();
  }
  void TearDown() override {
    PolicyWorld::TearDown();
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    hostos_clock_set_virtual(0);
  }

  static uint32_t attach(uint32_t ifh, uint32_t dir, const PolicyMapDef &def,
                         uint32_t ea_type = DNX_QOSEA_L3_MAIN_IF) {
    EXPECT_EQ(hostos_policy::define(def), 0);
    std::vector<uint8_t> d(QOSEA_INIT_DATA_SIZE, 0);
    strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_POLICY_NAME]), def.name.c_str(), 63);
    memcpy(&d[4], &ifh, 4);
    qos_client_target t{};
    t.ifh = ifh;
    t.ma_caps = dir;
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir == 1 ? 1 : 0;
    return dpa_qosea_caps_add(ifh, 0, ea_type, dir, d.data(), &t,
                              reinterpret_cast<uint64_t>(hostos_policy::policy_handle(def.name)), nullptr, &pti);
  }
  static uint32_t detach(uint32_t ifh, uint32_t dir, const char *policy, uint32_t ea_type = DNX_QOSEA_L3_MAIN_IF) {
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir == 1 ? 1 : 0;
    return dpa_qosea_caps_remove(policy, "", ifh, 0, dir, ea_type, nullptr, &pti);
  }

  // The attached record of an interface and direction on NPU 0.
  static if_qos *rec_of(uint32_t ifh, uint32_t dir) {
    for (if_qos *r = world_npu(0)->stats_ll_head; r != nullptr; r = r->ll_next)
      if (r->ifh == ifh && r->direction == dir) return r;
    return nullptr;
  }
  // The attached record of an ingress policy, its classes on policers of their own (the policer library gives
  // the group's base resource id); of an egress one, its leaves on the queues the attach gave them (the traffic
  // class each matches, class-default queue 0).
  static if_qos *ingress_rec(uint32_t ifh) {
    if_qos *r = rec_of(ifh, 0);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return nullptr;
    for (class_info *c : classes(r)) c->policer_index = c->class_id;
    EXPECT_EQ(hostos_qosclient_ctl_set_base_rm_id(r->ifh, r->spi_id, r->npu_id, kBaseRmId), 0);
    return r;
  }
  static if_qos *egress_rec(uint32_t ifh) {
    if_qos *r = rec_of(ifh, 1);
    EXPECT_NE(r, nullptr);
    return r;
  }
  static class_info_stats *since(class_info *c) {
    class_info_stats *s = nullptr;
    EXPECT_EQ(dpa_qosea_class_stats_blocks(c, &s, nullptr), 0u);
    return s;
  }
  static class_info_stats *cum(class_info *c) {
    class_info_stats *s = nullptr;
    EXPECT_EQ(dpa_qosea_class_stats_blocks(c, nullptr, &s), 0u);
    return s;
  }
  static void update(if_qos *r, uint32_t report = 0) { dpa_qosea_update_data_rate(r, world_npu(0), report); }

  static void set_policer(if_qos *r, class_info *c, const colours &v) {
    const srm_policer_stats_key &k = c->pol_stats_key;
    const uint64_t key = hostos_stats_key_of(SRM_TYPE_POLICER, &k);
    const uint64_t *p[4] = {v.g, v.ng, v.gd, v.nd};
    for (uint32_t i = 0; i < 4; i++) {
      ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_POLICER, r->npu_id, key, 2 * i, p[i][1]), 0);
      ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_POLICER, r->npu_id, key, 2 * i + 1, p[i][0]), 0);
    }
  }
  // A queue's totals in the store: transmitted and dropped (packets, bytes).
  static void set_queue(if_qos *r, uint32_t q, uint64_t tx_pkts, uint64_t tx_bytes, uint64_t drop_pkts,
                        uint64_t drop_bytes) {
    const uint64_t key = HOSTOS_STATS_VOQ_KEY(0, r->voq_base + q);
    const uint64_t v[4] = {tx_bytes, tx_pkts, drop_bytes, drop_pkts};
    for (uint32_t i = 0; i < 4; i++) ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_VOQ, 9, key, i, v[i]), 0);
  }

  // Egress queueing of traffic classes 1 .. n - 1 (classes q1 ..) and the class-default.
  static PolicyMapDef queues(const std::string &name, int n) {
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
  // Ingress policing of n classes (the last the class-default), each with its own policer.
  static PolicyMapDef policing(const std::string &name, int n) { return ingress_policing(name, n); }

  void *evm_ = nullptr;
};

}  // namespace dataratetest

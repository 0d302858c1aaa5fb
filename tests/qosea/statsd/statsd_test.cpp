// The statistics push model on one agent: the record table and its reference counts, the collector
// registrations they share, the answer with the statistics types, the periodic polls as the collector stand-in
// decodes them, the counter entries each class gives, the NPU locks a poll keeps until its release, and the
// records' second life after a killed process.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "../policy/policy_world.h"
#include "../remotestats/remote_support.h"
#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/stats/stats.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_debug.h"
#include "qosea_hash.h"
#include "qosea_im.h"
#include "qosea_iftree.h"
#include "qosea_scol.h"
#include "qosea_statsd_db.h"
#include "qosea_tp.h"
#include "qosea_wred.h"

namespace statsd_test {

namespace {

using namespace policytest;

constexpr uint32_t kBadInput = 0x4f9b8200u;
constexpr uint32_t kBundle = 0x3060, kMember = 0x3050, kVirt = 0x3080, kRemote = 0x5040, kRemMember = 0x5050;
constexpr uint32_t kMaxPoll = 100000;

// A remote interface of the tree, as the node-to-node distribution adds it.
uint32_t add_remote_node(uint32_t ifh, const char *policy = "") {
  if_info src{};
  src.ifh = ifh;
  snprintf(src.u.remote_info.policy_name, sizeof src.u.remote_info.policy_name, "%s", policy);
  src.u.remote_info.voq_base = 0x400;
  src.u.remote_info.num_voqs = 8;
  std::vector<dpa_qosea_rclass> cls(2);
  cls[1].class_id = 1;
  src.u.remote_info.num_classes = 1;
  src.u.remote_info.max_levels = 1;
  src.u.remote_info.rclass_array = cls.data();
  return dpa_qosea_if_tree_interface_add(QOSEA_IF_TREE_REMOTE, &src, 0);
}

// The world of these tests: the policy world's ports, a bundle and a virtual interface, the push model chosen,
// the statistics tables built by start-up, and the collector bound with its three push-model callback sets.
class Statsd : public PolicyWorld {
 public:
  // What the policy world's set-up makes, for a child process (its run directory and card are set).
  static void base_world() {
    fwdlib_imc_attr_conn = nullptr;
    qosea_tm_reset_for_test();
    qosea_resolve_forget_rack();
    ASSERT_EQ(world_up(), 0u);
    interfaces();
  }
  static void interfaces() {
    main_port(kMain, "HundredGigE0/0/0/1", 1);
    main_port(kMain2, "HundredGigE0/0/0/2", 1);
    extra_world();
  }
  static void extra_world() {
    world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    world_intf(kMember, "HundredGigE0/0/0/5", 30, 0);
    world_intf(kVirt, "tunnel-te1", HOSTOS_IM_TYPE_VIRTUAL, 0);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_get_qos_stats_model", 1), 0);
  }

  // A record of a plain interface without classes (class_of adds them).
  static if_qos *rec(uint32_t ifh, uint32_t dir, uint8_t npu = 0, uint32_t ul_ifh = 0, uint32_t marking = 0,
                     uint32_t ea_type = DNX_QOSEA_L3_MAIN_IF) {
    dpa_qosea_pol_type_info pti{};
    pti.marking = marking;
    pti.queueing = dir == 1 && marking == 0 ? 1 : 0;
    return world_record(ifh, dir, npu, ea_type, &pti, ul_ifh, ifh);
  }
  // Class `id` with its action mask; WRED profiles as (flags, kind) pairs.
  static class_info *class_of(if_qos *r, uint32_t id, uint32_t mask,
                              const std::vector<std::pair<uint32_t, uint64_t>> &profiles = {}) {
    class_info *c = nullptr;
    EXPECT_EQ(dpa_qosea_class_info_alloc(&c, 0), 0u);
    if (c == nullptr) return nullptr;
    c->class_id = id;
    c->mqc_action = mask;
    snprintf(c->class_name, sizeof c->class_name, "c%u", id);
    cfg_wred *w = dpa_qosea_class_cfg_wred(c);
    w->num_profiles = static_cast<uint8_t>(profiles.size());
    for (size_t i = 0; i < profiles.size() && i < QOSEA_WRED_MAX_PROFILES; ++i) {
      w->profiles[i].type = profiles[i].first;
      w->profiles[i].values = profiles[i].second;
    }
    queue_enqueue(&r->class_list, c);
    r->num_classes++;
    return c;
  }
  // A remote interface (its class slots on the heap, kept with the fixture).
  struct remote {
    if_info info{};
    std::vector<dpa_qosea_rclass> classes;
    remote(uint32_t ifh, uint32_t bndl, const std::vector<uint32_t> &masks, uint32_t levels = 1) {
      info.ifh = ifh;
      info.bndl_ifh = bndl;
      classes.resize(masks.size() + 1);
      for (size_t i = 0; i < masks.size(); ++i) {
        classes[i + 1].class_id = static_cast<uint32_t>(i + 1);
        classes[i + 1].mqc_action = masks[i];
      }
      info.u.remote_info.num_classes = static_cast<uint32_t>(masks.size());
      info.u.remote_info.max_levels = levels;
      info.u.remote_info.rclass_array = classes.data();
    }
  };

  static stats_data *sd_of(uint32_t ifh, uint32_t ul_ifh, uint32_t dir, uint8_t npu, uint32_t local) {
    stats_data *sd = nullptr;
    EXPECT_EQ(dpa_qosea_stats_search_in_db(ifh, ul_ifh, dir, npu, local, &sd), 0u);
    return sd;
  }
  static uint32_t entries_in(uint8_t npu) { return dpa_qosea_hash_num_entries_get(world_npu(npu)->stats_hash_table); }
  // The id registrations (the binding's own type registration names no id).
  static std::vector<hostos_scol_reg_call> reg_calls() {
    std::vector<hostos_scol_reg_call> v(hostos_scol_reg_log(nullptr, 0));
    v.resize(hostos_scol_reg_log(v.data(), v.size()));
    std::erase_if(v, [](const hostos_scol_reg_call &c) { return c.op == 9; });
    return v;
  }
  static std::vector<hostos_scol_reg_call> calls_for(uint32_t ifh) {
    std::vector<hostos_scol_reg_call> v = reg_calls();
    std::erase_if(v, [ifh](const hostos_scol_reg_call &c) { return c.id != ifh; });
    return v;
  }
  // A report as the statistics pass leaves it: class c's current counters, then the counter entries.
  static void pass(stats_data *sd, if_qos *r, uint32_t c, uint64_t base) {
    class_info_stats &s = sd->current[c].stats;
    uint64_t *w = &s.tx_pkts;
    for (size_t i = 0; i < QOSEA_STATS_COUNTERS; ++i) w[i] = base + i;
    for (auto &g : s.wred) {
      uint64_t *gw = &g.tx_pkts;
      for (int i = 0; i < 6; ++i) gw[i] = base / 2 + i;
    }
    s.policer_ts = 1000 + base;
    s.queue_ts = 2000 + base;
    if (r != nullptr) dpa_qosea_stats_fill_per_ifqos_or_ifinfo(r, nullptr, sd);
  }
  static const stats_block_td &counters(stats_data *sd) { return sd->stats_type_td_ptr->blocks[1]; }
  static std::vector<uint32_t> ids_of(stats_data *sd) {
    std::vector<uint32_t> ids;
    const auto *e = static_cast<const stats_counter_entry *>(counters(sd).data);
    for (uint32_t i = 0; i < counters(sd).count; ++i) ids.push_back(e[i].word & 0xff);
    return ids;
  }
  static uint32_t capacity(stats_data *sd) {
    return reinterpret_cast<const dpa_qosea_stats_block_set *>(sd->stats_type_td_ptr->blocks)->capacity.count;
  }

 protected:
  void SetUp() override {
    PolicyWorld::SetUp();
    hostos_clock_set_virtual(1);
    extra_world();
    evm_ = hostos_evm_new("qosea_statsd");
    oper_ctx.evm = evm_;
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    ASSERT_EQ(dpa_qosea_stats_init(&oper_ctx), 0u);
    ASSERT_EQ(oper_ctx.qos_stats_model, 1u);
    hostos_scol_types_hold(1);
    ASSERT_EQ(dpa_qosea_scol_init(&oper_ctx), 0u);
    ASSERT_EQ(hostos_scol_types_pending(), 1u);
  }
  void TearDown() override {
    if (hostos_scol_releases_held() != 0) {
      hostos_scol_release_now();
      hostos_evm_run_until_idle(evm_);
    }
    qosea_statsd_reset_for_test();
    PolicyWorld::TearDown();
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
  }

  void deliver_types(uint32_t count = 0) {
    ASSERT_EQ(hostos_scol_types_deliver(count, nullptr), 0);
    hostos_evm_run_until_idle(evm_);
  }
  struct answer {
    std::vector<hostos_scol_push_row> rows;
    std::vector<hostos_scol_push_counter> counters;
    hostos_scol_poll_rec poll{};
    std::vector<uint32_t> ifhs() const {
      std::vector<uint32_t> v;
      for (const auto &r : rows) v.push_back(r.ifh);
      std::sort(v.begin(), v.end());
      return v;
    }
    std::vector<hostos_scol_push_counter> of(uint32_t ifh) const {
      for (const auto &r : rows)
        if (r.ifh == ifh) return {counters.begin() + r.first, counters.begin() + r.first + r.count};
      return {};
    }
  };
  answer poll(scol_cb_handle *cbh) {
    hostos_scol_records_clear();
    const size_t before = hostos_scol_polls(nullptr, 0);
    EXPECT_EQ(hostos_scol_poll(cbh, 0, kMaxPoll), 0);
    hostos_evm_run_until_idle(evm_);
    answer a;
    a.rows.resize(hostos_scol_push_rows(nullptr, 0, nullptr, 0));
    a.counters.resize(4096);
    hostos_scol_push_rows(a.rows.data(), a.rows.size(), a.counters.data(), a.counters.size());
    std::vector<hostos_scol_poll_rec> polls(hostos_scol_polls(nullptr, 0));
    hostos_scol_polls(polls.data(), polls.size());
    // The collector's own periodic polls may have run too; this one is the last of the handle's.
    bool found = false;
    for (size_t i = before; i < polls.size(); ++i)
      if (polls[i].cbh == cbh && polls[i].ondemand == 0) {
        a.poll = polls[i];
        found = true;
      }
    EXPECT_TRUE(found);
    return a;
  }

  void *evm_ = nullptr;
};

TEST_F(Statsd, RecordLayoutsAreTheWindowsAndTheCollectors) {
  struct row {
    const char *what;
    size_t got, want;
  } rows[] = {
      {"record", sizeof(stats_data), 23992},
      {"flags", offsetof(stats_data, flags), 20},
      {"descriptor pointer", offsetof(stats_data, stats_type_td_ptr), 24},
      {"current area", offsetof(stats_data, current), 32},
      {"baseline area", offsetof(stats_data, baseline), 32 + 34 * 352},
      {"refcount", offsetof(stats_data, refcount), 32 + 2 * 34 * 352},
      {"virtual interface", offsetof(stats_data, is_virtual), 23972},
      {"if_qos copy", offsetof(stats_data, if_qos_copy), 23976},
      {"if_info copy", offsetof(stats_data, if_info_copy), 23984},
      {"class slot", sizeof(platform_stats_entry), 352},
      {"class word", offsetof(platform_stats_entry, class_word), 344},
      {"VOQ word", offsetof(platform_stats_entry, voq), 348},
      {"key", sizeof(dpa_qosea_stats_key), 24},
      {"key NPU field", offsetof(dpa_qosea_stats_key, npu), 16},
      {"key is_local", offsetof(dpa_qosea_stats_key, is_local), 20},
      {"descriptor", sizeof(stats_type_td), 32},
      {"block header", sizeof(stats_block_td), 16},
      {"counter entry", sizeof(stats_counter_entry), 40},
      {"type entry", sizeof(scol_stats_type), 72},
      {"type name", offsetof(scol_stats_type, type), 32},
      {"type id", offsetof(scol_stats_type, id), 68},
  };
  for (const row &r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST_F(Statsd, TheTableKeepsItsBucketRuleAndItsSignedByteHash) {
  struct sizes {
    uint32_t max_intfs;
    int dual;
    uint32_t buckets;
  } table[] = {{10, 0, 10}, {10, 1, 15}, {1, 0, 1}, {1, 1, 2}, {4000, 0, 4000}, {4000, 1, 6000}, {7, 1, 11},
               // Limits whose 2 * limit * k no longer fits 32 bits: 2^30, 2^31, the largest limit the rule takes and
               // one more (no table).
               {1u << 30, 0, 1u << 30}, {1u << 30, 1, 1610612736u}, {1u << 31, 0, 1u << 31},
               {1u << 31, 1, 3221225472u}, {UINT32_MAX, 0, UINT32_MAX}, {2863311530u, 1, UINT32_MAX},
               {2863311531u, 1, 0}};
  for (const sizes &s : table)
    EXPECT_EQ(dpa_qosea_stats_hash_table_buckets(s.max_intfs, s.dual), s.buckets) << s.max_intfs << "/" << s.dual;
  EXPECT_EQ(dpa_qosea_stats_max_intfs(0), UINT32_MAX);
  EXPECT_EQ(dpa_qosea_stats_max_intfs(1), 2863311530u);
  // A limit past it makes no table (0 buckets would be a table whose every key indexes past its end).
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 1), 0);
  dpa_qosea_htable *t = nullptr;
  EXPECT_EQ(dpa_qosea_stats_hash_table_create(2863311531u, &t), kBadInput);
  EXPECT_EQ(t, nullptr);
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_dual_policy_supported", 0), 0);
  // Keys with handle bytes of 0x80 and above, each byte taken as signed: the values tables left in the window by
  // an earlier process were placed by (taking the bytes unsigned gives other values).
  const dpa_qosea_stats_key keys[] = {{0x80ff01a0u, 0, 1, 0, 0, 1}, {0x3000u, 0xfe8090c0u, 0, 2, 0, 0}};
  const uint32_t pinned[] = {0x876f4b23u, 0xe80e7a00u};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(dpa_qosea_stats_hash_cb(&keys[i], sizeof keys[i], 0xffffffffu), pinned[i]) << i;
    EXPECT_EQ(dpa_qosea_stats_hash_cb(&keys[i], sizeof keys[i], 15), pinned[i] & 15) << i;
  }
  EXPECT_EQ(world_npu(0)->stats_hash_table->size, oper_ctx.max_intfs_with_policies);
}

// ---- registration ----

TEST_F(Statsd, APlainInterfaceHasOneRecordAndOneRegistrationUntilItsUnregistration) {
  deliver_types();
  if_qos *r = rec(kMain, 1);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kMain, 0, r, nullptr), 0u);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kMain, 0, r, nullptr), 0u);
  stats_data *sd = sd_of(kMain, 0, 1, 0, 1);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->refcount, 2);
  EXPECT_EQ(sd->flags, QOSEA_STATSD_TD_PRESENT | QOSEA_STATSD_IN_TABLE | QOSEA_STATSD_REGISTERED |
                           QOSEA_STATSD_REG_DONE);
  EXPECT_EQ(entries_in(0), 1u);
  auto calls = calls_for(kMain);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, 1u);
  EXPECT_EQ(calls[0].cbh, oper_ctx.scol_cb_handle_out);
  EXPECT_EQ(calls[0].type, oper_ctx.qos_stats_type_id[1]);
  EXPECT_TRUE(hostos_scol_id_registered(oper_ctx.scol_cb_handle_out, oper_ctx.qos_stats_type_id[1], kMain));
  // One unregistration of a plain interface ends it, whatever the count.
  ASSERT_EQ(dpa_qosea_statsd_unregister_ifh(kMain, 0, r, nullptr), 0u);
  EXPECT_EQ(sd_of(kMain, 0, 1, 0, 1), nullptr);
  calls = calls_for(kMain);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].op, 0x402u);
  EXPECT_FALSE(hostos_scol_id_registered(oper_ctx.scol_cb_handle_out, oper_ctx.qos_stats_type_id[1], kMain));
  // Nothing left: a second unregistration is no error and calls nobody.
  EXPECT_EQ(dpa_qosea_statsd_unregister_ifh(kMain, 0, r, nullptr), 0u);
  EXPECT_EQ(calls_for(kMain).size(), 2u);
  const auto evts = trace_ids("qos_ea/int_evts");
  EXPECT_EQ(std::count(evts.begin(), evts.end(), qosea::tp::stats_v2_registered), 1);
  EXPECT_EQ(std::count(evts.begin(), evts.end(), qosea::tp::stats_v2_unregistered), 1);
}

TEST_F(Statsd, AVirtualInterfaceFromTwoNpusIsOneRecordOfNpuZero) {
  deliver_types();
  if_qos *a = rec(kVirt, 1, 0), *b = rec(kVirt, 1, 2);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kVirt, 0, a, nullptr), 0u);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kVirt, 0, b, nullptr), 0u);
  stats_data *sd = sd_of(kVirt, 0, 1, 0, 1);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->refcount, 2);
  EXPECT_NE(sd->if_qos_copy, nullptr);
  EXPECT_EQ(entries_in(0), 1u);
  EXPECT_EQ(entries_in(2), 0u);
  ASSERT_EQ(calls_for(kVirt).size(), 1u);
  EXPECT_EQ(calls_for(kVirt)[0].cbh, oper_ctx.scol_cb_handle_be_in_out);
  ASSERT_EQ(dpa_qosea_statsd_unregister_ifh(kVirt, 0, b, nullptr), 0u);
  EXPECT_EQ(sd_of(kVirt, 0, 1, 0, 1), sd);
  EXPECT_EQ(sd->refcount, 1);
  EXPECT_EQ(calls_for(kVirt).size(), 1u);
  ASSERT_EQ(dpa_qosea_statsd_unregister_ifh(kVirt, 0, a, nullptr), 0u);
  EXPECT_EQ(sd_of(kVirt, 0, 1, 0, 1), nullptr);
  ASSERT_EQ(calls_for(kVirt).size(), 2u);
  EXPECT_EQ(calls_for(kVirt)[1].op, 2u);
  // A policy modify asks the collector to forget the interface's counters too.
  a->misc_status_flags |= QOSEA_MISC_MODIFY_IN_PROGRESS;
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kVirt, 0, a, nullptr), 0u);
  ASSERT_EQ(dpa_qosea_statsd_unregister_ifh(kVirt, 0, a, nullptr), 0u);
  EXPECT_EQ(calls_for(kVirt).back().op, 0x402u);
}

TEST_F(Statsd, TheLocalAndRemoteBundleAggregatesShareOneRegistrationAndPassTheBaseline) {
  deliver_types();
  remote member(kRemMember, kBundle, {0});
  if_qos *agg = rec(kBundle, 1);
  // Local first: it registers the bundle.
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kBundle, 0, agg, nullptr), 0u);
  ASSERT_EQ(calls_for(kBundle).size(), 1u);
  EXPECT_EQ(calls_for(kBundle)[0].cbh, oper_ctx.scol_cb_handle_be_in_out);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kBundle, kRemMember, nullptr, &member.info), 0u);
  stats_data *local = sd_of(kBundle, 0, 1, 0, 1), *rem = sd_of(kBundle, 0, 1, 0, 0);
  ASSERT_NE(local, nullptr);
  ASSERT_NE(rem, nullptr);
  EXPECT_EQ(rem->is_bundle, 1u);
  ASSERT_NE(rem->if_info_copy, nullptr);
  EXPECT_EQ(rem->if_info_copy->ifh, kBundle);
  EXPECT_EQ(rem->if_info_copy->bndl_ifh, 0u);
  // The local record goes while the remote one stays: the remote one continues from the local baseline.
  local->baseline[1].stats.tx_pkts = 4242;
  ASSERT_EQ(dpa_qosea_statsd_unregister_ifh(kBundle, 0, agg, nullptr), 0u);
  EXPECT_EQ(sd_of(kBundle, 0, 1, 0, 1), nullptr);
  EXPECT_EQ(rem->baseline[1].stats.tx_pkts, 4242u);
  EXPECT_EQ(calls_for(kBundle).size(), 1u);  // still registered
  EXPECT_TRUE(hostos_scol_id_registered(oper_ctx.scol_cb_handle_be_in_out, oper_ctx.qos_stats_type_id[1], kBundle));
  // Local again while the remote record exists: no second registration, and it takes the remote baseline.
  rem->baseline[1].stats.tx_pkts = 5151;
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kBundle, 0, agg, nullptr), 0u);
  EXPECT_EQ(calls_for(kBundle).size(), 1u);
  local = sd_of(kBundle, 0, 1, 0, 1);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->baseline[1].stats.tx_pkts, 5151u);
  EXPECT_EQ(local->refcount, 1);
}

TEST_F(Statsd, ARemoteBundleWithTwoMembersCountsItsMembersInOneAggregate) {
  deliver_types();
  remote m1(kRemMember, kBundle, {0}), m2(kRemMember + 1, kBundle, {0});
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kBundle, kRemMember, nullptr, &m1.info), 0u);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kBundle, kRemMember + 1, nullptr, &m2.info), 0u);
  stats_data *agg = sd_of(kBundle, 0, 1, 0, 0);
  ASSERT_NE(agg, nullptr);
  EXPECT_EQ(agg->refcount, 2);
  EXPECT_NE(sd_of(kBundle, kRemMember, 1, 0, 0), nullptr);
  EXPECT_NE(sd_of(kBundle, kRemMember + 1, 1, 0, 0), nullptr);
  EXPECT_EQ(entries_in(0), 3u);
  EXPECT_TRUE(reg_calls().empty());
  ASSERT_EQ(dpa_qosea_statsd_unregister_ifh(kBundle, kRemMember, nullptr, &m1.info), 0u);
  EXPECT_EQ(agg->refcount, 1);
  ASSERT_EQ(dpa_qosea_statsd_unregister_ifh(kBundle, kRemMember + 1, nullptr, &m2.info), 0u);
  EXPECT_EQ(entries_in(0), 0u);
  EXPECT_TRUE(reg_calls().empty());
}

TEST_F(Statsd, RecordsMadeBeforeTheTypesAreRegisteredWhenTheyArrive) {
  if_qos *plain = rec(kMain, 0), *virt = rec(kVirt, 1);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kMain, 0, plain, nullptr), 0u);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kVirt, 0, virt, nullptr), 0u);
  EXPECT_EQ(sd_of(kMain, 0, 0, 0, 1)->refcount, 1);
  EXPECT_EQ(sd_of(kMain, 0, 0, 0, 1)->flags & QOSEA_STATSD_REGISTERED, 0u);
  EXPECT_TRUE(reg_calls().empty());
  EXPECT_FALSE(dpa_qosea_stats_types_known());
  deliver_types();
  EXPECT_TRUE(dpa_qosea_stats_types_known());
  scol_stats_type types[2];
  ASSERT_EQ(hostos_scol_types(types, 2), 2u);
  EXPECT_EQ(oper_ctx.qos_stats_type_id[0], types[0].id);
  EXPECT_EQ(oper_ctx.qos_stats_type_id[1], types[1].id);
  ASSERT_EQ(calls_for(kMain).size(), 1u);
  EXPECT_EQ(calls_for(kMain)[0].cbh, oper_ctx.scol_cb_handle_in);
  EXPECT_EQ(calls_for(kMain)[0].type, types[0].id);
  ASSERT_EQ(calls_for(kVirt).size(), 1u);
  EXPECT_EQ(calls_for(kVirt)[0].cbh, oper_ctx.scol_cb_handle_be_in_out);
  EXPECT_NE(sd_of(kMain, 0, 0, 0, 1)->flags & QOSEA_STATSD_REGISTERED, 0u);
  const auto evts = trace_ids("qos_ea/int_evts");
  EXPECT_EQ(std::count(evts.begin(), evts.end(), qosea::tp::stats_v2_type_cb_registered), 2);
}

TEST_F(Statsd, AnAttachRegistersItsRecordInOneStep) {
  deliver_types();
  // A fresh record registers; a collector that refuses another is no failure of that attach (the record stays
  // counted, unregistered, as the plain registration leaves it).
  if_qos *fresh = rec(kMain, 1);
  EXPECT_EQ(dpa_qosea_stats_attach_register(kMain, 0, fresh, false), 0u);
  ASSERT_NE(sd_of(kMain, 0, 1, 0, 1), nullptr);
  EXPECT_EQ(sd_of(kMain, 0, 1, 0, 1)->refcount, 1);
  EXPECT_TRUE(hostos_scol_id_registered(oper_ctx.scol_cb_handle_out, oper_ctx.qos_stats_type_id[1], kMain));
  if_qos *refused = rec(kMain2, 1);
  ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SCOL_REGISTER_ID, kMain2, EBUSY, 0, 1), 0);
  EXPECT_EQ(dpa_qosea_stats_attach_register(kMain2, 0, refused, false), 0u);
  ASSERT_NE(sd_of(kMain2, 0, 1, 0, 1), nullptr);
  EXPECT_EQ(sd_of(kMain2, 0, 1, 0, 1)->flags & QOSEA_STATSD_REGISTERED, 0u);

  // A record kept across a restart: one with an entry answers success (the re-registration's 16), and one whose
  // pending re-registration the collector refuses answers the refusal and stays pending. A refusal with EBUSY,
  // whose number is the success answer, comes back as EAGAIN: the attach fails instead of leaving the record
  // unpolled for good.
  EXPECT_EQ(dpa_qosea_stats_attach_register(kMain, 0, fresh, true), 0u);
  EXPECT_EQ(sd_of(kMain, 0, 1, 0, 1)->refcount, 1);
  stats_data *pending = sd_of(kMain, 0, 1, 0, 1);
  pending->flags |= QOSEA_STATSD_RESTART_PENDING;
  const struct {
    int refusal;
    uint32_t answer;
  } refusals[] = {{EIO, EIO}, {EBUSY, EAGAIN}};
  for (const auto &r : refusals) {
    SCOPED_TRACE(r.refusal);
    ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SCOL_REGISTER_ID, kMain, r.refusal, 0, 1), 0);
    EXPECT_EQ(dpa_qosea_stats_attach_register(kMain, 0, fresh, true), r.answer);
    EXPECT_NE(pending->flags & QOSEA_STATSD_RESTART_PENDING, 0u);
    ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SCOL_REGISTER_ID, kMain, r.refusal, 0, 1), 0);
    EXPECT_EQ(dpa_qosea_ifh_register_after_process_restart(kMain, 0, fresh, nullptr), r.answer);
    EXPECT_NE(pending->flags & QOSEA_STATSD_RESTART_PENDING, 0u);
    ASSERT_FALSE(calls_for(kMain).empty());
    EXPECT_EQ(calls_for(kMain).back().rc, r.refusal) << "the collector was asked";
  }
  // Taken at last: re-registered, no longer pending.
  EXPECT_EQ(dpa_qosea_stats_attach_register(kMain, 0, fresh, true), 0u);
  EXPECT_EQ(pending->flags & (QOSEA_STATSD_RESTART_PENDING | QOSEA_STATSD_REG_DONE), QOSEA_STATSD_REG_DONE);
  EXPECT_EQ(calls_for(kMain).back().op, 1u);
  EXPECT_EQ(calls_for(kMain).back().rc, 0);
  // One kept without an entry has nothing to register again.
  if_qos *virt = rec(kVirt, 1);
  EXPECT_EQ(dpa_qosea_stats_attach_register(kVirt, 0, virt, true), 0u);
  EXPECT_EQ(sd_of(kVirt, 0, 1, 0, 1), nullptr);

  // Without the push model an attach registers nothing.
  oper_ctx.qos_stats_model = 0;
  EXPECT_EQ(dpa_qosea_stats_attach_register(kVirt, 0, virt, false), 0u);
  EXPECT_EQ(sd_of(kVirt, 0, 1, 0, 1), nullptr);
  oper_ctx.qos_stats_model = 1;
}

TEST_F(Statsd, RegistrationEdgesAndFailures) {
  deliver_types();
  // An egress marking-only policy never gets a record.
  if_qos *mark = rec(kMain2, 1, 0, 0, 1);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kMain2, 0, mark, nullptr), 0u);
  EXPECT_EQ(sd_of(kMain2, 0, 1, 0, 1), nullptr);
  EXPECT_EQ(dpa_qosea_ifh_register_after_process_restart(kMain2, 0, mark, nullptr), 0u);
  // Missing records: unregistration is a no-op, restart re-registration answers 0.
  if_qos *r = rec(kMain, 1);
  EXPECT_EQ(dpa_qosea_statsd_unregister_ifh(kMain, 0, r, nullptr), 0u);
  EXPECT_EQ(dpa_qosea_ifh_register_after_process_restart(kMain, 0, r, nullptr), 0u);
  EXPECT_EQ(dpa_qosea_statsd_ifh_refcount(kMain, 0, 1, 0, 1, QOSEA_STATSD_GET, nullptr), -1);
  EXPECT_TRUE(reg_calls().empty());
  // The collector refuses one interface: the code comes back, the record stays counted.
  ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SCOL_REGISTER_ID, kMain, EBUSY, 0, 1), 0);
  EXPECT_EQ(dpa_qosea_statsd_register_ifh(kMain, 0, r, nullptr), static_cast<uint32_t>(EBUSY));
  stats_data *sd = sd_of(kMain, 0, 1, 0, 1);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->refcount, 1);
  EXPECT_EQ(sd->flags & (QOSEA_STATSD_REGISTERED | QOSEA_STATSD_REG_DONE), 0u);
  const auto errs = trace_ids("qos_ea/errors");
  EXPECT_NE(std::find(errs.begin(), errs.end(), qosea::tp::stats_v2_err_register), errs.end());
  // The reference counts: INC, DEC, GET, and a DEC that would go below 0 changes nothing.
  EXPECT_EQ(dpa_qosea_statsd_ifh_refcount(kMain, 0, 1, 0, 1, QOSEA_STATSD_INC, nullptr), 2);
  EXPECT_EQ(dpa_qosea_statsd_ifh_refcount(kMain, 0, 1, 0, 1, QOSEA_STATSD_DEC, nullptr), 1);
  EXPECT_EQ(dpa_qosea_statsd_ifh_refcount(kMain, 0, 1, 0, 1, QOSEA_STATSD_DEC, nullptr), 0);
  EXPECT_EQ(dpa_qosea_statsd_ifh_refcount(kMain, 0, 1, 0, 1, QOSEA_STATSD_DEC, nullptr), -1);
  EXPECT_EQ(dpa_qosea_statsd_ifh_refcount(kMain, 0, 1, 0, 1, QOSEA_STATSD_GET, nullptr), 0);
}

// The largest interface count the profile allows (every ingress and every egress policy the card takes), each
// interface's policy with four classes: every registration finds room in the window. Past that count the attach
// refuses the policy before anything is registered (the card's policy limit, Caps).
TEST_F(Statsd, TheLargestInterfaceCountRegistersWithoutRunningOutOfWindow) {
  deliver_types();
  const uint32_t in = syspro_qosea_get_max_intfs_per_lc_with_ing_policies();
  const uint32_t out = syspro_qosea_get_max_intfs_per_lc_with_eg_policies();
  ASSERT_EQ(oper_ctx.max_intfs_with_policies, in + out);
  ASSERT_GE(in + out, 8192u);
  for (uint32_t i = 0; i < in + out; ++i) {
    const uint32_t ifh = 0x00020000u + i, dir = i < in ? 0 : 1;
    hostos_im_intf row{};
    row.ifh = ifh;
    snprintf(row.name, sizeof row.name, "HundredGigE0/1/%u/%u", i / 64, i % 64);
    row.im_type = 1;
    ASSERT_EQ(hostos_im_add(&row), 0);
    if_qos *r = rec(ifh, dir);
    ASSERT_NE(r, nullptr) << i;
    for (uint32_t c = 1; c <= 4; ++c) ASSERT_NE(class_of(r, c, 0x20), nullptr) << i;
    ASSERT_EQ(dpa_qosea_statsd_register_ifh(ifh, 0, r, nullptr), 0u) << i;
  }
  EXPECT_EQ(entries_in(0), in + out);
  shmwin_heap_info heap{};
  ASSERT_EQ(shmwin_ctl_heap_check(shmwin_ctx->id, &heap), 0);
  EXPECT_GT(heap.largest_free, sizeof(stats_data));
}

TEST_F(Statsd, ARecordWhoseInsertionFailsIsFreed) {
  deliver_types();
  if_qos *r = rec(kMain, 1);
  // The record comes from the window, then the table's entry: the entry cannot be had.
  ASSERT_EQ(hostos_shm_ctl_fail(SHMWIN_FAULT_MALLOC, HOSTOS_CTL_ANY, ENOMEM, 1, 1), 0);
  EXPECT_NE(dpa_qosea_statsd_register_ifh(kMain, 0, r, nullptr), 0u);
  EXPECT_EQ(sd_of(kMain, 0, 1, 0, 1), nullptr);
  EXPECT_EQ(entries_in(0), 0u);
  EXPECT_TRUE(calls_for(kMain).empty());
  const auto errs = trace_ids("qos_ea/errors");
  EXPECT_NE(std::find(errs.begin(), errs.end(), qosea::tp::stats_v2_err_insert_physical), errs.end());
  // The next attempt is whole.
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kMain, 0, r, nullptr), 0u);
  EXPECT_EQ(sd_of(kMain, 0, 1, 0, 1)->refcount, 1);
}

// ---- the answer with the types ----

TEST_F(Statsd, TheTypeAnswerIsReadOnlyWithinWhatItHolds) {
  scol_stats_type good[2] = {};
  strcpy(good[0].daemon, "qos_statsd");
  strcpy(good[0].type, "qos_stats_ingress");
  good[0].id = 71;
  strcpy(good[1].daemon, "qos_statsd");
  strcpy(good[1].type, "qos_stats_egr_voq");
  good[1].id = 72;
  struct answer_case {
    const char *what;
    std::vector<scol_stats_type> types;
    bool known;
  };
  scol_stats_type swapped[2] = {good[1], good[0]};
  scol_stats_type unterminated[2] = {good[0], good[1]};
  for (scol_stats_type &t : unterminated) memset(t.daemon, 'q', sizeof t.daemon);
  scol_stats_type egress_only[2] = {good[1], good[1]};
  memset(egress_only[0].type, 0, sizeof egress_only[0].type);
  const answer_case cases[] = {
      {"no entries", {}, false},
      {"one entry", {good[0]}, false},
      {"swapped names", {swapped[0], swapped[1]}, false},
      {"feature names without their end", {unterminated[0], unterminated[1]}, false},
      {"second entry names the egress type", {egress_only[0], egress_only[1]}, true},
      {"both types", {good[0], good[1]}, true},
  };
  for (const answer_case &c : cases) {
    qosea_statsd_reset_for_test();
    oper_ctx.qos_stats_type_id[0] = oper_ctx.qos_stats_type_id[1] = 0;
    // Exactly the entries given, so a read past them is caught.
    std::vector<scol_stats_type> arr(c.types);
    dpa_qosea_scol_stats_type_reg_cb_func(&oper_ctx, static_cast<uint32_t>(arr.size()),
                                          arr.empty() ? nullptr : arr.data());
    EXPECT_EQ(dpa_qosea_stats_types_known(), c.known) << c.what;
    EXPECT_EQ(oper_ctx.qos_stats_type_id[1], c.known ? 72u : 0u) << c.what;
  }
  // The collector's own answer cut to one entry leaves the types unknown; a whole one makes them known.
  qosea_statsd_reset_for_test();
  hostos_scol_types_hold(1);
  deliver_types(1);
  EXPECT_FALSE(dpa_qosea_stats_types_known());
}

// ---- start-up ----

TEST_F(Statsd, StartUpBuildsTablesOnlyForThePushModel) {
  struct start_case {
    const char *what;
    uint64_t model;
    uint32_t max_ing;
    uint32_t rc;
    bool tables;
    uint64_t trace;
  } cases[] = {
      {"pull model", 0, 100, 0, false, 0},
      {"unknown model", 2, 100, 0, false, 0},
      {"push model", 1, 100, 0, true, qosea::tp::util_if_qos_table_created},
      {"push model without interfaces", 1, 0, kBadInput, false, qosea::tp::util_err_if_qos_table_input},
  };
  for (const start_case &c : cases) {
    // A window without statistics tables, as a fresh start finds it.
    qosea_statsd_reset_for_test();
    for (uint8_t n = 0; n < dpa_qosea_shmwin_context_get()->npu_count; ++n) world_npu(n)->stats_hash_table = nullptr;
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_get_qos_stats_model", c.model), 0);
    oper_ctx.max_intfs_with_policies = c.max_ing;
    hostos_ltrace_ctl_reset();
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    EXPECT_EQ(dpa_qosea_stats_init(&oper_ctx), c.rc) << c.what;
    EXPECT_EQ(oper_ctx.qos_stats_model, c.model == 1 ? 1u : 0u) << c.what;
    EXPECT_EQ(world_npu(0)->stats_hash_table != nullptr, c.tables) << c.what;
    std::vector<uint64_t> all = trace_ids("qos_ea/int_evts"), errs = trace_ids("qos_ea/errors");
    all.insert(all.end(), errs.begin(), errs.end());
    EXPECT_NE(std::find(all.begin(), all.end(), qosea::tp::stats_v2_model), all.end()) << c.what;
    if (c.trace != 0) { EXPECT_NE(std::find(all.begin(), all.end(), c.trace), all.end()) << c.what; }
  }
}

// ---- counter entries ----

TEST_F(Statsd, EachClassGivesTheEntriesOfItsActions) {
  deliver_types();
  struct entry_case {
    const char *what;
    uint32_t dir;
    uint32_t mask;
    std::vector<std::pair<uint32_t, uint64_t>> profiles;
    int ecn;
    uint32_t router;
    std::vector<uint32_t> ids;
  } cases[] = {
      {"no action, egress", 1, 0, {}, 0, 0, {1, 2, 10}},
      {"no action, ingress", 0, 0, {}, 0, 0, {1, 2}},
      {"policing", 0, 0x20, {}, 0, 0, {1, 2, 40, 41, 42}},
      {"policing and a queue", 1, 0x24, {}, 0, 0, {1, 2, 40, 41, 42, 10}},
      {"marking only", 1, 0x01, {}, 0, 0, {1, 2}},
      {"random detect without ECN statistics", 1, 0x1002, {{3, 1}}, 0, 0, {1, 2, 10}},
      {"random detect, ECN statistics", 1, 0x1006, {{3, 1}, {3, 4}}, 1, 0, {1, 2, 10, 51, 52, 51, 52, 52}},
      {"random detect, router 17", 1, 0x02, {{3, 2}}, 0, 17, {1, 2, 10, 51, 52, 51, 52}},
  };
  uint32_t ifh = 0x7000;
  for (const entry_case &c : cases) {
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_ecn_marking_stats_enabled", c.ecn), 0);
    hostos_platform_set("router_type", std::to_string(c.router).c_str());
    ++ifh;
    world_intf(ifh, ("HundredGigE0/0/1/" + std::to_string(ifh & 0xff)).c_str(), 1, 0);
    if_qos *r = rec(ifh, c.dir);
    class_of(r, 1, c.mask, c.profiles);
    ASSERT_EQ(dpa_qosea_statsd_register_ifh(ifh, 0, r, nullptr), 0u) << c.what;
    stats_data *sd = sd_of(ifh, 0, c.dir, 0, 1);
    ASSERT_NE(sd, nullptr) << c.what;
    pass(sd, r, 1, 100);
    EXPECT_EQ(ids_of(sd), c.ids) << c.what;
    EXPECT_LE(counters(sd).count, capacity(sd)) << c.what;
    EXPECT_EQ(sd->stats_type_td_ptr->stats_type, oper_ctx.qos_stats_type_id[c.dir]) << c.what;
    EXPECT_EQ(sd->stats_type_td_ptr->id, ifh) << c.what;
  }
}

TEST_F(Statsd, EntriesCarryTheChangeSinceTheLastReport) {
  deliver_types();
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_ecn_marking_stats_enabled", 1), 0);
  if_qos *r = rec(kMain, 1);
  r->max_hierarchy = 1;
  class_of(r, 1, 0x1026, {{3, 4}, {1, 2}});
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kMain, 0, r, nullptr), 0u);
  stats_data *sd = sd_of(kMain, 0, 1, 0, 1);
  sd->current[1].voq = 900;
  pass(sd, r, 1, 100);
  const auto *e = static_cast<const stats_counter_entry *>(counters(sd).data);
  ASSERT_EQ(ids_of(sd), (std::vector<uint32_t>{1, 2, 40, 41, 42, 10, 51, 52, 51, 52, 52}));
  const class_info_stats &s = sd->current[1].stats;
  struct expect_row {
    uint32_t mask;
    uint64_t c[4];
  } want[] = {
      {0xf, {s.tx_pkts, s.tx_bytes, s.total_drop_pkts, s.total_drop_bytes}},
      {0x7, {s.match_pkts, s.match_bytes, 0x588000u | (0x706u << 16), 0}},
      {0xf, {s.police_drop_pkts, s.police_drop_bytes, s.conform_pkts, s.conform_bytes}},
      {0xf, {s.exceed_pkts, s.exceed_bytes, s.violate_pkts, s.violate_bytes}},
      {0x3, {s.parent_police_drop_pkts, s.parent_police_drop_bytes, 0, 0}},
      {0x7, {900, s.tail_drop_pkts, s.tail_drop_bytes, 0}},
      // Kind 4 with both flag bits: the third discard-class group.
      {0xf, {s.wred[2].tx_pkts, s.wred[2].tx_bytes, s.wred[2].drop_pkts, s.wred[2].drop_bytes}},
      {0xc, {0, 0, s.wred[2].w4_pkts, s.wred[2].w5_bytes}},
      // One flag bit only: zeros.
      {0xf, {0, 0, 0, 0}},
      {0xc, {0, 0, 0, 0}},
      {0xc, {0, 0, s.wred[0].w4_pkts, s.wred[0].w5_bytes}},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ((e[i].word >> 8) & 0xf, want[i].mask) << i;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e[i].c[k], want[i].c[k]) << i << "/" << k;
  }
  // Egress, one level: the queue timestamp of class 1.
  EXPECT_EQ(*static_cast<const uint64_t *>(sd->stats_type_td_ptr->blocks[0].data), s.queue_ts);
  // A second report without traffic: every change is 0; the VOQ word was reported once.
  sd->baseline[1].class_word = 1;
  dpa_qosea_stats_fill_per_ifqos_or_ifinfo(r, nullptr, sd);
  for (uint32_t i = 0; i < counters(sd).count; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e[i].c[k], 0u) << i << "/" << k;
  // Traffic again: only what came since.
  sd->current[1].stats.tx_pkts += 7;
  dpa_qosea_stats_fill_per_ifqos_or_ifinfo(r, nullptr, sd);
  EXPECT_EQ(e[0].c[0], 7u);
  EXPECT_EQ(e[0].c[1], 0u);
}

TEST_F(Statsd, APoliceOnlyClassOfATwoLevelRemotePolicyFitsItsCapacity) {
  deliver_types();
  remote rem(kRemote, 0, {0x20, 0x20}, 2);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kRemote, 0, nullptr, &rem.info), 0u);
  stats_data *sd = sd_of(kRemote, 0, 1, 0, 0);
  ASSERT_NE(sd, nullptr);
  pass(sd, nullptr, 1, 10);
  pass(sd, nullptr, 2, 20);
  dpa_qosea_stats_fill_per_ifqos_or_ifinfo(nullptr, &rem.info, sd);
  // Class 1 of a two-level remote policy also reports its queue; class 2 does not.
  EXPECT_EQ(ids_of(sd), (std::vector<uint32_t>{1, 2, 40, 41, 42, 10, 1, 2, 40, 41, 42}));
  EXPECT_EQ(capacity(sd), counters(sd).count);
  const auto *e = static_cast<const stats_counter_entry *>(counters(sd).data);
  EXPECT_EQ(e[1].c[2], 0u);  // no class word for remote interfaces
  EXPECT_EQ(sd->stats_type_td_ptr->id, kRemote);
  // Two levels: the queue timestamp of class 2.
  EXPECT_EQ(*static_cast<const uint64_t *>(sd->stats_type_td_ptr->blocks[0].data), sd->current[2].stats.queue_ts);
}

TEST_F(Statsd, APolicyOfMoreClassesThanSlotsIsReportedForItsFirst33) {
  deliver_types();
  if_qos *r = rec(kMain, 1);
  for (uint32_t c = 1; c <= 34; ++c) class_of(r, c, 0);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kMain, 0, r, nullptr), 0u);
  stats_data *sd = sd_of(kMain, 0, 1, 0, 1);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(capacity(sd), 33u * 3);
  for (uint32_t c = 1; c <= 33; ++c) sd->current[c].stats.tx_pkts = c;
  dpa_qosea_stats_fill_per_ifqos_or_ifinfo(r, nullptr, sd);
  ASSERT_EQ(counters(sd).count, 33u * 3);
  const auto *e = static_cast<const stats_counter_entry *>(counters(sd).data);
  EXPECT_EQ(e[32 * 3].c[0], 33u);
  EXPECT_EQ(sd->baseline[33].stats.tx_pkts, 33u);
  const auto errs = trace_ids("qos_ea/errors");
  EXPECT_EQ(std::count(errs.begin(), errs.end(), qosea::tp::stats_v2_err_class_limit), 1);
}

// ---- polls ----

TEST_F(Statsd, BeforeTheTypesEveryPollAnswersNothing) {
  if_qos *r = rec(kMain, 1);
  class_of(r, 1, 0);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kMain, 0, r, nullptr), 0u);
  for (scol_cb_handle *cbh : {oper_ctx.scol_cb_handle_in, oper_ctx.scol_cb_handle_out, oper_ctx.scol_cb_handle_be_in_out}) {
    const answer a = poll(cbh);
    EXPECT_EQ(a.poll.rc, 0);
    EXPECT_EQ(a.poll.count, 0u);
    EXPECT_EQ(a.poll.free_called, 1);
    EXPECT_TRUE(a.rows.empty());
  }
  // The statistics pass fills nothing either.
  EXPECT_EQ(dpa_qosea_stats_fill_per_if_qos(r, nullptr), 0u);
  EXPECT_EQ(sd_of(kMain, 0, 1, 0, 1)->stats_type_td_ptr->nblocks, 0u);
}

TEST_F(Statsd, EachPollReportsItsOwnDirectionOncePerInterface) {
  deliver_types();
  if_qos *eg1 = rec(kMain, 1), *eg2 = rec(kMain2, 1), *in1 = rec(kMain, 0), *mbr = rec(kBundle, 1, 0, kMember);
  for (if_qos *r : {eg1, eg2, in1, mbr}) {
    class_of(r, 1, 0);
    ASSERT_EQ(dpa_qosea_statsd_register_ifh(r->ifh, r->ul_ifh, r, nullptr), 0u);
    pass(sd_of(r->ifh, r->ul_ifh, r->direction, 0, 1), r, 1, 50);
  }
  answer out = poll(oper_ctx.scol_cb_handle_out);
  EXPECT_EQ(out.ifhs(), (std::vector<uint32_t>{kMain, kMain2}));
  EXPECT_EQ(out.poll.free_called, 1);
  for (const auto &row : out.rows) EXPECT_EQ(row.stats_type, oper_ctx.qos_stats_type_id[1]);
  const auto c = out.of(kMain);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].id, 1u);
  EXPECT_EQ(c[0].mask, 0xfu);
  EXPECT_EQ(c[0].c[0], 50u);
  EXPECT_EQ(c[2].id, 10u);
  answer in = poll(oper_ctx.scol_cb_handle_in);
  EXPECT_EQ(in.ifhs(), (std::vector<uint32_t>{kMain}));
  EXPECT_EQ(in.rows[0].stats_type, oper_ctx.qos_stats_type_id[0]);
  EXPECT_EQ(in.rows[0].timestamp, sd_of(kMain, 0, 0, 0, 1)->current[1].stats.policer_ts);
  // The bundle poll reports neither plain interfaces nor members.
  EXPECT_TRUE(poll(oper_ctx.scol_cb_handle_be_in_out).rows.empty());
  // On-demand polls of these sets answer nothing.
  ASSERT_EQ(hostos_scol_poll(oper_ctx.scol_cb_handle_out, 1, kMaxPoll), 0);
  hostos_evm_run_until_idle(evm_);
  std::vector<hostos_scol_poll_rec> polls(hostos_scol_polls(nullptr, 0));
  hostos_scol_polls(polls.data(), polls.size());
  EXPECT_EQ(polls.back().ondemand, 1);
  EXPECT_EQ(polls.back().rc, 0);
  EXPECT_EQ(polls.back().count, 0u);
  EXPECT_EQ(polls.back().options, 0u);
}

TEST_F(Statsd, APollRefusesMissingArguments) {
  deliver_types();
  uint32_t opts = 7, count = 0;
  void *data = nullptr, *fctx = nullptr;
  scol_free_fn fn = nullptr;
  EXPECT_EQ(dpa_qosea_scol_periodic_hdlr_out(nullptr, nullptr, &opts, &count, &data, &fn, &fctx),
            static_cast<int>(kBadInput));
  EXPECT_EQ(dpa_qosea_scol_periodic_hdlr_in(&oper_ctx, nullptr, &opts, &count, &data, nullptr, &fctx),
            static_cast<int>(kBadInput));
  EXPECT_EQ(opts, 7u);
  EXPECT_EQ(fn, nullptr);
  const auto errs = trace_ids("qos_ea/errors");
  EXPECT_EQ(std::count(errs.begin(), errs.end(), qosea::tp::scol_err_periodic_input), 2);
  EXPECT_EQ(dpa_qosea_scol_ondemand_hdlr_be_in_out(nullptr, nullptr, &opts, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(opts, 0u);
}

TEST_F(Statsd, APollKeepsTheNpuLocksUntilItsReleaseAndTracesAnOverdueRelease) {
  deliver_types();
  if_qos *r = rec(kMain, 1);
  class_of(r, 1, 0);
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kMain, 0, r, nullptr), 0u);
  pass(sd_of(kMain, 0, 1, 0, 1), r, 1, 5);
  hostos_scol_release_hold(1);
  const answer a = poll(oper_ctx.scol_cb_handle_out);
  EXPECT_EQ(a.rows.size(), 1u);
  EXPECT_EQ(hostos_scol_releases_held(), 1u);
  auto try_lock = [](uint8_t npu) {
    int rc = -1;
    std::thread t([&] {
      pthread_mutex_t *m = &world_npu(npu)->mutex.m;
      rc = pthread_mutex_trylock(m);
      if (rc == 0) pthread_mutex_unlock(m);
    });
    t.join();
    return rc;
  };
  const uint32_t npus = dpa_qosea_shmwin_context_get()->npu_count;
  for (uint8_t n = 0; n < npus; ++n) EXPECT_EQ(try_lock(n), EBUSY) << int(n);
  auto overdue = [] {
    const auto errs = trace_ids("qos_ea/errors");
    return std::count(errs.begin(), errs.end(), qosea::tp::stats_v2_err_release_overdue);
  };
  // Within a period the next check is quiet; past it one trace, and one more a period later.
  hostos_clock_advance_ms(29000);
  EXPECT_EQ(dpa_qosea_stats_release_overdue_check(), 1u);
  EXPECT_EQ(overdue(), 0);
  hostos_clock_advance_ms(2000);
  EXPECT_EQ(dpa_qosea_stats_release_overdue_check(), 1u);
  EXPECT_EQ(dpa_qosea_stats_release_overdue_check(), 1u);
  EXPECT_EQ(overdue(), 1);
  hostos_clock_advance_ms(30000);
  poll(oper_ctx.scol_cb_handle_out);  // the next poll finds the first answer still out
  EXPECT_EQ(overdue(), 2);
  ASSERT_EQ(hostos_scol_release_now(), 0);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(dpa_qosea_stats_release_overdue_check(), 0u);
  for (uint8_t n = 0; n < npus; ++n) EXPECT_EQ(try_lock(n), 0) << int(n);
}

// ---- remote records filled at poll time ----

// Remote interfaces as the node-to-node distribution leaves them in the tree: one class (queue 2) whose since-clear
// block the statistics thread keeps, the remote card's policy known to the policy client, and their TM port.
class StatsdRemote : public Statsd {
 protected:
  void SetUp() override {
    Statsd::SetUp();
    hostos_policy::PolicyMapDef p{"rpol", {hostos_policy::ClassDef{"r1", false, 0, 0, {}, {}}}, {}};
    ASSERT_EQ(hostos_policy::define(p), 0);
    deliver_types();
  }
  static if_info *tree_node(uint32_t ifh, uint32_t bndl, uint32_t voq_group) {
    return qoseatest::add_node({ifh, bndl, {{1, 1, 2}}, 0, 0, voq_group});
  }
  // The port mapper knows every physical port of the system, a bundle member with its bundle; a bundle without a
  // record of its own is known through its members.
  static void mapped_port(uint32_t ifh, uint32_t bundle = 0) {
    dpa_pm_ifh_rec pm{};
    pm.port_key = ifh;
    pm.sub_ifh = PM_REC_MAPPED;
    pm.bundle_ifh = bundle;
    pm.is_member = bundle != 0 ? 1 : 0;
    ASSERT_EQ(hostos_portmapper_set(ifh, &pm), 0);
  }
  static void traffic(if_info *node, uint64_t pkts) {
    qoseatest::slot_stats(node, 1).since_clear.tx_pkts = pkts;
    qoseatest::slot_stats(node, 1).since_clear.tx_bytes = 100 * pkts;
  }
  // Transmitted packets and bytes (id 1) and the class word (C3 of id 2) of the first class of a reported row.
  struct first_class {
    uint64_t pkts, bytes, class_word;
  };
  static first_class first_of(const std::vector<hostos_scol_push_counter> &c) {
    if (c.size() < 2 || c[0].id != 1 || c[1].id != 2) {
      ADD_FAILURE() << "no class 1 entries in a row of " << c.size();
      return {~0ull, ~0ull, ~0ull};
    }
    return {c[0].c[0], c[0].c[1], c[1].c[2]};
  }
};

TEST_F(StatsdRemote, APlainRemoteInterfaceIsReadFromTheTreeByTheEgressPoll) {
  mapped_port(kRemote);
  if_info *node = tree_node(kRemote, 0, 6);
  ASSERT_NE(node, nullptr);
  // The tree registers what it holds.
  stats_data *sd = sd_of(kRemote, 0, 1, 0, 0);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->refcount, 1);
  EXPECT_TRUE(hostos_scol_id_registered(oper_ctx.scol_cb_handle_out, oper_ctx.qos_stats_type_id[1], kRemote));
  traffic(node, 7);
  answer a = poll(oper_ctx.scol_cb_handle_out);
  ASSERT_EQ(a.ifhs(), (std::vector<uint32_t>{kRemote}));
  EXPECT_EQ(a.rows[0].stats_type, oper_ctx.qos_stats_type_id[1]);
  // An action mask of 0 on egress: transmit, match and queue entries; no class word for a remote interface.
  std::vector<uint32_t> ids;
  for (const auto &c : a.of(kRemote)) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 10}));
  first_class f = first_of(a.of(kRemote));
  EXPECT_EQ(f.pkts, 7u);
  EXPECT_EQ(f.bytes, 700u);
  EXPECT_EQ(f.class_word, 0u);
  EXPECT_EQ(sd->current[1].stats.tx_pkts, 7u);
  EXPECT_EQ(sd->baseline[1].stats.tx_pkts, 7u);
  // The next poll reads the tree again and carries only what came since.
  traffic(node, 10);
  a = poll(oper_ctx.scol_cb_handle_out);
  ASSERT_EQ(a.ifhs(), (std::vector<uint32_t>{kRemote}));
  f = first_of(a.of(kRemote));
  EXPECT_EQ(f.pkts, 3u);
  EXPECT_EQ(f.bytes, 300u);
  // Neither the ingress nor the bundle poll reports it.
  EXPECT_TRUE(poll(oper_ctx.scol_cb_handle_in).rows.empty());
  EXPECT_TRUE(poll(oper_ctx.scol_cb_handle_be_in_out).rows.empty());
}

TEST_F(StatsdRemote, ARemoteInterfaceWhoseReadFailsIsLeftOutOfThePoll) {
  struct row {
    const char *name;
    bool mapped;    // the port mapper knows the handle
    uint32_t voqs;  // the TM port's VOQ group (0: no TM port)
    uint32_t fill;  // what the fill from the tree answers
  };
  const row rows[] = {
      {"read", true, 6, 0},
      // Unknown to the port mapper: an error, never taken for a bundle.
      {"unknown to the port mapper", false, 6, PM_ERR_UNKNOWN},
      {"no VOQ base", true, 0, kBadInput},
  };
  uint32_t ifh = kRemote;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ifh += 8;  // each row its own interface: what an earlier row left in the tree and the port mapper stays apart
    if (r.mapped) mapped_port(ifh);
    if_info *node = tree_node(ifh, 0, r.voqs);
    ASSERT_NE(node, nullptr);
    stats_data *sd = sd_of(ifh, 0, 1, 0, 0);
    ASSERT_NE(sd, nullptr);
    traffic(node, 5);
    const answer a = poll(oper_ctx.scol_cb_handle_out);
    EXPECT_EQ(a.poll.rc, 0);
    EXPECT_EQ(a.poll.free_called, 1);
    EXPECT_EQ(a.ifhs(), r.fill == 0 ? std::vector<uint32_t>{ifh} : std::vector<uint32_t>{});
    EXPECT_EQ(sd->baseline[1].stats.tx_pkts, r.fill == 0 ? 5u : 0u);
    EXPECT_EQ(dpa_qosea_stats_fill_per_if_info(node, nullptr), r.fill);
    // Out of the tree, out of the table.
    ASSERT_EQ(dpa_qosea_if_tree_interface_lookup_n_remove(QOSEA_IF_TREE_REMOTE, ifh, 0), 0u);
    EXPECT_EQ(sd_of(ifh, 0, 1, 0, 0), nullptr);
  }
}

TEST_F(StatsdRemote, ABundleIsReportedOnceFromItsLocalRecordAndFromItsRemoteOneOnlyWithoutIt) {
  mapped_port(kRemMember, kBundle);
  mapped_port(kRemMember + 1, kBundle);
  if_info *m1 = tree_node(kRemMember, kBundle, 5), *m2 = tree_node(kRemMember + 1, kBundle, 7);
  ASSERT_NE(m1, nullptr);
  ASSERT_NE(m2, nullptr);
  // The tree registers the member links: one remote aggregate counted twice.
  stats_data *rem = sd_of(kBundle, 0, 1, 0, 0);
  ASSERT_NE(rem, nullptr);
  EXPECT_EQ(rem->refcount, 2);
  EXPECT_EQ(entries_in(0), 3u);
  // Only the remote aggregate: the bundle poll fills it from its window copy with the sum of the member links.
  traffic(m1, 3);
  traffic(m2, 4);
  answer a = poll(oper_ctx.scol_cb_handle_be_in_out);
  ASSERT_EQ(a.ifhs(), (std::vector<uint32_t>{kBundle}));
  EXPECT_EQ(a.rows[0].stats_type, oper_ctx.qos_stats_type_id[1]);
  first_class f = first_of(a.of(kBundle));
  EXPECT_EQ(f.pkts, 7u);
  EXPECT_EQ(f.bytes, 700u);
  EXPECT_EQ(f.class_word, 0u);
  // The plain polls never report the aggregate or its members.
  EXPECT_TRUE(poll(oper_ctx.scol_cb_handle_out).rows.empty());

  // A local aggregate beside it: the bundle is reported once, from the local record (it carries the class word of a
  // local interface), and the remote record is left as it was.
  if_qos *agg = rec(kBundle, 1, 0, 0, 0, DNX_QOSEA_BUNDLE_IF);
  class_of(agg, 1, 0);
  // The bundle's record and context as its attach leaves them: its instance on NPU 0, no local member link.
  agg->pmaphd = agg->pdatahd = reinterpret_cast<uint64_t>(hostos_policy::policy_handle("rpol"));
  ASSERT_NE(agg->pdatahd, 0u);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(0), agg), 0u);
  dpa_qosea_pol_type_info pti{};
  pti.queueing = 1;
  dpa_qosea_bndl_ctx *b = nullptr;
  ASSERT_EQ(dpa_qosea_bundle_ctx_create(kBundle, &b, &pti), 0u);
  b->npu_mask = 1;
  ASSERT_EQ(dpa_qosea_statsd_register_ifh(kBundle, 0, agg, nullptr), 0u);
  stats_data *local = sd_of(kBundle, 0, 1, 0, 1);
  ASSERT_NE(local, nullptr);
  const uint64_t remote_count = counters(rem).count;
  const uint64_t remote_base = rem->baseline[1].stats.tx_pkts;
  traffic(m1, 13);
  a = poll(oper_ctx.scol_cb_handle_be_in_out);
  ASSERT_EQ(a.ifhs(), (std::vector<uint32_t>{kBundle}));
  f = first_of(a.of(kBundle));
  EXPECT_EQ(f.class_word, 0x588000u);
  // It took the remote baseline (7) and gathers the member links (13 + 4) beside its own instance (none counted).
  EXPECT_EQ(f.pkts, 10u);
  EXPECT_EQ(a.of(kBundle).size(), counters(local).count);
  EXPECT_EQ(rem->baseline[1].stats.tx_pkts, remote_base);
  EXPECT_EQ(counters(rem).count, remote_count);

  // The local record goes: the remote one reports again, read at poll time.
  ASSERT_EQ(dpa_qosea_statsd_unregister_ifh(kBundle, 0, agg, nullptr), 0u);
  traffic(m2, 20);
  a = poll(oper_ctx.scol_cb_handle_be_in_out);
  ASSERT_EQ(a.ifhs(), (std::vector<uint32_t>{kBundle}));
  f = first_of(a.of(kBundle));
  EXPECT_EQ(f.class_word, 0u);
  EXPECT_EQ(rem->current[1].stats.tx_pkts, 33u);
  EXPECT_EQ(f.pkts, 16u);  // from the local record's last report (17) on
}

// ---- through attach ----

TEST_F(Statsd, AnAttachedPolicyIsRegisteredAndItsRemovalUnregistersIt) {
  deliver_types();
  dpa_pm_ifh_rec pm{};
  pm.port_key = kMain;
  pm.sub_ifh = PM_REC_MAPPED;
  ASSERT_EQ(hostos_portmapper_set(kMain, &pm), 0);  // a plain port to the port mapper
  default_queues(kMain);
  ASSERT_EQ(hostos_im_set_bandwidth(kMain, 100000000), 0);
  std::vector<ClassDef> cs;
  for (int i = 1; i < 3; ++i) {
    ClassDef c = klass("q" + std::to_string(i), {hostos_policy::action_bw_remaining(pct(10))});
    c.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS,
                                                {{static_cast<uint8_t>(i), static_cast<uint8_t>(i)}})};
    cs.push_back(c);
  }
  cs.push_back(cdef());
  ASSERT_EQ(hostos_policy::define(pmap("eq", cs)), 0);
  std::vector<uint8_t> d(QOSEA_INIT_DATA_SIZE, 0);
  strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_POLICY_NAME]), "eq", 63);
  const uint32_t ifh = kMain;
  memcpy(&d[4], &ifh, 4);
  qos_client_target t{};
  t.ifh = kMain;
  t.ma_caps = 1;
  dpa_qosea_pol_type_info pti{};
  pti.queueing = 1;
  ASSERT_EQ(dpa_qosea_caps_add(kMain, 0, DNX_QOSEA_L3_MAIN_IF, 1, d.data(), &t,
                               reinterpret_cast<uint64_t>(hostos_policy::policy_handle("eq")), nullptr, &pti),
            0u);
  stats_data *sd = sd_of(kMain, 0, 1, 0, 1);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->refcount, 1);
  EXPECT_TRUE(hostos_scol_id_registered(oper_ctx.scol_cb_handle_out, oper_ctx.qos_stats_type_id[1], kMain));
  // The counter array fits the attached policy's classes.
  EXPECT_GE(capacity(sd), 3u * 3);
  // The statistics pass fills the record through the statistics fill (a board class limit far past the record's
  // slots) and builds its entries; the poll then only copies the descriptor.
  if_qos *found = nullptr;
  ASSERT_EQ(dpa_qosea_if_qos_search(world_npu(0), kMain, 0, 0, 1, &found, nullptr), 0u);
  ASSERT_NE(found, nullptr);
  ASSERT_GT(oper_ctx.board.max_classes_per_policy, QOSEA_STATSD_MAX_CLASS);
  ASSERT_EQ(dpa_qosea_stats_fill_per_if_qos(found, nullptr), 0u);
  EXPECT_EQ(sd->stats_type_td_ptr->nblocks, 2u);
  EXPECT_LE(counters(sd).count, capacity(sd));
  EXPECT_GE(counters(sd).count, 3u * 2);
  const answer a = poll(oper_ctx.scol_cb_handle_out);
  EXPECT_EQ(a.ifhs(), (std::vector<uint32_t>{kMain}));
  EXPECT_EQ(a.of(kMain).size(), counters(sd).count);
  ASSERT_EQ(dpa_qosea_caps_remove("eq", "", kMain, 0, 1, DNX_QOSEA_L3_MAIN_IF, nullptr, &pti), 0u);
  EXPECT_EQ(sd_of(kMain, 0, 1, 0, 1), nullptr);
  EXPECT_FALSE(hostos_scol_id_registered(oper_ctx.scol_cb_handle_out, oper_ctx.qos_stats_type_id[1], kMain));
}

// ---- restart ----

// A process that registers a local plain interface (in its NPU's table), a local bundle, a virtual interface from
// two NPUs, a remote interface of the tree and a plain one whose policy record is not kept, then dies.
void statsd_first_life(bool dirty) {
  use_card();
  Statsd::base_world();
  if (::testing::Test::HasFatalFailure()) _exit(10);
  void *evm = hostos_evm_new("qosea_statsd_child");
  oper_ctx.evm = evm;
  if (dpa_qosea_ltrace_init() != 0 || dpa_qosea_stats_init(&oper_ctx) != 0 || dpa_qosea_scol_init(&oper_ctx) != 0)
    _exit(11);
  hostos_evm_run_until_idle(evm);
  if (!dpa_qosea_stats_types_known()) _exit(12);
  if_qos *plain = Statsd::rec(kMain, 1), *bundle = Statsd::rec(kBundle, 1), *orphan = Statsd::rec(kMain2, 1);
  if_qos *v0 = Statsd::rec(kVirt, 1, 0), *v2 = Statsd::rec(kVirt, 1, 2);
  for (if_qos *r : {plain, bundle, orphan, v0, v2}) Statsd::class_of(r, 1, 0);
  if (dpa_qosea_if_qos_insert_to_db(world_npu(0), plain) != 0) _exit(13);
  for (if_qos *r : {plain, bundle, orphan, v0, v2})
    if (dpa_qosea_statsd_register_ifh(r->ifh, 0, r, nullptr) != 0) _exit(14);
  if (add_remote_node(kRemote) != 0) _exit(15);
  stats_data *sd = Statsd::sd_of(kMain, 0, 1, 0, 1);
  if (sd == nullptr || Statsd::sd_of(kRemote, 0, 1, 0, 0) == nullptr) _exit(16);
  sd->baseline[1].stats.tx_pkts = 77;
  if (dirty) world_npu(0)->stats_hash_table->dirty = 1;
  raise(SIGKILL);
  _exit(19);
}
LC_CHILD(qosea_statsd_first_life) {
  statsd_first_life(!args.empty() && args[0] == "dirty");
  return 1;
}

class StatsdRestart : public QoseaTest {
 protected:
  void TearDown() override {
    qosea_statsd_reset_for_test();
    world_down();
    QoseaTest::TearDown();
    if (evm_ != nullptr) event_manager_destroy(evm_);
  }
  // The second life: contexts and window as start-up re-attaches them, then the statistics start-up.
  void second_life(const char *first) {
    EXPECT_EQ(lctest::run_child("qosea_statsd_first_life", {first}), -1);  // killed
    hostos_procmgr_ctl_set_respawn_count(2);
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    ASSERT_EQ(world_contexts(), 0u);
    ASSERT_EQ(oper_ctx.is_restart, 1u);
    ASSERT_EQ(world_window(), 0u);
    Statsd::interfaces();
    evm_ = hostos_evm_new("qosea_statsd_second");
    oper_ctx.evm = evm_;
    ASSERT_EQ(dpa_qosea_stats_init(&oper_ctx), 0u);
    ASSERT_EQ(dpa_qosea_scol_init(&oper_ctx), 0u);
    hostos_evm_run_until_idle(evm_);
    ASSERT_TRUE(dpa_qosea_stats_types_known());
  }
  std::vector<uint32_t> polled(scol_cb_handle *cbh) {
    hostos_scol_records_clear();
    EXPECT_EQ(hostos_scol_poll(cbh, 0, kMaxPoll), 0);
    hostos_evm_run_until_idle(evm_);
    std::vector<hostos_scol_push_row> rows(hostos_scol_push_rows(nullptr, 0, nullptr, 0));
    hostos_scol_push_rows(rows.data(), rows.size(), nullptr, 0);
    std::vector<uint32_t> ifhs;
    for (const auto &r : rows) ifhs.push_back(r.ifh);
    return ifhs;
  }
  void *evm_ = nullptr;
};

TEST_F(StatsdRestart, EveryRecordSurvivesWithItsCountAndBaselineAndWaitsForItsInterface) {
  second_life("whole");
  struct kept {
    const char *what;
    uint32_t ifh;
    uint32_t local;
    int32_t count;
    bool origin;
  } rows[] = {
      {"plain", kMain, 1, 1, true},         {"bundle", kBundle, 1, 1, true}, {"virtual", kVirt, 1, 2, true},
      {"remote", kRemote, 0, 1, true},      {"policy record gone", kMain2, 1, 1, false},
  };
  for (const kept &k : rows) {
    stats_data *sd = Statsd::sd_of(k.ifh, 0, 1, 0, k.local);
    ASSERT_NE(sd, nullptr) << k.what;
    EXPECT_EQ(sd->refcount, k.count) << k.what;
    // Only the restart flag, and the descriptor flag when the descriptor could be rebuilt.
    EXPECT_EQ(sd->flags, QOSEA_STATSD_RESTART_PENDING | (k.origin ? QOSEA_STATSD_TD_PRESENT : 0u)) << k.what;
    EXPECT_EQ(sd->stats_type_td_ptr != nullptr, k.origin) << k.what;
  }
  EXPECT_EQ(Statsd::sd_of(kMain, 0, 1, 0, 1)->baseline[1].stats.tx_pkts, 77u);
  // The types' answer registers none of them, and no poll reports them.
  for (const hostos_scol_reg_call &c : Statsd::reg_calls()) EXPECT_NE(c.op, 1u) << std::hex << c.id;
  EXPECT_TRUE(polled(oper_ctx.scol_cb_handle_out).empty());
  EXPECT_TRUE(polled(oper_ctx.scol_cb_handle_be_in_out).empty());

  // The plain interface is added again: re-registered, and reported from its kept baseline on.
  if_qos *plain = nullptr;
  ASSERT_EQ(dpa_qosea_if_qos_search(world_npu(0), kMain, 0, 0, 1, &plain, nullptr), 0u);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(dpa_qosea_ifh_register_after_process_restart(kMain, 0, plain, nullptr), 16u);
  stats_data *sd = Statsd::sd_of(kMain, 0, 1, 0, 1);
  EXPECT_EQ(sd->flags, QOSEA_STATSD_TD_PRESENT | QOSEA_STATSD_REG_DONE);
  EXPECT_EQ(Statsd::calls_for(kMain).size(), 1u);
  EXPECT_TRUE(hostos_scol_id_registered(oper_ctx.scol_cb_handle_out, oper_ctx.qos_stats_type_id[1], kMain));
  Statsd::pass(sd, plain, 1, 100);
  EXPECT_EQ(static_cast<const stats_counter_entry *>(Statsd::counters(sd).data)[0].c[0], 100u - 77u);
  EXPECT_EQ(polled(oper_ctx.scol_cb_handle_out), (std::vector<uint32_t>{kMain}));
  // The remote interface comes back with its tree node.
  void *node = nullptr;
  ASSERT_EQ(dpa_qosea_if_tree_interface_lookup(kRemote, 0, 0, &node), 0u);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(dpa_qosea_ifh_register_after_process_restart(kRemote, 0, nullptr, node), 16u);
  EXPECT_EQ(Statsd::sd_of(kRemote, 0, 1, 0, 0)->flags, QOSEA_STATSD_TD_PRESENT | QOSEA_STATSD_REG_DONE);
  // The record whose policy record is gone keeps no descriptor and is never reported.
  EXPECT_EQ(Statsd::sd_of(kMain2, 0, 1, 0, 1)->stats_type_td_ptr, nullptr);
  const auto out = polled(oper_ctx.scol_cb_handle_out);
  EXPECT_EQ(std::count(out.begin(), out.end(), kMain2), 0);
}

TEST_F(StatsdRestart, ADirtyTableGoesThroughTheNpuRecovery) {
  second_life("dirty");
  const auto errs = trace_ids("qos_ea/errors");
  EXPECT_NE(std::find(errs.begin(), errs.end(), qosea::tp::stats_v2_err_dirty_table), errs.end());
  // Its records were walked all the same.
  stats_data *sd = Statsd::sd_of(kMain, 0, 1, 0, 1);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->flags, QOSEA_STATSD_RESTART_PENDING | QOSEA_STATSD_TD_PRESENT);
}

}  // namespace

}  // namespace statsd_test

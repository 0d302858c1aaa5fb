// Modify targets of particular kinds: the sub-interfaces of one shared policy instance, changed one after the
// other in one Apply, and an ETM port, whose egress queueing change is a remove-and-add followed by the in-place
// change.
#include <algorithm>

#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "modify_world.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_debug.h"
#include "qosea_lock.h"
#include "qosea_spi.h"
#include "qosea_tp.h"
#include "qosea_verify.h"

namespace targets_test {

namespace {

using namespace modifytest;

constexpr uint32_t kShared[3] = {kSub, 0x3002, 0x3003};

class ModifyTargets : public ModifyWorld {
 protected:
  void SetUp() override {
    ModifyWorld::SetUp();
    world_intf(kShared[1], "HundredGigE0/0/0/1.2", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    world_intf(kShared[2], "HundredGigE0/0/0/1.3", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    for (uint32_t ifh : kShared) {
      // Sub-interfaces sit on their parent's port.
      hostos_im_intf row{};
      ASSERT_EQ(hostos_im_get(ifh, &row), 0);
      row.has_cid = 1;
      row.cid = 0x205;
      ASSERT_EQ(hostos_im_remove(ifh), 0);
      ASSERT_EQ(hostos_im_add(&row), 0);
      ASSERT_EQ(hostos_im_set_pic(ifh, 0x10), 0);
      const uint32_t zero = 0;
      ASSERT_EQ(
          hostos_npuobj_ctl_put(tm_table("l2intf"), &ifh, sizeof ifh, "policer_cascade_entry", 0, &zero, sizeof zero),
          0);
    }
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
  }

  // An attach as capability add makes it, with the SPI name of the init data; the parent is the main port.
  static uint32_t caps_attach(uint32_t ifh, uint32_t dir, const char *policy, const char *spi) {
    std::vector<uint8_t> d(QOSEA_INIT_DATA_SIZE, 0);
    strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_POLICY_NAME]), policy, 63);
    strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_SPI_NAME]), spi, 79);
    memcpy(&d[4], &kMain, 4);
    qos_client_target t{};
    t.ifh = ifh;
    t.ma_caps = dir;
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir == kEgress ? 1 : 0;
    return dpa_qosea_caps_add(ifh, 0, DNX_QOSEA_L3_SUB_IF, dir, d.data(), &t, policy_hd(policy), nullptr, &pti);
  }

  // An ingress policy setting the traffic class of n - 1 DSCP classes (1.., shifted by shift) and the class-default.
  static PolicyMapDef marking(const std::string &name, int n, uint16_t shift) {
    std::vector<ClassDef> cs;
    for (int i = 1; i < n; ++i) {
      ClassDef c = klass("m" + std::to_string(i), {tc(static_cast<uint16_t>((i + shift - 1) % 7 + 1))});
      c.matches = {hostos_policy::match_u8_ranges(kMatchDscp, {{static_cast<uint8_t>(i), static_cast<uint8_t>(i)}})};
      cs.push_back(c);
    }
    cs.push_back(cdef({tc(0)}));
    return pmap(name, cs);
  }

  // Egress queueing for an ETM port: each leaf class marks the traffic class it queues.
  static PolicyMapDef etm_egress(const std::string &name, int n, uint32_t percent) {
    std::vector<ClassDef> cs;
    for (int i = 0; i < n - 1; ++i) {
      const uint8_t t = static_cast<uint8_t>(i + 1);
      ClassDef c = klass("q" + std::to_string(i), {tc(t), hostos_policy::action_bw_remaining(pct(percent))});
      c.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{t, t}})};
      cs.push_back(c);
    }
    cs.push_back(cdef({tc(0)}));
    return pmap(name, cs);
  }

  // The words of the event records with that id, oldest first.
  static std::vector<std::vector<uint64_t>> trace_words(uint64_t id) {
    struct acc {
      uint64_t id;
      std::vector<std::vector<uint64_t>> out;
    } a{id, {}};
    ltrace_ctl_records(
        "qos_ea/int_evts",
        [](const ltrace_show_record *r, void *ctx) {
          auto *x = static_cast<acc *>(ctx);
          if (r->id == x->id) x->out.emplace_back(r->words, r->words + r->nwords);
          return 0;
        },
        &a);
    return a.out;
  }
  static size_t trace_index(const std::vector<uint64_t> &ids, uint64_t id, size_t from = 0) {
    const auto it = std::find(ids.begin() + static_cast<std::ptrdiff_t>(std::min(from, ids.size())), ids.end(), id);
    return static_cast<size_t>(it - ids.begin());
  }
};

TEST_F(ModifyTargets, ASharedInstanceCountsItsTargetsInOneChangeAndMarksOnlyTheFirst) {
  ASSERT_EQ(hostos_policy::define(marking("sp", 3, 0)), 0);
  for (uint32_t ifh : kShared) ASSERT_EQ(caps_attach(ifh, kIngress, "sp", "spi1"), 0u) << ifh;
  const uint64_t spi = find(kShared[0], kIngress)->spi_id;
  ASSERT_NE(spi, 0u);
  if_qos *inst = nullptr;
  ASSERT_EQ(instance_manager_get_instance_if_qos(spi, QOSEA_SPI_ANY, QOSEA_SPI_ANY, 0, &inst), 0u);
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(inst->instance_count, 3u);
  ASSERT_EQ(inst->instance_pol_mod_count, 0u);
  const size_t before = trace_words(qosea::tp::pmod_spi_mod).size();

  ASSERT_EQ(hostos_policy::define(marking("sp", 4, 1)), 0);
  std::string err;
  ASSERT_EQ(modify(QOSEA_MOD_APPLY, "sp", {target(kShared[0], 0), target(kShared[1], 0), target(kShared[2], 0)}, &err),
            0)
      << err;
  // Each target's begin and end report the count so far (the last word): 1, 2, 3; then the count starts again.
  const auto words = trace_words(qosea::tp::pmod_spi_mod);
  ASSERT_EQ(words.size(), before + 6);
  std::vector<uint64_t> counts;
  for (size_t i = before; i < words.size(); ++i) {
    ASSERT_EQ(words[i].size(), 4u);
    EXPECT_EQ(words[i][1], spi);
    EXPECT_EQ(words[i][2], 3u);
    counts.push_back(words[i][3]);
  }
  EXPECT_EQ(counts, (std::vector<uint64_t>{1, 1, 2, 2, 3, 3}));
  ASSERT_EQ(instance_manager_get_instance_if_qos(spi, QOSEA_SPI_ANY, QOSEA_SPI_ANY, 0, &inst), 0u);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->instance_pol_mod_count, 0u);
  EXPECT_EQ(inst->instance_count, 3u);
  // The new records carry the instance; only the first of the change is its first user.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    if_qos *r = find(kShared[i], kIngress);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->spi_id, spi);
    EXPECT_EQ(r->instance_first_last, i == 0 ? 1u : 0u);
    EXPECT_EQ(r->hw_status_flag, 0x07u);
  }
  // A second change counts from 1 again.
  ASSERT_EQ(hostos_policy::define(marking("sp", 3, 2)), 0);
  ASSERT_EQ(modify(QOSEA_MOD_APPLY, "sp", {target(kShared[1], 0), target(kShared[0], 0), target(kShared[2], 0)}, &err),
            0)
      << err;
  EXPECT_EQ(find(kShared[1], kIngress)->instance_first_last, 1u);
  EXPECT_EQ(find(kShared[0], kIngress)->instance_first_last, 0u);
  EXPECT_EQ(inst->instance_pol_mod_count, 0u);
}

TEST_F(ModifyTargets, AnEtmEgressQueueingChangeIsARemoveAndAddThenTheInPlaceChange) {
  // An ETM port: a second-generation ASIC in native mode without HQoS, the port's ETM attribute set.
  ASSERT_EQ(hostos_platform_set("gen2", "1"), 0);
  ASSERT_EQ(hostos_platform_set("native_mode", "1"), 0);
  constexpr uint32_t kEtm = 0x3300;
  main_port(kEtm, "HundredGigE0/0/0/7", 15);
  const uint8_t on = 1;
  ASSERT_EQ(hostos_im_set_attr(kEtm, 131, &on, 1), 0);
  ASSERT_TRUE(dpa_qosea_is_etm_port(kEtm));
  ASSERT_EQ(hostos_im_set_bandwidth(kEtm, 100000000), 0);
  // Traffic-class matches on an ETM port need the short-ETM profile, a global object of the NPU.
  qosea_verify_reset_for_test();
  const uint32_t key = 0, one = 1;
  ASSERT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, sizeof key, "qos_ipv6_short_etm_profile", 0, &one, 4), 0);
  default_queues(kEtm, 1);
  if_qos *r = attach(etm_egress("et", 3, 10), kEtm, kEgress);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->is_etm_enabled, 1u);
  const uint32_t voq_base = r->voq_base;
  const uint64_t port_creates = tm_calls("tmport", HOSTOS_NPUOBJ_CREATE);
  const uint64_t detaches = hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_DETACH);
  const size_t seen = trace_ids("qos_ea/int_evts").size();

  const std::vector<uint8_t> sum(r->pol_checksum, r->pol_checksum + sizeof r->pol_checksum);
  ASSERT_EQ(hostos_policy::define(etm_egress("et", 3, 25)), 0);
  std::string err;
  ASSERT_EQ(modify(QOSEA_MOD_APPLY, "et", {target(kEtm, 1)}, &err), 0) << err;
  // The steps in order: the old policy's removal and the re-add, then both halves of the in-place change.
  const std::vector<uint64_t> all = trace_ids("qos_ea/int_evts");
  const std::vector<uint64_t> ids(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
  const size_t removed = trace_index(ids, qosea::tp::pmod_old_policy_remove);
  const size_t added = trace_index(ids, qosea::tp::pmod_new_policy_add, removed);
  const size_t freed = trace_index(ids, qosea::tp::pmod_old_class_list_remove, added);
  const size_t rebuilt = trace_index(ids, qosea::tp::pmod_egress_new_class_list_add, freed);
  EXPECT_LT(removed, ids.size());
  EXPECT_LT(added, ids.size());
  EXPECT_LT(freed, ids.size());
  EXPECT_LT(rebuilt, ids.size());
  EXPECT_GT(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_DETACH), detaches);
  // The ETM record stays the one record of the port, with its queues, and follows the new policy.
  EXPECT_EQ(find(kEtm, kEgress), r);
  EXPECT_EQ(r->num_classes, 3u);
  EXPECT_NE(std::vector<uint8_t>(r->pol_checksum, r->pol_checksum + sizeof r->pol_checksum), sum);
  EXPECT_EQ(r->dirty, 0u);
  EXPECT_EQ(r->voq_base, voq_base);
  EXPECT_EQ(r->hw_status_flag & 0x07u, 0x07u);
  EXPECT_EQ(tm_calls("tmport", HOSTOS_NPUOBJ_CREATE), port_creates);
  EXPECT_EQ(table().size(), 1u);
  EXPECT_EQ(list().size(), 1u);
}

}  // namespace

}  // namespace targets_test

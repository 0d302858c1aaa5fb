// Per-class resources (see qosea_pcrsrc.h). Runs on the event thread inside the resource programming's class
// walk; every error ends the walk and the caller undoes the whole program.
#include "qosea_pcrsrc.h"

#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_policy.h"
#include "qosea_stats_common.h"
#include "qosea_rate_profile.h"
#include "qosea_rsrc.h"
#include "qosea_sched.h"
#include "qosea_tp.h"
#include "qosea_voq_attr.h"

// Turns each class of a policy into marks, policers, queue settings and shapers, and takes the
// queue settings away again. dpa_qosea_per_class_rsrc_cfg routes by direction and by leaf or
// parent: ingress classes lead to the policer path, egress leaves to a queue, and egress parents
// to a shaper. Values pass from step to step through the if_qos record and the class itself, so a
// policer id must be in its slot before the policer is programmed, and the queue id must be
// settled before the rate profile, scheduler entry and ETM queue check use it. Leaf scheduler
// values are only collected in the walk's context, which also remembers the first class seen on
// each ETM queue.
extern "C" uint8_t sys_plat_core_cnt;

namespace {

// Also bounds the shift into the 8-bit cos_prio_bmap and the index into cosq_params and
// queue_class.
constexpr uint32_t kQueues = 8;
// Lies above kQueues, so every queue range check here rejects it and a class without a queue is
// skipped.
constexpr uint32_t kNoQueue = 0xFFFFFFFFu;
constexpr uint32_t kPolicerStatsCounters = 27;
constexpr uint32_t kPoliceTransmit = 1, kPoliceDrop = 2, kPoliceMark = 3;
constexpr uint32_t kMarkDiscardClass = 6;  // the policy's mark type
// Index into mark_rec.entries, while kMarkDiscardClass is compared with an action's mark_type. The
// values are equal, but the two number spaces are separate.
constexpr uint32_t kPdDiscardClass = 6;    // the platform's mark type
constexpr uint32_t kSharedRefers = 1;      // shared-policer role of a class that uses a bucket defined elsewhere

bool is_leaf(const class_info *c) { return (c->class_flags & QOSEA_CF_LEAF) != 0; }
bool has(const class_info *c, uint32_t bit) { return (c->mqc_action & bit) != 0; }
// Decides whether parent and grandparent rates go to the hierarchical scheduler. When false, a
// parent falls back to the port shaper and a grandparent is not programmed.
bool hier_tm(uint32_t ifh) {
  return dpa_is_hqos_enabled() || dpa_is_physical_hqos_enabled() || dpa_qosea_is_etm_port(ifh);
}
// Caps the per-core loops at two: a count of 4 gives 2, a count of 1 gives 1, and 0 makes the
// loops do nothing.
uint32_t core_count() { return sys_plat_core_cnt < 2 ? sys_plat_core_cnt : 2; }
// A configured shaping rate, or the interface rate when none (0) or unlimited.
uint32_t shape_rate(const if_qos *r, const class_info *c) {
  // With intf_kbps 100000000, a hw_max_bw of 0 gives 100000000 and one of 5000 stays 5000. The
  // cast keeps the low 32 bits, so interface rates up to about 4.29 billion kbps fit.
  return c->hw_max_bw == 0 || c->hw_max_bw == QOSEA_RATE_UNLIMITED ? static_cast<uint32_t>(r->intf_kbps) : c->hw_max_bw;
}

uint32_t policer_intf(const if_qos *r) { return r->ul_ifh != 0 ? r->ul_ifh : r->ifh; }
// The bundle test comes first and gives 0. A sub-interface names its parent, and any other
// interface names itself.
uint32_t policer_parent(const if_qos *r) {
  if (qosea_ea_is_bundle_kind(r->ea_intf_type)) return 0;
  if (r->ea_intf_type == DNX_QOSEA_L3_SUB_IF || r->ea_intf_type == DNX_QOSEA_L2_SUB_IF) return r->parent_ifh;
  return r->ifh;
}

// The create and update requests are separate types with the same rate fields, hence two
// overloads. A rate field added to one must be added to the other, or a policer would change
// behaviour when updated.
void rates_into(dpa_qosea_policer_create_req &q, const dpa_qosea_policer_rates &r) {
  q.cir_kbps = r.conform_rate.value;
  q.cir_burst = r.burst_conform.value;
  q.pir_kbps = r.peak_rate.value;
  q.pir_burst = r.burst_excess.value;
  q.policer_type = r.policer_type;
  q.pkt_mode = r.packets;
}
void rates_into(dpa_qosea_policer_update_req &q, const dpa_qosea_policer_rates &r) {
  q.cir_kbps = r.conform_rate.value;
  q.cir_burst = r.burst_conform.value;
  q.pir_kbps = r.peak_rate.value;
  q.pir_burst = r.burst_excess.value;
  q.policer_type = r.policer_type;
  q.pkt_mode = r.packets;
}

// Clears the whole request, so it must run before the caller sets offset, id, rates or actions.
// Fields the caller leaves alone reach the library as 0.
void create_req_base(const if_qos *r, const class_info *c, dpa_qosea_policer_create_req *q) {
  memset(q, 0, sizeof *q);
  q->ifh = policer_intf(r);
  q->spi_id = r->spi_id;
  q->npu_id = r->npu_id;
  q->parent_ifh = policer_parent(r);
  q->is_parent = is_leaf(c) ? 0 : 1;
}

uint32_t create_failed(const if_qos *r, const class_info *c, const dpa_qosea_policer_create_req &q, uint32_t err) {
  QOSEA_DBG(ERR, __LINE__,
            "dpa_qosea_policer_create failed for ifh 0x%x spi_id 0x%lx pmap %s npu_id %d class: %s offset: %d rc: %s",
            r->ifh, (unsigned long)r->spi_id, r->policy_name, r->npu_id, c->class_name, (int)q.offset,
            cerr_strerror(err));
  QOSEA_STRC_ERR(qosea::tp::actn_err_policer_rsrc_cfg, r->ifh, r->spi_id, r->policy_name, r->npu_id, c->class_name,
                 q.offset, cerr_strerror(err));
  return err;
}

// Policers in the SDK: the class's policer is created with its police actions.
uint32_t policer_cfg_sdk(if_qos *r, class_info *c) {
  // Set before the create, so the record shows a policer even when the create fails.
  r->has_policer = 1;
  dpa_qosea_policer_create_req q;
  create_req_base(r, c, &q);
  // This path takes the offset from the class's meter_offset. The policer index worked out by
  // dpa_qosea_policer_id_assign is not used here.
  q.offset = c->meter_offset;
  rates_into(q, c->rates);
  q.num_policers = r->num_policer;
  // Reads police_blk as it stands now, so a discard-class mark must already be merged into it. A
  // category without actions keeps the forward word 0 from the cleared request, the same value as
  // a drop.
  dpa_qosea_set_policer_actions(c, &q);
  QOSEA_DBG(ACTION, __LINE__,
            "class_name %s num_policer %u meter_offset %u, conform_police_actn: %u, exceed_police_actn: %u, "
            "violate_police_actn: %u, conform_mark_actn: %u, exceed_mark_actn: %u, violate_mark_actn: %u",
            c->class_name, q.num_policers, q.offset, q.conform_fwd, q.exceed_fwd, q.violate_fwd, q.conform_dc,
            q.exceed_dc, q.violate_dc);
  QOSEA_STRC_EVT(qosea::tp::actn_policer_rsrc_cfg, c->class_name, q.num_policers, q.offset, q.conform_fwd,
                 q.exceed_fwd, q.violate_fwd, q.conform_dc);
  const uint32_t err = dpa_qosea_policer_create(&q);
  return err != 0 ? create_failed(r, c, q, err) : 0;
}

// Peering mode: the policer is created at its index with the class's rates, or wide open without a police action.
uint32_t policer_cfg_peering(if_qos *r, class_info *c, uint32_t index) {
  const uint32_t max_cir = syspro_qosea_get_max_cir(), max_burst = syspro_qosea_get_max_burst();
  dpa_qosea_policer_create_req q;
  create_req_base(r, c, &q);
  q.offset = index;
  // The slot was filled from the record's peering table by dpa_qosea_policer_id_assign, which must
  // have succeeded first.
  q.policer_id = *c->policer_id_slot;
  const bool police = has(c, QOSEA_AF_POLICE);
  if (police) {
    r->has_policer = 1;
    rates_into(q, c->rates);
  } else {
    q.cir_kbps = max_cir;
    q.cir_burst = max_burst;
  }
  uint32_t err = dpa_qosea_policer_create(&q);
  if (err != 0) return create_failed(r, c, q, err);
  // Only a policed class on a bundle needs the second pass. Elsewhere the single set of rates in
  // the create is final.
  if (!police || !qosea_ea_is_bundle_kind(r->ea_intf_type)) return 0;
  for (uint32_t core = 0; core < core_count(); ++core) {
    dpa_qosea_policer_update_req u{};
    u.ifh = q.ifh;
    u.spi_id = q.spi_id;
    u.npu_id = q.npu_id;
    u.policer_id = q.policer_id;
    u.offset = q.offset;
    u.is_parent = q.is_parent;
    rates_into(u, c->rates_per_core[core]);
    // A core without valid bandwidth is opened to the platform maximum, because the create has
    // already given it the class's full rates. policer_cfg_update skips such a core instead.
    if (r->ifh_core_npu.core_bw_valid[core] == 0) {
      u.cir_kbps = u.pir_kbps = max_cir;
      u.cir_burst = u.pir_burst = max_burst;
    }
    if ((err = dpa_qosea_policer_update(&u, static_cast<uint8_t>(core))) != 0) return err;
  }
  return 0;
}

// The policer the library made for the class takes the class's rates (per valid core on a bundle).
uint32_t policer_cfg_update(if_qos *r, class_info *c, uint32_t offset) {
  // policer_slot_bind does not clear a slot, so a class may hold one without having a police
  // action. Its policer is then left unwritten.
  if (!has(c, QOSEA_AF_POLICE)) return 0;
  r->has_policer = 1;
  dpa_qosea_policer_update_req u{};
  u.ifh = policer_intf(r);
  u.spi_id = r->spi_id;
  u.npu_id = r->npu_id;
  u.policer_id = *c->policer_id_slot;
  u.offset = offset;
  u.is_parent = is_leaf(c) ? 0 : 1;
  if (!qosea_ea_is_bundle_kind(r->ea_intf_type)) {
    rates_into(u, c->rates);
    // Off a bundle there is no per-core split, so one update without a core number carries the
    // class's rates.
    return dpa_qosea_policer_update(&u, QOSEA_POLICER_NO_CORE);
  }
  for (uint32_t core = 0; core < core_count(); ++core) {
    if (r->ifh_core_npu.core_bw_valid[core] == 0) continue;
    // Each core starts from a fresh copy of the common fields, and only the rates differ between
    // the updates.
    dpa_qosea_policer_update_req cu = u;
    rates_into(cu, c->rates_per_core[core]);
    const uint32_t err = dpa_qosea_policer_update(&cu, static_cast<uint8_t>(core));
    if (err != 0) return err;
  }
  return 0;
}

}  // namespace

uint32_t qosea_policed_qlimit_bytes(uint64_t intf_kbps, bool level1_priority) {
  // Rows: interface rate, the level-1 priority class's queue, any other policed class's queue.
  static constexpr struct {
    uint64_t kbps;
    uint32_t prio1, other;
  } kRows[] = {{100000000, 88000, 100000}, {40000000, 15000, 20000}};
  // The rate must match a row exactly. 40000000 gives 15000 or 20000, while 50000000, between the
  // rows, falls through to 4000 or 16000.
  for (const auto &row : kRows)
    if (row.kbps == intf_kbps) return level1_priority ? row.prio1 : row.other;
  return level1_priority ? 4000 : 16000;
}

void dpa_qosea_set_policer_actions(const class_info *c, dpa_qosea_policer_create_req *q) {
  uint32_t *fwd[3] = {&q->conform_fwd, &q->exceed_fwd, &q->violate_fwd};
  uint8_t *dc[3] = {&q->conform_dc, &q->exceed_dc, &q->violate_dc};
  for (int k = 0; k < 3; ++k) {
    const dpa_qosea_police_cat &cat = c->police_blk[k];
    // At most four actions per category are read, even when count is larger.
    const uint32_t n = cat.count < 4 ? cat.count : 4;
    // Actions apply in list order and the last one to touch the forward word wins: transmit then
    // drop ends at 0, drop then transmit at 1. A discard class set by an earlier mark stays in
    // place.
    for (uint32_t i = 0; i < n; ++i) {
      const dpa_qosea_police_act &a = cat.act[i];
      if (a.type == kPoliceTransmit) {
        *fwd[k] = 1;
      } else if (a.type == kPoliceDrop) {
        *fwd[k] = 0;
      } else if (a.type == kPoliceMark) {
        *fwd[k] = 1;
        // A mark of any other type still forwards the packet, but its value is not passed on.
        if (a.mark_type == kMarkDiscardClass)
          *dc[k] = static_cast<uint8_t>(a.value);
        else
          QOSEA_DBG(ACTION, __LINE__, "Unsupported mark action\n");
      }
    }
  }
}

uint32_t dpa_qosea_policer_id_assign(if_qos *r, class_info *c, uint32_t *index) {
  // Counts back from the end of the class list: 8 classes, policer_index 2 and max_hierarchy 1
  // give 5. A result below zero wraps to a huge unsigned value, which the peering range check
  // rejects.
  const uint32_t idx = r->num_classes - c->policer_index - r->max_hierarchy;
  *index = idx;
  // In peering mode the id is looked up in the record's own table and the library is not asked.
  if (dpa_qosea_is_peering_acl_enabled()) {
    // The index comes from stored class records: it is read only inside the table the record owns.
    if (r->peering_pol_table == nullptr || idx >= r->num_classes) {
      QOSEA_DBG(ERR, __LINE__, "class %s: peering policer index %u outside the table of %u", c->class_name, idx,
                r->num_classes);
      QOSEA_TRC_ERR(qosea::tp::actn_err_policer_index, r->ifh, idx, r->num_classes);
      *c->policer_id_slot = 0;
      return QOSEA_INVALID_INPUT;
    }
    *c->policer_id_slot = reinterpret_cast<const uint32_t *>(r->peering_pol_table)[idx];
    return 0;
  }
  dpa_qosea_policer_req q{};
  q.ifh = policer_intf(r);
  q.spi_id = r->spi_id;
  // dpa_qosea_policer_resource_cfg makes the same choice of offset for the update. The two must
  // stay alike, or the id would be read for one policer and the rates written at the offset of
  // another.
  q.offset = dpa_qosea_is_tcam_based_npu() ? idx : static_cast<uint32_t>(c->tc_val);
  q.npu_id = r->npu_id;
  q.is_parent = is_leaf(c) ? 0 : 1;
  dpa_qosea_policer_resp rsp{};
  const uint32_t err = dpa_qosea_policer_get(&q, &rsp);
  *c->policer_id_slot = err == 0 ? rsp.policer_id : 0;
  QOSEA_DBG(ACTION, __LINE__, "class_name %s offset %u rsp.policer_id %u", c->class_name, q.offset,
            *c->policer_id_slot);
  return err;
}

// A class gets a policer-id slot when it will have a policer: a police action, or any class in peering mode
// (its policer is created wide open). The slot lives in the class record, so it survives a restart.
static void policer_slot_bind(class_info *c) {
  // A slot that is already bound is kept. The new pointer refers to a member of the same class
  // record, so a bytewise copy of the record would still point into the original.
  if (c->policer_id_slot == nullptr && (has(c, QOSEA_AF_POLICE) || dpa_qosea_is_peering_acl_enabled()))
    c->policer_id_slot = &c->policer_id;
}

uint32_t dpa_qosea_policer_resource_cfg(if_qos *r, class_info *c) {
  if (r == nullptr || c == nullptr) return QOSEA_INVALID_INPUT;
  policer_slot_bind(c);
  // No slot means the class needs no policer, which counts as success.
  if (c->policer_id_slot == nullptr) return 0;
  // Both shared roles mark the record, and this happens before the paths split, so it holds for
  // SDK, peering and update alike.
  if (c->shared_pol_role == 1 || c->shared_pol_role == 2) r->has_shared_policer = 1;
  // The SDK path ends here: it neither looks up a policer id nor fills a statistics key.
  if (rm_in_sdk()) return policer_cfg_sdk(r, c);
  uint32_t index = 0;
  // Must precede the programming below, which reads the id from the slot. A failed lookup stops
  // before any policer is written.
  uint32_t err = dpa_qosea_policer_id_assign(r, c, &index);
  if (err != 0) return err;
  if (srm_dpa_is_supported(kPolicerStatsCounters, r->npu_id) && (err = dpa_qosea_fill_policer_stats_key(r, c)) != 0)
    return err;
  // Tested before the shared role, so in peering mode a class that refers to a shared bucket also
  // has its policer created.
  if (dpa_qosea_is_peering_acl_enabled()) return policer_cfg_peering(r, c, index);
  // A class that refers to a shared bucket has no rates of its own (the bucket's definer resolved them): it takes the
  // policer and never writes it.
  if (c->shared_pol_role == kSharedRefers) return 0;
  return policer_cfg_update(r, c, dpa_qosea_is_tcam_based_npu() ? index : static_cast<uint32_t>(c->tc_val));
}

uint32_t dpa_qosea_merge_mark_police_actns(dpa_qosea_police_act *a, dpa_qosea_mark_rec *m) {
  if (a == nullptr || m == nullptr) {
    QOSEA_DBG(ACTION, __LINE__, "NULL ptr");
    return QOSEA_NULL_POINTER;
  }
  // For example, a transmit action with discard class 2 set in this entry becomes a mark of type 6
  // with value 2. A drop is left alone, since a dropped packet carries no mark.
  dpa_qosea_mark_entry &dc = m->entries[kPdDiscardClass];
  if (a->type == kPoliceDrop) {
    QOSEA_DBG(ACTION, __LINE__, "police action is drop");
    return 0;
  }
  if (dc.is_set == 0) return 0;
  if (a->type == kPoliceTransmit) {
    a->type = kPoliceMark;
    a->mark_type = kMarkDiscardClass;
    a->value = static_cast<uint16_t>(dc.value);
    // The policer now carries the mark, so the class must not apply it a second time.
    dc.set_by_policer = 1;
  } else if (a->type == kPoliceMark && a->mark_type == kMarkDiscardClass) {
    // The police action's own value wins over the class's, which is not copied. The entry is still
    // flagged so that the class does not mark as well.
    dc.set_by_policer = 1;
  }
  return 0;
}

uint32_t dpa_qosea_merge_mark_police(class_info *c) {
  if (c == nullptr) return QOSEA_NULL_POINTER;
  static const char *const kCategory[3] = {"conform", "exceed", "violate"};
  for (int k = 0; k < 3; ++k) {
    dpa_qosea_police_cat &cat = c->police_blk[k];
    if (cat.count == 0) continue;
    // Only the first action of a category is merged; later ones keep their type and still run
    // after it in dpa_qosea_set_policer_actions. An empty category is skipped, because act[0]
    // holds no action there.
    const uint32_t err = dpa_qosea_merge_mark_police_actns(&cat.act[0], &c->mark_rec);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "merge mark police actions for %s failed, %d", kCategory[k], (int)err);
      return err;
    }
  }
  return 0;
}

intf_rate_profile dpa_qosea_leaf_rate_profile(const if_qos *r, const class_info *c) {
  const bool prio = has(c, QOSEA_AF_PRIORITY);
  intf_rate_profile prof;
  // Without WRED the ECN value and all four curves stay 0.
  memset(&prof, 0, sizeof prof);
  prof.max_byte = c->hw_qlimit;
  if (has(c, QOSEA_AF_WRED)) {
    prof.ecn = static_cast<uint8_t>(c->ecn);
    for (int i = 0; i < 4; ++i)
      prof.wred_array[i] = {c->hw_wred_curves[i].min, c->hw_wred_curves[i].max, c->hw_wred_curves[i].drop_prob};
  }
  // Replaces the limit set above, so it must come after it. A policed level-1 priority class
  // without a configured limit on a 100000000 kbps interface gets 88000; with a configured limit
  // it keeps hw_qlimit.
  if (has(c, QOSEA_AF_POLICE) && c->hw_qlimit_cfg == 0)
    prof.max_byte = qosea_policed_qlimit_bytes(r->intf_kbps, prio && c->hw_priority == 1);
  return prof;
}

void dpa_qosea_leaf_cosq_params(if_qos *r, const class_info *c, dpa_qosea_sched_params *sched) {
  const bool prio = has(c, QOSEA_AF_PRIORITY);
  // The queue id is used as an index without a check, so the caller must have made sure it is 0 to
  // 7, as dpa_qosea_tm_cfg_leaf does.
  dpa_qosea_cosq_params &q = sched->cosq_params[c->queue_id];
  q.min_bw = c->hw_min_bw;
  q.weight = static_cast<int32_t>(c->hw_excess_ratio);
  // Levels 1 to 7 pass through. A level of 0 or 9, or a class without a priority action, gives 0.
  q.priority_level = prio && c->hw_priority >= 1 && c->hw_priority <= 7 ? c->hw_priority : 0;
  // The bit is cleared as well as set, so a queue that loses its priority does not keep an old
  // bit. Making queue 3 a priority queue turns 0x01 into 0x09.
  if (prio)
    r->cos_prio_bmap = static_cast<uint8_t>(r->cos_prio_bmap | (1u << c->queue_id));
  else
    r->cos_prio_bmap = static_cast<uint8_t>(r->cos_prio_bmap & ~(1u << c->queue_id));
  q.low_latency_profile = c->ll_profile;
  q.max_bw = shape_rate(r, c);
  q.shaper_burst = c->hw_shaper_burst;
  // Overrides the shaping rate and minimum set above, so it must stay below them. A conform rate
  // of 20000 fixes both bounds at 20000.
  if (has(c, QOSEA_AF_POLICE)) q.max_bw = q.min_bw = c->rates.conform_rate.value;
  // Tested after the police override, so a policed queue with a nonzero conform rate counts too.
  // One such queue switches the mode for the whole scheduler update, and nothing here switches it
  // back.
  if (q.min_bw != 0) sched->is_min_bw_mode = 1;
}

uint32_t dpa_qosea_tm_cfg_leaf(if_qos *r, class_info *c, dpa_qosea_rsrc_ctx *ctx) {
  const qosea_rsrc_ids ids = qosea_rsrc_ids_of(r);
  // Comes first because the range check, the rate profile, the scheduler entry and the caller's
  // shared-queue check all use queue_id.
  if (r->queueing && r->is_etm_enabled) c->queue_id = c->etm_queue;
  // Once the record carries a TC range, class-default gets no queue programming. The range is
  // recorded at the end of this function, so the order of classes in the walk matters.
  if (!rm_in_sdk() && r->is_tc_range && strcmp(c->class_name, "class-default") == 0) {
    QOSEA_DBG(ACTION, __LINE__, "Skip programming: is_tc_range %u match_flag %u clas-name: %s", r->is_tc_range,
              r->match_flags, c->class_name);
    return 0;
  }
  // Covers kNoQueue left by an earlier removal. The class is passed over with success, so the walk
  // goes on.
  if (c->queue_id >= kQueues) {
    QOSEA_DBG(ACTION, __LINE__, "class %s: queue id %u has no queue", c->class_name, c->queue_id);
    return 0;
  }
  const intf_rate_profile prof = dpa_qosea_leaf_rate_profile(r, c);
  const uint32_t perr =
      dpa_qosea_intf_rate_profile_update_cosq(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, c->queue_id, 0, prof);
  if (perr != 0) {
    QOSEA_DBG(ERR, __LINE__,
              "dpa_qosea_intf_rate_profile_update_cosq failed for ifh 0x%x ul_ifh 0x%x, spi_id 0x%lx, spi_ifh 0x%x, "
              "pmap %s cmap %s cosq %d rc: %s",
              r->ifh, r->ul_ifh, (unsigned long)r->spi_id, ids.spi_ifh, r->policy_name, c->class_name,
              (int)c->queue_id, cerr_strerror(perr));
    QOSEA_STRC_ERR(qosea::tp::actn_err_intf_rate_profile_update_cosq, r->ifh, r->ul_ifh, r->spi_id, r->policy_name,
                   c->class_name, c->queue_id, perr);
  }
  // Only fills the context's entry for this queue; no hardware is written here.
  dpa_qosea_leaf_cosq_params(r, c, &ctx->sched);
  if (!rm_in_sdk() && c->is_tc_range) {
    const uint32_t err = dpa_qosea_cos_tc_config(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, c->is_tc_range,
                                                 c->match_flags, r->ul_ifh, 0, 0);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_tmport_update failed ifh 0x%x rc:%d (%s)", ids.target, (int)err,
                cerr_strerror(err));
      return err;
    }
    // Recorded only after the library accepted the range, so a failed call does not make
    // class-default be skipped later.
    r->is_tc_range = c->is_tc_range;
    r->match_flags = c->match_flags;
  }
  // A failed rate profile is reported only here, after the scheduler entry and TC range have been
  // handled. If the TC range fails too, its error is returned instead.
  return perr;
}

uint32_t dpa_qosea_tm_cfg_parent(if_qos *r, class_info *c) {
  // Refused before any shaper is touched.
  if (has(c, QOSEA_AF_POLICE)) {
    QOSEA_DBG(ERR, __LINE__, "class %s: a policer on an egress parent class is not supported", c->class_name);
    return QOSEA_PARENT_POLICER;
  }
  const qosea_rsrc_ids ids = qosea_rsrc_ids_of(r);
  const uint32_t max_bw = shape_rate(r, c);
  if (hier_tm(r->ifh)) {
    dpa_qosea_parent_sched_params pp{};
    pp.max_bw = max_bw;
    pp.shaper_burst = c->hw_shaper_burst;
    // The maximum also serves as the guaranteed rate: 5000 gives 5000 for both. A maximum of 0 or
    // unlimited gives a minimum of 0, while max_bw becomes the interface rate.
    pp.min_bw = c->hw_max_bw == QOSEA_RATE_UNLIMITED ? 0 : c->hw_max_bw;
    dpa_qosea_tm_parent_scheduler_update(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, &pp, 0, 1);
    return 0;
  }
  // Without hierarchical scheduling a bundle parent gets no port shaper, and this is not an error.
  if (qosea_ea_is_bundle_parent(r->ea_intf_type)) return 0;
  return dnx_qosea_tm_config_port_shaper(ids.target, ids.aggr, max_bw) != 0 ? QOSEA_PORT_SHAPER_FAILED : 0;
}

uint32_t dpa_qosea_tm_cfg_grandparent(if_qos *r, class_info *c) {
  // There is no grandparent level to program without hierarchical scheduling, so this succeeds
  // without doing anything.
  if (!hier_tm(r->ifh)) return 0;
  const qosea_rsrc_ids ids = qosea_rsrc_ids_of(r);
  dpa_qosea_parent_sched_params pp{};
  // Fills only the gp_ fields and leaves the parent's at 0. The last two call arguments are the
  // reverse of those in dpa_qosea_tm_cfg_parent.
  pp.gp_max_bw = shape_rate(r, c);
  pp.gp_shaper_burst = c->hw_shaper_burst;
  pp.gp_min_bw = c->hw_max_bw == QOSEA_RATE_UNLIMITED ? 0 : c->hw_max_bw;
  return dpa_qosea_tm_parent_scheduler_update(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, &pp, 1, 0);
}

void dpa_qosea_tm_uncfg_leaf(if_qos *r, class_info *c) {
  const qosea_rsrc_ids ids = qosea_rsrc_ids_of(r);
  if (!rm_in_sdk() && c->is_tc_range) {
    c->is_tc_range = 0;
    c->match_flags = 0;
    uint32_t sub = 0;
    // The lookup must succeed and also report a nonzero result. A failed lookup counts as not a
    // sub-interface.
    const bool is_sub = ifh_is_subinterface(r->ifh, &sub) == 0 && sub != 0;
    const uint32_t err =
        dpa_qosea_cos_tc_config(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, 0, 0, r->ul_ifh, 0, is_sub ? 0 : 1);
    if (err != 0) QOSEA_DBG(ERR, __LINE__, "dpa_qosea_cos_tc_config failed ifh 0x%x rc: %s", ids.target, cerr_strerror(err));
    // Cleared even when the call failed. With the range gone from the record, class-default can be
    // programmed again.
    r->is_tc_range = 0;
    r->match_flags = 0;
  }
  // A class that never had a queue, or was already removed, is skipped here. A failure below is
  // only logged, so the rest of the removal still runs.
  if (c->queue_id < kQueues) {
    intf_rate_profile zero;
    memset(&zero, 0, sizeof zero);
    const uint32_t err =
        dpa_qosea_intf_rate_profile_update_cosq(ids.target, ids.aggr, r->spi_id, ids.spi_ifh, c->queue_id, 1, zero);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "class %s: queue %u back to the port default failed rc: %s", c->class_name,
                c->queue_id, cerr_strerror(err));
      QOSEA_STRC_ERR(qosea::tp::actn_err_tm_uncfg_leaf, r->ifh, r->ul_ifh, r->policy_name, c->class_name, c->queue_id,
                     err);
    }
  }
  // Makes a second removal harmless to a queue since given to another class. Both ids are reset
  // because dpa_qosea_tm_cfg_leaf copies etm_queue over queue_id in ETM mode; a new one must be
  // assigned before the class is programmed again.
  c->queue_id = kNoQueue;
  c->etm_queue = kNoQueue;
}

uint32_t dpa_qosea_per_class_rsrc_cfg(class_info *c, void *user) {
  auto *ctx = static_cast<dpa_qosea_rsrc_ctx *>(user);
  if (c == nullptr || ctx == nullptr || ctx->rec == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid args in %s class_info - 0x%x context - 0x%x ", __func__,
              (unsigned)(uintptr_t)c, (unsigned)(uintptr_t)ctx);
    return QOSEA_INVALID_INPUT;
  }
  if_qos *r = ctx->rec;
  const bool egress = r->direction == kEgress;
  // The only class of a one-level egress policy, when shaped and not on a sub-interface, has its
  // rate set at the grandparent level too, ahead of its own leaf queue.
  if (egress && !r->marking && r->max_hierarchy == 1 && r->num_classes == 1 &&
      !qosea_ea_is_subif_kind(r->ea_intf_type) && has(c, QOSEA_AF_SHAPE))
    dpa_qosea_tm_cfg_grandparent(r, c);
  if (r->direction == kIngress) r->accounting_type = 1;
  uint32_t err = 0;
  if (is_leaf(c)) {
    if ((err = dpa_qosea_mark_action_process(c)) != 0) return err;
    if (r->is_cem) {
      r->ple_tc = static_cast<uint8_t>(c->tc_val);
      r->ple_exp = c->ple_exp;
    }
    if (r->direction == kIngress && r->ea_intf_type != DNX_QOSEA_BUNDLE_MEMBER_IF) {
      if (rm_in_sdk() && has(c, QOSEA_AF_POLICE)) {
        // Order matters: the merge rewrites the police actions, the entry taken over by the
        // policer is then switched off, and only after that does the create read the actions.
        if (c->mark_rec.uncond_mark && (err = dpa_qosea_merge_mark_police(c)) != 0) return err;
        dpa_qosea_mark_entry &dc = c->mark_rec.entries[kPdDiscardClass];
        if (dc.set_by_policer) dc.is_set = 0;
        if ((err = dpa_qosea_policer_resource_cfg(r, c)) != 0) return err;
      } else if (!rm_in_sdk() && !r->is_cem) {
        // Outside the SDK, classes without a police action go in too, because peering mode creates
        // a wide-open policer for them. Without peering they return early unless they hold a slot.
        if ((err = dpa_qosea_policer_resource_cfg(r, c)) != 0) return err;
      }
    }
    // A bundle parent's leaf gets marks and a policer but no queue, and leaves before the
    // shared-queue check below.
    if (qosea_ea_is_bundle_parent(r->ea_intf_type)) return 0;
    if (egress && !r->marking && (err = dpa_qosea_tm_cfg_leaf(r, c, ctx)) != 0) return err;
  } else if (r->direction == kIngress) {
    if (r->ea_intf_type != DNX_QOSEA_BUNDLE_MEMBER_IF && (err = dpa_qosea_policer_resource_cfg(r, c)) != 0) return err;
  } else if ((err = dpa_qosea_tm_cfg_parent(r, c)) != 0) {
    return err;
  }
  // Classes sharing an ETM queue must queue alike; the table holds the eight queues only.
  if (r->is_etm_enabled && c->queue_id < kQueues) {
    // Relies on queue_class being null when the walk starts. The first class on a queue becomes
    // its owner and later ones are compared with it: if A and B both use queue 3, B must match A
    // or the walk fails.
    class_info *&owner = ctx->queue_class[c->queue_id];
    if (owner == nullptr) {
      owner = c;
    } else if (owner != c && !dpa_qosea_compare_class_info_queuing_params(owner, c)) {
      QOSEA_DBG(ERR, __LINE__, "classes %s and %s share queue %u with different queueing parameters",
                owner->class_name, c->class_name, c->queue_id);
      return QOSEA_ETM_QUEUE_PARAMS;
    }
  }
  return 0;
}

uint32_t dpa_qosea_per_class_rsrc_uncfg(class_info *c, void *user) {
  if_qos *r = user != nullptr ? *static_cast<if_qos **>(user) : nullptr;
  if (c == nullptr || r == nullptr) return QOSEA_INVALID_INPUT;
  if (c->class_id > r->num_classes) return 0;
  // Only egress leaves are undone here; policers and parent or grandparent shapers are left
  // untouched.
  if (r->direction == kEgress && is_leaf(c)) dpa_qosea_tm_uncfg_leaf(r, c);
  return 0;
}

// Rate resolution entry: the checks, the NPU's one-entry cache, the two walker passes and what goes back into
// the interface record. The unit conversion every pass uses is in qosea_resolve_units.cpp.
#include "qosea_resolve.h"
#include "qosea_core.h"

#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_tp.h"

extern "C" {
// Guards sys_plat_rack: rack_read_once sets it after a successful read, and a nonzero value lets
// later resolutions skip the node lookup.
uint32_t sys_plat_rack_valid;
uint32_t sys_plat_rack;
// Refreshed by dpa_qosea_policy_resolve before the cache lookup, so hits and misses both see the
// count for the record's NPU. The per-core policer loop and the extended dump read it.
uint8_t sys_plat_core_cnt;
char par_sbuck_name[65];
uint32_t par_pps_configured;
}

namespace {

// Added to the caller's walk flags unless keep_walk_flags is set, so walk_flags 0x1 becomes 0x3
// for both passes.
constexpr uint32_t kWalkFlagResolve = 0x2;
constexpr uint32_t kVirtualIntfType = 78;


// Everything a cache hit must share with the resolution it reuses besides name, rate and direction: the rules of
// the hierarchy and of the first pass depend on these.
struct cache_key_extra {
  uint32_t ea_intf_type;
  uint32_t etm_egress;
  uint32_t etm_port;
  uint32_t cem;
  uint32_t is_virtual;
  uint32_t walk_flags;
};

// Must gather the same facts that dpa_qosea_resolver_context_prep stores in the resolver, because
// key_extra_matches compares the two field by field. A new input to the hierarchy or first-pass
// rules needs a place in all three.
cache_key_extra key_extra_of(const if_qos *rec, uint32_t walk_flags) {
  return {rec->ea_intf_type,
          rec->is_etm_enabled != 0 ? 1u : 0u,
          dpa_qosea_is_etm_port(rec->ifh) ? 1u : 0u,
          rec->is_cem != 0 ? 1u : 0u,
          dpa_qosea_ifh_is_virtual(rec->ifh) ? 1u : 0u,
          walk_flags};
}

bool key_extra_matches(const resolver_ctx *r, const cache_key_extra &k) {
  return r->ea_intf_type == k.ea_intf_type && r->is_egress_q_on_etm == k.etm_egress && r->is_etm_port == k.etm_port &&
         r->is_cem == k.cem && r->is_virtual == k.is_virtual && r->walk_flags == k.walk_flags;
}

// The stored rate is 32 bits wide and saturated, while intf_kbps has 64 bits. A rate of 5000000000
// kbps is stored as 4294967295, never compares equal, and is therefore resolved again on every
// call.
bool is_same_policy_n_bw(const resolver_ctx *r, const if_qos *rec, uint64_t intf_kbps, const cache_key_extra &k) {
  if (r->cache_valid == 0 || r->if_bw.value != intf_kbps) return false;
  if (strncmp(r->policy_name, rec->policy_name, sizeof(r->policy_name)) != 0) return false;
  // The cache key holds no per-core bandwidth, so a record that carries any for its two cores is
  // resolved afresh.
  if (rec->ifh_core_npu.ifh_core[0].ifh_kbps + rec->ifh_core_npu.ifh_core[1].ifh_kbps != 0) return false;
  if (r->direction != rec->direction) return false;
  return key_extra_matches(r, k);
}

// Empties the class entries along with the valid flag, so rates left by a failed resolution are
// not reused. The status of the clear is ignored here because the caller already has an error to
// return.
void cache_drop(resolver_ctx *r) {
  dpa_qosea_resolver_per_class_rates_array_clear(r);
  r->cache_valid = 0;
}

// Step 2: the core of the interface (only the extended dump prints it).
uint32_t intf_core_get(const if_qos *rec, uint8_t *core) {
  // A nonzero ul_ifh takes precedence over the record's own handle for the core lookup.
  uint32_t ifh = rec->ul_ifh != 0 ? rec->ul_ifh : rec->ifh;
  uint32_t physical = 0;
  uint32_t err = dpa_qosea_ifh_is_physical(ifh, &physical);
  // An interface that is not physical is no error: 0 is returned and *core keeps the value the
  // caller set.
  if (err != 0 || physical == 0) return err;
  uint32_t sub = 0;
  if ((err = dpa_qosea_ifh_is_subintf(ifh, &sub)) != 0) return err;
  // A sub-interface is replaced by its parent, and the core is then looked up on the parent's
  // handle.
  if (sub != 0) {
    uint32_t parent = 0;
    if ((err = dpa_qosea_get_parent_ifh(ifh, &parent)) != 0) return err;
    ifh = parent;
  }
  return static_cast<uint32_t>(dpa_fwdlib_get_core_from_ifh(ifh, core));
}

// Reads the rack until it succeeds once. A failure leaves the valid flag clear, so the next
// resolution tries again.
uint32_t rack_read_once(void) {
  if (sys_plat_rack_valid != 0) return 0;
  uint32_t node = 0, rack = 0, slot = 0, inst = 0;
  if (platform_get_my_nodeid(&node) != 0 || nodeid_extract_fields(node, &rack, &slot, &inst) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Failed to read the node's rack");
    return QOSEA_INVALID_INPUT;
  }
  sys_plat_rack = rack;
  sys_plat_rack_valid = 1;
  return 0;
}

void pair_dump(const char *what, dpa_qosea_val_unit p) { QOSEA_DBG(RATE_EXT, __LINE__, "  %s: %u/%u", what, p.value, p.unit); }

// Step 17: prints only; a debug switch never changes what the resolution left.
void extended_rate_dump(const resolver_ctx *r, uint8_t core) {
  if (!qosea_debug_on(QOSEA_CAT_RATE_EXT) || r->num_classes == 0 || r->per_class_rates_array == nullptr) return;
  QOSEA_DBG(RATE_EXT, __LINE__, "Policy %s core %u classes %u", r->policy_name, core, r->num_classes);
  // Class ids start at 1, so slot 0 is skipped. The second bound keeps the index inside the array
  // even if more classes were counted than there are slots.
  for (uint32_t id = 1; id <= r->num_classes && id < r->num_class_slots; ++id) {
    const class_info &c = r->per_class_rates_array[id];
    QOSEA_DBG(RATE_EXT, __LINE__, "class %u %s queue_type %u bw_rem %u%% %u kbps", id, c.class_name, c.queue_kind,
              c.bw_rem_percent, c.bw_rem_kbps);
    pair_dump("cfg_min_bw", c.cfg_min_bw);
    pair_dump("min_bw", c.min_bw);
    pair_dump("cfg_bw_rem", c.cfg_bw_rem);
    pair_dump("police_max_rate", c.rates.police_max_rate);
    pair_dump("conform_rate", c.rates.conform_rate);
    pair_dump("peak_rate", c.rates.peak_rate);
    pair_dump("queue_limit", c.queue_limit);
    pair_dump("shape_pir", c.shape_pir);
    // A class entry has two per-core records, hence the fixed bound beside the platform's core
    // count.
    for (uint32_t k = 0; k < sys_plat_core_cnt && k < 2; ++k) pair_dump("core police_max_rate", c.rates_per_core[k].police_max_rate);
  }
}

// Steps 13 to 16, shared by hits and misses.
uint32_t resolve_finish(resolver_ctx *r, if_qos *rec, uint64_t intf_kbps, uint32_t update_if_qos,
                        uint32_t keep_bw_used, uint32_t subif_accumulate) {
  // Exactly the platform maximum is still accepted. The check comes before this function's first
  // write to the record, and it runs on cache hits too, as does everything below.
  if (r->num_queues > oper_ctx.board.max_queues_per_policy) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s : Total number of queues (%u) exceeding per policy max (%u) for this platform",
              rec->policy_name, r->num_queues, oper_ctx.board.max_queues_per_policy);
    QOSEA_STRC_ERR(qosea::tp::rate_err_policy_resolve_queues, rec->policy_name, r->num_queues,
                   oper_ctx.board.max_queues_per_policy);
    return QOSEA_RES_TOO_MANY_QUEUES;
  }
  // Written even when update_if_qos is 0, unlike the class count, hierarchy depth and status flag
  // below.
  rec->prio_levels = r->prio_level_bmap;
  // The sub-interface bandwidth check applies to direction 1 and interface types 0 to 9 except
  // DNX_QOSEA_FAB_IF, and is skipped when the caller sets keep_bw_used.
  if (keep_bw_used == 0 && rec->ea_intf_type <= 9 && rec->ea_intf_type != DNX_QOSEA_FAB_IF && r->direction == 1) {
    uint32_t err = dpa_qosea_par_child_info_subif_bw_used_check(rec, intf_kbps, r->bw_used_kbps, subif_accumulate,
                                                                update_if_qos);
    if (err != 0) return err;
  }
  if (update_if_qos != 0) {
    rec->num_classes = r->num_classes;
    rec->max_hierarchy = r->num_levels;
    // The flag is cleared as well as set, so a record whose new policy polices or shapes its
    // priority classes does not keep the old status.
    if (r->hp_without_policer != 0) {
      QOSEA_DBG(RATE, __LINE__, "POLICY map has HP class without policer");
      rec->misc_status_flags |= QOSEA_MISC_HP_WITHOUT_POLICER;
    } else {
      rec->misc_status_flags &= ~QOSEA_MISC_HP_WITHOUT_POLICER;
    }
  }
  // Either argument is enough: keep_bw_used stores the used bandwidth even when update_if_qos is
  // 0.
  if (update_if_qos != 0 || keep_bw_used != 0) rec->propagated_bw = r->bw_used_kbps;
  // Set last, once every check has passed. The earlier error returns make the caller drop the
  // cache instead.
  r->cache_valid = 1;
  return 0;
}

}  // namespace

void qosea_resolve_forget_rack(void) {
  sys_plat_rack_valid = 0;
  sys_plat_rack = 0;
}

uint32_t dpa_qosea_resolver_context_prep(resolver_ctx *r, const char *policy_name, uint32_t ea_intf_type,
                                         dpa_qosea_if_bw if_bw, uint32_t direction, uint32_t num_levels,
                                         uint32_t num_classes, if_qos *rec) {
  // The class and level arrays must already be allocated; this function only resets them.
  if (r == nullptr || r->per_class_rates_array == nullptr || r->per_level_rates_array == nullptr || rec == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: resolver_ctx %p if_qos %p", (void *)r, (void *)rec);
    return QOSEA_NULL_POINTER;
  }
  r->num_classes = num_classes;
  r->is_virtual = dpa_qosea_ifh_is_virtual(rec->ifh) ? 1 : 0;
  memset(r->policy_name, 0, sizeof(r->policy_name));
  // Copies at most one byte less than the buffer, so the zeroed last byte terminates a long name.
  // A null name leaves the field empty.
  if (policy_name != nullptr) memcpy(r->policy_name, policy_name, strnlen(policy_name, sizeof(r->policy_name) - 1));
  r->ea_intf_type = ea_intf_type;
  r->if_bw = if_bw;
  r->direction = direction;
  r->num_levels = num_levels;

  // Stays 0 until resolve_finish, so a resolution that stops halfway cannot be taken for a hit.
  r->cache_valid = 0;
  r->walk_flags = 0;
  r->num_queues = 0;
  r->hp_without_policer = 0;
  r->bw_used_kbps = 0;
  r->prio_level_bmap = 0;
  r->rate_inc_bitmap = 0;
  memset(r->prio_shape, 0, sizeof(r->prio_shape));
  r->is_cem = rec->is_cem;
  r->is_egress_q_on_etm = rec->is_etm_enabled;
  r->is_etm_port = dpa_qosea_is_etm_port(rec->ifh) ? 1 : 0;
  if (dnx_qosea_is_bundle(rec->ifh)) {
    r->per_core_npu = rec->ifh_core_npu;
  } else {
    // No per-core split: a stale bundle's cores must not be resolved for this interface.
    memset(&r->per_core_npu, 0, sizeof(r->per_core_npu));
    r->per_core_npu.ifh = QOSEA_IFH_CORE_NONE;
    r->per_core_npu.npu_id = QOSEA_NPU_NONE;
  }

  // Clears every slot, not just num_classes of them: the resolver passes 0 for that count and the
  // first pass raises it class by class.
  memset(r->per_class_rates_array, 0, (size_t)r->num_class_slots * sizeof(class_info));
  // Limits the clear to the allocated levels when the policy is deeper than the array.
  const uint32_t levels = num_levels < r->depth ? num_levels : r->depth;
  memset(r->per_level_rates_array, 0, (size_t)levels * sizeof(dpa_qosea_level_rates));
  memset(r->hier_ctx.mark_type_flags_array, 0, (size_t)r->depth * sizeof(uint32_t));
  memset(r->hier_ctx.num_ip_marks_array, 0, (size_t)r->depth * sizeof(uint32_t));
  memset(r->hier_ctx.num_mpls_marks_array, 0, (size_t)r->depth * sizeof(uint32_t));
  memset(r->hier_ctx.num_policers_array, 0, (size_t)r->depth * sizeof(uint32_t));
  memset(r->hier_ctx.policer_actn_count_array, 0, (size_t)r->depth * sizeof(dpa_qosea_policer_actn_count));
  memset(r->piclass_array, 0, (size_t)r->piclass_capacity * sizeof(dpa_qosea_piclass));
  r->piclass_count = 0;
  r->piclass_last_class_id = 0;
  // The usage arrays have one word less than there are class slots. num_class_slots must be at
  // least 1, or the subtraction wraps.
  const uint32_t classes = r->num_class_slots - 1;
  memset(r->qos_group_usage_array, 0, (size_t)classes * sizeof(uint32_t));
  memset(r->traffic_class_usage_array, 0, (size_t)classes * sizeof(uint32_t));
  r->qos_group_usage_count = 0;
  r->traffic_class_usage_count = 0;
  r->cached_result = 0;
  return 0;
}

uint32_t dpa_qosea_resolver_context_invalidate_all(void) {
  for (uint32_t i = 0; i < oper_ctx.num_oper_npu_ctx; ++i) {
    resolver_ctx *r = nullptr;
    // On a failure, the NPUs before this one are already emptied while the later ones keep their
    // caches.
    uint32_t err = dpa_qosea_resolver_context_get(static_cast<uint8_t>(i), &r);
    if (err == 0) err = dpa_qosea_resolver_per_class_rates_array_clear(r);
    if (err != 0) return err;
    r->cache_valid = 0;
  }
  return 0;
}

uint32_t dpa_qosea_policy_resolve(if_qos *rec, uint64_t intf_kbps, uint64_t pmap, uint32_t update_if_qos,
                                  uint32_t keep_bw_used, uint32_t subif_accumulate, uint32_t walk_flags,
                                  uint32_t keep_walk_flags) {
  if (rec == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input : if_qos is NULL");
    QOSEA_TRC_ERR(qosea::tp::rate_err_policy_resolve_null);
    return QOSEA_NULL_POINTER;
  }
  // A zero rate is refused with the same code as a null record, so the return value alone does not
  // tell the two apart.
  if (intf_kbps == 0) {
    QOSEA_DBG(ERR, __LINE__, "intf_kbps value: %lu is invalid", (unsigned long)intf_kbps);
    QOSEA_TRC_ERR(qosea::tp::rate_err_policy_resolve_kbps, intf_kbps);
    return QOSEA_NULL_POINTER;
  }
  uint8_t core = 0;
  // The core is used only for the dump, yet a failed lookup still refuses the whole resolution.
  uint32_t err = intf_core_get(rec, &core);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "core lookup of ifh 0x%x failed. Err=%s", rec->ifh, cerr_strerror(err));
    return err;
  }
  void *hd = reinterpret_cast<void *>(static_cast<uintptr_t>(pmap));
  const uint32_t levels = plwkr_pmap_get_max_hierarchy(hd, walk_flags);
  if (levels == 0) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s has invalid max hierarchy: %u", rec->policy_name, levels);
    QOSEA_STRC_ERR(qosea::tp::rate_err_policy_resolve_levels, rec->policy_name, levels);
    return QOSEA_RES_BAD_HIERARCHY;
  }
  // The rack has to be known first because the core count is asked for by rack and NPU.
  if ((err = rack_read_once()) != 0) return err;
  sys_plat_core_cnt = static_cast<uint8_t>(syspro_config_get_num_cores(sys_plat_rack, rec->npu_id));
  const uint32_t l1 = plwkr_pmap_get_num_l1_classes(hd, walk_flags);
  // Only the number of top-level classes is tested: two levels under one top class pass, two
  // levels under two top classes are refused, and a flat policy may have several.
  if (levels > 1 && l1 > 1) {
    QOSEA_DBG(ERR, __LINE__, "Policy %s: hierachical policy can have only class-default as top level class",
              rec->policy_name);
    QOSEA_STRC_ERR(qosea::tp::rate_err_policy_resolve_top_level, rec->policy_name, levels, l1);
    return QOSEA_RES_TOP_LEVEL_CLASSES;
  }
  resolver_ctx *r = nullptr;
  if ((err = dpa_qosea_resolver_context_get(rec->npu_id, &r)) != 0) return err;

  const uint32_t pass_flags = keep_walk_flags != 0 ? walk_flags : (walk_flags | kWalkFlagResolve);
  const cache_key_extra extra = key_extra_of(rec, pass_flags);
  // A record with marking set bypasses the cache even when all of the key matches.
  const bool hit = rec->marking == 0 && is_same_policy_n_bw(r, rec, intf_kbps, extra);
  if (hit) {
    // A hit runs no walk, so the record takes the bitmap that the cached resolution left in the
    // resolver.
    rec->rate_inc_bitmap = r->rate_inc_bitmap;
  } else {
    if (r->depth < levels) {
      QOSEA_DBG(ERR, __LINE__, "Policy: %s has invalid max hierarchy: %u", rec->policy_name, levels);
      QOSEA_STRC_ERR(qosea::tp::rate_err_policy_resolve_levels, rec->policy_name, levels);
      return QOSEA_RES_BAD_HIERARCHY;
    }
    const dpa_qosea_if_bw if_bw{qosea_kbps_u32(intf_kbps), QOSEA_UNIT_KBPS};
    err = dpa_qosea_resolver_context_prep(r, rec->policy_name, rec->ea_intf_type, if_bw, rec->direction, levels, 0,
                                          rec);
    if (err != 0) return err;
    // Must follow the prep, which zeroes walk_flags. The walk callbacks read it, and a later cache
    // lookup compares it.
    r->walk_flags = pass_flags;
    r->is_etm_port = extra.etm_port;
    memset(par_sbuck_name, 0, sizeof(par_sbuck_name));
    par_pps_configured = 0;
    const int rc1 = plwkr_policy_map_do_for_all_classes(hd, qosea_walk_noop, dpa_qosea_resolve_initial_class, qosea_walk_noop, r,
                                                        pass_flags);
    // The second pass runs after a failed first one too: its rules still run on what the first pass left.
    const int rc2 =
        plwkr_policy_map_do_for_all_classes(hd, dpa_qosea_resolve_sol, dpa_qosea_resolve_class, qosea_walk_noop, r, pass_flags);
    // Copied before the error check, so the record shows which parent limit was exceeded even when
    // the resolution is refused.
    rec->rate_inc_bitmap = r->rate_inc_bitmap;
    if (rc1 != 0 || rc2 != 0) {
      // If both passes failed, the first pass's error is the one returned.
      err = static_cast<uint32_t>(rc1 != 0 ? rc1 : rc2);
      QOSEA_DBG(ERR, __LINE__, "plwkr_policy_map_do_for_all_classes failed: Err=%s", cerr_strerror(err));
      QOSEA_STRC_ERR(qosea::tp::rate_err_policy_resolve_walk, rec->policy_name, rc1, rc2);
      cache_drop(r);
      return err;
    }
  }
  err = resolve_finish(r, rec, intf_kbps, update_if_qos, keep_bw_used, subif_accumulate);
  if (err != 0) {
    cache_drop(r);
    return err;
  }
  QOSEA_STRC_EVT(qosea::tp::rate_policy_resolve_done, rec->policy_name, rec->npu_id, intf_kbps, hit ? 1 : 0);
  extended_rate_dump(r, core);
  return 0;
}

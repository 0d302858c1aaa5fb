// Bandwidth that sub-interface policies promise, summed per parent and direction; over-subscription is reported,
// never refused.
#include "qosea_bw.h"

#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/syslog/syslog.h"
#include "hostos/syspro/syspro.h"
#include "qosea_classify.h"
#include "qosea_codes.h"
#include "qosea_ifqos.h"
#include "qosea_log.h"
#include "qosea_tp.h"
#include "qosea_shm.h"

namespace {

// Keeps running totals per parent interface in an array of par_child_info entries held by the NPU
// context. entry_upd_add finds or takes the parent's entry, and entry_upd_remove frees it once
// nothing refers to it. The aggr pair only changes an entry that already exists, so a bundle's
// parent needs its entry taken first. Bits in the record's misc_status_flags remember what was
// counted and keep adds and removes paired. The used check works out the total a change would
// give, and prepare_bulk_modify has to seed its scratch sum before checks run in bulk mode.
constexpr uint32_t kLevels = 4;

bool is_marking_only(const if_qos *rec) { return rec->marking != 0; }

// Direction indexes the two-element arrays of an entry, so callers run this before using it as an
// index; 0 and 1 pass, 2 and above are rejected.
uint32_t check_common(const if_qos *rec) {
  if (rec->direction > 1) {
    QOSEA_DBG(ERR, 1834, "invalid policy direction %d for ifh 0x%x", (int)rec->direction, rec->ifh);
    QOSEA_TRC_ERR(qosea::tp::util_err_check_common_217, __LINE__, rec->direction, rec->ifh);
    return QOSEA_INCONSISTENT_DB;
  }
  return 0;
}

// Index among the used entries, or QOSEA_PCINFO_NONE.
uint32_t used_search(const npu_ctx *ctx, uint32_t parent_ifh) {
  // A parent_ifh of 0 marks a free entry, so a search for 0 has to fail here or it would match the
  // first hole.
  if (ctx == nullptr || parent_ifh == 0 || ctx->par_child_info_array == nullptr) return QOSEA_PCINFO_NONE;
  // The scan stops at the lower of the used count and the array length, so a count larger than the
  // array cannot lead past its end.
  for (uint32_t i = 0; i < ctx->par_child_info_count && i < ctx->pcinfo_len; ++i)
    if (ctx->par_child_info_array[i].parent_ifh == parent_ifh) return i;
  return QOSEA_PCINFO_NONE;
}

// Returns the parent's existing entry, else the first hole below the used count, else a new slot
// at the end. With slots 0 to 2 used and slot 1 freed, a new parent gets slot 1 and the count
// stays 3. Null means the array is full. Entries are not moved, so an index stays good while its
// entry is in use.
par_child_info *entry_take(npu_ctx *ctx, uint32_t parent_ifh) {
  uint32_t idx = used_search(ctx, parent_ifh);
  if (idx != QOSEA_PCINFO_NONE) return &ctx->par_child_info_array[idx];
  for (uint32_t i = 0; i < ctx->par_child_info_count; ++i) {
    if (ctx->par_child_info_array[i].parent_ifh == 0) {
      idx = i;
      break;
    }
  }
  if (idx == QOSEA_PCINFO_NONE) {
    if (ctx->par_child_info_count >= ctx->pcinfo_len) return nullptr;
    idx = ctx->par_child_info_count++;
  }
  par_child_info *e = &ctx->par_child_info_array[idx];
  // Clearing the slot before it gets its key makes the sums, counters and record pointers start
  // from zero.
  memset(e, 0, sizeof(*e));
  e->parent_ifh = parent_ifh;
  return e;
}

// Only references keep an entry alive: sub-interface counts, marking children and the stored
// record pointers. The bandwidth sums are not looked at, so freeing an entry also drops whatever
// they hold.
bool entry_unused(const par_child_info *e) {
  return e->num_subifs[0] == 0 && e->num_subifs[1] == 0 && e->num_marking_subifs == 0 && e->marking_if_qos == nullptr &&
         e->main_if_qos[0] == nullptr && e->main_if_qos[1] == nullptr;
}

bool is_aggr_type(uint32_t t) { return dnx_qosea_is_bundle_type(t); }
bool is_aggr_subif(uint32_t t) { return t == DNX_QOSEA_BUNDLE_SUB_IF || t == DNX_QOSEA_L2_BUNDLE_SUB_IF; }

// Shared entry check of the two aggr functions. It does not create an entry: a parent without one
// is an error, and *out is written only on success.
uint32_t aggr_prepare(npu_ctx *ctx, if_qos *rec, par_child_info **out) {
  uint32_t err = check_common(rec);
  if (err != 0) return err;
  if (!is_aggr_type(rec->ea_intf_type)) {
    QOSEA_DBG(ERR, 1598, "Bundle interfaces expected. ifh 0x%x ea_intf_type %s", rec->ifh,
              dpa_qosea_ea_intf_type_str(rec->ea_intf_type));
    QOSEA_TRC_ERR(qosea::tp::util_err_aggr_prepare_244, __LINE__, rec->direction, rec->ifh);
    return QOSEA_INVALID_INPUT;
  }
  uint32_t idx = used_search(ctx, rec->parent_ifh);
  if (idx == QOSEA_PCINFO_NONE) {
    QOSEA_DBG(ERR, 1615, "parent interface not found in DB: dir %d parent_ifh 0x%x  ", (int)rec->direction,
              rec->parent_ifh);
    QOSEA_TRC_ERR(qosea::tp::util_err_aggr_prepare_245, rec->parent_ifh, rec->direction);
    return QOSEA_NULL_POINTER;
  }
  *out = &ctx->par_child_info_array[idx];
  return 0;
}

}  // namespace

uint32_t dpa_qosea_par_child_info_entry_search(npu_ctx *ctx, uint32_t parent_ifh) {
  return used_search(ctx, parent_ifh);
}

// Resolves the parent first, then searches only if the caller wants the entry and the parent is
// not virtual. A result of QOSEA_PCINFO_NONE can therefore mean virtual, not wanted or not found;
// *is_virtual tells the first case apart.
uint32_t dpa_qosea_par_child_info_parent_lookup(npu_ctx *ctx, const dpa_qosea_intf_view &intf,
                                                uint32_t sub_parent_ifh, bool want_entry, bool *is_virtual) {
  const dpa_qosea_intf_view parent = sub_parent_ifh != 0 ? dpa_qosea_intf_view_parent(intf, sub_parent_ifh) : intf;
  *is_virtual = dpa_qosea_view_is_virtual(parent) != 0;
  return *is_virtual || !want_entry ? QOSEA_PCINFO_NONE : used_search(ctx, parent.ifh);
}

// Keeps a count per priority level, and a bitmap whose bit n is set while count n is above zero.
// Adding a record with prio_levels 0x5 raises counts 0 and 2 and sets bits 0x5. If a second record
// also uses level bit 0, removing the first leaves bitmap 0x1, as count 0 is still 1.
void dpa_qosea_update_pri_levels(par_child_info *e, const if_qos *rec, uint32_t add) {
  if (e == nullptr || rec == nullptr) return;
  for (uint32_t n = 0; n < kLevels; ++n) {
    if ((rec->prio_levels & (1u << n)) == 0) continue;
    if (add) {
      // The counter and the bit must change together, since the used check reads only the bitmap.
      e->pri_level_count[n]++;
      e->pri_level_bitmap |= static_cast<uint8_t>(1u << n);
    } else if (e->pri_level_count[n] != 0) {
      e->pri_level_count[n]--;
    }
  }
  if (!add) {
    for (uint32_t n = 0; n < kLevels; ++n)
      if (e->pri_level_count[n] == 0) e->pri_level_bitmap &= static_cast<uint8_t>(~(1u << n));
  }
}

// Records a policy under its parent. Virtual interfaces succeed without being counted. A
// marking-only policy touches just the marking fields; any other adds its bandwidth and priority
// levels to the totals of its direction.
uint32_t dpa_qosea_par_child_info_entry_upd_add(npu_ctx *ctx, if_qos *rec) {
  if (ctx == nullptr || rec == nullptr || ctx->par_child_info_array == nullptr) return QOSEA_INVALID_INPUT;
  if (dpa_qosea_ifh_is_virtual(rec->ifh)) return 0;
  uint32_t err = check_common(rec);
  if (err != 0) return err;
  const uint32_t d = rec->direction;
  const bool subif = dnx_qosea_is_subif_type(rec->ea_intf_type);
  // Refuse before an entry is taken, so a failure leaves the array as it was.
  if (!is_marking_only(rec) && subif && (rec->misc_status_flags & QOSEA_MISC_SUBIF_BW_COUNTED)) {
    QOSEA_DBG(ERR, 1916, "SUBIF_BW_USED_ADDED flag already set for direction %d for ifh 0x%x", (int)d, rec->ifh);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_par_child_info_entry_upd_add_23b, __LINE__, d, rec->ifh);
    return QOSEA_INCONSISTENT_DB;
  }
  par_child_info *e = entry_take(ctx, rec->parent_ifh);
  if (e == nullptr) {
    QOSEA_DBG(ERR, 1554, "Unable to locate an unsed par_child_info entry ");
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_par_child_info_entry_upd_add_216);
    return QOSEA_INCONSISTENT_DB;
  }
  if (is_marking_only(rec)) {
    if (subif) {
      // The flag makes a repeated add of the same marking child harmless to the count and tells
      // the remove which field to undo.
      if ((rec->misc_status_flags & QOSEA_MISC_MARKING_CHILD) == 0) {
        e->num_marking_subifs++;
        rec->misc_status_flags |= QOSEA_MISC_MARKING_CHILD;
      }
    } else {
      e->marking_if_qos = rec;
    }
    return 0;
  }
  // Each non-marking add overwrites the parent's speed, so the entry holds the value of the latest
  // record.
  e->parent_kbps = rec->intf_kbps;
  if (subif) {
    e->num_subifs[d]++;
    rec->misc_status_flags |= QOSEA_MISC_SUBIF_BW_COUNTED;
  } else {
    e->main_if_qos[d] = rec;
  }
  // Sub-interface and main records both feed this sum: two sub-interfaces of 2000 and 3000 give
  // 5000 for that direction.
  e->propagated_bw_sum[d] += rec->propagated_bw;
  dpa_qosea_update_pri_levels(e, rec, 1);
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_par_child_info_entry_upd_add_20e, __LINE__, rec->propagated_bw, e->propagated_bw_sum[d], rec->ifh);
  return 0;
}

// Undoes entry_upd_add, going by the record's flags rather than by repeating the add's decisions,
// and frees the entry when its last user leaves. A parent without an entry is an error.
uint32_t dpa_qosea_par_child_info_entry_upd_remove(npu_ctx *ctx, if_qos *rec) {
  if (ctx == nullptr || rec == nullptr || ctx->par_child_info_array == nullptr) return QOSEA_INVALID_INPUT;
  if (dpa_qosea_ifh_is_virtual(rec->ifh)) return 0;
  uint32_t err = check_common(rec);
  if (err != 0) return err;
  const uint32_t idx = used_search(ctx, rec->parent_ifh);
  if (idx == QOSEA_PCINFO_NONE) {
    QOSEA_DBG(ERR, 1993, "Unable to locate an entry for the parent intf. parent_ifh: 0x%x  ", rec->parent_ifh);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_par_child_info_entry_upd_remove_218, __LINE__, rec->parent_ifh);
    return QOSEA_NO_MBR_IF_QOS;
  }
  par_child_info *e = &ctx->par_child_info_array[idx];
  const uint32_t d = rec->direction;
  if (is_marking_only(rec)) {
    // Without the child flag the record is taken to be the parent's own marking policy, so the
    // stored pointer is cleared instead of the count.
    if (rec->misc_status_flags & QOSEA_MISC_MARKING_CHILD) {
      e->num_marking_subifs--;
      rec->misc_status_flags &= ~QOSEA_MISC_MARKING_CHILD;
    } else {
      e->marking_if_qos = nullptr;
    }
  } else if (dnx_qosea_is_subif_type(rec->ea_intf_type)) {
    // A sub-interface that was not counted, or was already removed, changes no totals and still
    // returns 0; this keeps the counters from dropping below what was added.
    if (rec->misc_status_flags & QOSEA_MISC_SUBIF_BW_COUNTED) {
      e->num_subifs[d]--;
      // The amount taken off is the record's present propagated_bw, so that field must still hold
      // what the add put in. A record added at 2000 and changed to 2500 before this call would
      // take 500 too much from the others.
      e->propagated_bw_sum[d] -= rec->propagated_bw;
      dpa_qosea_update_pri_levels(e, rec, 0);
      rec->misc_status_flags &= ~QOSEA_MISC_SUBIF_BW_COUNTED;
      QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_par_child_info_entry_upd_remove_20f, __LINE__, rec->propagated_bw, e->propagated_bw_sum[d], rec->ifh);
    }
  } else {
    if (e->main_if_qos[d] == nullptr) {
      QOSEA_DBG(ERR, 2052, "No QoS policy on physical interface. parent_ifh 0x%x", rec->parent_ifh);
      QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_par_child_info_entry_upd_remove_219, __LINE__, rec->parent_ifh);
      return QOSEA_INCONSISTENT_DB;
    }
    if (d == 1) {
      // With sub-interfaces left, only the main policy's share comes off; with none left, the sum
      // is set to 0, so no remainder survives.
      if (e->num_subifs[1] != 0)
        e->propagated_bw_sum[1] -= rec->propagated_bw;
      else
        e->propagated_bw_sum[1] = 0;
      dpa_qosea_update_pri_levels(e, rec, 0);
    }
    e->main_if_qos[d] = nullptr;
  }
  // Zeroing resets parent_ifh, which makes the slot a hole that entry_take can reuse. The used
  // count shrinks only for the last slot: of slots 0 to 2, freeing 1 leaves the count at 3, and
  // freeing 2 afterwards makes it 2.
  if (entry_unused(e)) {
    memset(e, 0, sizeof(*e));
    if (idx + 1 == ctx->par_child_info_count) ctx->par_child_info_count--;
    QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_par_child_info_entry_upd_remove_208, __LINE__, rec->parent_ifh);
  }
  return 0;
}

// Adds a bundle policy to the sum and the level counts alone; the interface counts and record
// pointers of the entry stay as they are. Marking-only and virtual records are skipped before the
// type check, so they return 0 whatever their type.
uint32_t dpa_qosea_par_child_info_aggr_bw_upd_add(npu_ctx *ctx, if_qos *rec) {
  if (ctx == nullptr || rec == nullptr) return QOSEA_INVALID_INPUT;
  if (dpa_qosea_ifh_is_virtual(rec->ifh) || is_marking_only(rec)) return 0;
  par_child_info *e = nullptr;
  uint32_t err = aggr_prepare(ctx, rec, &e);
  if (err != 0) return err;
  const uint32_t d = rec->direction;
  if (is_aggr_subif(rec->ea_intf_type)) {
    // This is the same flag that entry_upd_add sets, so a record already counted by either
    // function is refused here rather than counted twice.
    if (rec->misc_status_flags & QOSEA_MISC_SUBIF_BW_COUNTED) {
      QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_par_child_info_aggr_bw_upd_add_246, rec->ifh, d);
      return QOSEA_NULL_POINTER;
    }
    e->propagated_bw_sum[d] += rec->propagated_bw;
    rec->misc_status_flags |= QOSEA_MISC_SUBIF_BW_COUNTED;
  } else {
    // The bundle's own policy replaces the sum where a member sub-interface adds to it: with a sum
    // of 5000, a main policy of 1000 leaves 1000, so the order of main and sub-interface adds
    // matters.
    e->propagated_bw_sum[d] = rec->propagated_bw;
  }
  dpa_qosea_update_pri_levels(e, rec, 1);
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_par_child_info_aggr_bw_upd_add_20c, rec->propagated_bw, e->propagated_bw_sum[d], rec->ifh);
  return 0;
}

uint32_t dpa_qosea_par_child_info_aggr_bw_upd_remove(npu_ctx *ctx, if_qos *rec) {
  if (ctx == nullptr || rec == nullptr) return QOSEA_INVALID_INPUT;
  if (dpa_qosea_ifh_is_virtual(rec->ifh) || is_marking_only(rec)) return 0;
  par_child_info *e = nullptr;
  uint32_t err = aggr_prepare(ctx, rec, &e);
  if (err != 0) return err;
  const uint32_t d = rec->direction;
  if (is_aggr_subif(rec->ea_intf_type)) {
    // Stricter than entry_upd_remove, which passes over an uncounted sub-interface: here a clear
    // flag is an error, and the sum is left alone.
    if ((rec->misc_status_flags & QOSEA_MISC_SUBIF_BW_COUNTED) == 0) {
      QOSEA_DBG(ERR, 1780, "SUBIF_BW_USED_ADDED flag not set for direction %d for ifh 0x%x", (int)d, rec->ifh);
      QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_par_child_info_aggr_bw_upd_add_246, rec->ifh, d);
      return QOSEA_NULL_POINTER;
    }
    e->propagated_bw_sum[d] -= rec->propagated_bw;
    rec->misc_status_flags &= ~QOSEA_MISC_SUBIF_BW_COUNTED;
  } else {
    // The add that follows in a bandwidth change stores the new value.
    e->propagated_bw_sum[d] = rec->propagated_bw;
  }
  dpa_qosea_update_pri_levels(e, rec, 0);
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_par_child_info_aggr_bw_upd_remove_20d, rec->propagated_bw, e->propagated_bw_sum[d], rec->ifh);
  return 0;
}

// Compares the total a change would produce with intf_kbps. Exceeding it still returns 0; nonzero
// results come only from a null record, a bad direction or a failed context lookup. Nothing is
// compared for virtual or marking-only records, or where the platform supports over-subscription.
uint32_t dpa_qosea_par_child_info_subif_bw_used_check(if_qos *rec, uint64_t intf_kbps, uint64_t new_propagated_bw,
                                                      uint32_t bulk, uint32_t is_new) {
  if (rec == nullptr) return QOSEA_INVALID_INPUT;
  if (dpa_qosea_ifh_is_virtual(rec->ifh) || is_marking_only(rec) || syspro_qosea_get_is_subif_bw_over_supported())
    return 0;
  if (rec->direction > 1) return check_common(rec);
  npu_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_npu_context_get(rec->npu_id, &ctx);
  if (err != 0) return err;
  const uint32_t idx = used_search(ctx, rec->parent_ifh);
  // Without an entry there is no total to compare against. That is expected for a new policy, so
  // only a change to an existing one is traced.
  if (idx == QOSEA_PCINFO_NONE) {
    if (!is_new) {
      QOSEA_DBG(UTIL, 2164, "the parent/child info for ifh 0x%x paren_ifh 0x%x not found in the DB ", rec->ifh,
                rec->parent_ifh);
      QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_par_child_info_subif_bw_used_check_20b, rec->ifh, rec->parent_ifh);
    }
    return 0;
  }
  par_child_info *e = &ctx->par_child_info_array[idx];
  const uint32_t d = rec->direction;
  uint64_t cur = e->propagated_bw_sum[d];
  uint64_t total = 0;
  if (is_new) {
    total = cur + new_propagated_bw;
  } else {
    // In bulk mode the scratch sum carries the result from one check to the next, so later records
    // see the earlier changes. From 900, changing 300 to 500 gives 1100, and then 400 to 100 gives
    // 800, while propagated_bw_sum stays at 900.
    if (bulk) cur = e->bulk_modify_sum;
    // The old share is already inside the sum and has to come off. Adding first keeps the unsigned
    // arithmetic from passing below zero on the way.
    total = cur + new_propagated_bw - rec->propagated_bw;
    if (bulk) e->bulk_modify_sum = total;
  }
  if (total <= intf_kbps) return 0;
  if (is_new) {
    QOSEA_DBG(ERR, 2187, "ifh 0x%x paren_ifh 0x%x cur_sum %lu + new_propagated_bw %lu is greater than intf_kbps %lu",
              rec->ifh, rec->parent_ifh, (unsigned long)cur, (unsigned long)new_propagated_bw,
              (unsigned long)intf_kbps);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_par_child_info_subif_bw_used_check_23d, rec->ifh, rec->parent_ifh, cur, new_propagated_bw, intf_kbps);
  } else {
    QOSEA_DBG(ERR, 2228,
              "ifh 0x%x paren_ifh 0x%x cur_sum %lu - if_qos->propagated_bw %lu + new_propagated_bw %lu is greater than "
              "intf_kbps %lu",
              rec->ifh, rec->parent_ifh, (unsigned long)cur, (unsigned long)rec->propagated_bw,
              (unsigned long)new_propagated_bw, (unsigned long)intf_kbps);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_par_child_info_subif_bw_used_check_23e, rec->ifh, rec->parent_ifh, cur, rec->propagated_bw, new_propagated_bw, intf_kbps);
  }
  const uint8_t levels = rec->prio_levels & 0x0F;
  // Clearing the lowest set bit leaves 0 only when a single level was set: 0x4 & 0x3 is 0, but 0x6
  // & 0x5 is 0x4.
  const bool single = levels != 0 && (levels & (levels - 1)) == 0;
  // The operator message is left out when the record has no priority level, or when its one level
  // is also the only one in use under the parent. Levels 0x2 with bitmap 0x2 stay quiet; with
  // bitmap 0x3 the message goes out. The debug and trace lines above are written either way.
  if (levels == 0 || (single && levels == e->pri_level_bitmap)) return 0;
  eqo_errmsg(&eqo_msg_rec_dpa_qosea_policy_warning, 3);
  return 0;
}

// Copies the direction 1 sums into the scratch sums on every NPU, so a run of bulk checks starts
// from the present totals. Call it again before the next run, or the checks continue from the
// previous run's result. A failed context lookup stops the loop, with earlier NPUs already seeded.
uint32_t dpa_qosea_par_child_info_prepare_bulk_modify(void) {
  const dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  // Without a window header there are no NPUs to visit, and the call succeeds without doing
  // anything.
  const uint32_t n = h != nullptr ? h->npu_count : 0;
  for (uint32_t npu = 0; npu < n; ++npu) {
    npu_ctx *ctx = nullptr;
    uint32_t err = dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx);
    if (err != 0) return err;
    // Covers the full array and not just the used part; free slots merely copy their zero.
    for (uint32_t i = 0; i < ctx->pcinfo_len; ++i)
      ctx->par_child_info_array[i].bulk_modify_sum = ctx->par_child_info_array[i].propagated_bw_sum[1];
  }
  return 0;
}

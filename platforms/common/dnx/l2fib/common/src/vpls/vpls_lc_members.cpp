// Flood membership per line card: a bridge floods to every line card that holds one of its bridge ports, so the
// bridge counts its ports per (rack, slot) and per split-horizon group from the ports' slot-mask changes.
#include "hostos/common/c_entry.h"
#include "vpls_bridging.h"
#include "vpls_internal.h"

namespace {

using l2fib::kRacks;
using l2fib::kShgs;
using l2fib::kSlotsPerRack;

struct mask_change {
  uint32_t changed[kRacks], added[kRacks], deleted[kRacks];
};

mask_change compare(const dnx_l2fib_bport_ctx_type *bp) {
  mask_change m{};
  for (unsigned r = 0; r < kRacks; r++) {
    m.changed[r] = bp->new_slots[r] ^ bp->old_slots[r];
    m.added[r] = bp->new_slots[r] & m.changed[r];
    m.deleted[r] = bp->old_slots[r] & m.changed[r];
  }
  return m;
}

void print_change(const char *fn, const dnx_l2fib_bport_ctx_type *bp, const mask_change &m) {
  VPLS_DEBUG(vpls::DBG_INFO,
             "VPLS: %s BP XID (0x%x) Objtype %s: slot mask old:[R0]0x%x [R1]0x%x new:[R0]0x%x [R1]0x%x slot mask "
             "add:[R0]0x%x [R1]0x%x delete:[R0]0x%x [R1]0x%x.",
             fn, bp->xid, l2fib::obj_type_name(l2fib::OBJ_BRIDGE_PORT), bp->old_slots[0], bp->old_slots[1],
             bp->new_slots[0], bp->new_slots[1], m.added[0], m.added[1], m.deleted[0], m.deleted[1]);
}

const char *remote_text(const dnx_l2fib_bport_ctx_type *bp) {
  return bp->new_npu_mask == 0 && bp->old_npu_mask == 0 ? "TRUE" : "FALSE";
}

bool any(const uint32_t m[kRacks]) { return (m[0] | m[1]) != 0; }

// Calls fn(rack, slot) for each set bit, rack 0 first, slot 0 upward.
template <class F>
void each_slot(const uint32_t masks[kRacks], F fn) {
  for (unsigned r = 0; r < kRacks; r++)
    for (unsigned s = 0; s < kSlotsPerRack; s++)
      if ((masks[r] >> s) & 1u) fn(r, s);
}

// A split-horizon group past the three counted (the core's id is a byte) is counted in the totals only.
bool shg_counted(const dnx_l2fib_brg_ctx_type *brg, const dnx_l2fib_bport_ctx_type *bp) {
  if (bp->shg < kShgs) return true;
  vpls::trace<l2fib::tp::vpls_lc_count_shg_range>(uint64_t{bp->xid}, uint64_t{bp->shg}, uint64_t{brg->bridge_id});
  return false;
}

// Counts the slots a port joined (add) or uncounts those it left; a port whose masks did not move is only printed.
uint32_t membership(bool add, uint32_t action, dnx_l2fib_bport_ctx_type *bp, dnx_l2fib_brg_ctx_type *brg) {
  if (bp == nullptr || brg == nullptr) return 0;
  const char *fn = add ? "dnx_l2fib_vpls_bport_add_to_fgid" : "dnx_l2fib_vpls_bport_delete_from_fgid";
  const char *objtype = l2fib::obj_type_name(l2fib::OBJ_BRIDGE_PORT);
  const mask_change m = compare(bp);
  print_change(fn, bp, m);
  // The two texts differ only in the blank after "add:" of the delete print.
  if (add)
    VPLS_DEBUG(vpls::DBG_INFO,
               "VPLS: %s BP XID (0x%x) Action %s Objtype %s: is remote %s slot_mask old:[R0]0x%x new:[R0]0x%x "
               "np_flood_mask old:0x%x new:0x%x slot_mask add:[R0]0x%x delete:[R0]0x%x",
               fn, bp->xid, l2fib::action_name(action), objtype, remote_text(bp), bp->old_slots[0], bp->new_slots[0],
               bp->old_npu_mask, bp->new_npu_mask, m.added[0], m.deleted[0]);
  else
    VPLS_DEBUG(vpls::DBG_INFO,
               "VPLS: %s BP XID (0x%x) Action %s Objtype %s: is remote %s slot_mask old:[R0]0x%x new:[R0]0x%x "
               "np_flood_mask old:0x%x new:0x%x slot_mask add: [R0]0x%x delete:[R0]0x%x",
               fn, bp->xid, l2fib::action_name(action), objtype, remote_text(bp), bp->old_slots[0], bp->new_slots[0],
               bp->old_npu_mask, bp->new_npu_mask, m.added[0], m.deleted[0]);
  const uint32_t *moved = add ? m.added : m.deleted;
  if (any(moved)) {
    if (add)
      dnx_l2fib_vpls_incr_bridge_mem_per_lc(brg, bp, moved);
    else
      dnx_l2fib_vpls_decr_bridge_mem_per_lc(brg, bp, moved);
    return 0;
  }
  VPLS_DEBUG(vpls::DBG_INFO,
             "%s ignored BP %s XID (0x%x) Action %s Objtype %s: slot_mask old:[R0]0x%x [R1]0x%x new:[R0]0x%x [R1]0x%x",
             fn, add ? "add" : "delete", bp->xid, l2fib::action_name(action), objtype, bp->old_slots[0],
             bp->old_slots[1], bp->new_slots[0], bp->new_slots[1]);
  return 0;
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_vpls_bport_get_slot_mask_change(const dnx_l2fib_bport_ctx_type *bp, uint32_t changed[2],
                                                   uint32_t added[2], uint32_t deleted[2]) {
  return hostos::c_entry([&]() -> uint32_t {
    if (bp == nullptr || changed == nullptr || added == nullptr || deleted == nullptr) return l2fib::ERR_ARG_OR_STATE;
    const mask_change m = compare(bp);
    for (unsigned r = 0; r < kRacks; r++) {
      changed[r] = m.changed[r];
      added[r] = m.added[r];
      deleted[r] = m.deleted[r];
    }
    print_change("dnx_l2fib_vpls_bport_get_slot_mask_change", bp, m);
    return 0;
  });
}

void dnx_l2fib_vpls_incr_bridge_mem_per_lc(dnx_l2fib_brg_ctx_type *brg, const dnx_l2fib_bport_ctx_type *bp,
                                           const uint32_t added[2]) {
  hostos::c_entry([&] {
    if (brg == nullptr || bp == nullptr || added == nullptr) return;
    l2fib::lc_member_counts &c = brg->lc_members;
    const bool per_shg = shg_counted(brg, bp);
    each_slot(added, [&](unsigned r, unsigned s) {
      c.total[r][s]++;
      if (per_shg) c.shg[r][s][bp->shg]++;
      VPLS_DEBUG(vpls::DBG_INFO,
                 "VPLS %s: BP (XCID 0x%x) Bridge Domain ID:%d rack %d, slot %d, SHG ID %d Total Bridge ports %d shg "
                 "%d bridge ports %d",
                 "dnx_l2fib_vpls_incr_bridge_mem_per_lc", bp->xid, brg->bridge_id, r, s, bp->shg, c.total[r][s],
                 bp->shg, per_shg ? c.shg[r][s][bp->shg] : 0);
    });
  });
}

void dnx_l2fib_vpls_decr_bridge_mem_per_lc(dnx_l2fib_brg_ctx_type *brg, const dnx_l2fib_bport_ctx_type *bp,
                                           const uint32_t deleted[2]) {
  hostos::c_entry([&] {
    if (brg == nullptr || bp == nullptr || deleted == nullptr) return;
    l2fib::lc_member_counts &c = brg->lc_members;
    const bool per_shg = shg_counted(brg, bp);
    each_slot(deleted, [&](unsigned r, unsigned s) {
      if (c.total[r][s] == 0) return;
      c.total[r][s]--;
      // A port whose group changed since it was counted must not wrap its new group's count.
      if (per_shg && c.shg[r][s][bp->shg] != 0) c.shg[r][s][bp->shg]--;
      VPLS_DEBUG(vpls::DBG_INFO,
                 "VPLS %s: BP (XCID 0x%x) Bridge Domain ID:%d rack %d, slot %d. SHG ID %d Total Bridge ports %d shg "
                 "%d bridge ports %d",
                 "dnx_l2fib_vpls_decr_bridge_mem_per_lc", bp->xid, brg->bridge_id, r, s, bp->shg, c.total[r][s],
                 bp->shg, per_shg ? c.shg[r][s][bp->shg] : 0);
    });
  });
}

uint32_t dnx_l2fib_vpls_bport_add_to_fgid(void *, uint32_t action, dnx_l2fib_bport_ctx_type *bp,
                                          dnx_l2fib_brg_ctx_type *brg) {
  return hostos::c_entry([&]() -> uint32_t { return membership(true, action, bp, brg); });
}

uint32_t dnx_l2fib_vpls_bport_delete_from_fgid(void *, uint32_t action, dnx_l2fib_bport_ctx_type *bp,
                                               dnx_l2fib_brg_ctx_type *brg) {
  return hostos::c_entry([&]() -> uint32_t { return membership(false, action, bp, brg); });
}

// The flood groups are the core's and the hardware layer's: the interface is in the bridge's flood bitmask.
uint32_t dnx_l2fib_update_fgid_bitmask(uint32_t, dnx_l2fib_brg_ctx_type *, uint32_t) {
  VPLS_DEBUG(vpls::DBG_ENTRY, "%s: entered", "dnx_l2fib_update_fgid_bitmask");
  return 0;
}

}  // extern "C"

// Slot 17: the host's new and old unicast MAC lists of a batch of interfaces. Only the VRRP and HSRP virtual MACs
// matter here: the lists are compared, the virtual-MAC database applies each change, and the result goes to the
// interface's VRID table on the NPU. A refused update takes the database back to what the NPU holds.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

using vlanea::trace;
namespace tp = vlanea::tp;

namespace {

// One change the comparison applied, so that it can be taken back.
struct applied_change {
  // The entries point into the caller's MAC lists and are not copied, so a journal must not
  // outlive those lists. One of the two is null when the MAC is in only one list.
  uint32_t change;
  const fhrp_mac_entry *new_entry;
  const fhrp_mac_entry *old_entry;
};

// The working copies of one interface's VRID table.
struct vrid_work {
  // v4 and v6 are the VRID bitmaps to terminate, rsvd the reserved ones, and array with ref_cnt
  // the table's configured VRIDs. The flags at the end record what the comparison changed and so
  // decide what is sent to the NPU.
  fhrp_vrid_rec v4{}, v6{}, rsvd{};
  fhrp_vrid_array array{};
  uint16_t ref_cnt = 0;
  uint64_t npu_mask = 0;
  uint8_t is_v4 = 0, is_v6 = 0, is_prgm_hw = 0, rsvd_changed = 0, array_changed = 0;
};

// Walks both lists side by side, as in a merge, and turns each difference into one change for the
// database. Both lists must be sorted by MAC in ascending byte order: otherwise a MAC present in
// both could be taken as one removed and one added. It stops at the first change refused.
uint32_t compare(uint32_t ifh, uint64_t npu_mask, const fhrp_mac_entry *nl, uint32_t nc, const fhrp_mac_entry *ol,
                 uint32_t oc, uint8_t *is_v4, fhrp_vrid_rec *v4, uint8_t *is_v6, fhrp_vrid_rec *v6,
                 uint8_t *is_prgm_hw, fhrp_vrid_rec *rsvd, uint8_t *rsvd_changed, uint8_t *array_changed,
                 fhrp_vrid_array *array, uint16_t *ref_cnt, std::vector<applied_change> *journal) {
  // A null list is accepted only with a count of 0.
  if ((nl == nullptr && nc != 0) || (ol == nullptr && oc != 0)) {
    trace<tp::mac_cmp_list_missing>(oc, nc);
    return CERR_POSIX_EINVAL;
  }
  if (is_v4 != nullptr) *is_v4 = 0;
  if (is_v6 != nullptr) *is_v6 = 0;
  auto apply = [&](uint32_t change, const fhrp_mac_entry *ne, const fhrp_mac_entry *oe) {
    const uint32_t rc = dnx_eth_ea_fhrp_wrapper(change, ne, oe, ifh, npu_mask, is_v4, v4, is_v6, v6, is_prgm_hw, rsvd,
                                                rsvd_changed, array_changed, array, ref_cnt);
    // Only changes that succeeded are recorded, so roll_back does not try to undo the one that
    // failed. Without a journal the caller cannot take anything back.
    if (rc == 0 && journal != nullptr) journal->push_back({change, ne, oe});
    return rc;
  };
  uint32_t i = 0, j = 0;
  uint32_t rc = 0;
  while (rc == 0 && i < nc && j < oc) {
    // Kept for the trace, because i may have moved on by the time the step is logged.
    const uint32_t at = i;
    // With new {A, C} and old {B, C}: A sorts before B, so it is an addition; B sorts before C, so
    // it is a removal; C matches and produces a change only if its permit setting differs.
    const int order = std::memcmp(nl[i].mac, ol[j].mac, 6);
    uint32_t change = 0;
    const fhrp_mac_entry *ne = nullptr, *oe = nullptr;
    // The MAC is in the new list only. It starts as reserved or permitted according to its permit
    // field, and the old index stays where it is.
    if (order < 0) {
      change = nl[i].permit == 0 ? FHRP_OFF_TO_RSVD : FHRP_OFF_TO_PERMIT;
      if (change == FHRP_OFF_TO_RSVD)
        trace<tp::mac_cmp_new_rsvd>();
      else
        trace<tp::mac_cmp_new_permit>();
      ne = &nl[i++];
    } else if (order > 0) {
      change = ol[j].permit == 0 ? FHRP_RSVD_TO_OFF : FHRP_PERMIT_TO_OFF;
      if (change == FHRP_RSVD_TO_OFF)
        trace<tp::mac_cmp_old_rsvd>();
      else
        trace<tp::mac_cmp_old_permit>();
      // Permit is compared as zero or non-zero, so the values 1 and 2 count as the same state.
      oe = &ol[j++];
    } else if ((nl[i].permit != 0) != (ol[j].permit != 0)) {
      change = nl[i].permit == 0 ? FHRP_PERMIT_TO_RSVD : FHRP_RSVD_TO_PERMIT;
      if (change == FHRP_PERMIT_TO_RSVD)
        trace<tp::mac_cmp_permit_to_rsvd>();
      else
        trace<tp::mac_cmp_rsvd_to_permit>();
      ne = &nl[i++];
      oe = &ol[j++];
    } else {
      // Same MAC, same state: the database is not called.
      i++;
      j++;
      continue;
    }
    trace<tp::mac_cmp_step>(ifh, change, at);
    rc = apply(change, ne, oe);
  }
  // The loop above ends when one list runs out, so at most one of the two tails has entries left.
  // What remains in the new list can only be additions.
  for (; rc == 0 && i < nc; i++) {
    const uint32_t change = nl[i].permit == 0 ? FHRP_OFF_TO_RSVD : FHRP_OFF_TO_PERMIT;
    if (change == FHRP_OFF_TO_RSVD)
      trace<tp::mac_cmp_tail_new_rsvd>();
    else
      trace<tp::mac_cmp_tail_new_permit>();
    trace<tp::mac_cmp_tail_new_step>(ifh, change, i);
    rc = apply(change, &nl[i], nullptr);
  }
  // What remains in the old list can only be removals.
  for (; rc == 0 && j < oc; j++) {
    const uint32_t change = ol[j].permit == 0 ? FHRP_RSVD_TO_OFF : FHRP_PERMIT_TO_OFF;
    if (change == FHRP_RSVD_TO_OFF)
      trace<tp::mac_cmp_tail_old_rsvd>();
    else
      trace<tp::mac_cmp_tail_old_permit>();
    trace<tp::mac_cmp_tail_old_step>(ifh, change, j);
    rc = apply(change, nullptr, &ol[j]);
  }
  // The output pointers may be null in the public form of this call, hence the tests.
  trace<tp::mac_cmp_done>(is_v4 ? *is_v4 : 0, is_v6 ? *is_v6 : 0, is_prgm_hw ? *is_prgm_hw : 0);
  return rc;
}

// Takes the applied changes back, last first, on scratch copies of the table (thrown away after): the database
// then holds what it held before the comparison. The first failure is reported.
uint32_t roll_back(uint32_t ifh, const vrid_work &w, const std::vector<applied_change> &journal) {
  // Indexed by the change to undo: slot n holds the inverse of the change whose value is n. The
  // order is therefore tied to the numbering of the FHRP_ constants and has to move with it.
  static constexpr uint32_t kOpposite[] = {FHRP_RSVD_TO_OFF, FHRP_PERMIT_TO_RSVD, FHRP_PERMIT_TO_OFF,
                                           FHRP_OFF_TO_PERMIT, FHRP_RSVD_TO_PERMIT, FHRP_OFF_TO_RSVD};
  vrid_work s = w;
  uint32_t first = 0;
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    // The entries are swapped as well as the change: an addition applied as (OFF_TO_PERMIT, entry,
    // null) is undone as (PERMIT_TO_OFF, null, entry).
    const uint32_t rc = dnx_eth_ea_fhrp_wrapper(kOpposite[it->change], it->old_entry, it->new_entry, ifh, s.npu_mask,
                                                &s.is_v4, &s.v4, &s.is_v6, &s.v6, &s.is_prgm_hw, &s.rsvd,
                                                &s.rsvd_changed, &s.array_changed, &s.array, &s.ref_cnt);
    // A failed step does not stop the walk; the remaining changes are still taken back.
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

// Creates an empty VRID table for the interface and leaves w describing it, so that the comparison
// can go on as if the table had been read.
uint32_t dnx_eth_ea_vrid_tbl_create(uint32_t intf_type, uint32_t ifh, vrid_work &w) {
  dpa_pidb_ifinfo info{};
  if (const int rc = dpa_ifh_2_ifinfo(ifh, 0, 0, &info); rc != 0) {
    trace<tp::vrid_tbl_pidb_failed>(ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  // The free marker is not assumed to be zero, so each VRID slot is written with it instead of
  // being cleared with memset.
  for (uint16_t &v : w.array.cfg_vrid) v = FHRP_VRID_FREE;
  std::memset(w.array.family, 0, sizeof w.array.family);
  const ofa::object<dpa_fhrp> owner;
  dpa_fhrp *o = owner.get();
  if (o == nullptr) {
    trace<tp::vrid_tbl_ctor_failed>(ifh);
    trace<tp::vrid_tbl_failed>(ifh, 12);
    return CERR_POSIX_ENOMEM;
  }
  dpa_fhrp_set_key(o, ifh);
  dpa_fhrp_set_l3intf_refkey(o, ifh);
  dpa_fhrp_set_npu_mask(o, info.npu_mask);
  dpa_fhrp_set_fhrp_vrid_array(o, reinterpret_cast<const uint8_t *>(&w.array), sizeof w.array);
  // Only a bundle's table also refers to a LAG port, under the same handle.
  if (intf_type == ETHER_INTF_TYPE_BUNDLE) dpa_fhrp_set_lagport_refkey(o, ifh);
  dpa_fhrp_set_create_opt(o, 0);
  const uint32_t rc = static_cast<uint32_t>(dpa_fhrp_create(o));
  uint64_t trans = 0;
  dpa_fhrp_get_trans_id(o, &trans);
  if (rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "dnx_eth_ea_vrid_tbl_create: dpa_fhrp_create failed ifh(0x%x): %s, dpa_trans_id,%u",
                 ifh, cerr_strerror(static_cast<int>(rc)), static_cast<uint32_t>(trans));
    trace<tp::vrid_tbl_create_failed>(ifh, rc, trans);
    trace<tp::vrid_tbl_failed>(ifh, rc);
    return rc;
  }
  trace<tp::vrid_tbl_created>(ifh, 0, trans);
  // The mask goes to w only after the create succeeded; the comparison passes it on to the
  // database with each change.
  w.npu_mask = info.npu_mask;
  w.ref_cnt = 0;
  return 0;
}

// Deletes the interface's VRID table; 0 when it is gone (also when it was gone before), else the delete's code.
uint32_t vrid_tbl_delete(uint32_t ifh, dpa_fhrp *o) {
  trace<tp::vrid_tbl_delete>(ifh);
  // The object may have served an update before, so it is initialised again, and the key has to be
  // set after that.
  dpa_fhrp_init(o);
  dpa_fhrp_set_key(o, ifh);
  dpa_fhrp_clear_current_v4_vrid_bmap(o);
  dpa_fhrp_clear_current_v6_vrid_bmap(o);
  const uint32_t rc = ofa::delete_rc(static_cast<uint32_t>(dpa_fhrp_delete(o)));
  if (rc != 0) {
    uint64_t trans = 0;
    dpa_fhrp_get_trans_id(o, &trans);
    trace<tp::vrid_tbl_delete_failed>(ifh, trans, rc);
  }
  return rc;
}

// L3 sub-interfaces (children in L3 mode) of the interface's host record.
std::vector<uint32_t> l3_children(eth_ea_idb_h_type idb, uint32_t *children) {
  // The returned list holds only children in L3 mode, while *children counts all of them, so the
  // two numbers may differ.
  std::vector<uint32_t> out;
  *children = 0;
  if (idb == nullptr || eth_ea_db_count_children(idb, children) != 0 || *children == 0) return out;
  out.reserve(*children);
  // The callback has no captures, so the vector travels through the context argument.
  eth_ea_db_iterate_children(
      idb,
      [](eth_ea_idb_h_type child, void *ctx) {
        void *p = nullptr;
        // A child without a platform context has no known mode and is left out.
        if (eth_ea_db_get_plat_ctx_ptr(child, &p) != 0 || p == nullptr) return 0;
        if ((static_cast<const uint8_t *>(p)[0] & 1) == 0)
          static_cast<std::vector<uint32_t> *>(ctx)->push_back(eth_ea_db_get_if_handle(child));
        return 0;
      },
      &out, 1);
  return out;
}

// Hands the main interface's new VRID bitmaps to its L3 sub-interfaces. Failures are only traced;
// they do not change the result of the main interface.
void copy_to_l3_subs(uint32_t ifh, eth_ea_idb_h_type idb, const dpa_fhrp *src) {
  uint32_t children = 0;
  const std::vector<uint32_t> subs = l3_children(idb, &children);
  if (subs.empty()) return;
  // The statuses must start at 0, since the update skips entries that already carry an error.
  std::vector<uint32_t> status(subs.size(), 0);
  dnx_ether_ea_l3_sub_intf_fhrp_update(static_cast<uint32_t>(subs.size()), subs.data(), src, 1, status.data());
  bool ok = true;
  for (size_t k = 0; k < subs.size(); k++) {
    if (status[k] == 0) continue;
    ok = false;
    trace<tp::l3sub_fhrp_copy_failed>(subs[k]);
  }
  if (ok) trace<tp::l3sub_fhrp_copy_done>(ifh, children, subs.size());
}

// Reads the interface's VRID table or makes one, runs the comparison on the working copy, and
// sends the NPU only what changed. The database is changed during the comparison, before the NPU
// is asked, which is why a journal is kept until the update is accepted.
uint32_t dnx_eth_ea_intf_mac_update_one(uint32_t intf_type, uint32_t ifh, eth_ea_idb_h_type idb,
                                        const fhrp_mac_entry *nl, uint32_t nc, const fhrp_mac_entry *ol, uint32_t oc,
                                        uint32_t best_effort) {
  vrid_work w;
  bool made_table = false;
  trace<tp::mac_upd_start>(ifh, nc, oc);
  // rd receives the current table; upd carries only the key and the fields to change, so unchanged
  // fields stay out of the update.
  ofa::object<dpa_fhrp> upd, rd;
  if (!upd) {
    trace<tp::mac_upd_ctor_failed>(ifh);
    return CERR_POSIX_ENOMEM;
  }
  if (!rd) {
    trace<tp::mac_upd_read_ctor_failed>(ifh);
    return CERR_POSIX_ENOMEM;
  }
  dpa_fhrp_set_key(upd.get(), ifh);
  dpa_fhrp_set_key(rd.get(), ifh);
  // Any failed read counts as no table. Then an empty new list ends the call with 0, without
  // comparing the old list, and a list with entries gets a new table first.
  if (const int got = dpa_fhrp_get(rd.get()); got == 0) {
    dpa_fhrp_get_current_v4_vrid_bmap(rd.get(), reinterpret_cast<uint8_t *>(&w.v4), sizeof w.v4);
    dpa_fhrp_get_current_v6_vrid_bmap(rd.get(), reinterpret_cast<uint8_t *>(&w.v6), sizeof w.v6);
    dpa_fhrp_get_rsvd_vrid_bmap(rd.get(), reinterpret_cast<uint8_t *>(&w.rsvd), sizeof w.rsvd);
    dpa_fhrp_get_fhrp_vrid_array(rd.get(), reinterpret_cast<uint8_t *>(&w.array), sizeof w.array);
    dpa_fhrp_get_vrid_ref_cnt(rd.get(), &w.ref_cnt);
    dpa_fhrp_get_npu_mask(rd.get(), &w.npu_mask);
  } else if (nc == 0) {
    trace<tp::mac_upd_no_table>(ifh, oc, got);
    if (oc != 0 && ol != nullptr) {
      const uint8_t *m = ol[0].mac;
      trace<tp::mac_upd_no_table_old>(m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    return 0;
  } else if (const uint32_t rc = dnx_eth_ea_vrid_tbl_create(intf_type, ifh, w); rc != 0) {
    return rc;
  } else {
    made_table = true;
  }
  // A refused update leaves nothing: a table this call made for it goes again.
  auto refused = [&](uint32_t rc) {
    // upd is reused for the delete, which wipes its contents; nothing needs them after a refusal.
    if (made_table) vrid_tbl_delete(ifh, upd.get());
    return rc;
  };
  std::vector<applied_change> journal;
  const uint32_t crc = compare(ifh, w.npu_mask, nl, nc, ol, oc, &w.is_v4, &w.v4, &w.is_v6, &w.v6, &w.is_prgm_hw,
                               &w.rsvd, &w.rsvd_changed, &w.array_changed, &w.array, &w.ref_cnt, &journal);
  if (crc != 0) {
    // Best effort covers the comparison only: an update refused by the NPU is reported in either
    // mode.
    if (best_effort == 1) {
      trace<tp::mac_upd_cmp_best_effort>(ifh);
      return 0;
    }
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "Ucast mac compare failed for ifh(0x%x). Err: %s", ifh,
                 cerr_strerror(static_cast<int>(crc)));
    trace<tp::mac_upd_cmp_failed>(ifh, crc);
    w.is_v4 = w.is_v6 = 0;
    // The rollback's own result goes to the trace; the caller gets the code that caused it.
    trace<tp::mac_upd_cmp_rollback>(ifh, roll_back(ifh, w, journal));
    return refused(crc);
  }
  // The array and its reference count describe the same thing and are sent together.
  if (w.array_changed) {
    dpa_fhrp_set_fhrp_vrid_array(upd.get(), reinterpret_cast<const uint8_t *>(&w.array), sizeof w.array);
    dpa_fhrp_set_vrid_ref_cnt(upd.get(), w.ref_cnt);
  }
  dpa_fhrp_set_updt_type(upd.get(), 1);
  // No bitmap and no array entry changed, for example when both lists are equal, so the NPU is not
  // called.
  if (!w.is_prgm_hw && !w.array_changed && !w.rsvd_changed) {
    trace<tp::mac_upd_nothing_to_send>(ifh, w.is_v4, w.is_v6);
    return 0;
  }
  // The termination bitmaps need no change, so the v4 and v6 fields stay unset and only the
  // reserved bitmap or the array goes out.
  if (!w.is_prgm_hw) {
    if (w.rsvd_changed)
      dpa_fhrp_set_rsvd_vrid_bmap(upd.get(), reinterpret_cast<const uint8_t *>(&w.rsvd), sizeof w.rsvd);
    trace<tp::mac_upd_rsvd_only>(ifh, w.rsvd_changed, w.array_changed);
  } else {
    dpa_fhrp_set_rsvd_vrid_bmap(upd.get(), reinterpret_cast<const uint8_t *>(&w.rsvd), sizeof w.rsvd);
    dpa_fhrp_set_new_v4_vrid_bmap(upd.get(), reinterpret_cast<const uint8_t *>(&w.v4), sizeof w.v4);
    dpa_fhrp_set_new_v6_vrid_bmap(upd.get(), reinterpret_cast<const uint8_t *>(&w.v6), sizeof w.v6);
    trace<tp::mac_upd_termination>(ifh, w.is_v4, w.is_v6);
  }
  uint32_t rc = static_cast<uint32_t>(dpa_fhrp_update(upd.get()));
  uint64_t trans = 0;
  // Taken right after the update, because the delete further down initialises the object again.
  dpa_fhrp_get_trans_id(upd.get(), &trans);
  if (rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "bcmdpa l3 mac update failed. ifh(0x%x), v4(%s), v6(%s). ERR: %s dpa_trans_id,%u",
                 ifh, w.is_v4 ? "Yes" : "NO", w.is_v6 ? "Yes" : "No", cerr_strerror(static_cast<int>(rc)),
                 static_cast<uint32_t>(trans));
    trace<tp::mac_upd_npu_failed>(ifh, w.is_v4, w.is_v6, rc, trans);
    trace<tp::mac_upd_npu_rollback>(ifh, roll_back(ifh, w, journal));
    return refused(rc);
  }
  // This has to run before the delete below: the bitmaps are read from upd, which the delete
  // clears. They are set there only when is_prgm_hw is on, hence the first test.
  if (w.is_prgm_hw && !dnx_ether_ea_vrrp_scale_is_enable() && !dnx_ether_ea_is_j2())
    copy_to_l3_subs(ifh, idb, upd.get());
  // Once no VRID is counted any more the table is removed. The update went through by then, so a
  // failed delete is returned but nothing is rolled back.
  if (w.ref_cnt == 0)
    if (const uint32_t drc = vrid_tbl_delete(ifh, upd.get()); drc != 0) rc = drc;
  trace<tp::mac_upd_done>(ifh, w.is_v4, w.is_v6, trans);
  return rc;
}

// The slot's own checks, before anything is read or written.
uint32_t mac_update_check(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                          const uint32_t *status_array, const uint32_t *status_ok_count, const uint32_t *handle_array,
                          const eth_ea_idb_h_type *idb_ptr_array, const uint32_t *new_counts,
                          const uint8_t *const *new_lists, const uint32_t *old_counts,
                          const uint8_t *const *old_lists) {
  // Only this library's own connection object is accepted, and it is compared by address.
  if (conn != static_cast<eth_ea_plat_conn_h_type>(&dnx_vlan_ea_plat_conn)) {
    trace<tp::mac_check_foreign_conn>(reinterpret_cast<uintptr_t>(conn),
                                      reinterpret_cast<uintptr_t>(&dnx_vlan_ea_plat_conn));
    return CERR_POSIX_EINVAL;
  }
  if (!dnx_vlan_ea_valid_intfc_type(intf_type)) {
    trace<tp::mac_check_type_invalid>(intf_type);
    return CERR_POSIX_EOPNOTSUPP;
  }
  if (status_array == nullptr) return trace<tp::mac_check_no_status>(), 0x4c211400;
  if (batch_size == 0) return trace<tp::mac_check_zero_batch>(), 0x4c211000;
  if (status_ok_count == nullptr) return trace<tp::mac_check_no_ok_count>(), 0x4c211600;
  if (handle_array == nullptr) return trace<tp::mac_check_no_handles>(), 0x4c211800;
  if (idb_ptr_array == nullptr) return trace<tp::mac_check_no_idbs>(), 0x4c211a00;
  if (new_counts == nullptr || new_lists == nullptr || old_counts == nullptr || old_lists == nullptr)
    return trace<tp::mac_check_no_lists>(), VLANEA_ERR_INVALID_ARG;
  return 0;
}

}  // namespace

// The comparison without a journal: if it fails partway, the changes made before the failure stay
// in the database and it is up to the caller to deal with them.
uint32_t dnx_eth_ucast_macs_compare(uint32_t ifh, uint64_t npu_mask, const fhrp_mac_entry *new_list,
                                    uint32_t new_count, const fhrp_mac_entry *old_list, uint32_t old_count,
                                    uint8_t *is_v4, fhrp_vrid_rec *v4, uint8_t *is_v6, fhrp_vrid_rec *v6,
                                    uint8_t *is_prgm_hw, fhrp_vrid_rec *rsvd, uint8_t *rsvd_changed,
                                    uint8_t *array_changed, fhrp_vrid_array *array, uint16_t *ref_cnt) {
  return compare(ifh, npu_mask, new_list, new_count, old_list, old_count, is_v4, v4, is_v6, v6, is_prgm_hw, rsvd,
                 rsvd_changed, array_changed, array, ref_cnt, nullptr);
}

// Copies the new v4 and v6 bitmaps of src to each interface in one batch. Only update_flag 1 is
// supported. After that check the call returns 0 even if interfaces failed, so their results have
// to be read from status.
uint32_t dnx_ether_ea_l3_sub_intf_fhrp_update(uint32_t count, const uint32_t *ifhs, const dpa_fhrp *src,
                                              uint8_t update_flag, uint32_t *status) {
  if (update_flag != 1) return CERR_POSIX_EOPNOTSUPP;
  if (count == 0 || ifhs == nullptr || src == nullptr || status == nullptr) return 0;
  fhrp_vrid_rec v4{}, v6{};
  dpa_fhrp_get_new_v4_vrid_bmap(src, reinterpret_cast<uint8_t *>(&v4), sizeof v4);
  dpa_fhrp_get_new_v6_vrid_bmap(src, reinterpret_cast<uint8_t *>(&v6), sizeof v6);
  vlanea::batch_builder b(0, ifhs, nullptr, status);
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0) {
      // Every index makes one call on the builder, skip or add, so entries that already failed are
      // passed over without being dropped from the sequence.
      b.skip(OFA_BATCH_OP_UPDATE);
      continue;
    }
    dpa_fhrp *o = dpa_fhrp_ctor();
    if (o != nullptr) {
      dpa_fhrp_set_key(o, ifhs[i]);
      dpa_fhrp_set_updt_type(o, 1);
      dpa_fhrp_set_new_v4_vrid_bmap(o, reinterpret_cast<const uint8_t *>(&v4), sizeof v4);
      dpa_fhrp_set_new_v6_vrid_bmap(o, reinterpret_cast<const uint8_t *>(&v6), sizeof v6);
    }
    // The object is also passed on when the constructor gave null; the builder gets the call for
    // that index either way.
    b.add(o, OFA_BATCH_OP_UPDATE);
  }
  b.finish();
  return 0;
}

// Runs the MAC update for each interface in L3 mode. The return value follows the last entry
// handled, so results for single interfaces belong to status_array.
uint32_t dnx_eth_ea_intf_mac_update(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                    uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                    eth_ea_idb_h_type *idb_ptr_array, const uint32_t *new_counts,
                                    const uint8_t *const *new_lists, const uint32_t *old_counts,
                                    const uint8_t *const *old_lists, uint32_t best_effort) {
  if (const uint32_t rc = mac_update_check(conn, intf_type, batch_size, status_array, status_ok_count, handle_array,
                                           idb_ptr_array, new_counts, new_lists, old_counts, old_lists);
      rc != 0)
    return rc;
  // Reading the first and last handle relies on the check above having refused a null array and an
  // empty batch.
  trace<tp::mac_op_start>(intf_type, batch_size, handle_array[0], handle_array[batch_size - 1]);
  // Sub-interfaces have no update of their own here; they get their bitmaps through
  // copy_to_l3_subs when the main interface changes. The statuses and the ok count are left as
  // passed in.
  if (intf_type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL || intf_type == ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL ||
      intf_type == ETHER_INTF_TYPE_L2_SUBIF_BUNDLE || intf_type == ETHER_INTF_TYPE_L3_SUBIF_BUNDLE) {
    trace<tp::mac_op_sub_intf>();
    return 0;
  }
  if (intf_type == ETHER_INTF_TYPE_MGMT_ETHER) return 0;
  uint32_t good = 0, last = 0;
  for (uint32_t i = 0; i < batch_size; i++) {
    // An error from an earlier stage stays in place and the interface is not touched.
    if (status_array[i] != 0) {
      trace<tp::mac_op_skip_status>(i);
      last = status_array[i];
      continue;
    }
    void *ctx = nullptr;
    if (eth_ea_db_get_plat_ctx_ptr(idb_ptr_array[i], &ctx) != 0 || ctx == nullptr) {
      trace<tp::mac_op_no_ctx>(handle_array[i]);
      status_array[i] = 22;
      last = 0;
      continue;
    }
    // A port in L2 mode has no VRID table to program, so its MAC lists are ignored and its status
    // stays 0.
    if ((static_cast<const uint8_t *>(ctx)[0] & 1) != 0) {
      trace<tp::mac_op_l2_intf>(handle_array[i]);
      last = 0;
      continue;
    }
    const uint32_t r = dnx_eth_ea_intf_mac_update_one(intf_type, handle_array[i], idb_ptr_array[i],
                                           reinterpret_cast<const fhrp_mac_entry *>(new_lists[i]), new_counts[i],
                                           reinterpret_cast<const fhrp_mac_entry *>(old_lists[i]), old_counts[i],
                                           best_effort);
    if (r == 0) {
      good++;
    } else {
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "Failed to program mac update for ifh(0x%x). Err: %s", handle_array[i],
                   cerr_strerror(static_cast<int>(r)));
      trace<tp::mac_op_intf_failed>(handle_array[i], r);
    }
    status_array[i] = r;
    last = r;
  }
  trace<tp::mac_op_done>(intf_type, batch_size);
  *status_ok_count = good;
  return last;
}

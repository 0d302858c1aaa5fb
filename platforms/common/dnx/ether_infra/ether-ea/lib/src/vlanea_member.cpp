// Slots 7 and 8: ports joining or leaving bundles, and the underlying interfaces of PWHE interfaces changing. Per
// interface of the batch the NPUs it now has members on, then the NPU updates of vlanea_member_npu.cpp in the
// order each type needs, port-mapper records, the status array and the operation's statistics.
#include <new>
#include <type_traits>
#include <vector>

#include "eakit/sequence.h"
#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "vlanea_internal.h"

namespace {

using namespace vlanea;

// These values key the statistics calls and also carry the direction: parent_req sets its add flag
// for 3 alone, and member_op picks each type's flow by the same comparison.
constexpr uint32_t kOpAdd = 3, kOpDelete = 4;
// The first two go out with a bundle's changed ports and its new_ul list, the last two with
// interface handles and no port list.
constexpr uint8_t kPmMemberAdd = 5, kPmMemberDelete = 7, kPmBundleList = 9, kPmSubList = 11;
constexpr uint16_t kPmEveryNode = 0xffff;

// One call's arguments as the flows read them.
struct member_call {
  uint32_t op;
  uint32_t type;
  uint32_t n;
  // The host's array, read and written in place. An entry that is already nonzero on arrival makes
  // most steps pass that interface over; the release of leaving ports and the extlif delete are
  // the steps that do not look at it.
  uint32_t *status;
  const uint32_t *ifhs;
  eth_ea_idb_h_type *idbs;
  // The ports that join or leave, one list per interface.
  const eth_ea_ul_mbrs_type *affected_base;
  // Read for the port-mapper member records alone; no NPU mask is computed from it.
  const eth_ea_ul_mbrs_type *new_ul;
  // The base lists as they stand after the change, on add and on delete alike. All NPU masks of
  // this unit come from them.
  const eth_ea_ul_mbrs_type *new_base;
  // May be null: the sanity check does not test it, and bdl_mem_upd_populate_pic then does
  // nothing.
  eth_ea_pic_list_type *pics;
};

// A step's time in the operation's table slot.
template <class F>
auto timed(uint32_t op, uint32_t slot, F f) {
  const struct timeval start = eakit::now();
  // The condition asks for f's return type without running f. The two branches exist because a
  // void result cannot be kept in a variable until the end time is taken. If f throws, the slot
  // gets no record.
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    const struct timeval end = eakit::now();
    dnx_ether_ea_update_table_stats(op, slot, &start, &end, 0);
  } else {
    auto rc = f();
    const struct timeval end = eakit::now();
    dnx_ether_ea_update_table_stats(op, slot, &start, &end, 0);
    return rc;
  }
}

// Members of list i that can be read (a count without handles holds none, traced).
struct members {
  const uint32_t *ifhs;
  uint32_t count;
};
// Gives a pointer and count that can be looped over directly: a count of 3 with null handles
// becomes {nullptr, 0}. The handle ifh serves the count's trace and does not select the list; i
// does.
members list_of(const eth_ea_ul_mbrs_type *arr, uint32_t i, uint32_t ifh) {
  const uint32_t n = vlanea_member_count(arr, i, ifh);
  return {n != 0 ? arr[i].ifhs : nullptr, n};
}

// The NPU mask of the interface's members after the change. A list counted but not given cannot say where the
// interface is, so it fails the interface instead of programming an empty mask.
uint32_t new_mask(const member_call &c, uint32_t i, uint64_t *mask) {
  *mask = 0;
  const eth_ea_ul_mbrs_type &l = c.new_base[i];
  // dnx_eth_bdl_pwhe_get_npu_mask would turn this case down too, but with -1; testing here gives
  // the interface VLANEA_ERR_INVALID_ARG as its status.
  if (l.count != 0 && l.ifhs == nullptr) {
    // Called for its trace; the returned count is not needed.
    vlanea_member_count(c.new_base, i, c.ifhs[i]);
    return VLANEA_ERR_INVALID_ARG;
  }
  // Members on NPUs 1 and 3 give 0xA. An empty list succeeds with 0, which is a real mask: the
  // interface has no members left. On failure the bits of earlier members may already be in *mask,
  // so callers must go by the return code and not by the value.
  return dnx_eth_bdl_pwhe_get_npu_mask(&l, mask);
}

// Builds the request for the parent itself (with_mask true) or for one of its ports (false). The
// flag is needed because a mask of 0 is valid: npu_mask_valid is what separates "no NPUs" from
// "leave the mask alone". Fields not set here, such as bundle_lif_valid, start at zero.
bdl_member_update_req parent_req(const member_call &c, uint32_t i, uint64_t mask, bool with_mask) {
  bdl_member_update_req r{};
  if (with_mask) {
    r.npu_mask = mask;
    r.npu_mask_valid = 1;
  }
  r.parent_ifh = c.ifhs[i];
  r.add = c.op == kOpAdd ? 1 : 0;
  r.parent_type = c.type;
  return r;
}

// Works in passes over the batch: check the ports and compute masks, create extlifs, update FHRP,
// then program each parent and its joining ports. Running out of memory is the one nonzero return
// and comes before anything is programmed; other failures go to the interface's status entry.
uint32_t add_bundle_pwhe(const member_call &c) {
  const bool bundle = c.type == ETHER_INTF_TYPE_BUNDLE;
  std::vector<uint64_t> masks;
  std::vector<uint32_t> sent;
  try {
    masks.assign(c.n, 0);
    // At most one handle per interface is pushed, so reserving now means the push_back after the
    // NPU updates cannot run out of memory halfway through the batch.
    sent.reserve(c.n);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  for (uint32_t i = 0; i < c.n; i++) {
    if (c.status[i] != 0) continue;
    const uint32_t ifh = c.ifhs[i];
    if (bundle) {
      const members aff = list_of(c.affected_base, i, ifh);
      for (uint32_t k = 0; k < aff.count && c.status[i] == 0; k++) {
        uint32_t other = 0;
        // A port without a parent, or already under this same bundle, is accepted, so adding it
        // again is not an error. A port held by another bundle fails the whole interface: the
        // inner loop stops there and none of the interface's ports is moved.
        if (ifh_2_bundle_parent(aff.ifhs[k], &other) == 0 && other != 0 && other != ifh) {
          trace<tp::mbr_add_other_bundle>(ifh, aff.ifhs[k], other, CERR_POSIX_EINVAL);
          c.status[i] = CERR_POSIX_EINVAL;
        }
      }
      if (c.status[i] != 0) continue;
    }
    if (const uint32_t rc = new_mask(c, i, &masks[i]); rc != 0) {
      trace<tp::mbr_add_mask_failed>(ifh, rc);
      c.status[i] = rc;
    }
  }
  // This step reads the status but cannot change it, so an interface whose extlif fails still gets
  // its parent and port updates below.
  timed(kOpAdd, kTableSlotExtlif, [&] {
    dnx_ether_ea_add_bdl_pwhe_mem_extlif_create(c.type, c.n, c.ifhs, c.idbs, c.new_base, c.affected_base, c.status);
  });
  add_del_bdl_mem_fhrp_update(c.n, c.ifhs, c.idbs, masks.data(), c.status);
  for (uint32_t i = 0; i < c.n; i++) {
    if (c.status[i] != 0) continue;
    // Cannot be negative here: unknown_fail has already put 22 into the status of interfaces
    // without a context. Without that, the cast below would turn -1 into a large nonzero value,
    // which bdl_update takes for L2.
    const int l2 = plat_ctx_l2(c.idbs[i]);
    const uint32_t ifh = c.ifhs[i];
    const bdl_member_update_req req = parent_req(c, i, masks[i], true);
    bdl_update(ifh, static_cast<uint32_t>(l2), &req);
    const members aff = list_of(c.affected_base, i, ifh);
    for (uint32_t k = 0; k < aff.count; k++) {
      // The port's request names the parent and carries no mask. A failing port does not stop the
      // loop, so the remaining ports are still tried and the status keeps the first code.
      const bdl_member_update_req mreq = parent_req(c, i, 0, false);
      // A port that could not be moved in is not in the bundle: the host must not count it as done.
      if (const uint32_t rc = bdl_member_update(aff.ifhs[k], &mreq); rc != 0 && c.status[i] == 0) c.status[i] = rc;
    }
    // PWHE interfaces send no member record. A bundle with no joining ports sends none either, but
    // is still named in the kPmBundleList message after the loop.
    if (bundle && aff.count != 0) {
      const members nul = list_of(c.new_ul, i, ifh);
      dnx_vlan_ea_pm_producer_send(kPmEveryNode, kPmMemberAdd, aff.ifhs, aff.count, nullptr, nullptr, nul.ifhs,
                                   nul.count);
    }
    sent.push_back(ifh);
  }
  // One message for the whole batch, after the member records of its bundles; nothing is sent when
  // no bundle got through.
  if (bundle && !sent.empty())
    dnx_vlan_ea_pm_producer_send(kPmEveryNode, kPmBundleList, sent.data(), static_cast<uint32_t>(sent.size()), nullptr,
                                 nullptr, nullptr, 0);
  return 0;
}

// The per-interface masks and requests of a sub-interface batch. fill() allocates them (false: no memory) and
// puts each sub-interface's new base-list mask into its request (and, on add, into its PIDB record).
struct sub_work {
  // Both vectors are indexed by batch position. The FHRP and PIC steps take the bare masks, the
  // l2intf and l3intf steps take the requests.
  std::vector<uint64_t> masks;
  std::vector<bdl_member_update_req> reqs;

  // The trace point is a template argument so that each of the four sub-interface flows reports a
  // failed mask under its own id.
  template <uint64_t FailPoint>
  bool fill(const member_call &c) {
    try {
      masks.assign(c.n, 0);
      reqs.assign(c.n, bdl_member_update_req{});
    } catch (const std::bad_alloc &) {
      return false;
    }
    for (uint32_t i = 0; i < c.n; i++) {
      // Done before the status test, so an interface that is skipped or fails below still has a
      // request with its parent and direction, but with the mask marked as not valid.
      reqs[i] = parent_req(c, i, 0, false);
      if (c.status[i] != 0) continue;
      const uint32_t ifh = c.ifhs[i];
      if (const uint32_t rc = new_mask(c, i, &masks[i]); rc != 0) {
        trace<FailPoint>(ifh, rc);
        c.status[i] = rc;
        continue;
      }
      reqs[i].npu_mask = masks[i];
      reqs[i].npu_mask_valid = 1;
      if (c.op == kOpAdd) dpa_pidb_set_npu_mask(ifh, masks[i]);
    }
    return true;
  }
};

// The joining ports are not touched here; what changes is the sub-interface's own NPU mask, its
// extlifs and its l2intf. A nonzero return stands for the whole batch and skips the port-mapper
// message.
uint32_t add_l2_sub(const member_call &c) {
  sub_work w;
  if (!w.fill<tp::mbr_add_l2sub_mask_failed>(c)) return CERR_POSIX_ENOMEM;
  timed(kOpAdd, kTableSlotExtlif, [&] {
    dnx_ether_ea_add_bdl_pwhe_mem_extlif_create(c.type, c.n, c.ifhs, c.idbs, c.new_base, c.affected_base, c.status);
  });
  // The closing 1 asks the routine to finish with the extlif update for NPUs whose membership
  // changed. It takes the status as input, and failures of single interfaces stay inside it; what
  // comes back in rc is a failure of the call as a whole.
  const uint32_t rc = timed(kOpAdd, kTableSlotL2intf, [&] {
    return bdl_mem_upd_l2intf_update(c.type, c.n, c.ifhs, c.affected_base, w.reqs.data(), c.status, 1);
  });
  if (rc != 0) {
    trace<tp::mbr_add_l2sub_l2intf_failed>(rc);
    return rc;
  }
  std::vector<uint32_t> good;
  try {
    // Status entries are still as they were after fill(), so the message lists the sub-interfaces
    // whose new mask could be worked out.
    for (uint32_t i = 0; i < c.n; i++)
      if (c.status[i] == 0) good.push_back(c.ifhs[i]);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  if (!good.empty())
    dnx_vlan_ea_pm_producer_send(kPmEveryNode, kPmSubList, good.data(), static_cast<uint32_t>(good.size()), nullptr,
                                 nullptr, nullptr, 0);
  return 0;
}

// The FHRP and l3intf steps use the status array for their batch results, so an interface that
// fails in one of them is passed over by the later steps that read the status. Moving a step
// therefore changes which interfaces the others handle.
uint32_t add_l3_sub(const member_call &c) {
  sub_work w;
  if (!w.fill<tp::mbr_add_l3sub_mask_failed>(c)) return CERR_POSIX_ENOMEM;
  timed(kOpAdd, kTableSlotFhrp, [&] { add_del_bdl_mem_upd_l3_sub_fhrp_updt(c.n, c.ifhs, w.masks.data(), c.status); });
  timed(kOpAdd, kTableSlotExtlif, [&] {
    dnx_ether_ea_add_bdl_pwhe_mem_extlif_create(c.type, c.n, c.ifhs, c.idbs, c.new_base, c.affected_base, c.status);
  });
  bdl_mem_upd_populate_pic(c.n, c.ifhs, w.masks.data(), c.pics);
  if (const uint32_t rc =
          timed(kOpAdd, kTableSlotL3intf, [&] { return bdl_mem_upd_l3intf_update(c.n, c.ifhs, w.reqs.data(), c.status); });
      rc != 0) {
    trace<tp::mbr_add_l3sub_l3intf_failed>(rc);
    return rc;
  }
  // For this type the routine returns right after its l2intf batch, so the closing 1 has no effect
  // here.
  if (const uint32_t rc = timed(kOpAdd, kTableSlotL2intf, [&] {
        return bdl_mem_upd_l2intf_update(c.type, c.n, c.ifhs, c.affected_base, w.reqs.data(), c.status, 1);
      });
      rc != 0) {
    trace<tp::mbr_add_l3sub_l2intf_failed>(rc);
    return rc;
  }
  return 0;
}

uint32_t delete_bundle_pwhe(const member_call &c) {
  const bool bundle = c.type == ETHER_INTF_TYPE_BUNDLE;
  std::vector<uint64_t> masks;
  // Kept apart from the status because neither the status nor the mask can answer the question:
  // the status may be nonzero for another reason, and a mask of 0 is correct when the last port
  // has left.
  std::vector<uint8_t> mask_ok;
  try {
    masks.assign(c.n, 0);
    mask_ok.assign(c.n, 0);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  for (uint32_t i = 0; i < c.n; i++) {
    if (c.status[i] != 0) continue;
    if (const uint32_t rc = new_mask(c, i, &masks[i]); rc != 0) {
      trace<tp::mbr_del_mask_failed>(c.ifhs[i], rc);
      c.status[i] = rc;
      continue;
    }
    mask_ok[i] = 1;
  }
  // Reads the status, so interfaces whose mask failed above keep their VRRP state as it is.
  add_del_bdl_mem_fhrp_update(c.n, c.ifhs, c.idbs, masks.data(), c.status);
  // Leaving ports are released whatever the interface's status (they are gone from it either way), unless the
  // agent never created the interface.
  for (uint32_t i = 0; i < c.n; i++) {
    const uint32_t ifh = c.ifhs[i];
    const int l2 = plat_ctx_l2(c.idbs[i]);
    if (l2 < 0) continue;
    const members aff = list_of(c.affected_base, i, ifh);
    // Sent before the PIDB lookup below, so the record does not depend on that lookup.
    if (bundle && aff.count != 0) {
      const members nul = list_of(c.new_ul, i, ifh);
      dnx_vlan_ea_pm_producer_send(kPmEveryNode, kPmMemberDelete, aff.ifhs, aff.count, nullptr, nullptr, nul.ifhs,
                                   nul.count);
    }
    dpa_pidb_ifinfo info{};
    if (const int rc = dpa_ifh_2_ifinfo(ifh, 0, 0, &info); rc != 0) {
      trace<tp::mbr_del_pidb_failed>(ifh, rc);
      c.status[i] = static_cast<uint32_t>(rc);
      continue;
    }
    for (uint32_t k = 0; k < aff.count; k++) {
      bdl_member_update_req mreq = parent_req(c, i, 0, false);
      // An L2 interface hands its own LIF over with each leaving port; for L3 bundle_lif_valid
      // stays 0.
      if (l2 != 0) {
        mreq.bundle_lif = info.lif;
        mreq.bundle_lif_valid = 1;
      }
      // The remaining ports are still released after a failure, and a code already in the status
      // is not replaced.
      if (const uint32_t rc = bdl_member_update(aff.ifhs[k], &mreq); rc != 0 && c.status[i] == 0) c.status[i] = rc;
    }
    // A mask that could not be worked out is not programmed: the parent keeps the NPUs it had.
    if (mask_ok[i] == 0) continue;
    // The parent comes after its ports, the reverse of add_bundle_pwhe, so its mask still covers
    // an NPU while a port there is being released.
    const bdl_member_update_req req = parent_req(c, i, masks[i], true);
    bdl_update(ifh, static_cast<uint32_t>(l2), &req);
  }
  // Takes no status array: the lost NPUs are worked out again from the lists for each interface of
  // the batch. It runs last, after the parents have been given their smaller masks.
  timed(kOpDelete, kTableSlotExtlif,
        [&] { dnx_ether_ea_del_bdl_pwhe_mem_extlif_delete(c.type, c.n, c.ifhs, c.new_base, c.affected_base); });
  return 0;
}

// The reverse order of add_l2_sub: l2intf first, extlifs after. A failed l2intf step is traced and
// remembered in rc, and the extlifs are still deleted before it is returned.
uint32_t delete_l2_sub(const member_call &c) {
  sub_work w;
  if (!w.fill<tp::mbr_del_l2sub_mask_failed>(c)) return CERR_POSIX_ENOMEM;
  const uint32_t rc = timed(kOpDelete, kTableSlotL2intf, [&] {
    return bdl_mem_upd_l2intf_update(c.type, c.n, c.ifhs, c.affected_base, w.reqs.data(), c.status, 0);
  });
  if (rc != 0) trace<tp::mbr_del_l2sub_l2intf_failed>(rc);
  timed(kOpDelete, kTableSlotExtlif,
        [&] { dnx_ether_ea_del_bdl_pwhe_mem_extlif_delete(c.type, c.n, c.ifhs, c.new_base, c.affected_base); });
  return rc;
}

// The two failures differ: an l3intf failure returns at once, leaving l2intf and extlifs as they
// were, while an l2intf failure still lets the extlif delete run and is returned at the end.
uint32_t delete_l3_sub(const member_call &c) {
  sub_work w;
  if (!w.fill<tp::mbr_del_l3sub_mask_failed>(c)) return CERR_POSIX_ENOMEM;
  bdl_mem_upd_populate_pic(c.n, c.ifhs, w.masks.data(), c.pics);
  timed(kOpDelete, kTableSlotFhrp, [&] { add_del_bdl_mem_upd_l3_sub_fhrp_updt(c.n, c.ifhs, w.masks.data(), c.status); });
  if (const uint32_t rc = timed(kOpDelete, kTableSlotL3intf,
                                [&] { return bdl_mem_upd_l3intf_update(c.n, c.ifhs, w.reqs.data(), c.status); });
      rc != 0) {
    trace<tp::mbr_del_l3sub_l3intf_failed>(rc);
    return rc;
  }
  const uint32_t rc = timed(kOpDelete, kTableSlotL2intf, [&] {
    return bdl_mem_upd_l2intf_update(c.type, c.n, c.ifhs, c.affected_base, w.reqs.data(), c.status, 0);
  });
  if (rc != 0) trace<tp::mbr_del_l3sub_l2intf_failed>(rc);
  timed(kOpDelete, kTableSlotExtlif,
        [&] { dnx_ether_ea_del_bdl_pwhe_mem_extlif_delete(c.type, c.n, c.ifhs, c.new_base, c.affected_base); });
  return rc;
}

// The types whose members the NPU follows (sub-interfaces over a PWHE have nothing that does).
bool programmed(uint32_t type) {
  // The sanity check also accepts the two PWHE sub-interface types. Being absent here they skip
  // the context test, fall to the default case, and keep the status entries they came with.
  return type == ETHER_INTF_TYPE_BUNDLE || type == ETHER_INTF_TYPE_PWHE || type == ETHER_INTF_TYPE_L2_SUBIF_BUNDLE ||
         type == ETHER_INTF_TYPE_L3_SUBIF_BUNDLE;
}

// An interface the agent never created (no platform context) has nothing whose members could change: it fails
// with 22 before anything is read or written for it.
void unknown_fail(uint32_t op, uint32_t n, const uint32_t *ifhs, eth_ea_idb_h_type *idbs, uint32_t *status) {
  for (uint32_t i = 0; i < n; i++) {
    // plat_ctx_l2 is used with three outcomes throughout: negative for no context, 0 for L3,
    // anything else for L2. Entries that have already failed keep their code.
    if (status[i] != 0 || plat_ctx_l2(idbs[i]) >= 0) continue;
    if (op == kOpAdd)
      trace<tp::mbr_add_no_ctx>(ifhs[i], CERR_POSIX_EINVAL);
    else
      trace<tp::mbr_del_no_ctx>(ifhs[i], CERR_POSIX_EINVAL);
    status[i] = CERR_POSIX_EINVAL;
  }
}

// The frame both slots share: checks, start trace, the type's flow, result, statistics.
template <uint64_t CheckFailed, uint64_t Start, uint64_t Done, uint64_t FailBundle, uint64_t FailL2, uint64_t FailL3>
uint32_t member_op(uint32_t op, eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                   uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                   eth_ea_idb_h_type *idb_ptr_array, const eth_ea_ul_mbrs_type *affected_ul_mbrs_array,
                   const eth_ea_ul_mbrs_type *new_ul_mbrs_array,
                   const eth_ea_ul_mbrs_type *affected_base_ul_mbrs_array,
                   const eth_ea_ul_mbrs_type *new_base_ul_mbrs_array, eth_ea_pic_list_type *pic_list) {
  const struct timeval start = eakit::now();
  if (const uint32_t rc = bdl_pwhe_member_sanity_check(conn, intf_type, batch_size, status_array, status_ok_count,
                                                       handle_array, idb_ptr_array, affected_ul_mbrs_array,
                                                       new_ul_mbrs_array, affected_base_ul_mbrs_array,
                                                       new_base_ul_mbrs_array);
      rc != 0) {
    // *status_ok_count is left unwritten on this path, since the pointer may be the very argument
    // that was null.
    trace<CheckFailed>(rc);
    return rc;
  }
  dnx_ether_ea_clear_table_stats(op);
  // The last index relies on the check above having refused a batch size of 0.
  trace<Start>(intf_type, batch_size, handle_array[0], handle_array[batch_size - 1]);
  if (programmed(intf_type)) unknown_fail(op, batch_size, handle_array, idb_ptr_array, status_array);
  // Filled by position, and the three member lists have the same type, so a swap would compile.
  // The order follows the struct (affected base, new_ul, new base) and not this function's
  // parameters.
  const member_call c{op,           intf_type,          batch_size,  status_array, handle_array, idb_ptr_array,
                      affected_base_ul_mbrs_array, new_ul_mbrs_array, new_base_ul_mbrs_array, pic_list};
  // The result of the batch as a whole. Nonzero forces the ok count to 0 whatever the single
  // entries say; with 0 the count is what the status array leaves, so a batch of 4 with one failed
  // interface returns 0 and counts 3.
  uint32_t rc = 0;
  switch (intf_type) {
    case ETHER_INTF_TYPE_BUNDLE:
    case ETHER_INTF_TYPE_PWHE:
      rc = op == kOpAdd ? add_bundle_pwhe(c) : delete_bundle_pwhe(c);
      if (rc != 0) trace<FailBundle>(rc);
      break;
    case ETHER_INTF_TYPE_L2_SUBIF_BUNDLE:
      rc = op == kOpAdd ? add_l2_sub(c) : delete_l2_sub(c);
      if (rc != 0) trace<FailL2>(rc);
      break;
    case ETHER_INTF_TYPE_L3_SUBIF_BUNDLE:
      rc = op == kOpAdd ? add_l3_sub(c) : delete_l3_sub(c);
      if (rc != 0) trace<FailL3>(rc);
      break;
    default:  // sub-interfaces over a PWHE: nothing of theirs follows the members
      break;
  }
  *status_ok_count = rc != 0 ? 0 : batch_size - eakit::failed_count(status_array, batch_size);
  trace<Done>(*status_ok_count);
  const struct timeval end = eakit::now();
  dnx_ether_ea_update_op_stats(op, intf_type, batch_size, &start, &end);
  return rc;
}

}  // namespace

// Returns the code of the first test that fails, in the order written, and changes nothing. It
// looks at the pointers to the list arrays but not inside them; a list with a count and no handles
// is dealt with where the list is read.
uint32_t bdl_pwhe_member_sanity_check(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                      const uint32_t *status_array, const uint32_t *status_ok_count,
                                      const uint32_t *handle_array, const eth_ea_idb_h_type *idb_ptr_array,
                                      const eth_ea_ul_mbrs_type *affected_ul_mbrs_array,
                                      const eth_ea_ul_mbrs_type *new_ul_mbrs_array,
                                      const eth_ea_ul_mbrs_type *affected_base_ul_mbrs_array,
                                      const eth_ea_ul_mbrs_type *new_base_ul_mbrs_array) {
  // Compares addresses: the caller must pass the agent's own connection object, and conn is not
  // dereferenced.
  if (conn != static_cast<eth_ea_plat_conn_h_type>(&dnx_vlan_ea_plat_conn)) {
    trace<tp::mbr_check_foreign_conn>(reinterpret_cast<uintptr_t>(conn),
                                      reinterpret_cast<uintptr_t>(&dnx_vlan_ea_plat_conn));
    return CERR_POSIX_EINVAL;
  }
  switch (intf_type) {
    case ETHER_INTF_TYPE_BUNDLE:
    case ETHER_INTF_TYPE_L2_SUBIF_BUNDLE:
    case ETHER_INTF_TYPE_L3_SUBIF_BUNDLE:
    case ETHER_INTF_TYPE_PWHE:
    case ETHER_INTF_TYPE_L2_SUBIF_PWHE:
    case ETHER_INTF_TYPE_L3_SUBIF_PWHE:
      break;
    default:
      trace<tp::mbr_check_bad_type>(intf_type);
      return VLANEA_ERR_INVALID_ARG;
  }
  // The comma runs the trace and then yields the code. With a null status array and a batch size
  // of 0 the status test wins, giving 0x4C211400.
  if (status_array == nullptr) return trace<tp::mbr_check_no_status>(), 0x4C211400u;
  if (batch_size == 0) return trace<tp::mbr_check_zero_batch>(), 0x4C211000u;
  if (status_ok_count == nullptr) return trace<tp::mbr_check_no_ok_count>(), 0x4C211600u;
  if (handle_array == nullptr) return trace<tp::mbr_check_no_handles>(), 0x4C211800u;
  if (idb_ptr_array == nullptr) return trace<tp::mbr_check_no_idbs>(), 0x4C211A00u;
  // Required although the flows do not use it; member_call carries the other three lists.
  if (affected_ul_mbrs_array == nullptr) return trace<tp::mbr_check_no_affected>(), VLANEA_ERR_INVALID_ARG;
  if (affected_base_ul_mbrs_array == nullptr) return trace<tp::mbr_check_no_affected_base>(), VLANEA_ERR_INVALID_ARG;
  if (new_ul_mbrs_array == nullptr) return trace<tp::mbr_check_no_new>(), VLANEA_ERR_INVALID_ARG;
  if (new_base_ul_mbrs_array == nullptr) return trace<tp::mbr_check_no_new_base>(), VLANEA_ERR_INVALID_ARG;
  return 0;
}

// The unnamed void pointer is accepted and ignored.
uint32_t dnx_eth_ea_add_bdl_pwhe_member_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                           uint32_t *status_array, uint32_t *status_ok_count,
                                           const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                           const eth_ea_ul_mbrs_type *affected_ul_mbrs_array,
                                           const eth_ea_ul_mbrs_type *new_ul_mbrs_array,
                                           const eth_ea_ul_mbrs_type *affected_base_ul_mbrs_array,
                                           const eth_ea_ul_mbrs_type *new_base_ul_mbrs_array, void *,
                                           eth_ea_pic_list_type *pic_list) {
  return hostos::c_entry_or<uint32_t>(CERR_POSIX_ENOMEM, CERR_POSIX_EFAULT, [&] {
    // The six trace points are all uint64_t and matched by position (check, start, done, bundle,
    // L2, L3), so two in the wrong order would compile and mislabel the traces.
    return member_op<tp::mbr_add_check_failed, tp::mbr_add_start, tp::mbr_add_done, tp::mbr_add_bundle_failed,
                     tp::mbr_add_l2sub_failed, tp::mbr_add_l3sub_failed>(
        kOpAdd, conn, intf_type, batch_size, status_array, status_ok_count, handle_array, idb_ptr_array,
        affected_ul_mbrs_array, new_ul_mbrs_array, affected_base_ul_mbrs_array, new_base_ul_mbrs_array, pic_list);
  });
}

// Takes the same arguments as the add: the affected lists hold the leaving ports, the new lists
// what remains without them.
uint32_t dnx_eth_ea_delete_bdl_pwhe_member_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                              uint32_t *status_array, uint32_t *status_ok_count,
                                              const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                              const eth_ea_ul_mbrs_type *affected_ul_mbrs_array,
                                              const eth_ea_ul_mbrs_type *new_ul_mbrs_array,
                                              const eth_ea_ul_mbrs_type *affected_base_ul_mbrs_array,
                                              const eth_ea_ul_mbrs_type *new_base_ul_mbrs_array, void *,
                                              eth_ea_pic_list_type *pic_list) {
  return hostos::c_entry_or<uint32_t>(CERR_POSIX_ENOMEM, CERR_POSIX_EFAULT, [&] {
    return member_op<tp::mbr_del_check_failed, tp::mbr_del_start, tp::mbr_del_done, tp::mbr_del_bundle_failed,
                     tp::mbr_del_l2sub_failed, tp::mbr_del_l3sub_failed>(
        kOpDelete, conn, intf_type, batch_size, status_array, status_ok_count, handle_array, idb_ptr_array,
        affected_ul_mbrs_array, new_ul_mbrs_array, affected_base_ul_mbrs_array, new_base_ul_mbrs_array, pic_list);
  });
}

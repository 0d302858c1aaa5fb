// The bundle database in the window: arrays of contexts, their set-up and restart check, find, create and delete,
// the sub-interface lists and the member slots with their state and bandwidth accounting.
#include "qosea_bndl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "portcodes/portcodes.h"
#include "hostos/pidb/pidb.h"
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea_ifqos.h"
#include "qosea_log.h"
#include "qosea_rif.h"
#include "qosea_shm.h"
#include "qosea_syslog.h"
#include "qosea_tp.h"

namespace {

// The array a policy-kind context selects: the second one only for the marking policy of a dual-policy interface.
struct bndl_array {
  // Base of the selected array. Find and create test it for null before they index it.
  dpa_qosea_bndl_ctx *slots;
  // Points into the window header, so a change to the count is kept with the array. It is one past
  // the highest used slot, not the number of bundles: with slots 0 and 2 used and slot 1 free it
  // is 3.
  uint32_t *active_cnt;
};

// Both flags must be set to reach the second array; a null pti, or one with a single flag set,
// gives the first. A bundle can therefore hold one context in each array, and a find, create or
// delete for the same context has to pass an equivalent pti.
bndl_array array_select(dpa_qosea_shmwin_hdr *h, const dpa_qosea_pol_type_info *pti) {
  if (pti != nullptr && pti->dual_policy != 0 && pti->marking != 0)
    return {static_cast<dpa_qosea_bndl_ctx *>(h->bundle_array1), &h->bundle_active_cnt1};
  return {static_cast<dpa_qosea_bndl_ctx *>(h->bundle_array), &h->bundle_active_cnt};
}

uint32_t num_npus() { return oper_ctx.num_oper_npu_ctx; }
// The member arrays are allocated with this same count, which makes it the upper bound for a slot
// index.
uint32_t max_members() { return dnx_qosea_lag_profile.max_members; }

// The NPU part and slot of a member, when both indexes are inside the arrays.
bundle_member *slot_get(dpa_qosea_bndl_ctx *ctx, uint8_t npu, uint32_t idx) {
  // The indexes come from member reports, so both are checked here before the arrays are touched;
  // callers treat null as invalid input.
  if (ctx == nullptr || ctx->npu == nullptr || npu >= num_npus() || idx >= max_members()) return nullptr;
  bundle_npu_ctx &p = ctx->npu[npu];
  return p.member_array != nullptr ? &p.member_array[idx] : nullptr;
}

// Sub-interfaces are mapped to their parent, so a bundle and its sub-interfaces share one context.
// When the parent lookup fails or yields 0, the handle is taken as the main interface and is its
// own key.
uint32_t bundle_key(uint32_t ifh) {
  uint32_t parent = 0;
  if (ifh_2_local_parent_ifh(ifh, &parent) != 0 || parent == 0) return ifh;
  return parent;
}

// Frees the member arrays and the NPU arrays of slots [0, end) of one array.
void slots_free(dpa_qosea_bndl_ctx *arr, uint32_t end, uint32_t npus) {
  for (uint32_t s = 0; s < end; ++s) {
    bundle_npu_ctx *parts = arr[s].npu;
    if (parts == nullptr) continue;
    // The member arrays go first because their addresses are held only in the parts block that is
    // freed next.
    for (uint32_t n = 0; n < npus; ++n) dpa_qosea_shmwin_free(parts[n].member_array);
    dpa_qosea_shmwin_free(parts);
    // A null pointer marks the slot as unbuilt, so a later dpa_qosea_bndl_db_init allocates it
    // again instead of skipping it.
    arr[s].npu = nullptr;
  }
}

// Raises the damage as critical and hands back the code of that report, which the set-up returns
// to its own caller.
uint32_t list_corrupted(uint32_t bndl_ifh) {
  char text[128];
  snprintf(text, sizeof text, "bundle context sub if list is corrupted for bundle ifh (0x%x) ", bndl_ifh);
  return dpa_qosea_shmwin_damaged(DNX_QOSEA_FAULT_CRITICAL, text);
}

// One member report; `fresh` marks the first report of a member the member add has just written into its slot.
uint32_t state_apply(dpa_qosea_bndl_ctx *ctx, uint8_t npu, uint16_t idx, uint32_t active, uint32_t *no_update,
                     bool fresh) {
  bundle_member *m = slot_get(ctx, npu, idx);
  if (m == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "member index %u on npu %u is outside the bundle context", idx, npu);
    QOSEA_TRC_ERR(qosea::tp::bndl_err_mbr_idx_get_190, idx, npu);
    return QOSEA_INVALID_INPUT;
  }
  bundle_npu_ctx &p = ctx->npu[npu];
  uint8_t core = 0;
  // The core picks which of the two per-core totals changes. It is looked up before anything is
  // written, so a failed lookup or a core above 1 leaves the accounting as it was.
  int rc = dpa_fwdlib_get_core_from_ifh(m->mbr_ifh, &core);
  if (rc != 0 || core > 1) {
    QOSEA_TRC_ERR(qosea::tp::bndl_err_dpa_fwdlib_get_core_from_ifh_514, m->mbr_ifh, npu, rc != 0 ? rc : core);
    return rc != 0 ? static_cast<uint32_t>(rc) : QOSEA_INVALID_INPUT;
  }
  // From now on the reset pass of dpa_qosea_bndl_mbrs_add leaves this NPU's core totals alone.
  p.core_ifkbps_vaild = 1;
  if (active != 0) {
    QOSEA_DBG(BNDL, __LINE__, "RX ACTIVE notif for mbr ifh 0x%x on bundle ifh 0x%x ", m->mbr_ifh, ctx->bndl_ifh);
    QOSEA_TRC_EVT(qosea::tp::bndl_mbr_state_update_1f0, m->mbr_ifh, ctx->bndl_ifh);
    // A repeated ACTIVE report ends here, before the totals, so a member's bandwidth is not added
    // twice.
    if (m->mbr_active != 0) {
      QOSEA_DBG(BNDL, __LINE__, "No updates, the members current state is ACTIVE ");
      QOSEA_TRC_EVT(qosea::tp::bndl_mbr_state_update_1f1);
      if (no_update != nullptr) *no_update = 1;
      return 0;
    }
    m->mbr_active = 1;
    uint64_t bw = 0;
    // The speed may have changed since the member was recorded, so it is read again on activation.
    // If that fails, the kbps already in the slot is used.
    rc = dpa_fwdlib_get_bw_from_ifh(m->mbr_ifh, &bw);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh 0x%x dpa_fwdlib_get_bw_from_ifh() failed. Err=%s", m->mbr_ifh,
                cerr_strerror(static_cast<uint32_t>(rc)));
    } else {
      m->kbps = dpa_qosea_bndl_kbps_u32(bw);
    }
    // The first active member replaces the totals instead of adding to them, because until then
    // they hold inactive members or the last active one's leftover. Two inactive members of
    // 10,000,000 kbps give 20,000,000; when one turns active the total becomes 10,000,000, and the
    // second brings it back to 20,000,000.
    if (p.active_mbrs != 0) {
      p.intf_kbps += m->kbps;
      p.core_intf_kbps[core] += m->kbps;
    } else {
      p.intf_kbps = m->kbps;
      // Both cores are cleared, so the old figure of the other core does not linger beside the new
      // total.
      p.core_intf_kbps[0] = p.core_intf_kbps[1] = 0;
      p.core_bw_valid[0] = p.core_bw_valid[1] = 0;
      p.core_intf_kbps[core] = m->kbps;
    }
    p.core_bw_valid[core] = 1;
    p.active_mbrs++;
  } else {
    QOSEA_DBG(BNDL, __LINE__, "RX non-ACTIVE notif for mbr ifh 0x%x on bundle ifh 0x%x ", m->mbr_ifh, ctx->bndl_ifh);
    QOSEA_TRC_EVT(qosea::tp::bndl_mbr_state_update_1f2, m->mbr_ifh, ctx->bndl_ifh);
    if (m->mbr_active != 0) {
      p.active_mbrs--;
      m->mbr_active = 0;
      // The last active member leaving keeps the bandwidth it had: the policy stays resolved against it.
      if (p.active_mbrs != 0) {
        // The subtraction is capped at the total, since an unsigned value would wrap: taking
        // 10,000,000 from a total of 4,000,000 leaves 0.
        p.intf_kbps -= m->kbps < p.intf_kbps ? m->kbps : p.intf_kbps;
        uint64_t &c = p.core_intf_kbps[core];
        c -= m->kbps < c ? m->kbps : c;
        // A core left without bandwidth is no longer valid, while the other core keeps its own
        // flag.
        if (c == 0) p.core_bw_valid[core] = 0;
      }
    } else {
      // Without active members the recorded members make up the bandwidth, each counted once: only its first
      // report, straight after the member add wrote it, adds it.
      if (fresh && p.active_mbrs == 0) {
        // While another member is active, an inactive newcomer adds nothing, because the totals
        // then stand for active members only.
        p.intf_kbps += m->kbps;
        p.core_intf_kbps[core] += m->kbps;
        p.core_bw_valid[core] = 1;
      }
      QOSEA_DBG(BNDL, __LINE__, "No updates, the members current state is non-ACTIVE ");
      QOSEA_TRC_EVT(qosea::tp::bndl_mbr_state_update_1f3);
      // The flag is only ever set here, not cleared, so the caller has to zero it before the call.
      if (no_update != nullptr) *no_update = 1;
    }
  }
  QOSEA_DBG(BNDL, __LINE__,
            "ifh 0x%x npu %u kbps %lu  mbr_active %u , active_mbrs %u  core %u Core_ifh[0] %lu Core_ifh[1] %lu ",
            m->mbr_ifh, npu, (unsigned long)p.intf_kbps, m->mbr_active, p.active_mbrs, core,
            (unsigned long)p.core_intf_kbps[0], (unsigned long)p.core_intf_kbps[1]);
  return 0;
}

}  // namespace

uint32_t dpa_qosea_bndl_kbps_u32(uint64_t kbps) {
  // The limit itself still passes: 400,000,000 kbps is returned unchanged, while 5,000,000,000
  // becomes 4,294,967,295.
  if (kbps <= 0xFFFFFFFFull) return static_cast<uint32_t>(kbps);
  QOSEA_TRC_EVT(qosea::tp::bndl_kbps_saturated, kbps);
  return 0xFFFFFFFFu;
}

// Builds the per-NPU parts and member arrays of the slots in array `which` (0 or 1) that have none
// yet. Running it again on a populated array is harmless to its contexts, which is how the restart
// path uses it.
uint32_t dpa_qosea_bndl_db_init(dpa_qosea_shmwin_hdr *hdr, uint32_t which, dpa_qosea_oper_ctx *octx) {
  if (hdr == nullptr || octx == nullptr || which > 1) return QOSEA_INVALID_INPUT;
  auto *arr = static_cast<dpa_qosea_bndl_ctx *>(which == 0 ? hdr->bundle_array : hdr->bundle_array1);
  // Tested before the array pointer: a database of zero bundles has nothing to build, so a null
  // array is accepted for it.
  if (hdr->max_bundles == 0) return 0;
  if (arr == nullptr) return QOSEA_NULL_POINTER;
  const uint32_t npus = octx->num_oper_npu_ctx;
  const size_t mbr_size = (size_t)dnx_qosea_lag_profile.max_members * sizeof(bundle_member);
  for (uint32_t s = 0; s < hdr->max_bundles; ++s) {
    dpa_qosea_bndl_ctx &b = arr[s];
    // An interrupted list change is noticed in used slots too: their lists would be walked as they are.
    if (b.sub_if_list_busy == 1) return list_corrupted(b.bndl_ifh);
    // A slot with parts was built earlier and may hold a bundle in use; going on would reset its
    // members and lists.
    if (b.npu != nullptr) continue;
    const size_t parts_size = (size_t)npus * sizeof(bundle_npu_ctx);
    void *parts = nullptr;
    uint32_t err = static_cast<uint32_t>(dpa_qosea_shmwin_alloc(&parts, parts_size));
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "Unable to allocate bundle npu context of (size 0x%x). rc 0x%x (%s)",
                (unsigned)parts_size, err, cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::bndl_err_bndl_db_int_b0, err);
      // Slot s has no parts yet, so the range to undo ends just before it.
      slots_free(arr, s, npus);
      return err;
    }
    // Stored before the member arrays are allocated, so that slots_free can reach the ones already
    // made if a later NPU fails.
    b.npu = static_cast<bundle_npu_ctx *>(parts);
    for (uint32_t n = 0; n < npus && err == 0; ++n) {
      if (b.npu[n].member_array != nullptr) continue;
      oper_npu_ctx *onpu = nullptr;
      // Confirms that the NPU has an operating context before window memory is spent on it; an
      // error here undoes the slot like a failed allocation.
      err = dpa_qosea_oper_npu_context_get(static_cast<uint8_t>(n), &onpu);
      if (err != 0) break;
      void *m = nullptr;
      err = static_cast<uint32_t>(dpa_qosea_shmwin_alloc(&m, mbr_size));
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__, "Unable to allocate member array (size 0x%x). rc 0x%x (%s)", (unsigned)mbr_size, err,
                  cerr_strerror(err));
        QOSEA_TRC_ERR(qosea::tp::bndl_err_bndl_db_int_b1, err);
        break;
      }
      b.npu[n].member_array = static_cast<bundle_member *>(m);
    }
    if (err != 0) {
      // This slot is included, because its parts block exists and some of its member arrays may
      // too.
      slots_free(arr, s + 1, npus);
      return err;
    }
    // Done last, since the reset works through the NPU parts and member arrays and needs them in
    // place.
    dpa_qosea_bundle_ctx_init(&b);
  }
  return 0;
}

uint32_t dpa_qosea_bndl_db_integrity_check(dpa_qosea_shmwin_hdr *hdr, dpa_qosea_oper_ctx *octx) {
  if (hdr == nullptr || octx == nullptr) return QOSEA_INVALID_INPUT;
  // The stored count gives the length of both arrays. With another configured count the loops
  // would not match the memory, so the check stops here and resizes nothing.
  if (hdr->max_bundles != octx->max_bundles_per_lc) {
    QOSEA_DBG(ERR, __LINE__,
              "QOSEA shmwin is corrupted. shmwin_ctx->max_bundles %u oper_ctx.max_bundles_per_lc %u "
              "shmwin_ctx->bundle_array 0x%p",
              hdr->max_bundles, octx->max_bundles_per_lc, hdr->bundle_array);
    QOSEA_TRC_ERR(qosea::tp::bndl_err_bndl_db_int_check_a0);
    return QOSEA_BNDL_MAX_MISMATCH;
  }
  const size_t size = (size_t)hdr->max_bundles * sizeof(dpa_qosea_bndl_ctx);
  // An array that is already present is kept with its contexts; only a missing one is allocated.
  if (hdr->bundle_array == nullptr) {
    uint32_t err = static_cast<uint32_t>(dpa_qosea_shmwin_alloc(&hdr->bundle_array, size));
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "Unable to allocate bundle_array (size %zd). (Err=%s)", size, cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::bndl_err_bndl_db_int_check_a1);
      return err;
    }
  }
  if (hdr->bundle_array1 == nullptr) {
    uint32_t err = static_cast<uint32_t>(dpa_qosea_shmwin_alloc(&hdr->bundle_array1, size));
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "Unable to allocate bundle_array1 (size %zd). (Err=%s)", size, cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::bndl_err_bndl_db_int_check_a2);
      return err;
    }
  }
  uint32_t err = dpa_qosea_bndl_db_init(hdr, 0, octx);
  if (err == 0) err = dpa_qosea_bndl_db_init(hdr, 1, octx);
  return err;
}

// Returns a slot to the free state but keeps its npu pointer and member arrays, which are reused
// by the next bundle in that slot.
void dpa_qosea_bundle_ctx_init(dpa_qosea_bndl_ctx *ctx) {
  if (ctx == nullptr) return;
  // Key 0 is what marks the slot as free for dpa_qosea_bundle_ctx_create.
  ctx->bndl_ifh = 0;
  ctx->sub_if_list_busy = 0;
  ctx->main_caps[0] = ctx->main_caps[1] = 0;
  // Sets the lists up as new without releasing nodes, so dpa_qosea_bundle_ctx_delete drains them
  // before it comes here.
  for (queue_type &q : ctx->sub_if_list) queue_init(&q, oper_ctx.max_intfs_with_policies);
  ctx->npu_mask = 0;
  for (uint32_t n = 0; n < num_npus(); ++n) dpa_qosea_bndl_npu_ctx_init(ctx, static_cast<uint8_t>(n));
}

void dpa_qosea_bndl_npu_ctx_init(dpa_qosea_bndl_ctx *ctx, uint8_t npu) {
  oper_npu_ctx *onpu = nullptr;
  uint32_t err = dpa_qosea_oper_npu_context_get(npu, &onpu);
  if (err != 0 || ctx == nullptr || ctx->npu == nullptr || npu >= num_npus()) {
    QOSEA_DBG(ERR, __LINE__, "npu_id %u: no NPU context for the bundle reset. Err=%s", npu, cerr_strerror(err));
    return;
  }
  // A cleared bit hides this part from dpa_qosea_bndl_npu_entry_get, and an empty mask tells the
  // member removal that the bundle is gone. Resetting NPU 2 turns mask 0x7 into 0x3.
  ctx->npu_mask &= ~(1ull << npu);
  bundle_npu_ctx &p = ctx->npu[npu];
  p.num_mbrs = 0;
  p.active_mbrs = 0;
  // With a range of 0, dpa_qosea_mbr_idx_get scans no slots on this NPU.
  p.max_mbr_idx = 0;
  p.intf_kbps = 0;
  p.core_intf_kbps[0] = p.core_intf_kbps[1] = 0;
  // Lets the reset pass of the next member add clear the core totals and their valid flags.
  p.core_ifkbps_vaild = 0;
  // The slots are emptied but the array stays allocated, as later adds write straight into it.
  if (p.member_array != nullptr) memset(p.member_array, 0, (size_t)max_members() * sizeof(bundle_member));
}

uint32_t dpa_qosea_bndl_ctx_find(uint32_t ifh, dpa_qosea_bndl_ctx **out, const dpa_qosea_pol_type_info *pti) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  if (h == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to access SSE QOSEA shmwin_ctx");
    return QOSEA_SHMWIN_NOT_OPEN;
  }
  if (out == nullptr) return QOSEA_NULL_POINTER;
  const uint32_t key = bundle_key(ifh);
  const bndl_array a = array_select(h, pti);
  // Slots past the active count are free and need no look. The count is read from the window, so
  // it is also capped by the size of the array.
  for (uint32_t i = 0; a.slots != nullptr && i < *a.active_cnt && i < h->max_bundles; ++i) {
    if (a.slots[i].bndl_ifh == key) {
      *out = &a.slots[i];
      return 0;
    }
  }
  QOSEA_DBG(INT, __LINE__, "No Bundle context found for given ifh 0x%x", ifh);
  QOSEA_TRC_EVT(qosea::tp::bndl_bndl_ctx_find_50, ifh);
  // This code means only that the bundle has no context. dpa_qosea_bndl_ctx_find_or_create relies
  // on it to tell that case from a window that is not open.
  return QOSEA_BUNDLE_NO_CTX;
}

uint32_t dpa_qosea_bndl_ctx_find_or_create(uint32_t ifh, dpa_qosea_bndl_ctx **out, const dpa_qosea_pol_type_info *pti) {
  uint32_t err = dpa_qosea_bndl_ctx_find(ifh, out, pti);
  // Only a missing context leads to a create; other errors go back to the caller unchanged.
  if (err == QOSEA_BUNDLE_NO_CTX) {
    QOSEA_DBG(BNDL, __LINE__, "Creating new bundle context structure for bundle ifh 0x%x", ifh);
    err = dpa_qosea_bundle_ctx_create(ifh, out, pti);
    if (err != 0)
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bundle_ctx_create failed for bundle ifh 0x%x rc: %d, reason: %s", ifh,
                (int)err, cerr_strerror(err));
  } else if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_ctx_find failed rc: %d, reason: %s", (int)err, cerr_strerror(err));
  }
  return err;
}

// Does not look for an existing context of the same key, so a find has to come first or the bundle
// ends up with two slots.
uint32_t dpa_qosea_bundle_ctx_create(uint32_t ifh, dpa_qosea_bndl_ctx **out, const dpa_qosea_pol_type_info *pti) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  if (h == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to access SSE QOSEA shmwin_ctx");
    return QOSEA_SHMWIN_NOT_OPEN;
  }
  if (out == nullptr) return QOSEA_NULL_POINTER;
  const uint32_t key = bundle_key(ifh);
  const bndl_array a = array_select(h, pti);
  // Scans the whole array rather than the active part, so the lowest free slot is reused before
  // the active range grows.
  for (uint32_t i = 0; a.slots != nullptr && i < h->max_bundles; ++i) {
    if (a.slots[i].bndl_ifh != 0) continue;
    a.slots[i].bndl_ifh = key;
    // The count rises only when the slot lies beyond it. With a count of 3, filling the gap at
    // slot 1 leaves it at 3, while taking slot 3 makes it 4.
    if (i >= *a.active_cnt) *a.active_cnt = i + 1;
    QOSEA_TRC_EVT(qosea::tp::bndl_bndl_ctx_create_10, i);
    *out = &a.slots[i];
    return 0;
  }
  QOSEA_DBG(ERR, __LINE__, "No of bundles maxed out (%u)", h->max_bundles);
  QOSEA_TRC_ERR(qosea::tp::bndl_err_bndl_ctx_create_10, h->max_bundles);
  return QOSEA_BUNDLE_NO_SLOT;
}

uint32_t dpa_qosea_bundle_ctx_delete(dpa_qosea_bndl_ctx *ctx, const dpa_qosea_pol_type_info *pti) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  // A null context, or a window that is not open, counts as nothing to delete and answers success.
  if (ctx == nullptr || h == nullptr) return 0;
  QOSEA_TRC_EVT(qosea::tp::bndl_bndl_ctx_delete_30, ctx->bndl_ifh);
  // Stays 1 while nodes are unlinked and freed. If the process dies in between, the next
  // dpa_qosea_bndl_db_init finds the flag and reports the list as damaged instead of walking it.
  ctx->sub_if_list_busy = 1;
  for (queue_type &q : ctx->sub_if_list) {
    while (void *node = queue_dequeue(&q)) dpa_qosea_shmwin_free(node);
  }
  ctx->sub_if_list_busy = 0;
  // Must precede the trimming below, which recognises a free slot by its cleared key.
  dpa_qosea_bundle_ctx_init(ctx);
  // Free slots are trimmed only from the end of the active range. With a count of 4 and slots 2
  // and 3 free it drops to 2; a gap below a used slot stays in the range.
  const bndl_array a = array_select(h, pti);
  while (*a.active_cnt > 0 && a.slots[*a.active_cnt - 1].bndl_ifh == 0) --*a.active_cnt;
  return 0;
}

bundle_subif_node *dpa_qosea_bndl_ctx_subif_find(uint32_t ifh, uint32_t direction, dpa_qosea_bndl_ctx *ctx) {
  if (ctx == nullptr || direction > 1) return nullptr;
  const queue_type *q = &ctx->sub_if_list[direction];
  // Passing null yields the first element. The cast holds because the link is the first member of
  // the node.
  for (void *e = queue_get_next(q, nullptr); e != nullptr; e = queue_get_next(q, e)) {
    auto *node = static_cast<bundle_subif_node *>(e);
    if (node->ifh == ifh) return node;
  }
  return nullptr;
}

uint32_t dpa_qosea_bndl_ctx_subif_add(uint32_t ifh, uint32_t direction, dpa_qosea_bndl_ctx *ctx) {
  if (ctx == nullptr || direction > 1) return QOSEA_INVALID_INPUT;
  // Adding an interface that is already listed succeeds without a second node, so each handle
  // appears once per direction.
  if (dpa_qosea_bndl_ctx_subif_find(ifh, direction, ctx) != nullptr) return 0;
  void *node = nullptr;
  uint32_t err = static_cast<uint32_t>(dpa_qosea_shmwin_alloc(&node, sizeof(bundle_subif_node)));
  // The node is allocated and filled before the list is marked busy, so a failed allocation leaves
  // the list and its flag untouched.
  if (err != 0) return err;
  static_cast<bundle_subif_node *>(node)->ifh = ifh;
  // The flag covers just the linking, the one step that could leave the list half changed if the
  // process died.
  ctx->sub_if_list_busy = 1;
  queue_enqueue(&ctx->sub_if_list[direction], node);
  ctx->sub_if_list_busy = 0;
  return 0;
}

int dpa_qosea_bndl_ctx_in_use(const dpa_qosea_bndl_ctx *ctx) {
  if (ctx == nullptr) return 0;
  return ctx->main_caps[0] != 0 || ctx->main_caps[1] != 0 || ctx->sub_if_list[0].count != 0 ||
         ctx->sub_if_list[1].count != 0;
}

// Lists the bundles of the first array only; a context held solely in the marking array does not
// appear. When more than max exist, the rest are dropped without an error, and count is the number
// written.
uint32_t dpa_qosea_bundle_parents_get(uint32_t *out, uint32_t max, uint32_t *count) {
  if (count == nullptr) return QOSEA_NULL_POINTER;
  *count = 0;
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  if (h == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to access SSE QOSEA shmwin_ctx");
    return QOSEA_SHMWIN_NOT_OPEN;
  }
  // A null output is accepted with max 0, which gives a count of 0.
  if (out == nullptr && max != 0) return QOSEA_NULL_POINTER;
  const auto *arr = static_cast<const dpa_qosea_bndl_ctx *>(h->bundle_array);
  for (uint32_t i = 0; arr != nullptr && i < h->max_bundles && *count < max; ++i)
    if (arr[i].bndl_ifh != 0) out[(*count)++] = arr[i].bndl_ifh;
  return 0;
}

// Gives the end of the active range, which can exceed the number of bundles when there are gaps.
uint32_t dpa_qosea_bndl_active_cnt(const dpa_qosea_pol_type_info *pti) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  return h != nullptr ? *array_select(h, pti).active_cnt : 0;
}

const bundle_npu_ctx *dpa_qosea_bndl_npu_entry_get(const dpa_qosea_bndl_ctx *ctx, uint8_t npu) {
  // The limit of 64 is tested before the shift, because shifting a 64-bit value by 64 or more is
  // undefined.
  if (ctx == nullptr || ctx->npu == nullptr || npu >= num_npus() || npu >= 64 || ((ctx->npu_mask >> npu) & 1) == 0)
    return nullptr;
  return &ctx->npu[npu];
}

uint64_t dpa_qosea_bndl_npu_mask(const dpa_qosea_bndl_ctx *ctx) { return ctx != nullptr ? ctx->npu_mask : 0; }

// The answer is the same for every valid NPU; the NPU is only checked for existence. The result is
// an exclusive end, so with 64 member slots it is 64 and the last index is 63.
uint32_t dpa_qosea_max_npu_mbr_index(uint32_t, uint8_t npu, uint16_t *out) {
  oper_npu_ctx *onpu = nullptr;
  uint32_t err = dpa_qosea_oper_npu_context_get(npu, &onpu);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "npu_id %u: dpa_qosea_oper_npu_context_get failed. Err=%s", npu, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_ifh_2_max_npu_member_index_508, npu, 0, 0, err);
    return err;
  }
  if (out != nullptr) *out = static_cast<uint16_t>(max_members());
  return 0;
}

uint32_t dpa_qosea_mbr_idx_get(dpa_qosea_bndl_ctx *ctx, uint32_t mbr_ifh, uint8_t npu, uint16_t *idx) {
  if (ctx != nullptr && ctx->npu != nullptr && npu < num_npus() && idx != nullptr) {
    const bundle_npu_ctx &p = ctx->npu[npu];
    // The stored range is capped by the allocated slots, so the scan cannot leave the array.
    const uint32_t end = p.max_mbr_idx < max_members() ? p.max_mbr_idx : max_members();
    for (uint32_t i = 0; p.member_array != nullptr && i < end; ++i) {
      if (p.member_array[i].mbr_ifh == mbr_ifh) {
        *idx = static_cast<uint16_t>(i);
        return 0;
      }
    }
  }
  QOSEA_TRC_ERR(qosea::tp::bndl_err_mbr_idx_get_190, mbr_ifh, npu);
  // Bad arguments and a member that is not recorded share this code, so the caller cannot tell
  // them apart.
  return QOSEA_INCONSISTENT_DB;
}

uint32_t dpa_qosea_mbr_state_update(dpa_qosea_bndl_ctx *ctx, uint8_t npu, uint16_t idx, uint32_t active,
                                    uint32_t *no_update) {
  // The member is already in its slot, so an inactive report must not add its bandwidth again.
  return state_apply(ctx, npu, idx, active, no_update, false);
}

uint32_t dpa_qosea_bndl_mbrs_add(mbr_info *info, dpa_qosea_bndl_ctx *ctx, uint64_t *new_npus, uint32_t reset) {
  if (info == nullptr || ctx == nullptr || ctx->npu == nullptr || (info->count != 0 && info->attr == nullptr))
    return QOSEA_NULL_POINTER;
  if (reset != 0) {
    for (uint16_t i = 0; i < info->count; ++i) {
      const mbr_info_attr &a = info->attr[i];
      if (a.valid == 0 || a.npu_id >= num_npus()) continue;
      bundle_npu_ctx &p = ctx->npu[a.npu_id];
      // Parts that have processed a member report keep their core totals; only untouched or reset
      // ones are cleared before the new members are added.
      if (p.core_ifkbps_vaild != 0) continue;
      p.core_intf_kbps[0] = p.core_intf_kbps[1] = 0;
      p.core_bw_valid[0] = p.core_bw_valid[1] = 0;
    }
  }
  uint64_t mask = 0;
  for (uint16_t i = 0; i < info->count; ++i) {
    const mbr_info_attr &a = info->attr[i];
    if (a.valid == 0) continue;
    bundle_member *m = slot_get(ctx, a.npu_id, a.mbr_idx);
    if (m == nullptr) {
      QOSEA_TRC_ERR(qosea::tp::bndl_err_mbr_idx_get_190, info->mbr_ifh[i], a.npu_id);
      // A bad index marks only its own entry, and the loop goes on with the remaining members.
      if (info->status != nullptr) info->status[i] = QOSEA_INVALID_INPUT;
      continue;
    }
    // A member already in its slot is skipped, so a repeated add changes neither the member count
    // nor the bandwidth, and does not by itself put the NPU in the mask.
    if (m->mbr_ifh == info->mbr_ifh[i]) continue;
    bundle_npu_ctx &p = ctx->npu[a.npu_id];
    // The slot is filled before state_apply runs, because that takes the handle for the core
    // lookup and the fallback bandwidth from it.
    m->mbr_ifh = info->mbr_ifh[i];
    m->kbps = dpa_qosea_bndl_kbps_u32(a.kbps);
    p.num_mbrs++;
    // The slot range must cover the new slot before the state update looks at it.
    p.max_mbr_idx = static_cast<uint16_t>(max_members());
    state_apply(ctx, a.npu_id, a.mbr_idx, a.active, nullptr, true);
    mask |= 1ull << a.npu_id;
    QOSEA_DBG(BNDL, __LINE__, "Adding member ifh 0x%x to the member_array Total mbr count %d ", m->mbr_ifh,
              p.num_mbrs);
    QOSEA_TRC_EVT(qosea::tp::bndl_bndl_mbrs_add_80, m->mbr_ifh, a.npu_id, p.num_mbrs);
  }
  ctx->npu_mask |= mask;
  // The bits are merged into the caller's value, so it has to be initialised; one mask can collect
  // several calls.
  if (new_npus != nullptr) *new_npus |= mask;
  for (uint32_t n = 0; n < num_npus(); ++n) {
    if (((mask >> n) & 1) == 0) continue;
    uint32_t err = dpa_qosea_max_npu_mbr_index(0, static_cast<uint8_t>(n), &ctx->npu[n].max_mbr_idx);
    if (err != 0) return err;
  }
  return 0;
}

uint32_t dpa_qosea_bndl_mbrs_rem(mbr_info *info, dpa_qosea_bndl_ctx *ctx, const dpa_qosea_pol_type_info *pti) {
  if (info == nullptr || ctx == nullptr || (info->count != 0 && info->attr == nullptr)) return QOSEA_NULL_POINTER;
  for (uint16_t i = 0; i < info->count; ++i) {
    const mbr_info_attr &a = info->attr[i];
    const uint32_t mbr = info->mbr_ifh[i];
    bundle_member *m = slot_get(ctx, a.npu_id, a.mbr_idx);
    // The slot must still hold this very member. A stale entry, whose slot is empty or taken by
    // another interface, is passed over without an error.
    if (mbr == 0 || a.valid == 0 || m == nullptr || m->mbr_ifh != mbr) continue;
    QOSEA_DBG(BNDL, __LINE__, "From bundle ifh 0x%x, removing member ifh 0x%x at index (%d) from member_array ",
              ctx->bndl_ifh, mbr, a.mbr_idx);
    QOSEA_TRC_EVT(qosea::tp::bndl_bndl_mbrs_rem_70, ctx->bndl_ifh, mbr, a.mbr_idx);
    // Runs before the slot is wiped, since the accounting needs its handle, bandwidth and state.
    state_apply(ctx, a.npu_id, a.mbr_idx, a.active, nullptr, false);
    bundle_npu_ctx &p = ctx->npu[a.npu_id];
    if (p.num_mbrs > 0) p.num_mbrs--;
    memset(m, 0, sizeof(*m));
    if (p.num_mbrs > 0) {
      uint32_t err = dpa_qosea_max_npu_mbr_index(0, a.npu_id, &p.max_mbr_idx);
      if (err != 0) return err;
    } else {
      QOSEA_DBG(BNDL, __LINE__, "Removing bundle context npu id %u for ifh 0x%x ", a.npu_id, ctx->bndl_ifh);
      // The last member on this NPU takes the whole part with it, including the bandwidth kept
      // after the last active member left, and clears the NPU's mask bit.
      dpa_qosea_bndl_npu_ctx_init(ctx, a.npu_id);
    }
  }
  // With no NPU left the slot itself is released, so the caller must not go on using ctx as this
  // bundle. The pti has to select the array that ctx lies in, or the wrong active count is
  // trimmed.
  if (ctx->npu_mask == 0) dpa_qosea_bundle_ctx_delete(ctx, pti);
  return 0;
}

// The NPU part of a bundle's context for the bandwidth lookups: 0, the find's code, or 0x4f9b8200 for an NPU the
// card does not have.
static uint32_t bundle_npu_of(uint32_t bundle_ifh, uint8_t npu, const dpa_qosea_pol_type_info *pti,
                              const bundle_npu_ctx **out) {
  dpa_qosea_bndl_ctx *b = nullptr;
  uint32_t err = dpa_qosea_bndl_ctx_find(bundle_ifh, &b, pti);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_ctx_find failed rc: %d, reason: %s", (int)err, cerr_strerror(err));
    return err;
  }
  // Only the NPU's range is checked, not its mask bit, so an NPU without members still answers,
  // with the figures of a reset part.
  if (b->npu == nullptr || npu >= num_npus()) return QOSEA_INVALID_INPUT;
  *out = &b->npu[npu];
  return 0;
}

uint32_t dpa_qosea_bndl_intf_kbps_get(uint32_t bundle_ifh, uint8_t npu, uint64_t *kbps,
                                      const dpa_qosea_pol_type_info *pti) {
  if (kbps == nullptr) return QOSEA_NULL_POINTER;
  const bundle_npu_ctx *p = nullptr;
  if (const uint32_t err = bundle_npu_of(bundle_ifh, npu, pti, &p)) return err;
  *kbps = p->intf_kbps;
  return 0;
}

uint32_t dpa_qosea_bndl_intf_kbps_get_per_core(uint32_t bundle_ifh, uint8_t npu, dpa_qosea_ifh_core_npu *pc,
                                               const dpa_qosea_pol_type_info *pti) {
  if (pc == nullptr) return QOSEA_NULL_POINTER;
  const bundle_npu_ctx *np = nullptr;
  if (const uint32_t err = bundle_npu_of(bundle_ifh, npu, pti, &np)) return err;
  const bundle_npu_ctx &p = *np;
  pc->ifh = bundle_ifh;
  pc->npu_id = npu;
  for (int c = 0; c < 2; ++c) {
    // The bandwidth and its valid flag are copied together, so the caller can see which cores
    // contribute.
    pc->ifh_core[c].ifh_kbps = p.core_intf_kbps[c];
    pc->core_bw_valid[c] = p.core_bw_valid[c];
  }
  return 0;
}

uint32_t dpa_qosea_mbr_intf_state_get(uint32_t bundle_ifh, uint32_t mbr_ifh, uint8_t npu, uint32_t *active) {
  if (active == nullptr) return QOSEA_NULL_POINTER;
  dpa_qosea_bndl_ctx *b = nullptr;
  uint32_t err = dpa_qosea_bndl_ctx_find(bundle_ifh, &b, nullptr);
  if (err != 0) {
    // The context may exist only in the second array, and both flags are needed for array_select
    // to pick it.
    dpa_qosea_pol_type_info marking{};
    marking.marking = 1;
    marking.dual_policy = 1;
    err = dpa_qosea_bndl_ctx_find(bundle_ifh, &b, &marking);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_ctx_find failed rc: %d, reason: %s", (int)err, cerr_strerror(err));
      return err;
    }
  }
  uint16_t mbr_id = 0;
  // The member id found here is also the slot index, so no search through the member array is
  // needed.
  int rc = ifh_2_spa_id(mbr_ifh, nullptr, &mbr_id);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh_2_spa_id failed for ifh 0x%x reason: %s", mbr_ifh,
              cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_ifh_2_spa_id_507, mbr_ifh, npu, rc);
    return static_cast<uint32_t>(rc);
  }
  const bundle_member *m = slot_get(b, npu, mbr_id);
  // The slot's handle is not compared with mbr_ifh; an empty slot reads as not active.
  if (m == nullptr) return QOSEA_INVALID_INPUT;
  *active = m->mbr_active;
  return 0;
}

uint32_t dpa_qosea_bndl_region_build(void) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  h->max_bundles = oper_ctx.max_bundles_per_lc;
  // Both pointers are cleared before the first allocation, so old addresses do not remain in the
  // header when one of them fails.
  h->bundle_array = nullptr;
  h->bundle_array1 = nullptr;
  h->bundle_active_cnt = 0;
  h->bundle_active_cnt1 = 0;
  const size_t bsize = (size_t)h->max_bundles * QOSEA_BUNDLE_REC_SIZE;
  uint32_t err = dpa_qosea_shmwin_alloc(&h->bundle_array, bsize);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate bundle_array (size %zd). (Err=%s)", bsize, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_databases_build_7, bsize, err);
    return err;
  }
  err = dpa_qosea_shmwin_alloc(&h->bundle_array1, bsize);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate bundle_array1 (size %zd). (Err=%s)", bsize, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_databases_build_7, bsize, err);
    return err;
  }
  err = dpa_qosea_bndl_db_init(h, 0, &oper_ctx);
  if (err == 0) err = dpa_qosea_bndl_db_init(h, 1, &oper_ctx);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_14);
  return 0;
}

uint32_t dpa_qosea_bndl_region_check(void) {
  const dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  // Compared before the addresses, because the stored count also sets the block size they are
  // checked against.
  if (h->max_bundles != oper_ctx.max_bundles_per_lc) {
    char text[160];
    snprintf(text, sizeof text,
             "Unable to allocate/set-up shared memory window. Stored bundle database of %u bundles, %u configured",
             h->max_bundles, oper_ctx.max_bundles_per_lc);
    return dpa_qosea_shmwin_damaged(DNX_QOSEA_FAULT_CRITICAL, text);
  }
  const size_t bundles = (size_t)h->max_bundles * QOSEA_BUNDLE_REC_SIZE;
  if (!dpa_qosea_shmwin_stored_block(h->bundle_array, bundles, true) ||
      !dpa_qosea_shmwin_stored_block(h->bundle_array1, bundles, true))
    return dpa_qosea_shmwin_stored_fault("bundle array");
  return 0;
}

// On a re-attach the integrity check keeps the built slots and completes those without NPU parts.
uint32_t dpa_qosea_bndl_region_restore(void) {
  return dpa_qosea_bndl_db_integrity_check(dpa_qosea_shmwin_context_get(), &oper_ctx);
}

// Extended LIFs: one object per NPU of an interface, keyed (ifh << 32) | NPU; the lists are filled NPU by NPU and
// each result fails the interface its object belongs to.
#include <new>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/syspro/syspro.h"
#include "vlanea_internal.h"

namespace {

using namespace vlanea;

// Creates and updates extended LIFs in batches, one object for each interface and NPU pair. Both
// roads work out the NPUs of an interface, build an object per NPU and add it to an extlif_lists,
// which sends full lists by itself; a final send() flushes the rest. Answers come back through the
// follow-up callbacks, which turn a slot's entry number into an index of status. A failed
// interface therefore shows in status, while the functions themselves still return 0. The code
// here stands for results that cannot be matched to an object.
constexpr uint32_t kErrIo = 5;

// NPUs of a mask the card can have; bits beyond are traced and left out, so no index runs past its array.
std::vector<uint32_t> npus_of(uint32_t ifh, uint64_t mask, uint32_t max_npus) {
  // With mask 0x15 and max_npus 4 the result is {0, 2}; bit 4 is traced and dropped.
  std::vector<uint32_t> out;
  for (uint32_t d = 0; d < 64; d++) {
    if (((mask >> d) & 1) == 0) continue;
    if (d >= max_npus) {
      trace<tp::extlif_npu_beyond_max>(ifh, d, max_npus);
      continue;
    }
    out.push_back(d);
  }
  return out;
}

}  // namespace

namespace {

// Runs for answers about this table. A failure overwrites status, whereas the callbacks below keep
// a code that is already there, so with several failing NPUs the last one handled remains.
void extlif_result(void *ctx, const ofa::batch_result &r) {
  if (r.rc == 0) return;
  static_cast<const extlif_lists::entries *>(ctx)->status[r.slot.entry] = r.rc;
  dpa_extlif *o = ofa::traits<dpa_extlif>::from_base(r.base);
  // Key and transaction stay 0 in the trace when the answer carries no object; status is set from
  // the slot and does not need one.
  uint64_t key = 0, trans = 0;
  if (o != nullptr) {
    dpa_extlif_get_key(o, &key);
    dpa_extlif_get_trans_id(o, &trans);
  }
  // Undoes the key built at creation: 0x0000000800000003 gives interface 8, NPU 3.
  const uint64_t ifh = key >> 32, npu = key & 0xffffffff;
  switch (r.op) {
    case OFA_BATCH_OP_CREATE: trace<tp::extlif_create_failed>(ifh, npu, trans, r.rc); break;
    case OFA_BATCH_OP_DELETE: trace<tp::extlif_delete_failed>(ifh, npu, trans, r.rc); break;
    case OFA_BATCH_OP_UPDATE: trace<tp::extlif_update_failed>(ifh, npu, trans, r.rc); break;
    default: break;
  }
}
// An answer of the object client that names another table: its interface cannot be trusted to be done.
void extlif_other(void *ctx, const ofa::batch_result &r) {
  const auto &e = *static_cast<const extlif_lists::entries *>(ctx);
  trace<tp::extlif_bad_result>(e.ifhs[r.slot.entry], r.table, kErrIo);
  if (e.status[r.slot.entry] == 0) e.status[r.slot.entry] = kErrIo;
}
void extlif_extra(void *, const ofa::batch_result &r) { trace<tp::extlif_result_count>(r.answered, r.held); }
// Objects the walk gave no result for are not known to be done (one trace for the list).
void extlif_missing(void *ctx, const ofa::batch_result &r) {
  const auto &e = *static_cast<const extlif_lists::entries *>(ctx);
  // The first unanswered position equals the number of answers, so this holds once per list: with
  // 3 answers for 5 objects, position 3 traces and position 4 does not.
  if (r.position == r.answered) trace<tp::extlif_result_count>(r.answered, r.held);
  if (e.status[r.slot.entry] == 0) e.status[r.slot.entry] = kErrIo;
}
// The slot's part is the NPU number given to add().
void extlif_refused(void *ctx, const ofa::batch_slot &s, uint32_t code, bool) {
  const auto &e = *static_cast<const extlif_lists::entries *>(ctx);
  trace<tp::extlif_enq_refused>(e.ifhs[s.entry], s.part, code);
  if (e.status[s.entry] == 0) e.status[s.entry] = code;
}
void extlif_send(void *ctx, ofa_batch_list *list, const ofa::batch_slot *slots, uint32_t held) {
  const auto &e = *static_cast<const extlif_lists::entries *>(ctx);
  dnx_ether_ea_extlif_batch_send(list, held, slots, e.ifhs, e.status);
}
// Answers with this table id go to extlif_result; those with another go to extlif_other.
const ofa::batch_follow_ups::row kExtlifRow[] = {{ofa::traits<dpa_extlif>::table_id, extlif_result}};

}  // namespace

// Filled by position: the row table, its length, then the callbacks. Several share a signature, so
// swapping two would still compile.
const ofa::batch_follow_ups extlif_lists::follow_ups{
    kExtlifRow, 1, extlif_other, extlif_extra, extlif_missing, extlif_refused, extlif_send};

void dnx_ether_ea_extlif_batch_send(ofa_batch_list *list, uint32_t k, const ofa::batch_slot *slots,
                                    const uint32_t *ifhs, uint32_t *status) {
  if (list == nullptr || k == 0 || slots == nullptr || ifhs == nullptr || status == nullptr) return;
  // Lives on the stack and is handed to the callbacks as their context, so it is valid for this
  // call only.
  extlif_lists::entries e{ifhs, status};
  ofa::batch_send(list, k, [slots](uint32_t j) { return slots[j]; }, extlif_lists::follow_ups, &e);
}

uint32_t dnx_ether_ea_sub_intf_extlif_update(uint32_t count, const uint32_t *ifhs, uint32_t *status,
                                             const uint64_t *npu_masks, const ofa_rewrite_info *ingress) {
  // Tested before the pointers, so an empty batch may come with null arrays.
  if (count == 0) return 0;
  if (ifhs == nullptr || status == nullptr || npu_masks == nullptr || ingress == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t max_npus = syspro_config_get_max_num_npus();
  extlif_lists l(ifhs, status);
  for (uint32_t i = 0; i < count; i++) {
    // An interface that failed an earlier step is left alone and keeps its code.
    if (status[i] != 0 || npu_masks[i] == 0) continue;
    for (uint32_t d : npus_of(ifhs[i], npu_masks[i], max_npus)) {
      dpa_extlif *o = dpa_extlif_ctor();
      if (o != nullptr) {
        dpa_extlif_set_key(o, (static_cast<uint64_t>(ifhs[i]) << 32) | d);
        dpa_extlif_set_ifh_type(o, 2);
        dpa_extlif_set_l2_rewrite_inner_vlan(o, ingress[i].vlan2);
        dpa_extlif_set_l2_intf_update_op(o, 0);
      }
      // Also reached with a null object: the lists then charge the failure to interface i, so it
      // does not pass unnoticed.
      l.add(i, d, o, OFA_BATCH_OP_UPDATE);
    }
  }
  l.send();
  return 0;
}

// Finds the NPUs each interface needs objects on: all available ones for a BVI, the parent's for a
// sub-interface, its own otherwise. A failed lookup gives mask 0 and a code in status; success
// leaves status untouched, so earlier failures survive.
void extlif_data_collect(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                         const eth_intf_policy_ext_type *plcys, uint64_t *masks, uint32_t *status) {
  for (uint32_t i = 0; i < count; i++) {
    masks[i] = 0;
    if (intf_type == ETHER_INTF_TYPE_BVI) {
      masks[i] = syspro_config_get_avail_npu_mask();
    } else if (dnx_eth_plcy_subintf_check(intf_type)) {
      if (int rc = ifh_2_npu_mask(plcys[i].parent, &masks[i]); rc != 0) {
        trace<tp::extlif_parent_mask_failed>(ifhs[i], rc);
        masks[i] = 0;
        status[i] = static_cast<uint32_t>(rc);
      }
    } else if (int rc = ifh_2_npu_mask(ifhs[i], &masks[i]); rc != 0) {
      trace<tp::extlif_mask_failed>(ifhs[i], rc);
      masks[i] = 0;
      status[i] = static_cast<uint32_t>(rc);
    }
  }
}

uint32_t dnx_ether_ea_extlif_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                    const eth_intf_policy_ext_type *plcys, uint32_t *status) {
  if (count == 0) return 0;
  if (ifhs == nullptr || plcys == nullptr || status == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t max_npus = syspro_config_get_max_num_npus();
  std::vector<uint64_t> masks;
  try {
    masks.resize(count);
  } catch (const std::bad_alloc &) {
    // Nothing has been sent and status is unchanged at this point, so the return code is the sole
    // sign of the failure.
    return CERR_POSIX_ENOMEM;
  }
  // Must run before the loop, which skips interfaces whose mask lookup has just failed.
  extlif_data_collect(intf_type, count, ifhs, plcys, masks.data(), status);
  extlif_lists l(ifhs, status);
  const bool bvi = intf_type == ETHER_INTF_TYPE_BVI;
  // The first test is a range, so it relies on the bundle types being numbered without foreign
  // types between them.
  const bool orphan = (intf_type >= ETHER_INTF_TYPE_BUNDLE && intf_type <= ETHER_INTF_TYPE_L3_SUBIF_BUNDLE) ||
                      intf_type == ETHER_INTF_TYPE_PWHE || intf_type == ETHER_INTF_TYPE_L2_SUBIF_PWHE ||
                      intf_type == ETHER_INTF_TYPE_L3_SUBIF_PWHE;
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0 || masks[i] == 0) continue;
    // A BVI counts as layer 2 whatever its flags say.
    const bool l2 = bvi || (plcys[i].flags & 0x2) != 0;
    for (uint32_t d : npus_of(ifhs[i], masks[i], max_npus)) {
      dpa_extlif *o = dpa_extlif_ctor();
      if (o != nullptr) {
        dpa_extlif_set_key(o, (static_cast<uint64_t>(ifhs[i]) << 32) | d);
        dpa_extlif_set_policer(o, 0);
        switch (intf_type) {
          case ETHER_INTF_TYPE_BVI: dpa_extlif_set_intf_type(o, 3); break;
          case ETHER_INTF_TYPE_PWHE:
            dpa_extlif_set_intf_type(o, 16);
            dpa_extlif_set_ifh_type(o, 1);
            break;
          case ETHER_INTF_TYPE_CPRIOE:
            dpa_extlif_set_intf_type(o, 14);
            dpa_extlif_set_qos_id(o, 255);
            break;
          case ETHER_INTF_TYPE_CEMO_HUNDRED_GIGE:
            dpa_extlif_set_intf_type(o, 15);
            dpa_extlif_set_qos_id(o, 255);
            break;
          default: break;
        }
        // Has the last word: it replaces the value set in the PWHE case, so a PWHE with flag 0x2
        // ends with 2.
        dpa_extlif_set_ifh_type(o, l2 ? 2 : 1);
        // Tests the flag and not l2, so a BVI without the flag gets type 2 above but has its IPv4
        // and IPv6 ACL ids cleared.
        if ((plcys[i].flags & 0x2) != 0) {
          dpa_extlif_set_l2_rewrite_inner_vlan(o, 0);
          dpa_extlif_set_l2_acl_id(o, 0);
        } else {
          dpa_extlif_set_ipv4_acl_id(o, 0);
          dpa_extlif_set_ipv6_acl_id(o, 0);
        }
        dpa_extlif_set_lif(o, 0);
        // Names just this object's NPU: d = 3 gives 0x8. npus_of keeps d below 64, so the shift is
        // defined.
        dpa_extlif_set_npu_mask(o, 1ull << d);
        if (orphan) dpa_extlif_set_orphan_flag(o, 1);
      }
      l.add(i, d, o, OFA_BATCH_OP_CREATE);
    }
  }
  l.send();
  return 0;
}

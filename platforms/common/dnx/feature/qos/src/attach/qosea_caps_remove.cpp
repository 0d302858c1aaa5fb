// Detach of policies: the interface manager's remove batch (the other nodes reset their VOQs first), the detach of
// one interface on all its NPUs, the per-NPU step shared with the bundle code, and the shared-instance release; and
// what the attach and detach batches share: their checks and replies, the other nodes' notification of an attach
// or a detach (a failed attach notification detaches the entry again) and the subscription registration.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/policy/policy.h"
#include "hostos/syspro/syspro.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_core.h"
#include "qosea_distrib.h"
#include "qosea_im.h"
#include "qosea_program.h"
#include "qosea_stats.h"
#include "qosea_tp.h"

// Takes a detach batch from the interface manager through parsing, notice to the other nodes,
// local detach and one reply, and supplies helpers that the attach side uses too. A malformed
// batch is refused whole, but after that every entry has its own status, so one bad entry does not
// stop its neighbours. The status array, indexed by entry, links the stages: an error from parsing
// keeps the local detach away from that entry, and the same array goes back in the reply. The
// local detach runs from dpa_qosea_caps_remove down to the per-NPU step or the bundle code, then
// frees the client's policy.
uint32_t dpa_qosea_caps_batch_check(const void *batch, uint32_t len, uint32_t min_len, uint32_t min_len_mbr,
                                    uint32_t *count) {
  // The count word sits inside the first entry, so the message must reach past it before it can be
  // read. *count is written on success only; after a refusal the caller still sees its own value.
  if (batch == nullptr || count == nullptr || len < QOSEA_CAPS_COUNT_AT + 4) return QOSEA_INVALID_INPUT;
  const auto *p = static_cast<const uint8_t *>(batch);
  const uint32_t n = qosea_caps_u32(p, QOSEA_CAPS_COUNT_AT);
  uint32_t off = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // off never passes len, because the previous round bounded elen by len - off, so this unsigned
    // subtraction cannot wrap. With len 400 and two entries of 200, off goes 0, 200, 400; a
    // claimed third entry finds 0 bytes left and is refused.
    if (len - off < 4) return QOSEA_INVALID_INPUT;
    const uint32_t elen = qosea_caps_u32(p + off, QOSEA_CAPS_ENTRY_LEN_AT);
    // min_len has to cover the fixed fields read from an entry, including the word tested on the
    // next line. Being nonzero, it also keeps an entry of length 0 from holding the walk in place.
    if (elen < min_len || elen > len - off) return QOSEA_INVALID_INPUT;
    if (qosea_caps_u32(p + off, QOSEA_CAPS_REPL_TYPE_AT) == 1 && elen < min_len_mbr) return QOSEA_INVALID_INPUT;
    off += elen;
  }
  *count = n;
  // Bytes after the last counted entry are accepted, and a count of zero passes too, so a caller
  // that needs at least one entry must test for that itself.
  return 0;
}

// Sets the handles only; the interface type is left for dpa_qosea_intf_view_classify. msg_ifh
// keeps the handle as it was received, for the reply, while ifh is the one the detach works on and
// differs from it for a CEM interface.
void dpa_qosea_intf_view_start(uint32_t msg_ifh, dpa_qosea_intf_view *view) {
  *view = dpa_qosea_intf_view{};
  view->msg_ifh = view->ifh = msg_ifh;
  if (dpa_qosea_is_cem_interface(msg_ifh)) {
    view->is_cem = true;
    view->cem_ifh = msg_ifh;
    view->ifh = dpa_qosea_cem_internal_ifh_get(msg_ifh);
  } else {
    view->known |= QOSEA_VIEW_CEM;
  }
}

// The record borrows ifhs and statuses rather than copying them, so both arrays must stay alive
// and unmoved until dpa_qosea_caps_reply_send has returned.
imc_ea_notif_reply_rec dpa_qosea_caps_reply(uint16_t type, const uint32_t *ifhs, const uint32_t *statuses,
                                            const void *entry) {
  imc_ea_notif_reply_rec r{};
  r.type = type;
  r.reg_id = dpa_qosea_oper_context_get()->caps_cb_id;
  r.ifhs = ifhs;
  // These two values are taken from the single entry passed in. The detach passes the first entry
  // of the batch, so one reply speaks for the whole batch with that entry's values.
  r.w16 = qosea_caps_u16(entry, QOSEA_CAPS_W24_AT);
  r.caps = qosea_caps_u16(entry, QOSEA_CAPS_ID_AT);
  r.statuses = statuses;
  return r;
}

// count is the length of the two arrays the record points to; the record itself does not carry it,
// so the two must be kept in step by the caller.
int dpa_qosea_caps_reply_send(const imc_ea_notif_reply_rec &reply, uint32_t count) {
  return imc_ea_notif_reply(static_cast<imc_conn *>(dpa_qosea_oper_context_get()->caps_chan), count, &reply);
}

// Detaches on the NPUs first, then gives up the shared instance reference once for the interface,
// and last removes the scol entry. An error returns at once, so the later steps do not run after a
// failed NPU.
uint32_t dpa_qosea_caps_remove_int(uint32_t ifh, uint32_t cem_ifh, uint64_t spi_id, uint32_t direction,
                                   uint32_t ea_intf_type, uint32_t *pp_index, dpa_qosea_pol_type_info *pti) {
  uint64_t mask = 0;
  uint32_t err = dpa_qosea_ifh_2_npu_mask(ifh, &mask);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::caps_caps_remove_int, ifh, direction, spi_id);
  const bool spi = qosea_spi_applies(spi_id, direction, pti);
  uint32_t last = 0;
  if (spi) {
    if_qos *inst = nullptr;
    err = instance_manager_get_instance_if_qos(spi_id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, direction, &inst);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "instance_manager_get_instance_if_qos failed %s (%d)", cerr_strerror(err), (int)err);
      return err;
    }
    if (inst == nullptr) return QOSEA_NULL_POINTER;
    // Worked out before the reference is released, while this interface is still counted, so the
    // last user sees 1 and not 0. With two sub-interfaces sharing an instance, the first detach
    // passes last 0 and the second passes last 1. The NPUs in the loop all get the same answer.
    last = inst->instance_count == 1 ? 1 : 0;
  }
  for (uint8_t npu = 0; npu < 64; ++npu) {
    // The 64-bit constant matters: a plain int shifted by 32 or more would be undefined, and the
    // mask can name NPUs up to 63.
    if ((mask & (1ull << npu)) == 0) continue;
    npu_ctx *ctx = nullptr;
    if ((err = dpa_qosea_npu_context_get(npu, &ctx)) != 0) return err;
    // ul_ifh is 0 because this path handles an interface in its own right, not a bundle member.
    if ((err = dpa_qosea_caps_remove_cmn(ctx, ifh, cem_ifh, 0, direction, pp_index, {pti, spi_id, last})) != 0)
      return err;
  }
  if (spi) {
    uint32_t parent = 0, l = 0;
    if ((err = dpa_qosea_get_parent_ifh(ifh, &parent)) != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh_2_local_parent_ifh failed: ifh: 0x%x, rc: %s (%d)", ifh, cerr_strerror(err),
                (int)err);
      return err;
    }
    // The reference is held under the parent interface, hence the lookup above. The flag returned
    // in l is not used, since the NPU steps have already run with last.
    if ((err = dpa_qosea_caps_remove_process_spi(parent, spi_id, direction, 0, &l)) != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_caps_remove_process_spi failed: IFH: 0x%x, SPI Id: 0x%lx, %s (%d)", ifh,
                (unsigned long)spi_id, cerr_strerror(err), (int)err);
      return err;
    }
  }
  return dpa_qosea_scol_interface_remove(ifh, direction, ea_intf_type);
}

uint32_t dpa_qosea_caps_remove(const char *policy_name, const char *spi_name, uint32_t ifh, uint32_t cem_ifh,
                               uint32_t direction, uint32_t ea_intf_type, qos_client_target *target,
                               dpa_qosea_pol_type_info *pti) {
  QOSEA_TRC_EVT(qosea::tp::caps_caps_remove, ifh, cem_ifh, ea_intf_type, direction);
  uint64_t spi_id = 0;
  if (spi_name != nullptr && spi_name[0] != 0) {
    // The lookup by name needs to know whether the instance belongs to a bundle: 1 for the five
    // bundle types, 0 for the rest.
    const uint32_t spi_type = ea_intf_type == DNX_QOSEA_BUNDLE_IF || ea_intf_type == DNX_QOSEA_BUNDLE_SUB_IF ||
                                      ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF ||
                                      ea_intf_type == DNX_QOSEA_L2_BUNDLE_SUB_IF ||
                                      ea_intf_type == DNX_QOSEA_L2_BUNDLE_IF
                                  ? 1
                                  : 0;
    uint32_t rc = instance_manager_get_spi_id_by_name(spi_name, spi_type, direction, &spi_id);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "instance_manager_get_spi_id_by_name %s failed: %s", spi_name, cerr_strerror(rc));
      // A failed lookup does not end the detach; it goes on with id 0, the value that stands for
      // no shared instance.
      spi_id = 0;
    }
  }
  uint32_t err = 0;
  switch (ea_intf_type) {
    case DNX_QOSEA_L3_MAIN_IF:
    case DNX_QOSEA_L3_SUB_IF:
    case DNX_QOSEA_L2_MAIN_IF:
    case DNX_QOSEA_L2_SUB_IF:
      err = dpa_qosea_caps_remove_int(ifh, cem_ifh, spi_id, direction, ea_intf_type, nullptr, pti);
      break;
    case DNX_QOSEA_BUNDLE_IF:
    case DNX_QOSEA_BUNDLE_SUB_IF:
    case DNX_QOSEA_L2_BUNDLE_SUB_IF:
    case DNX_QOSEA_L2_BUNDLE_IF:
      err = dpa_qosea_caps_remove_bndl(ifh, spi_id, direction, pti);
      break;
    // A bundle member ends here as well: it counts as a bundle type for the lookup above but is
    // not detached through this function.
    default:
      err = QOSEA_NULL_POINTER;
      break;
  }
  const char *release = nullptr;
  // For egress on a dual-policy platform the name is read from pti after the detach. The callers
  // in this file pass pti without a name, so one is released only if the detach filled it in.
  // Otherwise the caller's policy_name is used.
  if (syspro_qosea_get_is_dual_policy_supported() != 0 && direction == 1) {
    if (pti != nullptr && pti->policy_name[0] != 0) release = pti->policy_name;
  } else if (policy_name != nullptr && target != nullptr) {
    release = policy_name;
  }
  // Nothing was attached, so nothing was downloaded for it either.
  if (release != nullptr && target != nullptr && err != QOSEA_NO_POLICY) {
    char err_str[QOS_CLIENT_ERR_STR_SIZE] = {};
    int rc = qos_client_free_policy(release, target, err_str);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "qos client free policy failed, error: %s, error str: %s, policy_name: %s, ifh : 0x%x",
                cerr_strerror(static_cast<uint32_t>(rc)), err_str, release, ifh);
      // An earlier detach error is kept in preference to the release error, so the caller learns
      // of the first thing that failed. Errors other than QOSEA_NO_POLICY do not prevent the
      // release.
      if (err == 0) err = static_cast<uint32_t>(rc);
    }
  }
  return err;
}

// reg changes only the log and trace output. The detach passes null for the last two arguments, so
// code added here must not use them without a check.
void dpa_qosea_caps_im_reg(uint32_t count, const uint32_t *, const uint32_t *, uint32_t *status_array, const uint32_t *,
                           const uint32_t *, uint32_t reg, uint8_t (*)[176], qos_client_target *) {
  QOSEA_DBG(CAPS, __LINE__, "%s with ETHER EA for subid notification.  Bulk count %u",
            reg != 0 ? "Registering" : "Un-registering", count);
  QOSEA_TRC_EVT(qosea::tp::caps_post_caps_processing, reg, count);
  std::vector<uint32_t> saved;
  saved.assign(status_array, status_array + count);
  // No interface is registered: every status stays as it is.
}

void dpa_qosea_caps_add_notify_remote(uint32_t count, const uint32_t *ifh_array, const uint32_t *cem_array,
                                      uint32_t *status_array, const uint32_t *dir_array, const uint32_t *ea_intf_array,
                                      uint8_t (*init_copies)[176], qos_client_target *targets,
                                      const uint32_t *marking_array) {
  // Statuses as they were before the notice. Comparing with them later separates entries the other
  // nodes refused from entries that had already failed locally.
  std::vector<uint32_t> before(status_array, status_array + count);
  dpa_qosea_gbuf gbuf{};
  if (dpa_qosea_alloc_gbuf_mem(&gbuf, count, ea_intf_array) == 0) {
    // The expansion gets a scratch copy because it takes a writable status array; status_array
    // itself changes only through the results below.
    std::vector<uint32_t> work(before);
    dpa_qosea_expand_interfaces(count, ifh_array, ea_intf_array, dir_array, work.data(), &gbuf, marking_array);
    if (gbuf.count != 0) {
      dpa_qosea_distrib_producer_replicate(gbuf.count, gbuf.in_ifh, gbuf.mbr_ifh, gbuf.result, 1, 0xFFFF);
      for (uint32_t k = 0; k < gbuf.count; ++k) {
        const uint32_t i = gbuf.in_idx[k];
        // One entry can expand to several rows, and in_idx leads from a row back to its entry. The
        // first failing row decides: if entry 2 owns rows 5, 6 and 7 with results 0, 11 and 12,
        // its status becomes 11.
        if (i < count && gbuf.result[k] != 0 && status_array[i] == 0) status_array[i] = gbuf.result[k];
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      // Only entries that succeeded locally and then failed remotely are undone. One that had
      // failed before has no attachment from this batch to take back.
      if (before[i] != 0 || status_array[i] == 0) continue;
      const char *name = reinterpret_cast<const char *>(init_copies[i] + QOSEA_INIT_DATA_POLICY_NAME);
      const char *spi = reinterpret_cast<const char *>(init_copies[i] + QOSEA_INIT_DATA_SPI_NAME);
      QOSEA_DBG(ERR, __LINE__, "Failed sending ifh 0x%x: policy_name %s ea_intf %s - ERR=%s", ifh_array[i], name,
                dpa_qosea_ea_intf_type_str(ea_intf_array[i]), cerr_strerror(status_array[i]));
      QOSEA_STRC_ERR(qosea::tp::caps_err_caps_add_notify_remote_50, ifh_array[i], name, ea_intf_array[i],
                     status_array[i]);
      dpa_qosea_pol_type_info z{};
      // The result of this detach is dropped on purpose of order: status_array[i] keeps the
      // notification error, which is the one to be reported.
      dpa_qosea_caps_remove(name, spi, ifh_array[i], cem_array != nullptr ? cem_array[i] : 0, dir_array[i],
                            ea_intf_array[i], &targets[i], &z);
    }
    dpa_qosea_free_gbuf_mem(&gbuf);
  }
  dpa_qosea_caps_im_reg(count, ifh_array, cem_array, status_array, dir_array, ea_intf_array, 1, init_copies, targets);
}

// Best effort: status_array is const and nothing is returned, so a failure here is only logged and
// the local detach still follows.
void dpa_qosea_caps_rem_notify_remote(uint32_t count, const uint32_t *ifh_array, const uint32_t *status_array,
                                      const uint32_t *dir_array, const uint32_t *ea_intf_array) {
  dpa_qosea_gbuf gbuf{};
  if (dpa_qosea_alloc_gbuf_mem(&gbuf, count, ea_intf_array) != 0) return;
  std::unique_ptr<uint32_t[]> copy(new (std::nothrow) uint32_t[count]);
  if (copy == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "unable to allocate memory for array(s)");
    dpa_qosea_free_gbuf_mem(&gbuf);
    return;
  }
  // Expansion writes to the status array it is given, so it works on this copy and the caller's
  // statuses stay untouched.
  memcpy(copy.get(), status_array, count * sizeof(uint32_t));
  dpa_qosea_expand_interfaces(count, ifh_array, ea_intf_array, dir_array, copy.get(), &gbuf, nullptr);
  if (gbuf.count != 0) {
    dpa_qosea_distrib_producer_replicate(gbuf.count, gbuf.in_ifh, gbuf.mbr_ifh, gbuf.result, 4, 0xFFFF);
    for (uint32_t i = 0; i < gbuf.count; ++i)
      if (gbuf.result[i] != 0)
        QOSEA_DBG(ERR, __LINE__, "Failed sending ifh 0x%x: ea_intf %s - ERR=%s", gbuf.in_ifh[i],
                  dpa_qosea_ea_intf_type_str(gbuf.ea_type[i]), cerr_strerror(gbuf.result[i]));
  }
  dpa_qosea_free_gbuf_mem(&gbuf);
}

uint32_t dpa_qosea_dual_detach_status(uint32_t marking_rc, uint32_t queueing_rc) {
  if (marking_rc == 0 && queueing_rc == 0) return 0;
  // An interface may carry only one of the two kinds, so finding nothing for the other still
  // counts as a successful detach.
  if ((marking_rc == 0 && queueing_rc == QOSEA_NO_POLICY) || (marking_rc == QOSEA_NO_POLICY && queueing_rc == 0)) return 0;
  if (marking_rc == QOSEA_NO_POLICY && queueing_rc == QOSEA_NO_POLICY) return QOSEA_NO_POLICY;
  // A real error outranks QOSEA_NO_POLICY, and marking wins when both are real. Marking
  // QOSEA_NO_POLICY with queueing QOSEA_INVALID_INPUT gives QOSEA_INVALID_INPUT; marking 0 with a
  // queueing error gives the queueing error.
  return marking_rc != 0 && marking_rc != QOSEA_NO_POLICY ? marking_rc : queueing_rc;
}

namespace {

// One entry of a detach batch: what it names, classified once, and the names its init data gives.
struct remove_entry {
  // View scopes are opened on the address of this member, so the entries vector must not grow or
  // move while a scope is open.
  dpa_qosea_intf_view view{};
  uint32_t dir = 0;
  qos_client_target target{};
  // Copies of the names, always terminated, so c_str() can be handed to the detach whatever the
  // init data looked like.
  std::string name, spi;
};

// A detach batch; the interface manager and the VOQ reset read the statuses and handles as arrays by entry.
struct remove_batch {
  uint32_t count = 0;
  // Points into the caller's message, which is not owned here and must outlive the reply.
  const uint8_t *first = nullptr;
  std::vector<remove_entry> entries;
  std::vector<uint32_t> status;
  template <typename F>
  std::vector<uint32_t> column(F f) const {
    // The values are a snapshot in entry order, matching status by index. Later changes to an
    // entry do not show, so a column is taken only after parsing.
    std::vector<uint32_t> out;
    out.reserve(count);
    for (const remove_entry &e : entries) out.push_back(f(e));
    return out;
  }
};

// The entry count of a well-formed batch, 0 (with its trace) for one that is refused whole.
uint32_t remove_batch_count(const void *batch, uint32_t len) {
  if (batch == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_remove_35);
    return 0;
  }
  uint32_t count = 0;
  // Tested ahead of the batch check because that check accepts a zero count; this way an empty
  // batch gets its own trace. The length test comes first so the count word can be read.
  if (len >= QOSEA_CAPS_COUNT_AT + 4 && qosea_caps_u32(batch, QOSEA_CAPS_COUNT_AT) == 0) {
    QOSEA_DBG(ERR, __LINE__, "received zero count in caps remove message");
    QOSEA_TRC_ERR(qosea::tp::caps_err_process_caps_remove_36);
    return 0;
  }
  if (dpa_qosea_caps_batch_check(batch, len, QOSEA_CAPS_ENTRY_MIN, QOSEA_CAPS_ENTRY_MIN, &count) != 0) {
    QOSEA_DBG(ERR, __LINE__, "malformed caps remove message of %u bytes: entry chain does not hold its count", len);
    QOSEA_TRC_ERR(qosea::tp::caps_err_caps_rem_unload_notify_msg_38, len, count);
    return 0;
  }
  return count;
}

// Parse of entry i: its interface (classified), direction, target and names; the entry's status.
uint32_t remove_entry_read(const uint8_t *e, uint32_t i, uint32_t count, remove_entry &r) {
  const uint32_t msg_ifh = qosea_caps_u32(e, QOSEA_CAPS_IFH_AT);
  // Done before anything can fail, so that even an entry refused below has its msg_ifh ready for
  // the reply.
  dpa_qosea_intf_view_start(msg_ifh, &r.view);
  const uint16_t caps = qosea_caps_u16(e, QOSEA_CAPS_ID_AT);
  if (dpa_qosea_im_caps_2_dir(caps, &r.dir) != 0) {
    QOSEA_DBG(ERR, __LINE__,
              "Received unsupported direction in caps remove message at index %u (0-based) in batch of %u", i, count);
    QOSEA_TRC_ERR(qosea::tp::caps_err_caps_rem_unload_notify_msg_39, i, count);
    return QOSEA_INVALID_INPUT;
  }
  uint32_t err = dpa_qosea_intf_view_classify(&r.view);
  if (err != 0) return err;
  uint32_t ma = 0;
  if ((err = dpa_qosea_im_caps_2_ma_caps_type(caps, &ma)) != 0) return err;
  r.target.target_type = 0;
  // The target carries the handle as received, not the internal one that a CEM interface is
  // detached by.
  r.target.ifh = msg_ifh;
  r.target.ma_caps = ma;
  const void *init = nullptr;
  // Copied bytewise because the pointer lies at a byte offset in the message and need not be
  // aligned. When it is null both names stay empty and no shared instance is looked up.
  memcpy(&init, e + QOSEA_CAPS_INIT_DATA_AT, sizeof init);
  if (init != nullptr) {
    const auto *d = static_cast<const char *>(init);
    // The length limits stop the copy at the end of the field when a name fills it without a
    // terminator.
    r.name.assign(d + QOSEA_INIT_DATA_POLICY_NAME, strnlen(d + QOSEA_INIT_DATA_POLICY_NAME, 64));
    r.spi.assign(d + QOSEA_INIT_DATA_SPI_NAME, strnlen(d + QOSEA_INIT_DATA_SPI_NAME, 80));
  }
  return 0;
}

// The detach of one entry: on a dual-policy platform an egress entry detaches both kinds.
uint32_t remove_entry_detach(remove_entry &r, bool dual) {
  const dpa_qosea_intf_view &v = r.view;
  dpa_qosea_intf_view_scope scope(&r.view);
  // Marking goes first, then queueing, each with its own type info. The second runs even if the
  // first failed, and the two results are merged into one status.
  if (dual && r.dir == 1) {
    dpa_qosea_pol_type_info m{}, q{};
    m.dual_policy = m.marking = 1;
    q.dual_policy = q.queueing = 1;
    const uint32_t mrc = dpa_qosea_caps_remove(r.name.c_str(), r.spi.c_str(), v.ifh, v.cem_ifh, r.dir, v.ea_intf_type,
                                               &r.target, &m);
    const uint32_t qrc = dpa_qosea_caps_remove(r.name.c_str(), r.spi.c_str(), v.ifh, v.cem_ifh, r.dir, v.ea_intf_type,
                                               &r.target, &q);
    return dpa_qosea_dual_detach_status(mrc, qrc);
  }
  dpa_qosea_pol_type_info z{};
  return dpa_qosea_caps_remove(r.name.c_str(), r.spi.c_str(), v.ifh, v.cem_ifh, r.dir, v.ea_intf_type, &r.target, &z);
}

// Per entry the detach and the card's counts; the number detached.
uint32_t remove_batch_detach(remove_batch &b) {
  dpa_qosea_oper_ctx *o = dpa_qosea_oper_context_get();
  const bool dual = syspro_qosea_get_is_dual_policy_supported() != 0;
  uint32_t ok_count = 0;
  for (uint32_t i = 0; i < b.count; ++i) {
    if (b.status[i] != 0) continue;
    remove_entry &r = b.entries[i];
    b.status[i] = remove_entry_detach(r, dual);
    if (b.status[i] != 0) {
      QOSEA_DBG(ERR, __LINE__, "CAPS REMOVE on idx %u ifh 0x%x spi_name %s failed, Err=%s", i, r.view.ifh,
                r.spi.c_str(), cerr_strerror(b.status[i]));
      QOSEA_STRC_ERR(qosea::tp::caps_err_process_caps_remove_40, i, r.view.ifh, r.spi.c_str(), b.status[i]);
      continue;
    }
    ++ok_count;
    // Only a detach that took a policy away frees room under the card's limit.
    uint32_t &n = r.dir == 1 ? o->num_policies_out : o->num_policies_in;
    if (n == 0 && r.dir == 1)
      QOSEA_DBG(ERR, __LINE__, "Unable to decrement. num_policies_out because it is already 0");
    else if (n == 0)
      QOSEA_DBG(ERR, __LINE__, "Unable to decrement. num_policies_in because it is already 0");
    else
      --n;
  }
  return ok_count;
}

}  // namespace

void dpa_qosea_process_caps_remove(void *batch, uint32_t len) {
  remove_batch b;
  if ((b.count = remove_batch_count(batch, len)) == 0) return;
  b.first = static_cast<const uint8_t *>(batch);
  b.entries.resize(b.count);
  b.status.assign(b.count, 0);
  const uint8_t *e = b.first;
  // Stepping by the entry's own length is sound only because remove_batch_count has already
  // checked the whole chain. A failed entry does not break the walk, as the step does not depend
  // on its status.
  for (uint32_t i = 0; i < b.count; e += qosea_caps_u32(e, 0), ++i)
    b.status[i] = remove_entry_read(e, i, b.count, b.entries[i]);

  std::vector<uint32_t> ifhs = b.column([](const remove_entry &r) { return r.view.ifh; });
  std::vector<uint32_t> dirs = b.column([](const remove_entry &r) { return r.dir; });
  std::vector<uint32_t> types = b.column([](const remove_entry &r) { return r.view.ea_intf_type; });
  {
    // The other nodes reset their VOQs first, over the views of this batch.
    std::vector<std::unique_ptr<dpa_qosea_intf_view_scope>> views;
    // All the scopes are open together during the notice. They are popped from the back because a
    // vector's destructor promises no order, and they end before the local detach opens its own.
    for (const remove_entry &r : b.entries) views.push_back(std::make_unique<dpa_qosea_intf_view_scope>(&r.view));
    dpa_qosea_caps_rem_notify_remote(b.count, ifhs.data(), b.status.data(), dirs.data(), types.data());
    while (!views.empty()) views.pop_back();  // scopes end innermost first
  }

  // Skipped when no entry was detached. The count passed on is still the whole batch, with the
  // statuses telling the entries apart.
  if (remove_batch_detach(b) != 0) {
    std::vector<uint32_t> cem = b.column([](const remove_entry &r) { return r.view.cem_ifh; });
    dpa_qosea_caps_im_reg(b.count, ifhs.data(), cem.data(), b.status.data(), dirs.data(), types.data(), 0, nullptr,
                          nullptr);
  }
  // A CEM entry is answered by the handle the manager named.
  std::vector<uint32_t> reply_ifhs = b.column([](const remove_entry &r) { return r.view.msg_ifh; });
  // Sent even when every entry failed, so the manager gets a status for each. A send error is only
  // logged, as the detach is already done.
  int rc = dpa_qosea_caps_reply_send(
      dpa_qosea_caps_reply(QOSEA_IM_MSG_CAPS_REMOVE, reply_ifhs.data(), b.status.data(), b.first), b.count);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "imc caps rem failed with error %s", cerr_strerror(static_cast<uint32_t>(rc)));
}

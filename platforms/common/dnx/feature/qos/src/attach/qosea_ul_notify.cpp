// The interface manager's bundle member events: members gained or lost (messages 28 and 29, answered once per
// batch), members becoming active or inactive, and a member port changing speed.
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/pidb/pidb.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_bndl_caps.h"
#include "qosea_bndl_mbr.h"
#include "qosea_caps.h"
#include "qosea_distrib.h"
#include "qosea_im.h"
#include "qosea_modify.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

namespace {

// Keeps policies in step with bundle membership. A member batch is split into entries, and each is
// applied locally in a marking pass, if dual policies are supported, and a queueing pass. Members
// of bundles with egress policies are then announced to the other nodes in one call, adds that
// failed there are undone, and a single reply closes the batch; ul_batch carries the state between
// these steps. Activity changes reach each policy as a mask of NPUs, and speed changes are applied
// to the bundle's records first and then to its sub-interfaces.
constexpr size_t kTypeAt = 4, kCountAt = 12, kIfhAt = 20;

// Copied bytewise because entries have variable lengths and a field may lie at an unaligned
// address. The value is taken in host byte order.
uint16_t rd16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}


// One batch being handled: per entry its bytes, handle, result and member results (owned here until the reply).
struct ul_batch {
  uint16_t type = 0;
  uint32_t count = 0;
  // These point into the received message, which must therefore stay valid until the reply is
  // sent.
  std::vector<const uint8_t *> entries;
  // saved is a snapshot of results from before the other nodes' failures are merged in; it stays
  // empty when nothing was distributed.
  std::vector<uint32_t> ifhs, results, saved;
  std::vector<uint32_t *> members;
  dpa_qosea_gbuf gbuf{};
  // Runs on every return once the batch exists, including those before the gbuf is allocated, when
  // it is still all zero. The member arrays are raw pointers, so a batch is passed by reference; a
  // copy would free them twice.
  ~ul_batch() {
    for (uint32_t *m : members) free(m);
    dpa_qosea_free_gbuf_mem(&gbuf);
  }
};

// Index 1 is egress. A policy on the bundle itself or on one of its sub-interfaces is enough.
bool carries_egress_policy(const dpa_qosea_bndl_ctx *ctx) {
  return ctx->main_caps[1] != 0 || ctx->sub_if_list[1].count != 0;
}

// The entry's member results become those of this member information; earlier ones are dropped.
void take_member_results(ul_batch &b, uint32_t i, mbr_info &info) {
  // On the first pass the slot is null, which free accepts. Clearing info.status afterwards moves
  // ownership to the batch, so the caller's dpa_qosea_mbr_info_free no longer sees the array.
  free(b.members[i]);
  b.members[i] = info.status;
  info.status = nullptr;
}

const char *op_name(uint16_t type) { return type == QOSEA_IM_MSG_UL_ADD ? "add" : "rem"; }

// The add or remove of one pass; 0x4f9b5e00 for a type that is neither.
uint32_t members_change(uint16_t type, uint32_t ifh, dpa_qosea_bndl_ctx *ctx, mbr_info *info,
                        dpa_qosea_pol_type_info *pti) {
  if (type == QOSEA_IM_MSG_UL_ADD) {
    QOSEA_DBG(BNDL, __LINE__, "Rx: UL intf add message ");
    return dpa_qosea_im_members_add(ifh, ctx, info, pti);
  }
  if (type == QOSEA_IM_MSG_UL_REMOVE) {
    QOSEA_DBG(BNDL, __LINE__, "Rx: UL intf remove message ");
    return dpa_qosea_im_members_rem(ctx, info, pti);
  }
  QOSEA_DBG(ERR, __LINE__, "Invalid opcode (%d) from IM UL notification Handler", (int)type);
  QOSEA_TRC_ERR(qosea::tp::bndl_err_ul_intf_notif_183, type, ifh);
  return QOSEA_UL_OPCODE_INVALID;
}

// The marking array follows the message too; only the member information's outcome is the entry's.
void marking_pass(ul_batch &b, uint32_t i) {
  dpa_qosea_pol_type_info pti{};
  pti.marking = 1;
  pti.dual_policy = 1;
  dpa_qosea_bndl_ctx *ctx = nullptr;
  // Without a marking context there is nothing to do, and the entry's result and member array stay
  // as they were for the queueing pass.
  if (dpa_qosea_bndl_ctx_find(b.ifhs[i], &ctx, &pti) != 0) return;
  mbr_info info{};
  b.results[i] = dpa_qosea_mbr_info_process(b.ifhs[i], b.entries[i], b.type == QOSEA_IM_MSG_UL_REMOVE, &ctx, &info, &pti);
  take_member_results(b, i, info);
  if (b.results[i] == 0 && ctx != nullptr && info.valid_count > 0) members_change(b.type, b.ifhs[i], ctx, &info, &pti);
  dpa_qosea_mbr_info_free(&info);
}

// Members of an entry whose VOQs the other nodes are to learn or drop.
void collect_members(ul_batch &b, uint32_t i, const mbr_info &info) {
  dpa_qosea_gbuf &g = b.gbuf;
  uint32_t n = 0;
  for (uint16_t k = 0; k < info.count; ++k) {
    if (info.attr[k].valid == 0) continue;
    // A full buffer fails this entry and drops its remaining members, while those already stored
    // are still sent.
    if (g.count >= g.array_sz) {
      QOSEA_DBG(ERR, __LINE__,
                "bundl ifh in_bndl_ifh 0x%x: gbuf is full. Cannot add more mbrs. gbuf->count %u, gbuf->array_sz %u ",
                b.ifhs[i], g.count, g.array_sz);
      QOSEA_TRC_ERR(qosea::tp::bndl_err_collect_mbr_interfaces_512, b.ifhs[i], g.count, g.array_sz);
      b.results[i] = QOSEA_NULL_POINTER;
      break;
    }
    g.in_ifh[g.count] = b.ifhs[i];
    g.mbr_ifh[g.count] = info.mbr_ifh[k];
    g.ea_type[g.count] = DNX_QOSEA_BUNDLE_MEMBER_IF;
    g.result[g.count] = 0;
    // Ties each member back to its entry, so that distribute can charge a member's failure to the
    // right bundle.
    g.in_idx[g.count] = i;
    g.count++;
    n++;
  }
  QOSEA_DBG(BNDL, __LINE__, "in_idx %u: in_bndl_ifh 0x%x num of mbrs %u", i, b.ifhs[i], n);
  QOSEA_TRC_EVT(qosea::tp::bndl_collect_mbr_interfaces_510, i, b.ifhs[i], n);
}

dpa_qosea_pol_type_info queueing_kind(bool dual) {
  dpa_qosea_pol_type_info pti{};
  // Without dual-policy support the kind stays all zero.
  if (dual) {
    pti.queueing = 1;
    pti.dual_policy = 1;
  }
  return pti;
}

void queueing_pass(ul_batch &b, uint32_t i, bool dual) {
  dpa_qosea_pol_type_info pti = queueing_kind(dual);
  const uint32_t ifh = b.ifhs[i];
  dpa_qosea_bndl_ctx *ctx = nullptr;
  // With dual policies, a bundle without a queueing context stops here and the marking pass's
  // result stands as the entry's answer. Otherwise ctx starts null and dpa_qosea_mbr_info_process
  // is given its address.
  if (dual && dpa_qosea_bndl_ctx_find(ifh, &ctx, &pti) != 0) return;
  mbr_info info{};
  uint32_t err = dpa_qosea_mbr_info_process(ifh, b.entries[i], b.type == QOSEA_IM_MSG_UL_REMOVE, &ctx, &info, &pti);
  take_member_results(b, i, info);
  // Replaces the marking pass's result, so for a bundle with both kinds the queueing outcome is
  // the one reported.
  b.results[i] = err;
  if (err == 0 && ctx != nullptr && info.valid_count > 0) {
    // Taken before the change: a remove of the last members deletes the context and its flags with it.
    const bool egress = carries_egress_policy(ctx);
    err = members_change(b.type, ifh, ctx, &info, &pti);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_im_members_%s failed - rc: %s", op_name(b.type), cerr_strerror(err));
      QOSEA_STRC_ERR(qosea::tp::bndl_err_ul_intf_notif_185, op_name(b.type), err);
      b.results[i] = err;
    } else if (egress) {
      collect_members(b, i, info);
    }
  }
  dpa_qosea_mbr_info_free(&info);
}

// The other nodes learn the new members' VOQs or drop the removed ones; an entry whose members failed there
// reports the first failure.
void distribute(ul_batch &b) {
  dpa_qosea_gbuf &g = b.gbuf;
  if (g.count == 0) return;
  const uint32_t oper = b.type == QOSEA_IM_MSG_UL_ADD ? VOQ_PROG : VOQ_RESET;
  QOSEA_DBG(BNDL, __LINE__, "voq_oper %u: Sending %u mbr voq info to the remote LCs", oper, g.count);
  QOSEA_TRC_EVT(qosea::tp::bndl_process_ul_intf_notif_511, oper, g.count);
  dpa_qosea_distrib_producer_replicate(g.count, g.in_ifh, g.mbr_ifh, g.result, oper, 0xffff);
  // Taken between the local work and the merge of remote failures. An entry with 0 here and an
  // error in results is one that worked locally and failed elsewhere, which is what
  // undo_failed_adds looks for.
  b.saved = b.results;
  for (uint32_t k = 0; k < g.count; ++k) {
    const uint32_t i = g.in_idx[k];
    // Only a result that is still 0 is overwritten: member results 0, 5 and 7 make the entry
    // report 5, and a local error is never replaced.
    if (i < b.count && b.results[i] == 0 && g.result[k] != 0) b.results[i] = g.result[k];
  }
}

// Members added here that the other nodes did not learn are taken off again; removals stay.
void undo_failed_adds(ul_batch &b, bool dual) {
  // The sizes differ when distribute returned early with nothing to send, and then there is
  // nothing to undo.
  if (b.type != QOSEA_IM_MSG_UL_ADD || b.saved.size() != b.count) return;
  for (uint32_t i = 0; i < b.count; ++i) {
    // Saved 0 with result 5 is undone; saved 3 failed locally, and saved 0 with result 0 succeeded
    // everywhere.
    if (b.saved[i] != 0 || b.results[i] == 0) continue;
    QOSEA_DBG(ERR, __LINE__, "idx %u bndl ifh 0x%x : Removing the added mbrs due to failure to update the remote LCs: %s",
              i, b.ifhs[i], cerr_strerror(b.results[i]));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_ul_intf_notif_187, i, b.ifhs[i]);
    mbr_info info{};
    dpa_qosea_bndl_ctx *ctx = nullptr;
    // The original add entry is processed again with the remove flag set, so the same members are
    // now worked out as leaving. The entry keeps its remote error, whatever the undo returns.
    if (dpa_qosea_mbr_info_process(b.ifhs[i], b.entries[i], 1, &ctx, &info, nullptr) == 0 && ctx != nullptr) {
      dpa_qosea_pol_type_info pti = queueing_kind(dual);
      dpa_qosea_im_members_rem(ctx, &info, &pti);
    }
    dpa_qosea_mbr_info_free(&info);
  }
}

void reply(const ul_batch &b) {
  // Indexing the last entry is valid because the handler rejects a zero count and entry_chain has
  // filled in exactly count entries.
  imc_ea_notif_reply_rec r = dpa_qosea_caps_reply(b.type, b.ifhs.data(), b.results.data(), b.entries[b.count - 1]);
  // The reply borrows the batch's member arrays, so the batch must outlive the send.
  r.members = reinterpret_cast<int32_t *const *>(b.members.data());
  const int rc = dpa_qosea_caps_reply_send(r, b.count);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "reply to ul_intf_notif failed - rc: %s", cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_ul_intf_notif_184, rc);
    return;
  }
  QOSEA_DBG(BNDL, __LINE__, "Responded to IM for caps add (batch size: %u)", b.count);
}

// The entries of a batch, each at least QOSEA_UL_ENTRY_MIN bytes long and inside the message; false when the chain
// does not hold `count` of them.
bool entry_chain(const uint8_t *msg, uint32_t len, uint32_t count, std::vector<const uint8_t *> &out) {
  // The chain starts at offset 0 of the message, so the type and count read by the handler lie
  // within the first entry's own bytes.
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The offset never passes len, so the subtraction cannot wrap. With fewer than 4 bytes left
    // the length counts as 0, which the next test rejects.
    const uint32_t entry_len = len - at >= 4 ? rd32(msg + at) : 0;
    // An entry must also end inside the message: at offset 80 of 100 bytes, a length of 24 is
    // refused because only 20 remain.
    if (len - at < QOSEA_UL_ENTRY_MIN || entry_len < QOSEA_UL_ENTRY_MIN || entry_len > len - at) {
      QOSEA_DBG(ERR, __LINE__, "UL notification entry %u at offset %zu of %u bytes has length %u", i, at, len,
                entry_len);
      QOSEA_TRC_ERR(qosea::tp::bndl_err_process_ul_intf_notif_511, i, at, entry_len);
      return false;
    }
    out.push_back(msg + at);
    at += entry_len;
  }
  return true;
}

// The member's NPU and, when asked, its member id and spa id: 0 or the failing lookup's code (logged, traced).
uint32_t member_npu(uint32_t mbr, uint8_t *npu, uint16_t *mbr_id, uint16_t *spa_id) {
  npu_ctx *nctx = nullptr;
  uint32_t err = dpa_qosea_ifh_2_npu_id_and_npu_ctx(mbr, npu, &nctx);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_ifh_2_npu_id_and_npu_ctx failed for ifh 0x%x reason: %s", mbr,
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_ifh_2_npu_id_and_npu_ctx_509, __LINE__, mbr, err);
    return err;
  }
  // The speed-change path passes null and needs just the NPU, so the member id lookup and its
  // possible failure are skipped.
  if (mbr_id == nullptr) return 0;
  const int rc = ifh_2_spa_id(mbr, spa_id, mbr_id);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh_2_spa_id failed for ifh 0x%x reason: %s", mbr,
              cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_ifh_2_spa_id_507, __LINE__, mbr, rc);
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

// The slot of a member id on an NPU when it holds the member; none for ids and NPUs outside the slots.
const bundle_member *member_slot(const dpa_qosea_bndl_ctx *ctx, uint8_t npu, uint16_t mbr_id, uint32_t mbr) {
  // Both indexes are checked before the arrays are touched.
  if (ctx->npu == nullptr || npu >= oper_ctx.num_oper_npu_ctx || mbr_id >= dnx_qosea_lag_profile.max_members)
    return nullptr;
  const bundle_member *slots = ctx->npu[npu].member_array;
  // A valid id is not enough, since the slot may be empty or hold another interface; the handle
  // must match as well.
  return slots != nullptr && slots[mbr_id].mbr_ifh == mbr ? &slots[mbr_id] : nullptr;
}

// The policy of one record follows the member's new bandwidth when the member is recorded on the NPU.
void member_bw_modify(if_qos *rec, dpa_qosea_bndl_ctx *ctx, uint32_t mbr, uint8_t npu, uint64_t kbps,
                      const dpa_qosea_pol_type_info *pti) {
  uint16_t idx = 0;
  // The index itself is not used: the lookup only tells whether the member is recorded on this
  // NPU. A null record is accepted and ignored, so callers need not test for it.
  if (rec == nullptr || dpa_qosea_mbr_idx_get(ctx, mbr, npu, &idx) != 0) return;
  const uint32_t err = dpa_qosea_policy_bw_modify(rec, 0, npu, kbps, pti);
  if (err != 0) QOSEA_DBG(ERR, __LINE__, "dpa_qosea_policy_bw_modify failed rc: %d, reason:%s", (int)err, cerr_strerror(err));
}

void member_tm_update(uint32_t aggr, uint32_t mbr, uint64_t kbps, bool *ok) {
  // The rate is converted to 32 bits for the TM interface. An aggregate of 0 addresses the member
  // by itself rather than under a sub-interface.
  const uint32_t err = dpa_qosea_tm_intf_update(aggr, mbr, dpa_qosea_bndl_kbps_u32(kbps), 1);
  if (err != 0)
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_hndl_bndl_mbr_bw_change:dpa_qosea_tm_intf_update failed Err:%s",
              cerr_strerror(err));
  if (ok != nullptr) *ok = err == 0;
}

// The context of the bundle, or none after logging and updating the member's own TM interface.
dpa_qosea_bndl_ctx *bw_change_ctx(uint32_t bundle_ifh, uint32_t mbr, uint64_t kbps,
                                  const dpa_qosea_pol_type_info *pti) {
  dpa_qosea_bndl_ctx *ctx = nullptr;
  const uint32_t err = dpa_qosea_bndl_ctx_find(bundle_ifh, &ctx, pti);
  if (err == 0) return ctx;
  QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_ctx_find failed rc: %d, reason: %s", (int)err, cerr_strerror(err));
  member_tm_update(0, mbr, kbps, nullptr);
  return nullptr;
}

// The sub-interfaces that carry egress policies follow the member's bandwidth in both directions.
void subifs_bw_change(dpa_qosea_bndl_ctx *ctx, uint32_t mbr, uint8_t npu, uint64_t kbps) {
  const queue_type *q = &ctx->sub_if_list[1];
  for (void *e = queue_get_next(q, nullptr); e != nullptr; e = queue_get_next(q, e)) {
    const uint32_t sub = static_cast<const bundle_subif_node *>(e)->ifh;
    if_qos *rec = nullptr;
    npu_ctx *nctx = nullptr;
    const dpa_qosea_pol_type_info none{};
    // Ingress comes first, with the all-zero kind. A failed lookup here does not stop the egress
    // half below.
    if (dpa_qosea_bndl_if_qos_get(sub, npu, 0, &rec, &nctx, &none) == 0) member_bw_modify(rec, ctx, mbr, npu, kbps, &none);
    dpa_qosea_pol_type_info q_pti{};
    q_pti.queueing = 1;
    // Cleared so that the ingress record cannot be mistaken for an egress one.
    rec = nullptr;
    if (dpa_qosea_bndl_if_qos_get(sub, npu, 1, &rec, &nctx, &q_pti) != 0 || rec == nullptr) continue;
    bool ok = false;
    member_tm_update(sub, mbr, kbps, &ok);
    // The policy is modified only after the TM interface has taken the new rate, and a failure
    // ends the walk for the remaining sub-interfaces too.
    if (!ok) return;
    member_bw_modify(rec, ctx, mbr, npu, kbps, &q_pti);
  }
}

}  // namespace

void dpa_qosea_process_ul_intf_notif(const void *msg, uint32_t len) {
  if (msg == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Received null payload pointer in caps add msg");
    QOSEA_TRC_ERR(qosea::tp::bndl_err_ul_intf_notif_180);
    return;
  }
  const auto *m = static_cast<const uint8_t *>(msg);
  // The count field ends at byte 16, so a shorter message is treated like one with a zero count
  // and its type is not read either.
  const uint32_t count = len >= kCountAt + 4 ? rd32(m + kCountAt) : 0;
  if (count == 0) {
    QOSEA_DBG(ERR, __LINE__, "received zero count in caps add message");
    QOSEA_TRC_ERR(qosea::tp::bndl_err_ul_intf_notif_181);
    return;
  }
  ul_batch b;
  b.type = rd16(m + kTypeAt);
  b.count = count;
  try {
    // Capped by how many minimum-size entries the message could hold, so a huge count in a short
    // message cannot force a huge allocation. The per-entry arrays below are sized only after the
    // chain has proved the count.
    b.entries.reserve(count < len / QOSEA_UL_ENTRY_MIN ? count : len / QOSEA_UL_ENTRY_MIN);
    if (!entry_chain(m, len, count, b.entries)) return;
    b.ifhs.assign(count, 0);
    b.results.assign(count, 0);
    b.members.assign(count, nullptr);
  } catch (const std::bad_alloc &) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate memory");
    QOSEA_TRC_ERR(qosea::tp::bndl_err_ul_intf_notif_182);
    return;
  }
  const uint32_t err = dpa_qosea_alloc_gbuf_mem(&b.gbuf, count, nullptr);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_alloc_gbuf_mem failed: %s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_ul_intf_notif_186, err);
    return;
  }
  const bool dual = syspro_qosea_get_is_dual_policy_supported() != 0;
  for (uint32_t i = 0; i < count; ++i) {
    b.ifhs[i] = rd32(b.entries[i] + kIfhAt);
    // Marking goes first because the queueing pass may overwrite its result and member array.
    if (dual) marking_pass(b, i);
    queueing_pass(b, i, dual);
  }
  // All entries are finished locally before the single distribution. The undo depends on its
  // outcome, and the reply comes last so that it carries the final results.
  distribute(b);
  undo_failed_adds(b, dual);
  reply(b);
}

uint32_t dpa_qosea_process_ul_active_intf_notif(uint32_t bundle_ifh, uint32_t up, const dpa_qosea_pol_type_info *pti,
                                                const uint32_t *members, uint32_t count) {
  dpa_qosea_bndl_ctx *ctx = nullptr;
  uint32_t result = dpa_qosea_bndl_ctx_find(bundle_ifh, &ctx, pti);
  if (result != 0) return result;
  // One bit per NPU, set when the last applied state change there left active members.
  uint64_t change = 0;
  for (uint32_t i = 0; members != nullptr && i < count; ++i) {
    const uint32_t mbr = members[i];
    uint8_t npu = 0;
    uint16_t mbr_id = 0, spa_id = 0;
    const uint32_t err = member_npu(mbr, &npu, &mbr_id, &spa_id);
    if (err != 0) {
      result = err;
      continue;
    }
    QOSEA_DBG(BNDL, __LINE__, "mbr_ifh 0x%x spa_id %u mbr_id %u", mbr, spa_id, mbr_id);
    result = 0;
    if (member_slot(ctx, npu, mbr_id, mbr) == nullptr) continue;
    uint32_t no_update = 0;
    // A failed update, or one that reports no change, leaves the NPU's bit alone.
    if (dpa_qosea_mbr_state_update(ctx, npu, mbr_id, up, &no_update) != 0 || no_update != 0) continue;
    // On NPU 2, a member coming up sets mask bit 0x4, and losing the last active one clears it.
    // member_slot has already bounded the NPU number.
    if (ctx->npu[npu].active_mbrs > 0)
      change |= 1ull << npu;
    else
      change &= ~(1ull << npu);
  }
  if (result != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_im_members_%s failed - rc: %s", up != 0 ? "up" : "down", cerr_strerror(result));
    QOSEA_STRC_ERR(qosea::tp::bndl_err_ul_intf_notif_185, up != 0 ? "up" : "down", result);
    return result;
  }
  // For the marking kind only the member states are updated; no policy is visited.
  if (pti != nullptr && pti->marking != 0) return 0;
  // A null kind becomes an all-zero one, and the updates below work on this local copy instead of
  // the caller's.
  dpa_qosea_pol_type_info kind = pti != nullptr ? *pti : dpa_qosea_pol_type_info{};
  for (uint32_t dir = 0; dir < 2; ++dir) {
    const queue_type *q = &ctx->sub_if_list[dir];
    if (ctx->main_caps[dir] == 0 && q->count == 0) {
      QOSEA_DBG(BNDL, __LINE__, "No policy is set on this dir  - %s", dir == 0 ? "IN" : "OUT");
      continue;
    }
    // Sub-interfaces are updated before the bundle's own policy, with the same mask, even when it
    // is 0.
    for (void *e = queue_get_next(q, nullptr); e != nullptr; e = queue_get_next(q, e))
      dpa_qosea_per_policy_bndl_update(static_cast<const bundle_subif_node *>(e)->ifh, ctx, dir, change, &kind);
    if (ctx->main_caps[dir] == 1) dpa_qosea_per_policy_bndl_update(ctx->bndl_ifh, ctx, dir, change, &kind);
  }
  return 0;
}

void dpa_qosea_hndl_bndl_mbr_bw_change(uint32_t bundle_ifh, uint32_t mbr_ifh, uint64_t kbps) {
  uint8_t npu = 0;
  if (member_npu(mbr_ifh, &npu, nullptr, nullptr) != 0) return;
  const dpa_qosea_pol_type_info none{};
  dpa_qosea_bndl_ctx *ctx = bw_change_ctx(bundle_ifh, mbr_ifh, kbps, &none);
  // The member's own TM interface has already been given the new rate by bw_change_ctx.
  if (ctx == nullptr) return;
  if_qos *rec = nullptr;
  npu_ctx *nctx = nullptr;
  if (dpa_qosea_bndl_if_qos_get(bundle_ifh, npu, 0, &rec, &nctx, &none) != 0) return;
  member_bw_modify(rec, ctx, mbr_ifh, npu, kbps, &none);
  dpa_qosea_pol_type_info q_pti{};
  q_pti.queueing = 1;
  // From here on ctx is the queueing context, so the sub-interface list used below is that one's.
  if ((ctx = bw_change_ctx(bundle_ifh, mbr_ifh, kbps, &q_pti)) == nullptr) return;
  rec = nullptr;
  if (dpa_qosea_bndl_if_qos_get(bundle_ifh, npu, 1, &rec, &nctx, &q_pti) != 0) return;
  // With no egress policy on the bundle for this NPU, just the member's own TM interface takes the
  // new rate.
  if (rec == nullptr) {
    member_tm_update(0, mbr_ifh, kbps, nullptr);
    return;
  }
  member_bw_modify(rec, ctx, mbr_ifh, npu, kbps, &q_pti);
  if (ctx->sub_if_list[1].count != 0) subifs_bw_change(ctx, mbr_ifh, npu, kbps);
}

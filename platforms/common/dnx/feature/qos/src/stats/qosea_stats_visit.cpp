// The visit of an interface's local instances, NPU by NPU under that NPU's lock, with the gather and clear of one
// instance: what the statistics fill and clear requests stand on.
#include "qosea_dpc.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_remote_stats.h"
#include "qosea_hw.h"
#include "qosea_stats_fill.h"
#include "qosea_tp.h"

namespace {



}  // namespace

// A class id is used directly as the index, so ids 0 up to the limit are valid: a limit of 32
// gives 33 records. An array handed to a gather must have at least this many records, because the
// copy walk checks ids against this value and not against the array.
uint32_t qosea_stats_class_slots(void) { return oper_ctx.board.max_classes_per_policy + 1; }

// ---- Instances of an interface ----

namespace {

bool non_bundle_type(uint32_t t) {
  return t == DNX_QOSEA_L3_MAIN_IF || t == DNX_QOSEA_L3_SUB_IF || t == DNX_QOSEA_L2_MAIN_IF ||
         t == DNX_QOSEA_L2_SUB_IF;
}
// Bundle members are in neither this list nor the one above, so code that has to treat them like
// bundles tests for them separately.
bool bundle_type(uint32_t t) {
  return t == DNX_QOSEA_BUNDLE_IF || t == DNX_QOSEA_BUNDLE_SUB_IF || t == DNX_QOSEA_L2_BUNDLE_SUB_IF ||
         t == DNX_QOSEA_L2_BUNDLE_IF;
}

// Calls fn once for each bit set in the mask: 0b101 visits NPUs 0 and 2. A failing callback is
// logged and the walk goes on, so the result is that of the last NPU visited; a context or lock
// that cannot be had ends the walk at once. An empty mask calls nothing and returns 0.
uint32_t visit_mask(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, intf_func fn, const char *pname,
                    gather_ctx *g, uint64_t mask) {
  uint32_t rc = 0;
  for (uint32_t npu = 0; npu < 64; npu++) {
    if (((mask >> npu) & 1) == 0) continue;
    npu_ctx *ctx = nullptr;
    const uint32_t err = dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx);
    if (err != 0) return err;
    // The lock object lives for one turn of the loop, so this walk never holds the mutexes of two
    // NPUs together.
    qosea_npu_lock lock(ctx);
    if (!lock.held()) return lock.result();
    rc = fn(ifh, ul_ifh, ctx, direction, pname, g, 0);
    if (rc != 0)
      QOSEA_DBG(ERR, 2250, "callback on this ifh 0x%x ul_ifh 0x%x failed reason: %s", ifh, ul_ifh,
                cerr_strerror(rc));
  }
  return rc;
}

// The bundle record of one NPU, then on egress each member of that NPU.
uint32_t visit_bundle_npu(dpa_qosea_bndl_ctx *b, uint32_t npu, npu_ctx *ctx, uint32_t direction, intf_func fn,
                          const char *pname, gather_ctx *g) {
  // An underlying handle of 0 selects the bundle's own record rather than a member's.
  uint32_t rc = fn(b->bndl_ifh, 0, ctx, direction, pname, g, 0);
  if (rc != 0) {
    QOSEA_DBG(ERR, 2307, "callback failed on bundle ifh 0x%x. Err: %s", b->bndl_ifh, cerr_strerror(rc));
    return rc;
  }
  if (direction != kEgress) return 0;
  oper_npu_ctx *octx = nullptr;
  rc = dpa_qosea_oper_npu_context_get(static_cast<uint8_t>(npu), &octx);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: no operational context of npu %u. Err: %s", b->bndl_ifh, npu,
              cerr_strerror(rc));
    return rc;
  }
  // An NPU without a member table is no error: the bundle record has been handled by now and there
  // is nothing more to visit.
  if (b->npu == nullptr || b->npu[npu].member_array == nullptr) return 0;
  const bundle_npu_ctx &bn = b->npu[npu];
  // Both limits apply: a highest index of 10 with a profile maximum of 8 reads 8 slots.
  const uint32_t slots = std::min<uint32_t>(bn.max_mbr_idx, dnx_qosea_lag_profile.max_members);
  uint32_t first = 1;
  for (uint32_t i = 0; i < slots; i++) {
    const uint32_t mbr = bn.member_array[i].mbr_ifh;
    // Slots can be empty between used ones, so a zero handle is skipped and does not end the loop.
    if (mbr == 0) continue;
    rc = fn(b->bndl_ifh, mbr, ctx, kEgress, pname, g, first);
    // The flag marks the first member actually visited, not slot 0: with slots {0, A, B}, A gets 1
    // and B gets 0. It starts at 1 again on each NPU.
    first = 0;
    if (rc != 0) {
      QOSEA_DBG(ERR, 2340, "callback on bundle mbr ifh 0x%x ul_ifh 0x%x failed reason: %s", b->bndl_ifh, mbr,
                cerr_strerror(rc));
      return rc;
    }
  }
  return 0;
}

}  // namespace

// Chooses how the instances are found. A plain interface, or a bundle with a given member, is
// walked by its NPU mask; a bundle alone is walked through its bundle context, which also brings
// in its members on egress. fn runs with the NPU's lock held on either path, and gctx is passed
// through untouched, so it may be null if fn does not use it.
uint32_t dpa_qosea_stats_intf_manage(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, intf_func fn,
                                     const char *policy_name, gather_ctx *gctx) {
  if (fn == nullptr) {
    QOSEA_DBG(ERR, 2193, "Invalid input: ifh 0x%x ul_ifh 0x%x dir %s intf_func %p gather_ctx %p) ", ifh, ul_ifh,
              egress_or_ingress(direction), reinterpret_cast<void *>(fn), (void *)gctx);
    QOSEA_TRC_ERR(qosea::tp::stats_err_intf_manage_no_fn, ifh, ul_ifh, direction, gctx);
    return QOSEA_NULL_POINTER;
  }
  uint32_t type = 0;
  uint32_t err = dpa_qosea_ifh_2_ea_intf_type(ifh, &type);
  if (err != 0) return err;
  if (non_bundle_type(type) || (bundle_type(type) && ul_ifh != 0)) {
    uint64_t mask = 0;
    // For a bundle member the mask comes from the member, while fn still gets the bundle as ifh
    // and the member as ul_ifh.
    err = dpa_qosea_ifh_2_npu_mask(bundle_type(type) ? ul_ifh : ifh, &mask);
    if (err != 0) return err;
    return visit_mask(ifh, ul_ifh, direction, fn, policy_name, gctx, mask);
  }
  dpa_qosea_bndl_ctx *b = nullptr;
  err = dpa_qosea_bndl_ctx_find(ifh, &b, nullptr);
  // With the SDK mode on, an egress bundle may be found only under the marking key, so a failed
  // plain lookup is tried once more with it before the error counts.
  if (err != 0 && direction == kEgress && syspro_qosea_get_is_rm_in_sdk() != 0) {
    dpa_qosea_pol_type_info mark{};
    mark.marking = 1;
    err = dpa_qosea_bndl_ctx_find(ifh, &b, &mark);
  }
  // A lookup that succeeds without a context becomes an error here, because the loop below
  // dereferences b unconditionally.
  if (err == 0 && b == nullptr) err = QOSEA_BUNDLE_NO_CTX;
  if (err != 0) {
    QOSEA_DBG(ERR, 2276, "ifh 0x%x: dpa_qosea_bndl_ctx_find failed.  Err=%s", ifh, cerr_strerror(err));
    return err;
  }
  // The bound of 64 keeps the shift within the width of a 64-bit mask.
  for (uint32_t npu = 0; npu < oper_ctx.num_oper_npu_ctx && npu < 64; npu++) {
    if (((b->npu_mask >> npu) & 1) == 0) continue;
    npu_ctx *ctx = nullptr;
    err = dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx);
    if (err != 0) return err;
    {
      qosea_npu_lock lock(ctx);
      if (!lock.held()) return lock.result();
      err = visit_bundle_npu(b, npu, ctx, direction, fn, policy_name, gctx);
    }
    // Unlike the mask walk, the first failure ends the visit; what earlier NPUs added to the
    // gather stays in it.
    if (err != 0) return err;
  }
  return 0;
}

// ---- Gather of one instance ----

namespace {

// Arguments of the class walk, valid only while dpa_qosea_copy_stats_from_interface runs. no_voq
// set to 1 makes the records carry no queue number, counter_set 1 selects the cum block and other
// values the since block, and first is handed on to the adding of the counters.
struct copy_walk {
  platform_stats_entry *platform_stats;
  if_qos *rec;
  uint32_t no_voq;
  uint32_t counter_set;
  uint32_t first;
};

bool has_marking(const dpa_qosea_pol_type_info &k) { return k.marking == 1; }
bool has_queueing(const dpa_qosea_pol_type_info &k) { return k.queueing == 1; }

// A null record does not count as different, so callers that need a record test for null
// themselves. pname must not be null.
bool name_differs(const if_qos *rec, const char *pname) {
  return rec != nullptr && strncmp(rec->policy_name, pname, sizeof rec->policy_name) != 0;
}

}  // namespace

// Finds the instance's record on this NPU and adds its class counters to the shared array, so
// repeated calls with one gather context accumulate over NPUs and members. A return of 0 does not
// prove that counters were added: a policy name mismatch or a cleared copy_enabled also ends in 0.
uint32_t dpa_qosea_copy_stats_from_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                             const char *policy_name, gather_ctx *g, uint32_t first_member) {
  if (ctx == nullptr || g == nullptr || g->platform_stats == nullptr) return QOSEA_INVALID_INPUT;
  const bool sdk = syspro_qosea_get_is_rm_in_sdk() != 0;
  const bool named = policy_name != nullptr && policy_name[0] != '\0';
  dpa_qosea_pol_type_info mark{}, queue{};
  const dpa_qosea_pol_type_info *key = nullptr;
  if (direction == kEgress) {
    qos_ea_get_policy_type_and_info(ifh, 0, direction, &mark, &queue);
    // On egress the marking key is used only when marking stands alone; a policy with both parts,
    // or with neither, is searched by the queueing key.
    if (has_marking(mark) && !has_queueing(queue)) {
      key = &mark;
      // Without the SDK mode a marking-only policy still yields its policy data and class count
      // below, but no counters. The flag stays cleared in the gather context for the instances
      // that follow.
      if (!sdk) g->copy_enabled = 0;
    } else {
      key = &queue;
    }
  }
  if_qos *rec = nullptr;
  uint32_t err = dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, direction, &rec, key);
  if (err != 0) return err;
  if (rec != nullptr && (rec->misc_status_flags & QOSEA_MISC_OUT_OF_SYNC_A) != 0) return QOSEA_INCONSISTENT_DB;
  // Another policy's record is passed over as success, so the visit of the other instances goes
  // on. A null record is no mismatch and continues to the checks below.
  if (direction == kEgress && g->counter_set == 0 && named && name_differs(rec, policy_name)) return 0;
  // Second search under the marking key, when the first gave no record or one with another
  // policy's name. The marking bit is set by hand because the type query is not made on ingress
  // and may have left it clear.
  if (sdk && (named ? (rec == nullptr || name_differs(rec, policy_name)) : rec == nullptr)) {
    mark.marking = 1;
    err = dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, direction, &rec, &mark);
    if (err != 0) return err;
  }
  if (rec == nullptr) {
    QOSEA_DBG(STATS, 2056, "ifh 0x%x ul_ifh 0x%x: Couldn't find if_qos in npu %u dir %s", ifh, ul_ifh, ctx->npu_id,
              egress_or_ingress(direction));
    return QOSEA_NO_MBR_IF_QOS;
  }
  // The second search may also return a record with another name, so the name is checked again.
  if (sdk && named && name_differs(rec, policy_name)) {
    QOSEA_DBG(STATS, __LINE__, "Couldn't find pname");
    return QOSEA_NO_MBR_IF_QOS;
  }
  // Only the first instance found sets these. The count is one more than the record's classes, 4
  // classes giving 5, so a stored count also serves as the sign that they are set.
  if (g->num_classes == 0) {
    g->policy_data = reinterpret_cast<void *>(rec->pdatahd);
    g->num_classes = rec->num_classes + 1;
  }
  if (g->copy_enabled == 0) return 0;
  const uint32_t slots = qosea_stats_class_slots();
  // The record at index max_hierarchy carries the timestamp that is looked after here; a value
  // beyond the array falls back to record 0.
  const uint32_t ts_at = rec->max_hierarchy < slots ? rec->max_hierarchy : 0;
  // Read before the walk, since the walk may replace it.
  const uint64_t kept_ts = g->platform_stats[ts_at].stats.queue_ts;
  // A member's queue number is withheld unless the gather asks for the underlying interface.
  copy_walk w{g->platform_stats, rec, (ul_ifh != 0 && g->use_ul_ifh == 0) ? 1u : 0u, g->counter_set, first_member};
  err = dpa_qosea_class_list_walk(rec, dpa_qosea_copy_class_stats_walk_fn, &w);
  // Over several members the oldest non-zero timestamp is kept: with 100 before the walk and 120
  // after it, 100 is put back. A kept value of 0 means that none was there yet, so the walk's
  // value stands.
  if (ul_ifh != 0 && syspro_qosea_get_is_timestamp_supported() != 0 && kept_ts != 0 &&
      kept_ts < g->platform_stats[ts_at].stats.queue_ts)
    g->platform_stats[ts_at].stats.queue_ts = kept_ts;
  if (err != 0) {
    QOSEA_DBG(ERR, 2143, "ifh 0x%x ul_ifh 0x%x: unable to copy stats to platform_stats[], npu %u", ifh, ul_ifh,
              ctx->npu_id);
    QOSEA_TRC_ERR(qosea::tp::stats_err_copy_classes, ifh, ul_ifh, ctx->npu_id);
  }
  return err;
}

// Runs once per class of a record. Counters go through the adding helper, but the class word and
// queue number are plain assignments, so the last instance walked decides them.
uint32_t dpa_qosea_copy_class_stats_walk_fn(class_info *cls, void *user) {
  auto *w = static_cast<copy_walk *>(user);
  if (cls == nullptr || w == nullptr) return QOSEA_INVALID_INPUT;
  // A class id the gathered array has no record for is never indexed.
  if (cls->class_id >= qosea_stats_class_slots()) {
    QOSEA_DBG(ERR, __LINE__, "invalid class stats cid (%u)", cls->class_id);
    QOSEA_TRC_ERR(qosea::tp::stats_err_class_bad_cid, cls->class_id);
    return QOSEA_INVALID_INPUT;
  }
  class_info_stats *since = nullptr, *cum = nullptr;
  const uint32_t err = dpa_qosea_class_stats_blocks(cls, &since, &cum);
  if (err != 0) return err;
  const if_qos *rec = w->rec;
  platform_stats_entry &e = w->platform_stats[cls->class_id];
  dpa_qosea_common_copy_add_stats(rec->ifh, rec->ul_ifh, rec->spi_id, dpa_qosea_get_spi_ifh_from_if_qos(rec),
                                  rec->direction, rec->ea_intf_type, cls->class_id,
                                  static_cast<int32_t>(cls->queue_id), w->counter_set == 1 ? cum : since, &e.stats,
                                  w->first);
  e.class_word = cls->service_rate.value;
  // The queue number is the record's base plus the class queue's offset, a base of 1000 and an
  // offset of 3 giving 1003; -1 stands for no queue, as on ingress.
  e.voq = (rec->direction == kEgress && w->no_voq == 0)
              ? static_cast<int32_t>(rec->voq_base + dpa_qosea_get_queues_offset(cls->queue_id))
              : -1;
  return 0;
}

// ---- Clear of one instance ----

namespace {

// Carries the first class failure out of the walk, because the callback itself returns 0 so that
// the remaining classes are still cleared.
struct clear_walk {
  if_qos *rec;
  uint32_t first_err;
};

}  // namespace

// On egress the marking and queueing parts may have separate records, so each is cleared under its
// own key; ingress has one search without a key. The unnamed parameters are there only to match
// the visit's callback type.
uint32_t dpa_qosea_clear_stats_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                         const char *, gather_ctx *, uint32_t) {
  if (direction != kEgress) return dpa_qosea_clear_stats_interface_helper(ifh, ul_ifh, ctx, direction, nullptr);
  dpa_qosea_pol_type_info mark{}, queue{};
  qos_ea_get_policy_type_and_info(ifh, 0, direction, &mark, &queue);
  uint32_t mrc = 0, qrc = 0;
  // Without the SDK mode the marking record is left alone, and a marking-only policy then returns
  // 0 with nothing cleared.
  if (has_marking(mark) && syspro_qosea_get_is_rm_in_sdk() != 0) {
    mrc = dpa_qosea_clear_stats_interface_helper(ifh, ul_ifh, ctx, direction, &mark);
    QOSEA_DBG(STATS, __LINE__, "Done clearing marking stats on ifh 0x%x rc 0x%x", ifh, mrc);
  }
  if (!has_marking(mark) && !has_queueing(queue)) {
    QOSEA_DBG(STATS, 2829, "Couldn't find policy for interface 0x%x ul_ifh 0x%x in npu %u DB dir %s err=%s", ifh,
              ul_ifh, ctx != nullptr ? ctx->npu_id : 0, egress_or_ingress(direction), cerr_strerror(QOSEA_NO_POLICY));
    return QOSEA_NO_POLICY;
  }
  if (has_queueing(queue)) {
    qrc = dpa_qosea_clear_stats_interface_helper(ifh, ul_ifh, ctx, direction, &queue);
    QOSEA_DBG(STATS, __LINE__, "Done clearing queuing stats on ifh 0x%x rc 0x%x", ifh, qrc);
  }
  // Both clears are attempted before this point; a queueing error wins over a marking error.
  return qrc != 0 ? qrc : mrc;
}

uint32_t dpa_qosea_clear_stats_interface_helper(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                                const dpa_qosea_pol_type_info *key) {
  if (ctx == nullptr) return QOSEA_INVALID_INPUT;
  if_qos *rec = nullptr;
  const uint32_t err = dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, direction, &rec, key);
  // A search that succeeds without a record returns 0: nothing to clear counts as success.
  if (err != 0 || rec == nullptr) {
    QOSEA_DBG(STATS, 2750, "Couldn't find interface 0x%x ul_ifh 0x%x in npu %u DB dir %s err=%s", ifh, ul_ifh,
              ctx->npu_id, egress_or_ingress(direction), cerr_strerror(err));
    return err;
  }
  clear_walk w{rec, 0};
  // The walk's own result is not used, as class failures arrive in w.first_err.
  dpa_qosea_class_list_walk(rec, dpa_qosea_clear_class_stats, &w);
  const bool sdk = syspro_qosea_get_is_rm_in_sdk() != 0;
  // Match counters are cleared unless the number of policers equals the number of classes.
  if (sdk && (rec->direction != kEgress || rec->marking == 1) && rec->num_classes != rec->num_policer)
    dpa_qosea_ofa_match_stats_clear(rec);
  uint32_t vrc = 0;
  // A base of 0 means that the record has no queues to clear. For a member, the NPU and core are
  // looked up by the member's handle.
  if (direction == kEgress && rec->voq_base != 0) {
    uint8_t npu = 0, core = 0;
    dpa_qosea_voq_to_npu_core(ul_ifh != 0 ? ul_ifh : ifh, rec->voq_base, &npu, &core);
    vrc = sdk ? dpa_qosea_ofa_voq_stats_read(rec->voq_base, npu, core, nullptr, 1, 1, nullptr)
              : static_cast<uint32_t>(srm_dpa_dpc_voq_stats_clear(rec->voq_base, npu, core, 0));
  }
  // A policer that could not be cleared is the answer, even when the queues were.
  return w.first_err != 0 ? w.first_err : vrc;
}

uint32_t dpa_qosea_clear_class_stats(class_info *cls, void *user) {
  auto *w = static_cast<clear_walk *>(user);
  if (cls == nullptr || w == nullptr || w->rec == nullptr) return 0;
  class_info_stats *since = nullptr, *cum = nullptr;
  // Only the since block is zeroed. The cum block is left as it is, so a gather with counter_set 1
  // does not start from zero after a clear.
  if (dpa_qosea_class_stats_blocks(cls, &since, &cum) == 0 && since != nullptr) memset(since, 0, 344);
  uint32_t rc = 0;
  if (syspro_qosea_get_is_rm_in_sdk() != 0) {
    if ((cls->mqc_action & 0x20) != 0) {
      // The reading and its timestamp are dropped after the call; only the return code is used.
      uint64_t reading[QOSEA_POLICER_READING_WORDS] = {};
      uint64_t ts = 0;
      rc = dpa_qosea_ofa_class_policer_stats_read(w->rec, cls, reading, &ts, 1);
    }
  } else if (cls->policer_id_slot != nullptr &&
             (syspro_config_get_is_platform_centralized() == 0 || dpa_qosea_is_tcam_based_npu() != 0 ||
              cls->policer_id != 0)) {
    // Reached with a policer id of 0 only when the platform is not centralized or the NPU is TCAM
    // based; otherwise an id of 0 skips the clear.
    rc = dpa_qosea_common_stats_clear(27, w->rec->npu_id, &cls->pol_stats_key);
  }
  // The first failure is kept: classes failing with 5 and then 7 report 5.
  if (rc != 0 && w->first_err == 0) w->first_err = rc;
  dpa_qosea_ecn_stats_clear(w->rec, cls);
  return 0;
}

// Failures here are only logged, so they never change the result of the clear request. The
// hardware counter is found by port, NPU and queue, and the port comes from a different lookup for
// bundles and their members than for other interfaces.
void dpa_qosea_ecn_stats_clear(if_qos *rec, class_info *cls) {
  if (rec == nullptr || cls == nullptr || cls->ecn == 0 || dpa_is_ecn_marking_stats_enabled() == 0) return;
  const ofa::object<dpa_ecntxstats> o_owner;
  dpa_ecntxstats *o = o_owner.get();
  if (o == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "dpa_ecntxstats_ctor failed ifh 0x%x", rec->ifh);
    return;
  }
  uint32_t port = 0;
  int rc = 0;
  if (bundle_type(rec->ea_intf_type) || rec->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF) {
    uint16_t spa = 0, mbr = 0;
    rc = ifh_2_spa_id(rec->ifh, &spa, &mbr);
    port = spa;
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh_2_spa_id failed ifh 0x%x err=%s", rec->ifh, cerr_strerror(static_cast<uint32_t>(rc)));
      QOSEA_TRC_ERR(qosea::tp::stats_err_ecn_spa, rec->npu_id, rec->ifh, rc);
    }
  } else {
    uint32_t unit = 0;
    rc = ifh_2_port_id(rec->ifh, &unit, &port);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh_2_port_id failed ifh 0x%x err=%s", rec->ifh, cerr_strerror(static_cast<uint32_t>(rc)));
      QOSEA_TRC_ERR(qosea::tp::stats_err_ecn_port, rec->npu_id, rec->ifh, rc);
    }
  }
  // A failed port lookup on either branch leaves rc non-zero, so no key is built from a port that
  // was not resolved.
  if (rc == 0) {
    // The port fills the upper 32 bits and the NPU id the lower: port 5 on NPU 2 gives
    // 0x0000000500000002. The cast before the shift is needed, since shifting a 32-bit value by 32
    // is undefined.
    const dpa_ecntxstats_key k{(static_cast<uint64_t>(port) << 32) | rec->npu_id, cls->queue_id, rec->npu_id, {}};
    uint64_t hdl = 0;
    rc = dpa_ecntxstats_set_key(o, k);
    // The steps depend on each other: the key selects the object, the get fills it, and the handle
    // taken from it names the counter to clear. The first failure skips the rest.
    if (rc == 0) rc = dpa_ecntxstats_get(o);
    if (rc == 0) rc = dpa_ecntxstats_get_hdl(o, &hdl);
    if (rc == 0) rc = srm_dpa_dpc_stats_clear(56, rec->npu_id, hdl, 0);
    if (rc != 0)
      QOSEA_DBG(ERR, __LINE__, "ECN stats clear failed ifh 0x%x queue %u err=%s", rec->ifh, cls->queue_id,
                cerr_strerror(static_cast<uint32_t>(rc)));
  }
}

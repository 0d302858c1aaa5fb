// Interface records and their two indexes (the NPU's hash table and statistics list), changed together on the
// event thread; each index's dirty flag brackets its changes so that a restart can tell which one to trust.
#include "qosea_codes.h"
#include "qosea_ifqos.h"

#include <stdio.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_actions.h"
#include "qosea_bndl.h"
#include "qosea_cem.h"
#include "qosea_class.h"
#include "qosea_classify.h"
#include "qosea_ctx.h"
#include "qosea_hash.h"
#include "qosea_lock.h"
#include "qosea_rif.h"
#include "qosea_types.h"
#include "qosea_log.h"
#include "qosea_shm.h"
#include "qosea_tp.h"

namespace {

// Without dual policies the kind is 0 whatever the other fields say. With them queueing gives 0
// and marking 1, which is what lets both records of one interface and direction sit in the same
// table. If both fields are set, marking wins because it is tested last.
uint32_t policy_kind(const dpa_qosea_pol_type_info *pti) {
  uint32_t kind = 0;
  if (pti != nullptr && pti->dual_policy) {
    if (pti->queueing) kind = 0;
    if (pti->marking) kind = 1;
  }
  return kind;
}

// Clears all 64 bytes and copies at most 63, so the result is terminated even when the source is
// longer: a 70-character name keeps its first 63. A null source gives an empty name. The
// destination must have room for 64 bytes.
void copy_name(char *dst, const char *src) {
  memset(dst, 0, 64);
  if (src != nullptr) memcpy(dst, src, strnlen(src, 63));
}

// Rebuilds the policy type from what the record stores, so that insert and remove derive the same
// key without the caller's help. The policy name stays empty because the key does not use it.
dpa_qosea_pol_type_info record_pti(const if_qos *rec) {
  dpa_qosea_pol_type_info pti{};
  pti.marking = rec->marking;
  pti.queueing = rec->queueing;
  pti.dual_policy = rec->dual_policy;
  pti.policy_type = rec->policy_type;
  return pti;
}

// Empties the list head without freeing what hangs on it, so entries that are still needed or
// still allocated must be dealt with before this runs.
void class_list_reset(if_qos *rec) {
  queue_init(&rec->class_list, dpa_qosea_oper_context_get()->board.max_classes_per_lc);
  rec->num_classes = 0;
  rec->is_tc_range = 0;
  rec->match_flags = 0;
  rec->class_id = 0;
  rec->rsvd1118 = 0;
}

const char *dir_str(uint32_t d) { return d == 0 ? "ingress" : d == 1 ? "egress" : "invalid"; }

}  // namespace

// Sizes the table by the shared bucket rule: 1000 interfaces give 500 buckets, or 750 when the
// platform supports dual policies. A count of 0 is refused here, before the rule would turn it
// into a table of no buckets.
uint32_t dpa_qosea_if_qos_hash_table_create(uint32_t max_intfs, dpa_qosea_htable **table) {
  if (max_intfs == 0 || table == nullptr) return QOSEA_INVALID_INPUT;
  const uint32_t buckets = dpa_qosea_hash_table_buckets(max_intfs, syspro_qosea_get_is_dual_policy_supported());
  int rc = dpa_qosea_hash_new(buckets, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare,
                              dpa_qosea_if_qos_key_copy, dpa_qosea_shmwin_alloc, dpa_qosea_shmwin_free, table);
  if (rc == 0) QOSEA_TRC_EVT(qosea::tp::util_if_qos_table_created, *table, buckets);
  return static_cast<uint32_t>(rc);
}

// Must register the same callbacks as dpa_qosea_if_qos_hash_table_create. A different hash or
// compare would look for the stored records in the wrong buckets and miss them.
uint32_t dpa_qosea_if_qos_hash_table_reinit(dpa_qosea_htable *table) {
  if (table == nullptr) return QOSEA_INVALID_INPUT;
  int rc = dpa_qosea_hash_table_cb_reinit(table, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare,
                                          dpa_qosea_if_qos_key_copy, dpa_qosea_shmwin_alloc, dpa_qosea_shmwin_free);
  if (rc == 0) QOSEA_TRC_EVT(qosea::tp::util_if_qos_table_reinit, table);
  return static_cast<uint32_t>(rc);
}

// Builds the key that both storing and searching use. It starts zeroed because keys are hashed and
// compared as raw bytes.
static dpa_qosea_if_qos_key key_of(const dpa_qosea_intf_view &view, uint32_t ul_ifh, uint32_t cem_value,
                                   uint32_t direction, const dpa_qosea_pol_type_info *pti, uint8_t npu_id) {
  dpa_qosea_if_qos_key k{};
  k.ifh = view.ifh;
  k.ul_ifh = ul_ifh;
  k.cem_value = cem_value;
  k.direction = direction;
  k.kind = policy_kind(pti);
  // The NPU enters the key for a virtual interface alone; other interfaces have 0 there, whichever
  // NPU holds the record. That is why the search checks the record's own NPU afterwards.
  k.npu_id = dpa_qosea_view_is_virtual(view) ? npu_id : 0;
  return k;
}

// Has just the handle to go on, so whether the interface is virtual is decided from a bare view of
// it.
dpa_qosea_if_qos_key dpa_qosea_if_qos_key_build(uint32_t ifh, uint32_t ul_ifh, uint32_t cem_value, uint32_t direction,
                                                const dpa_qosea_pol_type_info *pti, uint8_t npu_id) {
  return key_of(dpa_qosea_intf_view_bare(ifh), ul_ifh, cem_value, direction, pti, npu_id);
}

// The output is written on success alone; after a failure the caller's pointer still holds its
// earlier value. The new record is in neither index until the insert functions put it there.
uint32_t dpa_qosea_if_qos_alloc(if_qos **out) {
  if (out == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: if_qos %p", (void *)out);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_class_list_walk_203, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  void *p = nullptr;
  uint32_t err = dpa_qosea_shmwin_alloc(&p, sizeof(if_qos));
  if (err == 0) *out = static_cast<if_qos *>(p);
  return err;
}

// Fills a record from the attach's inputs but links it nowhere; the caller inserts it into the
// hash table and the statistics list afterwards. The fields that make up the key (handles, CEM
// value, direction, policy type, NPU) are settled here and have to be right before the insert.
// Fields not assigned here, such as misc_status_flags, keep what the record held.
uint32_t dpa_qosea_if_qos_init(if_qos *rec, uint32_t direction, uint32_t ma_caps, uint64_t pmaphd, uint64_t pdatahd,
                               uint32_t ifh, uint32_t cem_value, uint16_t intf_type, uint32_t ea_intf_type,
                               uint64_t intf_kbps, uint32_t ul_ifh, uint32_t parent_ifh, uint16_t par_intf_type,
                               uint8_t npu_id, const uint8_t *pol_checksum, const char *policy_name,
                               uint32_t intf_flags, uint16_t im_caps_type, const dpa_qosea_accounting *acct,
                               const dpa_qosea_pol_type_info *pti, void *walker_ctx, void *walk_arg,
                               const dpa_qosea_ifh_core_npu *per_core) {
  if (rec == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_class_list_walk_203, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  rec->dirty = 0;
  rec->direction = direction;
  rec->ma_caps = ma_caps;
  rec->pmaphd = pmaphd;
  rec->pdatahd = pdatahd;
  rec->ifh = ifh;
  rec->intf_type = intf_type;
  rec->ea_intf_type = ea_intf_type;
  rec->intf_kbps = intf_kbps;
  rec->ul_ifh = ul_ifh;
  rec->parent_ifh = parent_ifh;
  rec->par_intf_type = par_intf_type;
  rec->npu_id = npu_id;
  rec->qos_group_set = 0;
  rec->prio_levels = 0;
  rec->show_mark = 0;
  rec->pol_shown = 0;
  rec->sha_pol_class_stats = static_cast<uint32_t>(dpa_is_sha_pol_per_class_stats_enabled());

  // Both CEM fields are written for a CEM interface alone; for another one they keep what the
  // record held, and cem_value is part of the key.
  if (dpa_qosea_is_cem_interface(ifh)) {
    rec->is_cem = 1;
    rec->cem_value = cem_value;
  }
  // A bundle that comes with a per-core mapping gets a copy of it with the handle set to 0. In the
  // other cases the block is zeroed first and the "none" values set after, since clearing it later
  // would wipe them.
  if (dnx_qosea_is_bundle(ifh) && per_core != nullptr) {
    rec->ifh_core_npu = *per_core;
    rec->ifh_core_npu.ifh = 0;
  } else {
    memset(&rec->ifh_core_npu, 0, sizeof(rec->ifh_core_npu));
    rec->ifh_core_npu.ifh = QOSEA_IFH_CORE_NONE;
    rec->ifh_core_npu.npu_id = QOSEA_NPU_NONE;
  }
  if (pti != nullptr) {
    rec->queueing = pti->queueing;
    rec->marking = pti->marking;
    rec->dual_policy = pti->dual_policy;
    rec->policy_type = pti->policy_type;
    // The interface itself is asked last, so the question is put just for egress queueing
    // policies.
    rec->is_etm_enabled = (direction == 1 && pti->queueing && dpa_qosea_is_etm_enabled(ifh)) ? 1 : 0;
  } else {
    rec->queueing = rec->marking = rec->dual_policy = rec->policy_type = 0;
    rec->is_etm_enabled = 0;
  }
  // A member's index comes from its own handle, ul_ifh, because ifh may name the bundle. The
  // second output of the lookup is not used.
  if (ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF) {
    uint16_t spa = 0, member = 0;
    int rc = ifh_2_spa_id(ul_ifh, &spa, &member);
    if (rc != 0) {
      QOSEA_DBG(ERR, 752, "ifh_2_spa_id failed for ifh 0x%x reason: %s", ul_ifh,
                cerr_strerror(static_cast<uint32_t>(rc)));
      QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_if_qos_init_223, __LINE__, ul_ifh, rc);
      // Leaves the record half filled: checksum, names and class list are not set yet. The caller
      // still owns it and must not insert it into an index.
      return static_cast<uint32_t>(rc);
    }
    rec->mbr_idx = spa;
  }
  if (pol_checksum != nullptr) memcpy(rec->pol_checksum, pol_checksum, sizeof(rec->pol_checksum));
  // With dual policies the name comes from the policy type, since an interface then has a separate
  // record for each kind; otherwise the argument is used. Both stored names start out equal.
  copy_name(rec->policy_name, (pti != nullptr && pti->dual_policy) ? pti->policy_name : policy_name);
  memcpy(rec->policy_name2, rec->policy_name, sizeof(rec->policy_name2));
  // The policy is walked for the group setting on ingress alone; an egress record keeps the 0 set
  // near the top.
  if (direction == 0) {
    int flag = 0;
    dpa_qosea_walk_get_is_gos_group_set(pmaphd, walker_ctx, &flag, walk_arg);
    rec->qos_group_set = flag ? 1 : 0;
  }
  rec->intf_flags = intf_flags;
  rec->im_caps_type = im_caps_type;
  // The list gets its limit from the board's class count, so the operating context must be set up
  // before a record is initialised.
  queue_init(&rec->class_list, dpa_qosea_oper_context_get()->board.max_classes_per_lc);
  if (acct != nullptr) {
    rec->accounting_type = acct->type;
    rec->accounting_value = acct->value;
  }
  rec->is_tc_range = 0;
  rec->match_flags = 0;
  rec->class_id = 0;
  rec->rsvd1118 = 0;
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_if_qos_init_206, rec, npu_id, ifh, ul_ifh, direction, ea_intf_type);
  return 0;
}

// Refreshes a record in place with new handles, rate and checksum. No field of the key changes, so
// the record can stay in the hash table meanwhile. A null record counts as nothing to do and
// returns 0, unlike in the other functions here.
uint32_t dpa_qosea_if_qos_update(if_qos *rec, uint64_t pmaphd, uint64_t pdatahd, uint64_t intf_kbps,
                                 const uint8_t *pol_checksum) {
  if (rec == nullptr) return 0;
  rec->direct_class_default = nullptr;
  rec->pmaphd = pmaphd;
  rec->pdatahd = pdatahd;
  rec->intf_kbps = intf_kbps;
  // Without a new checksum the old one stays.
  if (pol_checksum != nullptr) memcpy(rec->pol_checksum, pol_checksum, sizeof(rec->pol_checksum));
  rec->max_hierarchy = 0;
  // Forgets the list without freeing it, so the classes have to be released beforehand, for
  // example through dpa_qosea_class_list_free.
  class_list_reset(rec);
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_if_qos_update_20a, rec, rec->ifh, rec->ul_ifh, rec->direction, rec->ea_intf_type);
  return 0;
}

// Frees the classes but keeps the record itself, which can then be filled again or freed.
uint32_t dpa_qosea_class_list_free(if_qos *rec) {
  if (rec == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_class_list_walk_203, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  // Set before the first class is freed, so an interruption midway leaves the record marked. It is
  // still set on return; dpa_qosea_if_qos_init clears it.
  rec->dirty = 1;
  uint32_t err = 0;
  // An empty list skips the free. An error from it does not stop the reset below: the list is
  // emptied either way and the error is handed to the caller.
  if (rec->class_list.count != 0) err = dpa_qosea_policy_mem_free(rec, &rec->class_list);
  class_list_reset(rec);
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_class_list_free_210, rec, rec->npu_id, rec->ifh, rec->ul_ifh);
  return err;
}

// Releases the classes and then the record. It touches neither index, so the record must already
// be out of the hash table and the statistics list, or both would point to freed memory.
uint32_t dpa_qosea_if_qos_free(if_qos *rec) {
  if (rec == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: if_qos %p", (void *)rec);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_class_list_walk_203, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  // Traced first because the record's fields cannot be read once it is freed.
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_if_qos_free_207, rec, rec->npu_id, rec->ifh, rec->ul_ifh);
  uint32_t err = dpa_qosea_class_list_free(rec);
  // The record goes even when freeing its classes failed, so the caller must not use or free it
  // again, whatever code comes back.
  dpa_qosea_shmwin_free(rec);
  return err;
}

// Frees the record's own memory alone; classes still on its list are not released.
void dpa_qosea_if_qos_free_internal(if_qos *rec) {
  if (rec == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: if_qos %p", (void *)rec);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_class_list_walk_203, __LINE__);
    return;
  }
  dpa_qosea_shmwin_free(rec);
}

// Stores the record's address in the table, not a copy, so the record must stay allocated while it
// is there. The key fields must not change until the record is removed, because the removal builds
// the key from them again.
uint32_t dpa_qosea_if_qos_insert_to_db(npu_ctx *ctx, if_qos *rec) {
  if (ctx == nullptr || rec == nullptr) {
    QOSEA_DBG(ERR, 483, "Invalid input: if_qos %p npu_ctx %p", (void *)rec, (void *)ctx);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_if_qos_insert_to_db_205, __LINE__, rec, ctx);
    return QOSEA_INVALID_INPUT;
  }
  if (ctx->if_qos_hash_table == nullptr) {
    QOSEA_DBG(ERR, 495, "npu_ctx->is_qos_hash_tale NULL. npu_ctx->npu_id %d if_qos->npu_id %d", ctx->npu_id,
              rec->npu_id);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_if_qos_insert_to_db_206, ctx->npu_id, rec->npu_id);
    return QOSEA_INCONSISTENT_DB;
  }
  dpa_qosea_pol_type_info pti = record_pti(rec);
  dpa_qosea_if_qos_key k = dpa_qosea_if_qos_key_build(rec->ifh, rec->ul_ifh, rec->cem_value, rec->direction, &pti,
                                                      rec->npu_id);
  uint32_t err = dpa_qosea_hash_insert(ctx->if_qos_hash_table, &k, sizeof(k), rec);
  if (err != 0) return err;
  // Set after the insert has succeeded, so a refused record is not marked as present.
  rec->misc_status_flags |= QOSEA_MISC_IN_HASH;
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_if_qos_insert_to_db_204, ctx->npu_id, rec->ifh, rec->ul_ifh, rec->direction);
  return 0;
}

// Takes the record out of the table without freeing it; the caller owns it again. The statistics
// list is a separate step.
uint32_t dpa_qosea_if_qos_remove_from_db(npu_ctx *ctx, if_qos *rec) {
  if (ctx == nullptr || rec == nullptr) {
    QOSEA_DBG(ERR, 483, "Invalid input: if_qos %p npu_ctx %p", (void *)rec, (void *)ctx);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_if_qos_insert_to_db_205, __LINE__, rec, ctx);
    return QOSEA_INVALID_INPUT;
  }
  if (ctx->if_qos_hash_table == nullptr) return QOSEA_INCONSISTENT_DB;
  dpa_qosea_pol_type_info pti = record_pti(rec);
  dpa_qosea_if_qos_key k = dpa_qosea_if_qos_key_build(rec->ifh, rec->ul_ifh, rec->cem_value, rec->direction, &pti,
                                                      rec->npu_id);
  // Receives the removed entry's data, which goes unused because the caller already holds the
  // record.
  void *data = nullptr;
  uint32_t err = dpa_qosea_hash_remove(ctx->if_qos_hash_table, &k, sizeof(k), &data);
  if (err != 0) return err;
  // A failed removal returns before this, so the flag still says that the record is in the table.
  rec->misc_status_flags &= ~QOSEA_MISC_IN_HASH;
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_if_qos_remove_from_db_205, ctx->npu_id, rec->ifh, rec->ul_ifh, rec->direction);
  return 0;
}

uint32_t dpa_qosea_if_qos_search(npu_ctx *ctx, uint32_t ifh, uint32_t cem_value, uint32_t ul_ifh, uint32_t direction,
                                 if_qos **out, const dpa_qosea_pol_type_info *pti) {
  return dpa_qosea_if_qos_search_view(ctx, dpa_qosea_intf_view_bare(ifh), cem_value, ul_ifh, direction, out, pti);
}

// Finds one record on one NPU. A missing record is not an error: the return is 0 and *out is null,
// so callers have to test both.
uint32_t dpa_qosea_if_qos_search_view(npu_ctx *ctx, const dpa_qosea_intf_view &view, uint32_t cem_value,
                                      uint32_t ul_ifh, uint32_t direction, if_qos **out,
                                      const dpa_qosea_pol_type_info *pti) {
  if (ctx == nullptr || out == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_if_qos_search_204, __LINE__);
    return QOSEA_INVALID_INPUT;
  }
  *out = nullptr;
  if (ctx->if_qos_hash_table == nullptr) return QOSEA_INCONSISTENT_DB;
  // The NPU comes from the context, not from the caller, so a virtual interface is looked up under
  // the NPU whose table is searched.
  dpa_qosea_if_qos_key k = key_of(view, ul_ifh, cem_value, direction, pti, ctx->npu_id);
  void *data = nullptr;
  uint32_t err = dpa_qosea_hash_search(ctx->if_qos_hash_table, &k, sizeof(k), &data);
  if (err != 0) return err;
  if_qos *rec = static_cast<if_qos *>(data);
  *out = rec;
  // For an interface that is not virtual the key does not tell NPUs apart, so a record filed in
  // the wrong NPU's table shows up here. *out still points to it when the error is returned.
  if (rec != nullptr && rec->npu_id != ctx->npu_id) {
    QOSEA_DBG(ERR, 909, "Invalid input: *if_qos->npu_id %d not equal npu_ctx->npu_id %d", rec->npu_id,
              ctx->npu_id);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_if_qos_search_208, rec->npu_id, ctx->npu_id);
    return QOSEA_INCONSISTENT_DB;
  }
  return 0;
}

// Collects the records an attach needs to know about. *own is an input too: a caller that already
// has the record passes it and saves the search, so it must be set to null otherwise.
uint32_t dpa_qosea_if_qos_search_attach(npu_ctx *ctx, const dpa_qosea_intf_view &view, uint32_t cem_value,
                                        uint32_t ul_ifh, uint32_t direction, const dpa_qosea_pol_type_info *pti,
                                        bool member, if_qos **own, if_qos **bundle) {
  *bundle = nullptr;
  if (*own == nullptr) {
    if (const uint32_t err = dpa_qosea_if_qos_search_view(ctx, view, cem_value, ul_ifh, direction, own, pti))
      return err;
  }
  // The bundle's record has the same handle with ul_ifh 0. For member 0x20 of bundle 0x10, the own
  // record is under (0x10, 0x20) and the bundle's under (0x10, 0).
  return member ? dpa_qosea_if_qos_search_view(ctx, view, cem_value, 0, direction, bundle, pti) : 0;
}

// Finds the record to detach and, with dual policies, the record of the other kind on the same
// interface and direction. *sibling stays null without dual policies and also when the first
// record is missing.
uint32_t dpa_qosea_if_qos_search_detach(npu_ctx *ctx, uint32_t ifh, uint32_t cem_value, uint32_t ul_ifh,
                                        uint32_t direction, const dpa_qosea_pol_type_info *pti, if_qos **rec,
                                        if_qos **sibling) {
  *sibling = nullptr;
  const uint32_t err = dpa_qosea_if_qos_search(ctx, ifh, cem_value, ul_ifh, direction, rec, pti);
  if (err != 0 || *rec == nullptr || pti == nullptr || pti->dual_policy != 1) return err;
  dpa_qosea_pol_type_info other{};
  other.dual_policy = 1;
  // Turns the kind round: detaching the queueing policy looks for the marking record, and anything
  // else looks for the queueing one.
  if (pti->queueing == 1)
    other.marking = 1;
  else
    other.queueing = 1;
  return dpa_qosea_if_qos_search(ctx, ifh, cem_value, ul_ifh, direction, sibling, &other);
}

uint32_t dpa_qosea_does_if_qos_exist(uint32_t ifh, uint32_t cem_value, uint32_t ul_ifh, uint64_t npu_mask,
                                     uint32_t direction, const dpa_qosea_pol_type_info *pti, uint32_t *exists) {
  return dpa_qosea_does_if_qos_exist_view(dpa_qosea_intf_view_bare(ifh), cem_value, ul_ifh, npu_mask, direction, pti,
                                          exists);
}

// Asks the NPUs of the mask in rising order and stops at the first that has the record. An error
// on one NPU ends the search with *exists still 0, so that value means something just when the
// return is 0.
uint32_t dpa_qosea_does_if_qos_exist_view(const dpa_qosea_intf_view &view, uint32_t cem_value, uint32_t ul_ifh,
                                          uint64_t npu_mask, uint32_t direction, const dpa_qosea_pol_type_info *pti,
                                          uint32_t *exists) {
  if (exists == nullptr) return QOSEA_NULL_POINTER;
  *exists = 0;
  // The bound of 64 is tested first because shifting by the full width is undefined. The second
  // test ends the loop early: mask 0x5 asks NPUs 0 and 2 and stops at 3.
  for (uint32_t npu = 0; npu < 64 && (npu_mask >> npu) != 0; ++npu) {
    if (((npu_mask >> npu) & 1) == 0) continue;
    npu_ctx *ctx = nullptr;
    uint32_t err = dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx);
    if (err != 0) return err;
    if_qos *rec = nullptr;
    err = dpa_qosea_if_qos_search_view(ctx, view, cem_value, ul_ifh, direction, &rec, pti);
    if (err != 0) return err;
    if (rec != nullptr) {
      *exists = 1;
      return 0;
    }
  }
  return 0;
}

// Appends the record at the tail of the NPU's statistics list. It must not be in a list already,
// because its links are cleared without looking at them.
uint32_t dpa_qosea_insert_if_qos_to_list_by_npu_ctx(if_qos *rec, npu_ctx *ctx) {
  if (rec == nullptr || ctx == nullptr) {
    QOSEA_DBG(ERR, 483, "Invalid input: if_qos %p npu_ctx %p", (void *)rec, (void *)ctx);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_if_qos_insert_to_db_205, __LINE__, rec, ctx);
    return QOSEA_INVALID_INPUT;
  }
  rec->ll_prev = nullptr;
  rec->ll_next = nullptr;
  // Stays set until the links, the count and the record's flag agree again; an interruption in
  // between leaves it at 1.
  ctx->stats_ll_dirty = 1;
  // The head alone decides whether the list is empty, so head and tail must be null together.
  if (ctx->stats_ll_head != nullptr) {
    rec->ll_prev = ctx->stats_ll_tail;
    ctx->stats_ll_tail->ll_next = rec;
  } else {
    ctx->stats_ll_head = rec;
  }
  ctx->stats_ll_tail = rec;
  ctx->stats_ll_count++;
  rec->misc_status_flags |= QOSEA_MISC_IN_STATS_LL;
  ctx->stats_ll_dirty = 0;
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_insert_if_qos_to_list_by_npu_ctx_203, rec, rec->ll_prev, rec->ll_next, rec->ifh, ctx->stats_ll_head, ctx->stats_ll_tail,
                ctx->stats_ll_count);
  return 0;
}

// Unlinks the record but does not free it. It must be in this context's list: membership is not
// checked, and the count goes down either way.
void dpa_qosea_remove_if_qos_from_list_by_npu_ctx(if_qos *rec, npu_ctx *ctx) {
  if (rec == nullptr || ctx == nullptr) {
    QOSEA_DBG(ERR, 483, "Invalid input: if_qos %p npu_ctx %p", (void *)rec, (void *)ctx);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_if_qos_insert_to_db_205, __LINE__, rec, ctx);
    return;
  }
  ctx->stats_ll_dirty = 1;
  // Moves a walk that stands on this record to the next one, so that the walk goes on without
  // touching a removed record. Removing the last record leaves the cursor null. This has to come
  // before the record's links are cleared.
  if (ctx->stats_ll_cursor == rec) ctx->stats_ll_cursor = rec->ll_next;
  if (rec->ll_prev != nullptr) rec->ll_prev->ll_next = rec->ll_next;
  if (rec->ll_next != nullptr) rec->ll_next->ll_prev = rec->ll_prev;
  // Covers the ends of the list. When the sole record is removed both of its links are null, so
  // head and tail become null together, as the insert expects.
  if (ctx->stats_ll_head == rec) ctx->stats_ll_head = rec->ll_next;
  if (ctx->stats_ll_tail == rec) ctx->stats_ll_tail = rec->ll_prev;
  // Traced before the links are cleared, so it shows the old neighbours and a count that still
  // includes this record.
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_remove_if_qos_from_list_by_npu_ctx_202, rec, rec->ll_prev, rec->ll_next, rec->ifh, ctx->stats_ll_head, ctx->stats_ll_tail,
                ctx->stats_ll_count);
  rec->ll_prev = nullptr;
  rec->ll_next = nullptr;
  // The guard keeps the count from wrapping below 0.
  if (ctx->stats_ll_count != 0) ctx->stats_ll_count--;
  rec->misc_status_flags &= ~QOSEA_MISC_IN_STATS_LL;
  ctx->stats_ll_dirty = 0;
}

// Gives the list's own record, or null for an empty list; a caller goes on from it through
// ll_next.
if_qos *dpa_qosea_first_if_qos_get_by_npu_ctx(npu_ctx *ctx) {
  if (ctx == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: npu_ctx %p", (void *)ctx);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_if_qos_search_204, __LINE__);
    return nullptr;
  }
  return ctx->stats_ll_head;
}

// Null stands both for an empty list and for an NPU whose context cannot be had; the caller cannot
// tell them apart.
if_qos *dpa_qosea_first_if_qos_get_by_npu_id(uint8_t npu_id) {
  npu_ctx *ctx = nullptr;
  if (dpa_qosea_npu_context_get(npu_id, &ctx) != 0) return nullptr;
  return dpa_qosea_first_if_qos_get_by_npu_ctx(ctx);
}

int dpa_qosea_is_cem_interface(uint32_t ifh) {
  // A view already in scope answers without a name lookup. Otherwise the interface's name decides,
  // and a name that cannot be read counts as not CEM.
  if (const dpa_qosea_intf_view *v = dpa_qosea_intf_view_of(ifh, QOSEA_VIEW_CEM)) return v->is_cem ? 1 : 0;
  char name[128] = {0};
  if (dpa_qosea_ifh_name(ifh, name, sizeof(name)) != 0) return 0;
  return qosea_is_cem_name(name) ? 1 : 0;
}

// Finds a bundle's record through one of its members on the given NPU, under the bundle's handle
// with the member's as ul_ifh. When it finds none, the caller gets QOSEA_NO_MBR_IF_QOS, even if
// the search itself failed with another code.
uint32_t dpa_qosea_get_bndl_mbr_if_qos(dpa_qosea_bndl_ctx *bctx, uint8_t npu_idx, npu_ctx *ctx, uint32_t bundle_ifh,
                                       uint32_t direction, if_qos **out, const dpa_qosea_pol_type_info *pti) {
  if (bctx == nullptr || ctx == nullptr || out == nullptr) return QOSEA_NULL_POINTER;
  *out = nullptr;
  const bundle_npu_ctx *e = dpa_qosea_bndl_npu_entry_get(bctx, npu_idx);
  if (e != nullptr && e->member_array != nullptr) {
    // Slots with handle 0 are passed over. With members 0, 0x20 and 0x30 the search uses 0x20, and
    // 0x30 is not tried even if that fails.
    for (uint16_t i = 0; i < e->max_mbr_idx; ++i) {
      const uint32_t mbr = e->member_array[i].mbr_ifh;
      if (mbr == 0) continue;
      // Only the first listed member is tried: every member of one NPU carries the same records.
      if_qos *rec = nullptr;
      uint32_t err = dpa_qosea_if_qos_search(ctx, bundle_ifh, 0, mbr, direction, &rec, pti);
      if (err == 0 && rec != nullptr) {
        QOSEA_DBG(BNDL, 3442, "Found mbr if_qos 0x%x on npu %d in bundle context", mbr, npu_idx);
        QOSEA_TRC_EVT(qosea::tp::bndl_dpa_qosea_get_bndl_mbr_if_qos_50d, mbr, npu_idx);
        *out = rec;
        return 0;
      }
      QOSEA_DBG(BNDL, 3447, "Unable to find mbr if_qos 0x%x on npu %d in bundle context", mbr, npu_idx);
      QOSEA_TRC_EVT(qosea::tp::bndl_dpa_qosea_get_bndl_mbr_if_qos_50e, mbr, npu_idx);
      return QOSEA_NO_MBR_IF_QOS;
    }
  }
  QOSEA_DBG(BNDL, 3455, "Unable to find mbr info of bundle 0x%x on npu %d in bundle context", bundle_ifh, npu_idx);
  QOSEA_TRC_EVT(qosea::tp::bndl_dpa_qosea_get_bndl_mbr_if_qos_50f, bundle_ifh, npu_idx);
  return QOSEA_NO_MBR_IF_QOS;
}

// Finds the record of an interface and copies its attributes out for the caller. pti works both
// ways: it selects the kind of policy and then receives the record's policy name. info, hdl and
// that name are written once a record is found, so they are unchanged after an error.
uint32_t dpa_qosea_caps_info_extract(uint32_t ifh, uint32_t cem_value, uint32_t direction, dpa_qosea_bndl_ctx *bctx,
                                     if_qos **out, dpa_qosea_intf_info *info, dpa_qosea_hdl_rec *hdl,
                                     dpa_qosea_pol_type_info *pti) {
  if (out == nullptr || info == nullptr) return QOSEA_NULL_POINTER;
  *out = nullptr;
  if_qos *rec = nullptr;
  if (dnx_qosea_is_bundle(ifh)) {
    // The caller may pass the bundle's context to save this lookup.
    if (bctx == nullptr) {
      uint32_t err = dpa_qosea_bndl_ctx_find(ifh, &bctx, pti);
      if (err != 0) {
        QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_caps_info_extract_248, ifh, err);
        return err;
      }
    }
    const uint64_t mask = dpa_qosea_bndl_npu_mask(bctx);
    if (mask == 0) {
      QOSEA_DBG(ERR, 3552, "No NPUs associated with this bundle interface  0x%x reason: %s", ifh,
                cerr_strerror(QOSEA_NULL_POINTER));
      return QOSEA_NULL_POINTER;
    }
    // Holds the outcome of the latest NPU tried. It is reported when no NPU had a record, so an
    // error from an earlier NPU can be replaced by a later one.
    uint32_t last = 0;
    // One record is enough, so the loop ends at the first NPU that has one. An NPU that fails is
    // passed over and does not end the search. On each NPU the bundle's own record is tried before
    // that of a member.
    for (uint32_t npu = 0; npu < 64 && rec == nullptr; ++npu) {
      if (((mask >> npu) & 1) == 0) continue;
      npu_ctx *ctx = nullptr;
      last = dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx);
      if (last != 0) continue;
      last = dpa_qosea_if_qos_search(ctx, ifh, cem_value, 0, direction, &rec, pti);
      if (last == 0 && rec == nullptr)
        last = dpa_qosea_get_bndl_mbr_if_qos(bctx, static_cast<uint8_t>(npu), ctx, ifh, direction, &rec, pti);
    }
    if (rec == nullptr) {
      QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_caps_info_extract_249, ifh, last);
      return last != 0 ? last : QOSEA_NO_IF_QOS;
    }
  } else {
    uint8_t npu_id = 0;
    npu_ctx *ctx = nullptr;
    // An interface that is not a bundle has its record looked up on the single NPU its handle
    // leads to.
    uint32_t err = dpa_qosea_ifh_2_npu_id_and_npu_ctx(ifh, &npu_id, &ctx);
    if (err != 0) {
      QOSEA_TRC_ERR(qosea::tp::bndl_err_dpa_qosea_caps_info_extract_504, __LINE__, npu_id, err);
      return err;
    }
    err = dpa_qosea_if_qos_search(ctx, ifh, cem_value, 0, direction, &rec, pti);
    if (err != 0) return err;
    if (rec == nullptr) {
      QOSEA_DBG(ERR, 3568, "No if_qos associated with this ifh 0x%x  dir %s npu_id %d", ifh, dir_str(direction),
                npu_id);
      QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_caps_info_extract_247, ifh, direction);
      return QOSEA_NO_IF_QOS;
    }
  }
  *out = rec;
  // The handle is taken from the record, not from the argument.
  if (hdl != nullptr) {
    hdl->zero = 0;
    hdl->ifh = rec->ifh;
    hdl->ma_caps = rec->ma_caps;
  }
  // Has to wait until the searches are done; pti is their input up to this point.
  if (pti != nullptr) memcpy(pti->policy_name, rec->policy_name, sizeof(pti->policy_name));
  info->intf_type = rec->intf_type;
  info->im_caps_type = rec->im_caps_type;
  info->intf_flags = rec->intf_flags;
  info->parent_ifh = rec->parent_ifh;
  info->par_intf_type = rec->par_intf_type;
  info->accounting_type = rec->accounting_type;
  info->accounting_value = rec->accounting_value;
  memcpy(info->policy_name, rec->policy_name, sizeof(info->policy_name));
  return 0;
}

// Writes to the debug log, and a null context just leaves out the NPU's part.
// dpa_qosea_db_show_if_qos_print writes to standard output instead.
void dpa_qosea_if_qos_print(npu_ctx *ctx, if_qos *rec) {
  if (rec == nullptr) return;
  QOSEA_DBG(UTIL_EXT, 2737, "==> IF_QOS: ll_prev %p ll_next %p direct_class_default %p", (void *)rec->ll_prev,
            (void *)rec->ll_next, (void *)rec->direct_class_default);
  QOSEA_DBG(UTIL_EXT, __LINE__, "==> IF_QOS: ifh 0x%x ul_ifh 0x%x parent_ifh 0x%x direction %u npu_id %u ea_intf_type %u",
            rec->ifh, rec->ul_ifh, rec->parent_ifh, rec->direction, rec->npu_id, rec->ea_intf_type);
  QOSEA_DBG(UTIL_EXT, __LINE__, "==> IF_QOS: policy_name %s num_classes %u intf_kbps %lu misc_status_flags 0x%x",
            rec->policy_name, rec->num_classes, (unsigned long)rec->intf_kbps, rec->misc_status_flags);
  if (ctx != nullptr) {
    QOSEA_DBG(UTIL_EXT, __LINE__, "==> NPU_CTX: first %p last %p count %u table %p pcinfo_len %u par_child %p",
              (void *)ctx->stats_ll_head, (void *)ctx->stats_ll_tail, ctx->stats_ll_count,
              (void *)ctx->if_qos_hash_table, ctx->pcinfo_len, (void *)ctx->par_child_info_array);
  }
  QOSEA_DBG(UTIL_EXT, 2802, "==> IF_QOS: high_pri_q %u \n", (rec->misc_status_flags & QOSEA_MISC_HIGH_PRI_Q) ? 1u : 0u);
}

// A null record prints an error line here, where the debug print says nothing.
void dpa_qosea_db_show_if_qos_print(if_qos *rec) {
  if (rec == nullptr) {
    printf("\nERROR: if_qos is NULL\n\n");
    return;
  }
  printf("\n------------------------------------------------------------ \n");
  printf("policy_name %s ifh 0x%x ul_ifh 0x%x intf_type %u ea_intf_type %s \n", rec->policy_name, rec->ifh, rec->ul_ifh,
         rec->intf_type, dpa_qosea_ea_intf_type_str(rec->ea_intf_type));
  printf("direction %s npu_id %u parent_ifh 0x%x num_classes %u intf_kbps %lu propagated_bw %lu \n",
         dir_str(rec->direction), rec->npu_id, rec->parent_ifh, rec->num_classes, (unsigned long)rec->intf_kbps,
         (unsigned long)rec->propagated_bw);
  printf("hw_status_flag 0x%x misc_status_flags 0x%x spi_id %lu \n", rec->hw_status_flag, rec->misc_status_flags,
         (unsigned long)rec->spi_id);
}

// Asks separately for the marking and the queueing record of a dual policy. Missing records are
// not errors: the return is 0 and the output concerned stays all zero. With just a queueing policy
// attached, queueing->dual_policy is 1 and marking->dual_policy is 0, which is how the caller
// tells.
uint32_t qos_ea_get_policy_type_and_info(uint32_t ifh, uint32_t cem_ifh, uint32_t direction,
                                         dpa_qosea_pol_type_info *marking, dpa_qosea_pol_type_info *queueing) {
  if (marking == nullptr || queueing == nullptr) return QOSEA_NULL_POINTER;
  *marking = {};
  *queueing = {};
  // Work on local copies, so a failed lookup leaves the caller's structure zeroed and not marked
  // as a dual policy.
  dpa_qosea_pol_type_info m{}, q{};
  m.dual_policy = m.marking = 1;
  q.dual_policy = q.queueing = 1;
  if_qos *rec = nullptr;
  dpa_qosea_intf_info info{};
  dpa_qosea_hdl_rec hdl{};
  if (dpa_qosea_caps_info_extract(ifh, cem_ifh, direction, nullptr, &rec, &info, &hdl, &m) == 0 && rec != nullptr) {
    *marking = m;
    // Copies the name again through copy_name, which ends it within 64 bytes whatever the record
    // holds.
    copy_name(marking->policy_name, rec->policy_name);
  }
  rec = nullptr;
  if (dpa_qosea_caps_info_extract(ifh, cem_ifh, direction, nullptr, &rec, &info, &hdl, &q) == 0 && rec != nullptr) {
    *queueing = q;
    copy_name(queueing->policy_name, rec->policy_name);
  }
  return 0;
}

// A bundle's own records (and its sub-interfaces') are kept in the NPU's table under the bundle's handle.
uint32_t dpa_qosea_bndl_if_qos_get(uint32_t ifh, uint8_t npu, uint32_t direction, if_qos **out, npu_ctx **ctx_out,
                                   const dpa_qosea_pol_type_info *pti) {
  if (out == nullptr) return QOSEA_NULL_POINTER;
  *out = nullptr;
  npu_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_npu_context_get(npu, &ctx);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_npu_context_get failed for npu %u rc: %d, reason: %s", npu, (int)err,
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_dpa_qosea_caps_info_extract_504, ifh, npu, err);
    return err;
  }
  // Handed out before the search, so the caller has the NPU's context even when the search fails
  // or finds no record.
  if (ctx_out != nullptr) *ctx_out = ctx;
  // A record that does not exist comes back as 0 with *out null, as in the search itself.
  err = dpa_qosea_if_qos_search(ctx, ifh, 0, 0, direction, out, pti);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_if_qos_search failed for ifh 0x%x rc: %d, reason: %s", ifh, (int)err,
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_if_qos_search_505, ifh, npu, 0, direction, err);
    return err;
  }
  return 0;
}

// Two handles with different jobs: npu_ifh selects the NPU and ifh the record in its table. No
// policy type is passed, so the key has kind 0 and a dual marking record is not found this way.
uint32_t dpa_qosea_bndl_subif_if_qos_get(uint32_t ifh, uint32_t npu_ifh, uint32_t direction, if_qos **out) {
  if (out == nullptr) return QOSEA_NULL_POINTER;
  *out = nullptr;
  uint32_t npu = 0;
  int rc = ifh_2_npu_id(npu_ifh, &npu);
  if (rc != 0) return static_cast<uint32_t>(rc);
  // The cast below keeps 8 bits; without this check NPU 256 would be searched as NPU 0.
  if (npu > 0xFF) return QOSEA_INVALID_INPUT;
  return dpa_qosea_bndl_if_qos_get(ifh, static_cast<uint8_t>(npu), direction, out, nullptr, nullptr);
}

// Returns 0 even when no instance is found, with *spi_id left at 0, so a caller has to look at the
// value and not just the code.
uint32_t dpa_qosea_get_spi_id_from_interface(uint32_t ifh, uint32_t aggr_intf, uint64_t *spi_id) {
  if (spi_id == nullptr) return 22;
  *spi_id = 0;
  uint32_t local = 0;
  // A check that fails is treated like an interface that is not local and goes on to the remote
  // lookup.
  if (ifh_is_local_interface(ifh, &local) == 0 && local != 0) {
    if_qos *rec = nullptr;
    // A local interface reads the value from its egress record on the NPU that aggr_intf leads to.
    if (dpa_qosea_bndl_subif_if_qos_get(ifh, aggr_intf, 1, &rec) == 0 && rec != nullptr) *spi_id = rec->spi_id;
    return 0;
  }
  // A remote interface's instance is in its remote-interface entry.
  if (ifh == 0 || dpa_qosea_if_tree_mutex_lock() != 0) return 0;
  // The lock is held from here to the unlock below. The node belongs to the tree, so its value is
  // copied out before the lock is released.
  void *node = nullptr;
  if (dpa_qosea_if_tree_interface_lookup(ifh, aggr_intf, 0, &node) == 0 && node != nullptr)
    *spi_id = static_cast<if_info *>(node)->spi_id;
  dpa_qosea_if_tree_mutex_unlock();
  return 0;
}

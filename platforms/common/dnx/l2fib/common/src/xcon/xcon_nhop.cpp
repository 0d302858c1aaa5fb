// The nexthop handler (slot 17): the nexthop's PD record from the FIB's data, its local-label and recursive
// encapsulations, and on a MODIFY what changed and which dependants must be run again.
#include <cstring>
#include <ctime>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/time/hostos_time.h"
#include "l2fib/l2fib_trans.h"
#include "xcon_nhop.h"

namespace xcon::nhop {

using namespace l2fib;

namespace {

// The bits dnx_l2fib_nhop_ctx_copy takes from the new record, set or clear. Bits outside this
// mask, such as NH_F_HW_UPDATE_PENDING, keep their stored value and must be handled by the caller.
constexpr uint16_t kCopiedFlags = NH_F_FEC_CHANGED | NH_F_MULTI_HOMED | NH_F_ECD_VALID | NH_F_PATHS_CHANGED |
                                  NH_F_ECD_FLAGS_CHANGED | NH_F_SRV6_CORE | NH_F_HFEC_SWAPPED |
                                  NH_F_LOCAL_LABEL_CHANGED;
// A MODIFY that raises none of these only refreshes the stored record. NH_F_HFEC_SWAPPED need not
// be listed, because the is_ecd_hfec difference it requires also raises NH_F_FEC_CHANGED.
constexpr uint16_t kWalkFlags = NH_F_FEC_CHANGED | NH_F_PATHS_CHANGED | NH_F_ECD_FLAGS_CHANGED |
                                NH_F_LOCAL_LABEL_CHANGED;
constexpr uint32_t kSwTypeFlexibleXc = 20;

// One handler call: the object, the two records and the call's transaction id.
struct call {
  uint32_t type, action;
  void *obj;
  dnx_l2fib_common_ctx_type *ctx;
  // pd is the object's stored record and outlives the call. nw is built on handler's stack from
  // the FIB's fields, so whatever must survive has to be copied into pd.
  dnx_l2fib_nhop_ctx_type *pd;
  dnx_l2fib_nhop_ctx_type *nw;
  uint32_t trans;
};

// Used for traces and prints only; decisions compare the whole key with differ(). The memcpy
// avoids any alignment demand on the byte array.
uint64_t first8(const fec_key_rec &k) {
  uint64_t v;
  std::memcpy(&v, k.bytes, sizeof v);
  return v;
}
bool differ(const fec_key_rec &a, const fec_key_rec &b) { return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) != 0; }
// The FIB's block is laid over the record's fields from te_ifh onward, kEcdBytes long. Those
// fields must therefore keep the block's order and size, since copies and clears treat them as one
// run of bytes.
uint8_t *ecd_of(dnx_l2fib_nhop_ctx_type *r) { return reinterpret_cast<uint8_t *>(&r->te_ifh); }
void clear_flags(dnx_l2fib_nhop_ctx_type *r, uint16_t bits) { r->flags = static_cast<uint16_t>(r->flags & ~bits); }
// Given several bits, this is true when at least one is set, which callers passing a combined mask
// rely on.
bool has(const dnx_l2fib_nhop_ctx_type *r, uint16_t bit) { return (r->flags & bit) != 0; }
uint32_t flag(const dnx_l2fib_nhop_ctx_type *r, uint16_t bit) { return has(r, bit) ? 1 : 0; }

// A key field that cannot be read: one point per key type (296 to 302), the field and code in its words.
void trace_key_failure(const call &c, uint32_t key_type, uint32_t field, uint32_t rc) {
  const uint32_t a = c.nw->ipv4_addr;
  switch (key_type) {
    case KEY_IPV4: trace<tp::atom_update_nhop_ctx_296>(a, key_type, field, rc, c.trans); break;
    case KEY_MH_LABEL: trace<tp::atom_update_nhop_ctx_297>(a, key_type, field, 0u, rc, rc); break;
    case KEY_F229: trace<tp::atom_update_nhop_ctx_298>(a, key_type, field, 0u, rc, rc, c.trans); break;
    case KEY_LABEL: trace<tp::atom_update_nhop_ctx_299>(a, key_type, field, rc, c.trans); break;
    case KEY_F59: trace<tp::atom_update_nhop_ctx_300>(a, key_type, field, 0u, rc, rc); break;
    case KEY_F58: trace<tp::atom_update_nhop_ctx_301>(a, key_type, field, 0u, rc, rc, c.trans); break;
    default: trace<tp::atom_update_nhop_ctx_302>(a, key_type, field, rc, c.trans); break;
  }
}

uint32_t read_key_field(const call &c, uint32_t field, uint32_t *out, uint32_t key_type) {
  const uint32_t rc = l2fib_access_field(c.type, c.obj, field, out);
  if (rc != 0) trace_key_failure(c, key_type, field, rc);
  return rc;
}

// Builds the new record in three reads: the key type (field 55), the forwarding data (field 61),
// then the one key field that the type selects. It runs ahead of every action, so a failed read
// also stops an UNBIND or DELETE before it touches the stored record.
uint32_t update_nhop_ctx(const call &c) {
  dnx_l2fib_nhop_ctx_type *nw = c.nw;
  uint32_t key_type = 0;
  if (uint32_t rc = l2fib_access_field(c.type, c.obj, 55, &key_type)) {
    trace<tp::atom_update_nhop_ctx_293>(0u, 55u, 0u, rc, c.trans);
    return rc;
  }
  ecd_rec ecd{};
  if (uint32_t rc = l2fib_access_field(c.type, c.obj, 61, &ecd)) {
    trace<tp::atom_update_nhop_ctx_294>(0u, 61u, 0u, 0u, rc, rc);
    return rc;
  }
  // Only a record of exactly the FIB's block and the layer's part is taken; the layer's part has no place here.
  if (ecd.data != nullptr && ecd.len == uint64_t{kEcdBytes} + dnx_l2fib_hal_query_nhop_data_size()) {
    // With kEcdBytes at 136 and a layer part of, say, 24 bytes, len must be 160, and only the
    // first 136 bytes are copied.
    nw->flags |= NH_F_ECD_VALID;
    std::memcpy(ecd_of(nw), ecd.data, kEcdBytes);
  } else {
    // Missing or wrongly sized data is not an error yet: the flag stays clear, and do_modify and
    // the multi-homed bind refuse the record later.
    trace<tp::atom_update_nhop_ctx_295>(0u, key_type, ecd.len, 0u, ERR_ARG_OR_STATE, ERR_ARG_OR_STATE, c.trans);
    clear_flags(nw, NH_F_ECD_VALID);
  }
  uint32_t v = 0, rc = 0;
  switch (key_type) {
    case KEY_IPV4:
      rc = read_key_field(c, 56, &nw->ipv4_addr, key_type);
      break;
    case KEY_MH_LABEL:
    case KEY_LABEL:
      // Both label key types read the same field; the flag alone tells them apart afterwards, and
      // NH_F_MULTI_HOMED is what selects the multi-homed path in bind and modify.
      if ((rc = read_key_field(c, 57, &nw->internal_label, key_type)) == 0)
        nw->flags |= key_type == KEY_MH_LABEL ? NH_F_MULTI_HOMED : NH_F_LABEL_KEYED;
      break;
    case KEY_F229:
      // The value itself is not kept, only whether it was non-zero.
      if ((rc = read_key_field(c, 229, &v, key_type)) == 0 && v != 0) nw->flags |= NH_F_FIELD229;
      break;
    case KEY_F59:
      if ((rc = read_key_field(c, 59, &nw->field59, key_type)) == 0) nw->flags |= NH_F_KEY_TYPE_5;
      break;
    case KEY_F58:
      rc = read_key_field(c, 58, &nw->field58, key_type);
      break;
    case KEY_IID:
      // Marking the record this way also keeps it out of the recursive steps and out of the
      // local-label encapsulation made at bind.
      if ((rc = read_key_field(c, 222, &nw->iid, key_type)) == 0) nw->flags |= NH_F_SRV6_CORE;
      break;
    default:
      trace<tp::atom_update_nhop_ctx_303>(0u, key_type, 0u, 0u, CERR_POSIX_EINVAL, CERR_POSIX_EINVAL);
      return CERR_POSIX_EINVAL;
  }
  return rc;
}

// The common ending of an action: it stamps the stored record, traces the result and hands rc back
// unchanged. Paths that return without it leave the old stamp in place.
uint32_t complete(const call &c, uint32_t rc) {
  timespec mono{};
  ptimer_gettime(&mono);
  const uint64_t wall = hostos_clock_wall_ns() / 1000000000ull;
  // Wall time minus monotonic time is the offset between the two clocks, and adding it moves the
  // fast stamp to wall time. With wall 1000 s, monotonic 400 s and a stamp of 399 s the result is
  // 999. Each term is cut to whole seconds first, so the sum can be a second out.
  c.pd->stamp = wall + fts_get_stamp_fast() / 1000000000ull - static_cast<uint64_t>(mono.tv_sec);
  trace<tp::atom_nhop_handler_321>(c.action, c.type, c.pd->ipv4_addr, c.pd->internal_label, rc, rc, c.trans);
  return rc;
}

void fill_walk(nhop_walk_ctx *w, const dnx_l2fib_nhop_ctx_type *r) {
  // Zeroing also resets error, which callers test after the walk, and leaves trans_id at 0 unless
  // the caller sets it.
  std::memset(w, 0, sizeof *w);
  w->fec_changed = flag(r, NH_F_FEC_CHANGED);
  w->ipv4_addr = r->ipv4_addr;
  w->is_ldi_hfec = r->is_ldi_hfec;
  w->label_changed = flag(r, NH_F_LOCAL_LABEL_CHANGED);
}

void trace_mh_stats(uint32_t walk_rc, uint32_t trans) {
  const walk_stats &s = g_stats;
  trace<tp::atom_il_nhop_walk_stats_log_253>(s.mh_ac_cb, s.mh_atom_cb, s.mh_mac_cb);
  trace<tp::atom_il_nhop_walk_stats_log_254>(s.mh_ac_run, s.mh_atom_run, s.mh_mac_run, walk_rc);
  trace<tp::atom_il_nhop_walk_stats_log_255>(s.mh_ac_err, s.mh_atom_err, s.mh_mac_err, walk_rc, trans);
}

void trace_ip_stats(uint32_t walk_rc, uint32_t trans) {
  const walk_stats &s = g_stats;
  // Each word packs one counter kind of the four IP dependant kinds, 16 bits apiece, and AC BACKUP's in the last.
  auto pack = [](uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    // The operands are widened before the shift, because shifting a promoted 16-bit value by 32 or
    // 48 would be undefined. pack(1, 2, 0, 0) gives 1 + 2 * 65536 = 131073.
    return uint64_t{a} | uint64_t{b} << 16 | uint64_t{c} << 32 | uint64_t{d} << 48;
  };
  trace<tp::atom_ip_nhop_walk_stats_log_256>(pack(s.vpws_cb, s.vpls_cb, s.mac_cb, s.ole_cb),
                                             pack(s.vpws_run, s.vpls_run, s.mac_run, s.ole_run),
                                             pack(s.acb_cb, s.acb_run, 0, 0));
  trace<tp::atom_ip_nhop_walk_stats_log_257>(pack(s.vpws_cb, s.vpls_cb, s.mac_cb, s.ole_cb),
                                             pack(s.vpws_run, s.vpls_run, s.mac_run, s.ole_run), walk_rc, walk_rc);
  trace<tp::atom_ip_nhop_walk_stats_log_258>(pack(s.vpws_err, s.vpls_err, s.mac_err, s.ole_err),
                                             pack(s.vpws_run, s.vpls_run, s.mac_run, s.ole_run), walk_rc, walk_rc,
                                             trans);
}

// The first dependant's kind: a walk that stops after one child.
uint32_t first_child(const call &c, nhop_walk_ctx *w) {
  std::memset(w, 0, sizeof *w);
  const uint32_t rc = l2fib_walk_children_by_type(OBJ_NHOP, OBJ_ALL, c.obj, dnx_l2fib_nhop_first_child_info_cb, w);
  // The callback can fail while the walk itself returns 0, so both codes are looked at, the walk's
  // own first.
  return rc != 0 ? rc : w->error;
}

uint32_t check_mh(const call &c) {
  // Valid labels run from 1 to kMaxLabel; 0 stands for no label, which is also what unbind stores.
  if (c.nw->internal_label == 0 || c.nw->internal_label > kMaxLabel) {
    trace<tp::atom_nhop_bind_handler_284>(c.action, c.nw->ipv4_addr, c.nw->internal_label, c.trans);
    return CERR_POSIX_EINVAL;
  }
  if (!has(c.nw, NH_F_ECD_VALID)) {
    trace<tp::atom_nhop_bind_handler_285>(c.action, c.nw->ipv4_addr, c.nw->internal_label, CERR_POSIX_EINVAL,
                                          CERR_POSIX_EINVAL);
    return CERR_POSIX_EINVAL;
  }
  return 0;
}

// Re-runs the dependants of a multi-homed nexthop that has just been bound. Failures are only
// traced, so they do not undo the bind.
void notify_on_bind(const call &c) {
  dnx_l2fib_nhop_ctx_type *pd = c.pd;
  if (!has(pd, NH_F_MULTI_HOMED)) return;
  nhop_walk_ctx w;
  fill_walk(&w, pd);
  // bind_steps has just stored this type from the first dependant; with no dependant yet, or one
  // of another type, there is no walk.
  if (pd->first_sw_type != kSwTypeFlexibleXc) return;
  const uint32_t rc = l2fib_walk_children_by_type(OBJ_NHOP, OBJ_ALL, c.obj, dnx_l2fib_nhop_dependant_rerun_cb, &w);
  trace_mh_stats(rc, c.trans);
  if (rc != 0 || w.error != 0)
    trace<tp::atom_nhop_notify_on_bind_304>(pd->internal_label, rc, rc, w.error, w.error, c.trans);
}

// Moves the new record into the stored one. Identity fields go first, then the recursive data is
// resolved in nw, and only then are the forwarding data and rec copied. The state is left to
// do_bind, so a failure part way does not mark the record bound.
uint32_t bind_steps(const call &c) {
  dnx_l2fib_nhop_ctx_type *pd = c.pd, *nw = c.nw;
  if (has(nw, NH_F_MULTI_HOMED)) {
    if (uint32_t rc = check_mh(c)) return rc;
    nhop_walk_ctx w;
    // Done before the stored record is touched, so a failed label check or child walk leaves it as
    // it was.
    if (uint32_t rc = first_child(c, &w)) {
      trace<tp::atom_nhop_bind_handler_286>(c.action, nw->ipv4_addr, nw->internal_label, rc, rc, c.trans);
      return rc;
    }
    trace<tp::atom_nhop_bind_handler_287>(c.action, nw->internal_label, w.first_sw_type, c.trans);
    pd->first_sw_type = w.first_sw_type;
    pd->internal_label = nw->internal_label;
    pd->flags |= NH_F_MULTI_HOMED | NH_F_ECD_VALID;
  } else {
    constexpr uint16_t kBits = NH_F_KEY_TYPE_5 | NH_F_SRV6_CORE;
    pd->ipv4_addr = nw->ipv4_addr;
    // Exactly these two bits are replaced by the new record's; the other stored bits stay.
    pd->flags = static_cast<uint16_t>((pd->flags & ~kBits) | (nw->flags & kBits));
    pd->field59 = nw->field59;
    pd->iid = nw->iid;
    pd->field58 = nw->field58;
  }
  // recursive() is false for multi-homed and SRv6 records, so this step concerns only the
  // remaining kinds, and only while the context does not disable it.
  if (recursive(*nw, c.ctx)) {
    if (uint32_t rc = dnx_l2fib_get_rec_nhop_data(nw, c.trans)) return rc;
    if (is_npu_j2_comp_mode != 0)
      if (uint32_t rc = dnx_l2fib_rec_nhop_bgp_encap_create(nw, c.trans)) {
        trace<tp::atom_nhop_handler_288>(c.action, c.type, nw->ipv4_addr, 0u, c.trans);
        return rc;
      }
  }
  // Stays set until do_bind has finished the dependants' walk, so a failure in the label step
  // below leaves the update marked as pending.
  pd->flags |= NH_F_HW_UPDATE_PENDING;
  std::memcpy(ecd_of(pd), ecd_of(nw), kEcdBytes);
  // Has to follow the recursive steps above, which work on nw; copied earlier, rec would miss
  // their results.
  pd->rec = nw->rec;
  if (!has(nw, NH_F_MULTI_HOMED | NH_F_SRV6_CORE)) {
    const uint32_t rc = dnx_l2fib_ecd_local_label_create_encap(nw);
    // Stored before rc is tested, so that a key left in nw by a failing call is still known to
    // unbind, which deletes it.
    pd->local_label_encap_key = nw->local_label_encap_key;
    if (rc != 0) return rc;
  }
  return 0;
}

uint32_t do_bind(const call &c) {
  if (uint32_t rc = bind_steps(c)) {
    trace<tp::atom_nhop_handler_318>(c.action, c.type, c.nw->ipv4_addr, 0u, rc, rc, c.trans);
    return rc;
  }
  // Set before the walk, so a dependant that reads this record during its re-run finds it bound.
  c.pd->state = kStateBound;
  notify_on_bind(c);
  clear_flags(c.pd, NH_F_HW_UPDATE_PENDING);
  clear_flags(c.nw, NH_F_HW_UPDATE_PENDING);
  return complete(c, 0);
}

// Undoes a bind: it drops the multi-homed identity, deletes the encapsulation objects and clears
// the forwarding data. Delete failures are traced at most, so unbind always ends in kStateUnbound
// with success.
uint32_t do_unbind(const call &c) {
  dnx_l2fib_nhop_ctx_type *pd = c.pd;
  if (has(pd, NH_F_MULTI_HOMED)) {
    pd->internal_label = 0;
    clear_flags(pd, NH_F_MULTI_HOMED | NH_F_ECD_VALID);
  }
  if (is_npu_j2_comp_mode != 0) {
    // Two paths with one label share one object: each distinct key goes once.
    uint64_t keys[kRecMaxPaths] = {};
    const unsigned count = static_cast<uint8_t>(pd->rec.num_primary + pd->rec.num_backup);
    // With no keep list every distinct non-zero key is returned. Keys {A, B, A, 0} with a count of
    // 4 give A and B.
    const unsigned n = keys_to_delete(pd->rec.encap_keys, count, nullptr, 0, keys);
    dnx_l2fib_rec_nhop_mpls_encap_delete_all(keys, static_cast<uint8_t>(n), c.trans);
  }
  if (pd->local_label_encap_key != 0) {
    if (uint32_t rc = mplsnh_delete(pd->local_label_encap_key))
      trace<tp::atom_nhop_handler_317>(c.action, c.type, pd->ipv4_addr, 0u, rc, rc);
    // Forgotten even when the delete failed, so a later unbind does not delete the same key twice.
    pd->local_label_encap_key = 0;
  }
  std::memset(ecd_of(pd), 0, kEcdBytes);
  pd->state = kStateUnbound;
  return complete(c, 0);
}

// Change detection: the stored record against the new one.
uint32_t get_l3fib_info(const call &c, bool *is_recursive) {
  // Compares the stored record with the new one and turns the differences into flag bits that
  // decide whether dependants are re-run. The bits gather in f, and the order of the tests matters
  // because one branch takes bits away again.
  const dnx_l2fib_nhop_ctx_type *old = c.pd;
  dnx_l2fib_nhop_ctx_type *nw = c.nw;
  // A record cannot be of both HFEC kinds at once.
  if (nw->is_ecd_hfec && nw->is_ldi_hfec) return CERR_POSIX_EINVAL;
  uint16_t f = nw->flags;
  if (old->num_paths != nw->num_paths) f |= NH_F_PATHS_CHANGED;
  // Not a comparison with the old record: one of these bits in the new flags is enough, so 0x10
  // counts as a change even if it was there before.
  if (nw->ecd_flags & kEcdFlagsChange) f |= NH_F_ECD_FLAGS_CHANGED;
  if (old->te_ifh != nw->te_ifh || differ(old->fec_key, nw->fec_key)) f |= NH_F_FEC_CHANGED;
  // Raises a bit of its own, which is not among kWalkFlags, so this difference alone does not
  // start a walk.
  if (nw->is_ldi_hfec && differ(old->ldi_hfec_key, nw->ldi_hfec_key)) {
    f |= NH_F_LDI_HFEC_CHANGED;
    trace<tp::atom_nhop_get_l3fib_info_282>(nw->ipv4_addr, nw->te_ifh, first8(nw->ldi_hfec_key),
                                            first8(nw->fec_key), c.trans);
  }
  if (nw->is_ecd_hfec) {
    if (differ(old->ecd_hfec_key, nw->ecd_hfec_key)) {
      f |= NH_F_FEC_CHANGED;
    } else {
      // With the same ECD HFEC key, a FEC or path change is reduced to a flags change. If
      // num_paths goes from 2 to 3, NH_F_PATHS_CHANGED is set above, becomes
      // NH_F_ECD_FLAGS_CHANGED here and is then cleared. The walk still runs, but with fec_changed
      // 0 unless a later test raises it.
      if (f & (NH_F_FEC_CHANGED | NH_F_PATHS_CHANGED)) f |= NH_F_ECD_FLAGS_CHANGED;
      // A flip of the parent's push-label validity is the exception: it counts as a full FEC
      // change despite the equal key.
      if (old->parent_push_label_valid != nw->parent_push_label_valid)
        f |= NH_F_FEC_CHANGED;
      else
        f = static_cast<uint16_t>(f & ~(NH_F_FEC_CHANGED | NH_F_PATHS_CHANGED));
    }
  }
  // This and the tests below must stay after the block above, which would otherwise clear the
  // NH_F_FEC_CHANGED they raise.
  if (old->is_ecd_hfec != nw->is_ecd_hfec) f |= NH_F_FEC_CHANGED;
  if (old->local_label != nw->local_label) f |= NH_F_LOCAL_LABEL_CHANGED;
  // Both kinds must differ, as when is_ecd_hfec goes from 1 to 0 while is_ldi_hfec goes from 0 to
  // 1.
  if (old->is_ecd_hfec != nw->is_ecd_hfec && old->is_ldi_hfec != nw->is_ldi_hfec) f |= NH_F_HFEC_SWAPPED;
  if (old->internal_label != nw->internal_label) f |= NH_F_FEC_CHANGED;
  if ((f & NH_F_SRV6_CORE) && differ(old->ipv6_fec_key, nw->ipv6_fec_key)) f |= NH_F_FEC_CHANGED;
  if (old->iid != nw->iid) f |= NH_F_FEC_CHANGED;
  // The exclusive or leaves the bit set only when one record is multi-homed and the other is not.
  if (((old->flags ^ f) & NH_F_MULTI_HOMED) != 0) f |= NH_F_FEC_CHANGED;
  *is_recursive = recursive(*nw, c.ctx);
  // A recursive nexthop counts as changed on every MODIFY, so its dependants are walked each time.
  if (*is_recursive) f |= NH_F_FEC_CHANGED;
  // The pending bit is worked out afresh: whatever it held is dropped, and it is set exactly when
  // the FEC changed. The stored record gets the same value two lines down.
  f = static_cast<uint16_t>((f & ~NH_F_HW_UPDATE_PENDING) | ((f & NH_F_FEC_CHANGED) ? NH_F_HW_UPDATE_PENDING : 0));
  nw->flags = f;
  c.pd->flags = static_cast<uint16_t>((c.pd->flags & ~NH_F_HW_UPDATE_PENDING) | (f & NH_F_HW_UPDATE_PENDING));
  uint32_t rc = 0;
  if (*is_recursive) {
    // A failure is held in rc while the fields below are still carried over; do_modify then
    // returns it before the stored record is overwritten.
    rc = dnx_l2fib_get_rec_nhop_data(nw, c.trans);
    if (is_npu_j2_comp_mode != 0)
      std::memcpy(nw->rec.encap_keys, c.pd->rec.encap_keys, sizeof nw->rec.encap_keys);
  }
  // nw starts zeroed and is later copied over the stored record, so what the FIB does not supply
  // must be carried across here or the copy would wipe it.
  nw->local_label_encap_key = c.pd->local_label_encap_key;
  nw->first_sw_type = c.pd->first_sw_type;
  trace<tp::atom_nhop_get_l3fib_info_283>(nw->ipv4_addr, flag(nw, NH_F_FEC_CHANGED), flag(nw, NH_F_PATHS_CHANGED),
                                          flag(nw, NH_F_HW_UPDATE_PENDING), flag(nw, NH_F_ECD_FLAGS_CHANGED),
                                          flag(nw, NH_F_HFEC_SWAPPED));
  return rc;
}

// Runs before get_l3fib_info, so the new flags shown are the masked ones, without the change bits
// worked out there.
void modify_print(const call &c) {
  const dnx_l2fib_nhop_ctx_type *o = c.pd, *n = c.nw;
  NHOP_DEBUG("NHOP: ip_addr: 0x%x num_paths:%d l2nhop num_paths:%d teifh:0x%x l2nhop teifh:0x%x  fec_key:0x%lx "
             "l2nhop fec_key:0x%lx  existing ecd_hfec_key:0x%lx new ecd_hfec_key:0x%lx  flags:0x%x l2nhop "
             "flags:0x%x local label:%d new local label:%d existing fec_key_v6:0x%lx new fec_key_v6:0x%lx ",
             n->ipv4_addr, o->num_paths, n->num_paths, o->te_ifh, n->te_ifh,
             static_cast<unsigned long>(first8(o->fec_key)), static_cast<unsigned long>(first8(n->fec_key)),
             static_cast<unsigned long>(first8(o->ecd_hfec_key)), static_cast<unsigned long>(first8(n->ecd_hfec_key)),
             o->flags, n->flags, o->local_label, n->local_label, static_cast<unsigned long>(first8(o->ipv6_fec_key)),
             static_cast<unsigned long>(first8(n->ipv6_fec_key)));
  trace<tp::atom_nhop_get_l3fib_info_275>(n->ipv4_addr, o->te_ifh, n->te_ifh, o->num_paths);
  trace<tp::atom_nhop_get_l3fib_info_276>(n->ipv4_addr, n->num_paths, first8(o->fec_key), first8(n->fec_key),
                                          c.trans);
  trace<tp::atom_nhop_get_l3fib_info_277>(n->ipv4_addr, 0u, first8(o->ecd_hfec_key), first8(n->ecd_hfec_key), 0u,
                                          0u);
  trace<tp::atom_nhop_get_l3fib_info_278>(n->ipv4_addr, o->flags, n->flags, 0u);
  trace<tp::atom_nhop_get_l3fib_info_279>(n->ipv4_addr, o->local_label, n->local_label, 0u, c.trans);
  trace<tp::atom_nhop_get_l3fib_info_280>(n->ipv4_addr, 0u, first8(o->ipv6_fec_key), first8(n->ipv6_fec_key), 0u,
                                          0u);
  trace<tp::atom_nhop_get_l3fib_info_281>(n->ipv4_addr, o->internal_label, n->internal_label, n->is_ldi_hfec);
}

uint32_t modify_mh(const call &c) {
  dnx_l2fib_nhop_ctx_type *nw = c.nw;
  // The first dependant's type is learned again when the FEC changed or when it is still 0, as it
  // is if the nexthop was bound before it had a dependant.
  if (has(nw, NH_F_FEC_CHANGED) || nw->first_sw_type == 0) {
    uint32_t rc = 0;
    if (nw->internal_label == 0 || nw->internal_label > kMaxLabel) {
      trace<tp::atom_nhop_modify_mh_handler_289>(c.action, nw->ipv4_addr, nw->internal_label, CERR_POSIX_EINVAL,
                                                 CERR_POSIX_EINVAL);
      rc = CERR_POSIX_EINVAL;
    } else if (!has(nw, NH_F_ECD_VALID)) {
      trace<tp::atom_nhop_modify_mh_handler_290>(c.action, nw->ipv4_addr, nw->internal_label, CERR_POSIX_EINVAL,
                                                 CERR_POSIX_EINVAL, c.trans);
      rc = CERR_POSIX_EINVAL;
    } else {
      nhop_walk_ctx w;
      rc = first_child(c, &w);
      if (rc != 0)
        trace<tp::atom_nhop_modify_mh_handler_291>(c.action, nw->ipv4_addr, nw->internal_label, rc, rc, c.trans,
                                                   0u);
      else
        trace<tp::atom_nhop_modify_mh_handler_292>(c.action, nw->ipv4_addr, w.first_sw_type, 0u, 0u);
      nw->first_sw_type = w.first_sw_type;
    }
    if (rc != 0) {
      trace<tp::atom_nhop_handler_313>(c.action, c.type, nw->ipv4_addr, nw->internal_label, c.trans);
      return rc;
    }
  }
  // Copied before the walk, so dependants that read the stored record during their re-run see the
  // new data.
  dnx_l2fib_nhop_ctx_copy(c.pd, nw);
  nhop_walk_ctx w;
  fill_walk(&w, nw);
  const uint32_t rc = l2fib_walk_children_by_type(OBJ_NHOP, OBJ_ALL, c.obj, dnx_l2fib_nhop_dependant_rerun_cb, &w);
  trace_mh_stats(rc, c.trans);
  if (rc != 0 || w.error != 0) {
    trace<tp::atom_nhop_handler_314>(c.action, c.type, nw->ipv4_addr, nw->internal_label, w.error, w.error);
    return rc;  // the hardware update stays pending
  }
  clear_flags(c.pd, NH_F_HW_UPDATE_PENDING);
  clear_flags(nw, NH_F_HW_UPDATE_PENDING);
  return complete(c, 0);
}

// Works in make-before-break order: save the old keys, create the new encapsulations, store the
// record, re-run the dependants, and only then delete what nothing in the new record uses.
uint32_t modify_ip(const call &c) {
  dnx_l2fib_nhop_ctx_type *pd = c.pd, *nw = c.nw;
  // Read now, because the copy below overwrites the stored key.
  const uint64_t old_label_key = pd->local_label_encap_key;
  const bool label_changed = has(nw, NH_F_LOCAL_LABEL_CHANGED);
  if (label_changed)
    if (uint32_t rc = dnx_l2fib_ecd_local_label_create_encap(nw)) return rc;
  const bool remade = is_npu_j2_comp_mode != 0 && nw->is_ldi_hfec != 0 &&
                      has(nw, NH_F_FEC_CHANGED | NH_F_PATHS_CHANGED);
  uint64_t old_keys[kRecMaxPaths] = {};
  const unsigned old_count = static_cast<uint8_t>(pd->rec.num_primary + pd->rec.num_backup);
  if (remade) {
    // A private copy is needed: both the stored record and nw hold the new keys by the time the
    // old ones are compared.
    std::memcpy(old_keys, pd->rec.encap_keys, sizeof old_keys);
    // A failure is traced and the MODIFY goes on, so dependants are still re-run with the rest of
    // the new data.
    if (uint32_t rc = dnx_l2fib_rec_nhop_bgp_encap_create(nw, c.trans))
      trace<tp::atom_nhop_handler_315>(c.action, c.type, nw->ipv4_addr, 0u, rc, rc, c.trans);
  }
  dnx_l2fib_nhop_ctx_copy(pd, nw);
  nhop_walk_ctx w;
  fill_walk(&w, nw);
  w.trans_id = c.trans;
  const uint32_t rc = l2fib_walk_children_by_type(OBJ_NHOP, OBJ_ALL, c.obj, dnx_l2fib_nhop_update_all, &w);
  trace_ip_stats(rc, c.trans);
  if (rc != 0 || w.error != 0) trace<tp::atom_nhop_handler_316>(c.action, c.type, nw->ipv4_addr, w.error, c.trans);
  // An old key is deleted only when the new record no longer holds it.
  if (label_changed && old_label_key != 0 && old_label_key != nw->local_label_encap_key)
    if (uint32_t drc = mplsnh_delete(old_label_key))
      trace<tp::atom_nhop_handler_317>(c.action, c.type, nw->ipv4_addr, 0u, drc, drc);
  if (remade && has(nw, NH_F_FEC_CHANGED)) {
    uint64_t gone[kRecMaxPaths] = {};
    // Old keys {A, B, B, 0} against new keys {B, C} leave only A to delete. The whole new array
    // can serve as the keep list, because its unused zero entries match no non-zero key.
    const unsigned n = keys_to_delete(old_keys, old_count, nw->rec.encap_keys, kRecMaxPaths, gone);
    dnx_l2fib_rec_nhop_mpls_encap_delete_all(gone, static_cast<uint8_t>(n), c.trans);
    trace<tp::atom_nhop_handler_317>(c.action, c.type, nw->ipv4_addr, n, 0u, 0u);
  }
  clear_flags(pd, NH_F_HW_UPDATE_PENDING);
  clear_flags(nw, NH_F_HW_UPDATE_PENDING);
  // Unlike the early returns, a failed walk is still stamped, and its code goes back to the
  // caller.
  return complete(c, rc);
}

uint32_t do_modify(const call &c) {
  // A MODIFY in another state is traced and reported as success with the stored data untouched; a
  // later BIND reads the FIB's fields anew.
  if (c.pd->state != kStateBound) {
    trace<tp::atom_nhop_handler_310>(c.action, c.type, c.pd->ipv4_addr, c.pd->state, c.trans);
    return 0;
  }
  if (!has(c.nw, NH_F_ECD_VALID)) {
    trace<tp::atom_nhop_handler_311>(c.action, c.type, c.nw->ipv4_addr, 0u, ERR_ARG_OR_STATE, ERR_ARG_OR_STATE);
    return ERR_ARG_OR_STATE;
  }
  // Drops the bits the mask leaves out, so that get_l3fib_info starts from clean change bits.
  c.nw->flags &= kFlagsModifyClear;
  modify_print(c);
  bool is_recursive = false;
  if (uint32_t rc = get_l3fib_info(c, &is_recursive)) {
    trace<tp::atom_nhop_handler_312>(c.action, c.type, c.nw->ipv4_addr, 0u, rc, rc, c.trans);
    return rc;
  }
  // Nothing that concerns dependants has changed, so the record is refreshed without a walk.
  if ((c.nw->flags & kWalkFlags) == 0) {
    dnx_l2fib_nhop_ctx_copy(c.pd, c.nw);
    clear_flags(c.pd, NH_F_HW_UPDATE_PENDING);
    clear_flags(c.nw, NH_F_HW_UPDATE_PENDING);
    return complete(c, 0);
  }
  return has(c.nw, NH_F_MULTI_HOMED) ? modify_mh(c) : modify_ip(c);
}

uint32_t dispatch(const call &c) {
  switch (c.action) {
    case ACT_CREATE: {
      std::memset(c.pd, 0, sizeof *c.pd);
      // The memset has just wiped the id that handler took for this call, so it is written back.
      c.pd->trans_id = c.trans;
      c.pd->in_use = 1;
      c.pd->state = kStateCreated;
      return complete(c, dnx_l2fib_hal_nhop_create(c.pd));
    }
    case ACT_MODIFY:
      return do_modify(c);
    case ACT_DELETE:
      // Only the state changes here; encapsulation objects are released by UNBIND, which therefore
      // has to come first.
      c.pd->state = kStateDeleted;
      return complete(c, 0);
    case ACT_BIND:
      return do_bind(c);
    case ACT_UNBIND:
      return do_unbind(c);
    default:
      trace<tp::atom_nhop_handler_320>(c.action, c.type, c.pd->ipv4_addr, 0u, ERR_NOT_HANDLED, ERR_NOT_HANDLED);
      return complete(c, ERR_NOT_HANDLED);
  }
}

// Entry for each nexthop event: it finds the stored record, takes a transaction id, builds the new
// record and dispatches on the action. Failures up to that point return with no stamp written.
uint32_t handler(dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action, void *obj) {
  dnx_l2fib_nhop_ctx_type nw{};
  uint32_t v = 0;
  // Only the success of this read matters; the value is overwritten by the next one.
  if (uint32_t rc = l2fib_access_field(type, obj, 173, &v)) {
    trace<tp::atom_nhop_handler_305>(action, type, 0u, 173u, rc, rc);
    return rc;
  }
  if (uint32_t rc = l2fib_access_field(type, obj, 228, &v)) {
    trace<tp::atom_nhop_handler_306>(action, type, 0u, 228u, rc, rc, 0u);
    return rc;
  }
  // A non-zero field 228 means the object is skipped with success, before its stored record is
  // even looked up.
  if (v != 0) return 0;
  dnx_l2fib_nhop_ctx_type *pd = nullptr;
  const uint32_t prc = l2fib_access_field(type, obj, 0, &pd);
  if (prc != 0 || pd == nullptr) {
    trace<tp::atom_nhop_handler_307>(action, type, 0u, prc, 0u);
    // prc is 0 when the read worked but gave no record, so an object without one is reported as
    // success.
    return prc;
  }
  if (ctx == nullptr) ctx = common_ctx();
  const trans_ids t = take_trans_id(ctx, &pd->trans_id, action);
  trace<tp::atom_nhop_handler_308>(action, type, pd->ipv4_addr, t.prev, 0u, t.id);
  const call c{type, action, obj, ctx, pd, &nw, t.id};
  if (uint32_t rc = update_nhop_ctx(c)) {
    trace<tp::atom_nhop_handler_309>(action, type, nw.ipv4_addr, 0u, rc, rc, t.id);
    return rc;
  }
  // The counters are process-wide, so they restart here for the walk traces to cover this call
  // alone.
  g_stats = {};
  return dispatch(c);
}

}  // namespace

}  // namespace xcon::nhop

extern "C" {

// Exported: the slot holds it and the core may look it up by name.
__attribute__((visibility("default"))) uint32_t dnx_l2fib_common_nhop_handler(void *, dnx_l2fib_common_ctx_type *ctx,
                                                                             uint32_t type, uint32_t action,
                                                                             void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return xcon::nhop::handler(ctx, type, action, obj); });
}

void dnx_l2fib_nhop_ctx_copy(l2fib::dnx_l2fib_nhop_ctx_type *pd, const l2fib::dnx_l2fib_nhop_ctx_type *nw) {
  if (pd == nullptr || nw == nullptr) return;
  using xcon::nhop::kCopiedFlags;
  // Clears the copied bits before merging, so a bit that is off in the new record goes off in the
  // stored one too.
  pd->flags = static_cast<uint16_t>((pd->flags & ~kCopiedFlags) | (nw->flags & kCopiedFlags));
  pd->ipv4_addr = nw->ipv4_addr;
  pd->first_sw_type = nw->first_sw_type;
  pd->internal_label = nw->internal_label;
  pd->iid = nw->iid;
  pd->local_label_encap_key = nw->local_label_encap_key;
  // One block copy moves te_ifh and the fields laid out after it, the same range that bind copies
  // and unbind clears.
  std::memcpy(&pd->te_ifh, &nw->te_ifh, xcon::nhop::kEcdBytes);
  pd->rec = nw->rec;
}

}  // extern "C"

// A PW's own L2 FEC over a recursive (BGP-labelled) nexthop: one MPLS encapsulation per resolved path pushing the
// PW's service label and the path's BGP label, and a second-level FEC over them.
#include <algorithm>
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/syspro/syspro.h"
#include "engine_internal.h"

namespace {

using l2fib::dnx_l2fib_pw_ctx_type;
using l2fib::kRecMaxPaths;

// Gives a PW either the IGP FEC key or a FEC of its own, and removes the latter again. get_fec
// picks a key for each resolved path with path_encap_key, creates the encapsulations with
// encap_create, creates a FEC that refers to them, and then deletes the old encapsulations that
// are no longer used. What was created is recorded in pw->rec_fec, which the next get_fec and
// free_fec depend on to find what to reuse or delete. fec_key_in_use and PW_F_REC_FEC tell which
// of the two FECs the PW runs on.
constexpr uint64_t kPwEncapPrefix = 0xF1B0000000000000ull;  // the nexthop's own encapsulations use 0xF1A
constexpr uint32_t kEncapDistinctMax = 0xFFF;                  // bits 40-51
// Sets bits 32-39 of the service label's word, which lie in the first attribute above the 32-bit
// label.
constexpr uint64_t kServiceLabelAttrs = 0xFF00000000ull;
constexpr uint32_t kFecKeyBase = 0x80000000u;

struct fec_key {
  uint32_t word[3];
};
// The key is copied byte for byte into twelve-byte fields and split into eight and four bytes by
// to_npu_key, so padding or a further word would break both.
static_assert(sizeof(fec_key) == 12);

// The array reference fixes the length, so passing a key field of another size does not compile.
bool zero_key(const uint8_t (&k)[12]) {
  return std::all_of(std::begin(k), std::end(k), [](uint8_t b) { return b == 0; });
}

// Bytes 0-7 become key and bytes 8-11 become part. The copies go through memcpy because a byte
// pointer need not be aligned for wider reads.
dpa_ipnhgroup_key to_npu_key(const uint8_t *bytes) {
  dpa_ipnhgroup_key k{};
  std::memcpy(&k.key, bytes, 8);
  std::memcpy(&k.part, bytes + 8, 4);
  return k;
}

uint64_t first8(const uint8_t *bytes) {
  uint64_t v;
  std::memcpy(&v, bytes, 8);
  return v;
}

// One primary path and no backup: the FEC carries the path twice, the copy as its backup.
uint32_t fec_slots(uint32_t primary, uint32_t backup) {
  // For example, 1 primary and 0 backup give 2 slots, 1 and 1 also give 2, and 3 and 0 give 3.
  return primary + backup + (primary == 1 && backup == 0 ? 1 : 0);
}

// Creates one encapsulation object under key. With chain set, the BGP side is reached by a
// reference to the object named by chain_key; otherwise the BGP label is pushed as a second label.
// *out is written only on success, so a caller that zeroes it first can read 0 as "not created".
uint32_t encap_create(uint64_t svc, uint64_t bgp, uint64_t npu_mask, uint32_t pwe, uint8_t shg, uint64_t *out,
                      const uint64_t *chain_key, uint64_t key, uint8_t chain, uint32_t) {
  ofa::object<dpa_mplsnh> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_mplsnh_set_key(o.get(), key);
  dpa_mplsnh_set_protocol(o.get(), 0);
  dpa_mplsnh_set_action(o.get(), 1);
  dpa_mplsnh_set_npu_mask(o.get(), npu_mask);
  // A label entry is the caller's label word as it stands: label, then its two 16-bit attributes.
  uint64_t labels[10] = {svc};
  uint32_t count = 1;
  ofa::object<dpa_mplsnh> next;
  if (chain != 0) {
    dpa_mplsnh_set_use_chain_encap(o.get(), 1);
    if (chain_key != nullptr && next) {
      dpa_mplsnh_set_key(next.get(), *chain_key);
      ofa_mplsnh_set_ipvrf_next_obj_ipvrf_refkey(o.get(), next.get());
    }
  } else if (static_cast<uint32_t>(bgp) != 0) {
    // The test above looks at the low 32 bits alone, so a word with attributes but a zero label
    // adds no entry.
    labels[count++] = bgp;
  }
  dpa_mplsnh_set_num_labels(o.get(), count);
  dpa_mplsnh_set_global_encap(o.get(), 1);
  // The whole ten-word array is handed over whatever the count; num_labels says how many entries
  // are in use, 1 or 2.
  dpa_mplsnh_set_label_array(o.get(), reinterpret_cast<const uint8_t *>(labels), sizeof labels);
  dpa_mplsnh_set_alloc_sz(o.get(), 1);
  dpa_mplsnh_set_mpls_pwe_type(o.get(), 1);
  dpa_mplsnh_set_shg_id(o.get(), shg);
  dpa_mplsnh_set_pwe_params(o.get(), pwe);
  dpa_mplsnh_set_create_opt(o.get(), 3);
  const auto rc = static_cast<uint32_t>(dpa_mplsnh_create(o.get()));
  uint64_t trans = 0;
  dpa_mplsnh_get_trans_id(o.get(), &trans);
  // cw keeps the flag's own bit value, while fl is reduced to 0 or 1; both serve the traces below.
  const uint32_t cw = pwe & l2fib::PW_F_CONTROL_WORD, fl = (pwe & l2fib::PW_F_FLOW_LABEL) ? 1 : 0;
  if (rc != 0) {
    engine::trace<l2fib::tp::engine_encap_create_failed>(svc, bgp, key, shg, chain);
    engine::trace<l2fib::tp::engine_encap_create_failed_rc>(cw, fl, trans, rc);
  } else {
    if (out != nullptr) *out = key;
    engine::trace<l2fib::tp::engine_encap_created>(svc, bgp, key, shg, chain);
    engine::trace<l2fib::tp::engine_encap_created_rc>(cw, fl, trans, rc);
  }
  return rc;
}

// Nothing is returned to the caller: a failure shows up only in the traces. The done trace follows
// in either case and carries rc, which stays at ENOMEM when no object could be had.
void encap_delete(uint64_t key) {
  engine::trace<l2fib::tp::engine_encap_delete>(key);
  ofa::object<dpa_mplsnh> o;
  uint32_t rc = CERR_POSIX_ENOMEM;
  if (o) {
    const uint8_t none[80] = {};
    dpa_mplsnh_set_key(o.get(), key);
    dpa_mplsnh_set_label_array(o.get(), none, sizeof none);
    dpa_mplsnh_set_action(o.get(), 0);
    rc = ofa::delete_rc<dpa_mplsnh>(static_cast<uint32_t>(dpa_mplsnh_delete(o.get())));
  }
  if (rc != 0) engine::trace<l2fib::tp::engine_encap_delete_failed>(key, rc);
  engine::trace<l2fib::tp::engine_encap_delete_done>(key, rc);
}

void fec_delete(const uint8_t *key, uint16_t primary, uint16_t backup, uint32_t) {
  const uint64_t k8 = first8(key);
  engine::trace<l2fib::tp::engine_fec_delete>(k8, primary, backup);
  // Uses the same slot rule as the create, so callers pass the counts stored with the FEC. Counts
  // of 0 and 0 would give no slot at all, hence the minimum of one.
  ofa::object<dpa_ipnhgroup> o(std::max<uint32_t>(1, fec_slots(primary, backup)));
  uint32_t rc = CERR_POSIX_ENOMEM;
  uint64_t trans = 0;
  if (o) {
    dpa_ipnhgroup_set_key(o.get(), to_npu_key(key));
    rc = ofa::delete_rc<dpa_ipnhgroup>(static_cast<uint32_t>(dpa_ipnhgroup_delete(o.get())));
    dpa_ipnhgroup_get_trans_id(o.get(), &trans);
  }
  if (rc != 0)
    engine::trace<l2fib::tp::engine_fec_delete_failed>(k8, rc);
  else
    engine::trace<l2fib::tp::engine_fec_deleted>(k8, trans);
}

// With n at 0 the answer is false, which is what the first path of a PW relies on.
bool holds(const uint64_t *keys, unsigned n, uint64_t key) { return std::find(keys, keys + n, key) != keys + n; }

bool store_has_encap(uint64_t key) {
  ofa::object<dpa_mplsnh> o;
  if (!o) return true;  // cannot tell: take the next value
  dpa_mplsnh_set_key(o.get(), key);
  // A successful get means the key is in use; any failure is read as a free key.
  return dpa_mplsnh_get(o.get()) == 0;
}

// A path's encapsulation key: two PWs with equal labels must not share one, so the key carries a distinguishing
// value. A key of these labels the PW holds already is kept (its path did not change); else the smallest value
// whose object is free.
uint64_t path_encap_key(const dnx_l2fib_pw_ctx_type &pw, uint32_t bgp_label, const uint64_t *taken, unsigned ntaken) {
  // Prefix in bits 52-63, distinguishing value in 40-51, service label in 20-39, BGP label in
  // 0-19. Service label 0x64 and BGP label 0xC8 give 0xF1B00000064000C8, and with distinguishing
  // value 1 the key is 0xF1B00100064000C8.
  const uint64_t base = kPwEncapPrefix | (uint64_t{pw.imp_label & 0xFFFFFu} << 20) | (bgp_label & 0xFFFFFu);
  constexpr uint64_t kDistinct = uint64_t{kEncapDistinctMax} << 40;
  // Masking out the distinguishing bits finds a held key whatever value it got. The check against
  // taken keeps two paths with the same BGP label from ending up with one key.
  for (uint64_t key : pw.rec_fec.encap_keys)
    if (key != 0 && (key & ~kDistinct) == base && !holds(taken, ntaken, key)) return key;
  // Up to 4096 values are tried, and each one not already taken costs a read of the store. A
  // result of 0 means that none was free.
  for (uint64_t d = 0; d <= kEncapDistinctMax; d++) {
    const uint64_t key = base | (d << 40);
    if (!holds(taken, ntaken, key) && !store_has_encap(key)) return key;
  }
  return 0;
}

// Maps 0 to 0 and 2 to 1; every other value, 1 included, becomes 2.
uint8_t dpa_shg(uint32_t pi_shg) { return pi_shg == 2 ? 1 : pi_shg == 0 ? 0 : 2; }

// Changes only the key in use and the flag. rec_fec keeps its record, so objects created earlier
// must be removed through free_fec.
void use_igp(dnx_l2fib_pw_ctx_type *pw) {
  std::memcpy(pw->fec_key_in_use, pw->igp_fec_key, sizeof pw->fec_key_in_use);
  pw->flags &= ~l2fib::PW_F_REC_FEC;
}

bool rec_disabled(const dnx_l2fib_pw_ctx_type *pw) {
  // Either the PW's own flag or the global switch is enough. Before the core has handed over its
  // context, the global switch counts as off.
  return (pw->flags & l2fib::PW_F_NO_REC_RESOLUTION) || (global_ctx_ptr != nullptr && global_ctx_ptr->rfec_disable);
}

// Returns 0 on every path; a failed delete is visible only in the traces. The PW's own objects are
// deleted only while recursive resolution is enabled and a key is in use; an IGP FEC is not
// deleted, the PW merely forgets its key.
uint32_t free_fec(dnx_l2fib_pw_ctx_type *pw, uint32_t trans) {
  static const char *const fn = "dnx_l2fib_free_fec";
  if (pw == nullptr) return 0;
  if (!syspro_config_get_two_level_lb()) {
    ENGINE_DEBUG(engine::DBG_DETAIL, "%s: rec_nhop not supported,no need to delete FEC", fn);
    return 0;
  }
  if (!rec_disabled(pw)) {
    if (zero_key(pw->fec_key_in_use)) return 0;
    if ((pw->flags & l2fib::PW_F_REC_FEC) || pw->rec_fec_allocated) {
      auto &r = pw->rec_fec;
      // The FEC goes before the encapsulations because it refers to them.
      fec_delete(r.key, r.num_primary, r.num_backup, trans);
      for (uint64_t k : r.encap_keys)
        if (k != 0) encap_delete(k);
      // With the record cleared, the next get_fec finds neither an old FEC to replace nor
      // encapsulation keys to reuse.
      std::memset(&r, 0, sizeof r);
      return 0;
    }
    ENGINE_DEBUG(engine::DBG_DETAIL, "%s: IGP fec, no need to delete rec_nhop FEC", fn);
  }
  std::memset(pw->fec_key_in_use, 0, sizeof pw->fec_key_in_use);
  return 0;
}

// The block's key takes precedence over the path's own. When both are zero the slot gets no
// reference.
void set_fec_ref(dpa_ipnhgroup *g, uint32_t slot, const l2fib::rec_nhop_block &blk, const l2fib::rec_path &p) {
  if (!zero_key(blk.ldi_hfec_key.bytes))
    dpa_ipnhgroup_set_ipnhgroup_refkey(g, slot, to_npu_key(blk.ldi_hfec_key.bytes));
  else if (!zero_key(p.nhg_key.bytes))
    dpa_ipnhgroup_set_ipnhgroup_refkey(g, slot, to_npu_key(p.nhg_key.bytes));
}

// Leaves the PW with a usable key in fec_key_in_use, or returns an error and leaves that key as it
// was. The IGP key is used when two-level load balancing is off, when recursion is disabled or
// when the PW has no recursive nexthop.
uint32_t get_fec(dnx_l2fib_pw_ctx_type *pw, uint32_t trans) {
  if (pw == nullptr) return l2fib::ERR_ARG_OR_STATE;
  if (!syspro_config_get_two_level_lb()) {
    use_igp(pw);
    ENGINE_DEBUG(engine::DBG_DETAIL, "%s: BGP LU not supported, saved fec key - %#lx ", "dnx_l2fib_get_fec",
                 static_cast<unsigned long>(first8(pw->fec_key_in_use)));
    return 0;
  }
  if (rec_disabled(pw)) {
    use_igp(pw);
    return 0;
  }
  if (!pw->has_rec_nhop) {
    // Must run before use_igp, since free_fec decides by the key in use and the flag that use_igp
    // overwrites.
    if (pw->rec_fec_allocated) free_fec(pw, trans);
    use_igp(pw);
    return 0;
  }
  if (pw->rec_nhop == nullptr) {
    engine::trace<l2fib::tp::engine_get_fec_failed>(pw->xid, pw->imp_label, l2fib::ERR_ARG_OR_STATE);
    return l2fib::ERR_ARG_OR_STATE;
  }
  l2fib::rec_nhop_block blk;
  // Everything below works on this copy, so the clamped counts and the paths belong to the same
  // reading.
  std::memcpy(&blk, &static_cast<const l2fib::dnx_l2fib_nhop_ctx_type *>(pw->rec_nhop)->rec, sizeof blk);
  // The block holds eight paths whatever its counts say.
  const uint32_t primary = std::min<uint32_t>(blk.num_primary, kRecMaxPaths);
  // Primary paths have priority for the eight places: 6 primary and 5 backup are cut to 6 and 2.
  const uint32_t backup = std::min<uint32_t>(blk.num_backup, kRecMaxPaths - primary);
  const uint32_t total = primary + backup;
  if (total == 0) {
    engine::trace<l2fib::tp::engine_rec_no_paths>(pw->xid);
    engine::trace<l2fib::tp::engine_get_fec_failed>(pw->xid, pw->imp_label, l2fib::ERR_ARG_OR_STATE);
    return l2fib::ERR_ARG_OR_STATE;
  }

  uint64_t keys[kRecMaxPaths] = {};
  // chosen holds the keys picked, keys those actually created. A key whose create failed stays in
  // chosen, so a later path does not pick it, but is missing from keys, so the FEC loop does not
  // refer to it.
  uint64_t chosen[kRecMaxPaths] = {};
  const uint64_t npu_mask = syspro_config_get_avail_npu_mask() & 0xFF;
  for (uint32_t i = 0; i < total; i++) {
    chosen[i] = path_encap_key(*pw, blk.paths[i].bgp_label, chosen, i);
    if (chosen[i] == 0) continue;
    // Builds the label word that encap_create expects: label in the low 32 bits, attributes in the
    // high 32.
    const uint64_t bgp = (uint64_t{blk.paths[i].label_word2} << 32) | blk.paths[i].bgp_label;
    encap_create(pw->imp_label | kServiceLabelAttrs, bgp, npu_mask, pw->flags, dpa_shg(pw->shg), &keys[i],
                 &blk.encap_keys[i], chosen[i], is_npu_j2_comp_mode != 0, trans);
  }

  auto &old = pw->rec_fec;
  const uint8_t multi = blk.flags & l2fib::REC_F_MULTI_PRIMARY;
  bool old_remains = !zero_key(old.key);
  if (old_remains && (old.flags & l2fib::REC_F_MULTI_PRIMARY) != multi) {
    // The key changes with the bit: the old FEC goes first.
    fec_delete(old.key, old.num_primary, old.num_backup, trans);
    old_remains = false;
  }

  // Service label 0x64 and xid 7 give the words 0x80000064, 7, 0, and with several primaries the
  // first becomes 0x81000064. No path enters the key, so a change of paths alone keeps it.
  const fec_key key{{kFecKeyBase | (uint32_t{multi ? 1u : 0u} << 24) | (pw->imp_label & 0xFFFFFu), pw->xid, 0}};
  const bool single = primary == 1 && backup == 0;
  uint32_t rc = CERR_POSIX_ENOMEM;
  ofa::object<dpa_ipnhgroup> g(fec_slots(primary, backup));
  if (g) {
    dpa_ipnhgroup_set_key(g.get(), to_npu_key(reinterpret_cast<const uint8_t *>(&key)));
    dpa_ipnhgroup_set_num_primary_paths(g.get(), primary);
    // A single path is announced as one primary and one backup, matching the two slots that
    // fec_slots reserved.
    dpa_ipnhgroup_set_num_bkup_paths(g.get(), single ? 1 : backup);
    dpa_ipnhgroup_set_is_cascaded(g.get(), 0);
    dpa_ipnhgroup_set_fec_level(g.get(), 2);
    for (uint32_t i = 0; i < total; i++) {
      const l2fib::rec_path &p = blk.paths[i];
      if (keys[i] != 0) {
        dpa_ipnhgroup_set_mplsnh_refkey(g.get(), i, keys[i]);
        dpa_ipnhgroup_set_use_mpls_encap(g.get(), i, 1);
      }
      set_fec_ref(g.get(), i, blk, p);
      if (p.port != 0) dpa_ipnhgroup_set_port(g.get(), i, p.port);
      // Protection handles matter only when there are real backup paths; otherwise 0 is set
      // explicitly.
      dpa_ipnhgroup_set_nhprotect_refhdl(g.get(), i, backup != 0 ? p.protect_hdl : 0);
      engine::trace<l2fib::tp::engine_fec_path>(pw->xid, i, keys[i], p.port, backup != 0 ? p.protect_hdl : 0);
      engine::trace<l2fib::tp::engine_fec_path_ref>(pw->xid, i, first8(p.nhg_key.bytes));
    }
    // Fills slot 1 with the copy of path 0: same encapsulation, reference and port, and no
    // protection handle.
    if (single) {
      const l2fib::rec_path &p = blk.paths[0];
      dpa_ipnhgroup_set_nhprotect_refhdl(g.get(), 1, 0);
      dpa_ipnhgroup_set_mplsnh_refkey(g.get(), 1, keys[0]);
      dpa_ipnhgroup_set_use_mpls_encap(g.get(), 1, 1);
      set_fec_ref(g.get(), 1, blk, p);
      dpa_ipnhgroup_set_port(g.get(), 1, p.port);
    }
    dpa_ipnhgroup_set_create_opt(g.get(), 1);
    dpa_ipnhgroup_set_is_l2_fec(g.get(), 1);
    engine::trace<l2fib::tp::engine_fec_create>(pw->xid, first8(reinterpret_cast<const uint8_t *>(&key)), primary,
                                                backup);
    engine::trace<l2fib::tp::engine_fec_create_opts>(pw->xid, 1u, 1u);
    rc = static_cast<uint32_t>(dpa_ipnhgroup_create(g.get()));
    uint64_t ftrans = 0;
    dpa_ipnhgroup_get_trans_id(g.get(), &ftrans);
    if (rc == 0) {
      engine::trace<l2fib::tp::engine_fec_created>(pw->xid, first8(reinterpret_cast<const uint8_t *>(&key)), ftrans);
    } else {
      engine::trace<l2fib::tp::engine_fec_create_failed>(pw->xid, first8(reinterpret_cast<const uint8_t *>(&key)),
                                                         rc);
      engine::trace<l2fib::tp::engine_fec_create_failed_trans>(pw->xid, ftrans);
    }
  }

  // The previous encapsulations go now, except those the new paths still use.
  for (uint64_t k : old.encap_keys)
    if (k != 0 && !holds(keys, kRecMaxPaths, k)) encap_delete(k);
  // The key is kept only if the create succeeded; a zeroed key makes the next call treat the PW as
  // having no old FEC. The encapsulation keys are stored either way, so that call can still reuse
  // or delete them.
  if (rc == 0)
    std::memcpy(old.key, &key, sizeof old.key);
  else
    std::memset(old.key, 0, sizeof old.key);
  old.num_primary = static_cast<uint16_t>(primary);
  old.num_backup = static_cast<uint16_t>(backup);
  // Bit 2 (value 4) records that a FEC under the same key was still in place when this create was
  // issued.
  old.flags = static_cast<uint8_t>((blk.flags & 3u) | (old_remains ? 4u : 0u));
  std::memcpy(old.encap_keys, keys, sizeof keys);

  if (rc != 0) {
    engine::trace<l2fib::tp::engine_get_fec_failed>(pw->xid, pw->imp_label, rc);
    return rc;
  }
  // The switch to the new key comes last, after the create has succeeded.
  std::memcpy(pw->fec_key_in_use, &key, sizeof pw->fec_key_in_use);
  pw->flags |= l2fib::PW_F_REC_FEC;
  return 0;
}

}  // namespace

// The library builds with hidden visibility, so an entry point without this attribute could not be
// linked from outside.
#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

ENGINE_EXPORT uint32_t dnx_l2fib_get_fec(dnx_l2fib_pw_ctx_type *pw, uint32_t trans) {
  return hostos::c_entry([&]() -> uint32_t { return get_fec(pw, trans); });
}
ENGINE_EXPORT uint32_t dnx_l2fib_free_fec(dnx_l2fib_pw_ctx_type *pw, uint32_t trans) {
  return hostos::c_entry([&]() -> uint32_t { return free_fec(pw, trans); });
}
ENGINE_EXPORT uint32_t dnx_l2fib_rec_nhop_mpls_encap_create(uint64_t svc, uint64_t bgp, uint64_t npu_mask,
                                                            uint32_t pwe, uint8_t shg, uint64_t *out,
                                                            const uint64_t *chain_key, uint64_t key, uint8_t chain,
                                                            uint32_t trans) {
  return hostos::c_entry(
      [&]() -> uint32_t { return encap_create(svc, bgp, npu_mask, pwe, shg, out, chain_key, key, chain, trans); });
}
ENGINE_EXPORT void dnx_l2fib_rec_nhop_mpls_encap_delete(uint64_t key, uint32_t) {
  hostos::c_entry([&] { encap_delete(key); });
}
ENGINE_EXPORT void dnx_l2fib_rec_nhop_mpls_encap_delete_all(const uint64_t *keys, uint8_t count, uint32_t) {
  hostos::c_entry([&] {
    // A null array is accepted, and zero entries are skipped as unused places.
    if (keys == nullptr) return;
    for (uint8_t i = 0; i < count; i++)
      if (keys[i] != 0) encap_delete(keys[i]);
  });
}
ENGINE_EXPORT void dnx_l2fib_rec_nhop_l2fib_fec_delete(const uint8_t *key, uint16_t primary, uint16_t backup,
                                                       uint32_t trans) {
  hostos::c_entry([&] {
    if (key != nullptr) fec_delete(key, primary, backup, trans);
  });
}
ENGINE_EXPORT uint8_t dnx_l2fib_util_get_dpa_shg_id_from_pi_shg_id(uint32_t pi_shg) { return dpa_shg(pi_shg); }

// A BGP-labelled nexthop's resolved paths read from the NPU into its recursive-nexthop block, one MPLS
// encapsulation per path pushing its BGP label, and the encapsulation of a nexthop's local label.
#include <algorithm>
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/syspro/syspro.h"
#include "xcon_nhop.h"

namespace xcon::nhop {

using namespace l2fib;

namespace {

// A recursive encapsulation's key: the prefix, the whole 20-bit label above the address, the address.
constexpr uint64_t kRecEncapPrefix = 0xF1A0000000000000ull;
constexpr uint64_t kLocalLabelPrefix = 0x00B0000000000000ull;
// Goes into the second word of the local label's entry.
constexpr uint32_t kLocalLabelTtl = 255;
// Returned when the NPU still holds a FEC older than the FIB's transaction, before the recursive
// block is touched.
constexpr uint32_t kNpuTransOlder = 11;

// Reads through memcpy because the keys are byte arrays, which need not be aligned for a 64-bit
// load.
uint64_t first8(const uint8_t *b) {
  uint64_t v;
  std::memcpy(&v, b, sizeof v);
  return v;
}

// Label 0x12345 with address 0x0A000001 gives 0xF1A123450A000001. The mask keeps a wider label
// from running into the prefix.
uint64_t rec_encap_key(uint32_t label, uint32_t addr) {
  return kRecEncapPrefix | (uint64_t{label & kMaxLabel} << 32) | addr;
}

// The path's label entry: an EEI push label that fits 20 bits, else the first label of its MPLS encapsulation,
// else the parent push label when valid.
uint32_t path_label(const dpa_ipnhgroup *g, uint32_t i, const dnx_l2fib_nhop_ctx_type &rec, rec_path *p,
                    uint64_t *last_key) {
  uint64_t eei = 0;
  // The getter fills 64 bits, so the range is tested before the value is narrowed. A label that is
  // too wide falls through to the next source.
  if (dpa_ipnhgroup_is_set_eei_mpls_push_label(g, i) && dpa_ipnhgroup_get_eei_mpls_push_label(g, i, &eei) == 0 &&
      eei <= kMaxLabel) {
    p->bgp_label = static_cast<uint32_t>(eei);
    return 0;
  }
  uint8_t use_encap = 0;
  dpa_ipnhgroup_get_use_mpls_encap(g, i, &use_encap);
  if (use_encap != 0) {
    dpa_ipnhgroup_get_mplsnh_refkey(g, i, last_key);
    ofa::object<dpa_mplsnh> m;
    uint32_t rc = CERR_POSIX_ENOMEM;
    uint8_t labels[80] = {};
    if (m) {
      dpa_mplsnh_set_key(m.get(), *last_key);
      rc = static_cast<uint32_t>(dpa_mplsnh_get(m.get()));
      if (rc == 0) dpa_mplsnh_get_label_array(m.get(), labels, sizeof labels);
    }
    if (rc != 0) {
      trace<tp::atom_get_rec_nhop_data_271>(rec.ipv4_addr, i, *last_key, first8(rec.fec_key.bytes), rc, rc);
      return rc;
    }
    // Only the first 8 of the 80 bytes are taken, the first label and the word after it. They land
    // at the start of rec_path, so its label fields must stay there.
    std::memcpy(p, labels, 8);
    return 0;
  }
  p->bgp_label = rec.parent_push_label_valid ? rec.parent_push_label : 0;
  return 0;
}

// Reads the nexthop's FEC object from the NPU and fills the recursive block with path counts,
// flags, labels, keys and ports. bgp_encap_create works from this block, so it has to run
// afterwards.
uint32_t get_rec_nhop_data(dnx_l2fib_nhop_ctx_type *rec, uint32_t trans) {
  if (rec == nullptr) return ERR_ARG_OR_STATE;
  const uint64_t fec = first8(rec->fec_key.bytes);
  ofa::object<dpa_ipnhgroup> g(syspro_grid_get_max_ecmp_path_num());
  uint32_t rc = CERR_POSIX_ENOMEM;
  if (g) {
    // The 12-byte FEC key is split into an 8-byte key and a 4-byte part. The path keys are put
    // back together in the same way below.
    dpa_ipnhgroup_key k{};
    k.key = fec;
    std::memcpy(&k.part, rec->fec_key.bytes + 8, sizeof k.part);
    dpa_ipnhgroup_set_key(g.get(), k);
    rc = static_cast<uint32_t>(dpa_ipnhgroup_get(g.get()));
  }
  if (rc != 0) {
    trace<tp::atom_get_rec_nhop_data_269>(rec->ipv4_addr, rc, first8(rec->ldi_hfec_key.bytes), fec);
    return rc;
  }
  uint64_t npu_trans = 0;
  dpa_ipnhgroup_get_trans_id(g.get(), &npu_trans);
  // With fib_trans_id 500, an NPU id of 499 is refused and 500 is accepted.
  if (npu_trans < rec->fib_trans_id) return kNpuTransOlder;
  uint32_t primary = 0, backup = 0;
  dpa_ipnhgroup_get_num_primary_paths(g.get(), &primary);
  dpa_ipnhgroup_get_num_bkup_paths(g.get(), &backup);
  // Without a primary path there is nothing to resolve. The pending change flags are dropped along
  // with the error.
  if (primary == 0) {
    rec->flags &= static_cast<uint16_t>(~(NH_F_FEC_CHANGED | NH_F_PATHS_CHANGED | NH_F_ECD_FLAGS_CHANGED));
    return ERR_ARG_OR_STATE;
  }
  rec_nhop_block &blk = rec->rec;
  // Only exactly one primary and one backup count as protected, and then both paths are read. With
  // 4 primaries and 2 backups the backup count becomes 0 and just the primaries are read.
  const bool is_protected = primary == 1 && backup == 1;
  uint32_t paths = 2;
  if (is_protected) {
    blk.flags &= static_cast<uint8_t>(~REC_F_MULTI_PRIMARY);
  } else {
    backup = 0;
    blk.flags = static_cast<uint8_t>(primary > 1 ? blk.flags | REC_F_MULTI_PRIMARY : blk.flags & ~REC_F_MULTI_PRIMARY);
    // Further primaries are traced and cut off, since the block has room for kRecMaxPaths entries.
    if (primary > kRecMaxPaths) {
      trace<tp::atom_get_rec_nhop_data_270>(rec->ipv4_addr, primary, kRecMaxPaths, trans);
      primary = kRecMaxPaths;
    }
    paths = primary;
  }
  blk.ldi_hfec_key = rec->ldi_hfec_key;
  blk.num_primary = static_cast<uint16_t>(primary);
  blk.num_backup = static_cast<uint16_t>(backup);
  blk.flags = static_cast<uint8_t>((blk.flags & ~REC_F_PROTECTED) | (is_protected ? REC_F_PROTECTED : 0));
  uint64_t last_key = 0;
  for (uint32_t i = 0; i < paths; i++) {
    rec_path &p = blk.paths[i];
    // Clears what an earlier read left, because path_label does not write the second label word in
    // each of its cases.
    std::memset(&p, 0, sizeof p);
    if (uint32_t prc = path_label(g.get(), i, *rec, &p, &last_key)) return prc;
    dpa_ipnhgroup_key ref{};
    dpa_ipnhgroup_get_ipnhgroup_refkey(g.get(), i, &ref);
    std::memcpy(p.nhg_key.bytes, &ref.key, 8);
    std::memcpy(p.nhg_key.bytes + 8, &ref.part, 4);
    dpa_ipnhgroup_get_port(g.get(), i, &p.port);
    dpa_ipnhgroup_get_nhprotect_refhdl(g.get(), i, &p.protect_hdl);
    trace<tp::atom_get_rec_nhop_data_272>(rec->ipv4_addr, i, first8(blk.ldi_hfec_key.bytes), p.bgp_label);
    trace<tp::atom_get_rec_nhop_data_273>(rec->ipv4_addr, i, last_key, p.protect_hdl, trans);
  }
  trace<tp::atom_get_rec_nhop_data_274>(rec->ipv4_addr, primary, first8(blk.ldi_hfec_key.bytes), backup, 0u, 0u);
  return 0;
}

uint32_t bgp_encap_create(dnx_l2fib_nhop_ctx_type *rec, uint32_t trans) {
  if (rec == nullptr) {
    trace<tp::atom_rec_nhop_bgp_encap_create_259>(0u, 0u, 0u, trans, 0u);
    return ERR_ARG_OR_STATE;
  }
  rec_nhop_block &blk = rec->rec;
  // The counts come from the record: never more paths than it holds.
  const uint32_t paths = std::min<uint32_t>(uint32_t{blk.num_primary} + blk.num_backup, kRecMaxPaths);
  // Unused slots stay 0 and the whole array is copied at the end, so keys from a longer earlier
  // list do not survive. A caller that wants to delete the old keys must save them beforehand.
  uint64_t keys[kRecMaxPaths] = {};
  uint32_t rc = 0;
  for (uint8_t i = 0; i < paths; i++) {
    const rec_path &p = blk.paths[i];
    // The label sits in the low half and its second word in the high half: label 100 with second
    // word 255 gives 0x000000FF00000064.
    const uint64_t svc = (uint64_t{p.label_word2} << 32) | p.bgp_label;
    rc = dnx_l2fib_rec_nhop_mpls_encap_create(svc, 0, 0, 0, 0, &keys[i], nullptr,
                                              rec_encap_key(p.bgp_label, rec->ipv4_addr), 0, trans);
    trace<tp::atom_rec_nhop_bgp_encap_create_260>(i, rec->ipv4_addr, keys[i], trans, rc, rc);
  }
  std::memcpy(blk.encap_keys, keys, sizeof keys);
  return rc;
}

uint32_t local_label_create_encap(dnx_l2fib_nhop_ctx_type *rec) {
  if (rec == nullptr) return ERR_ARG_OR_STATE;
  // Label 0x12345 and address 0x0A000001 give 0x00B123450A000001. A label of up to 20 bits stays
  // below the prefix digits, so the addition carries nothing into them.
  const uint64_t key = (uint64_t{rec->ipv4_addr} | kLocalLabelPrefix) + (uint64_t{rec->local_label} << 32);
  ofa::object<dpa_mplsnh> o, next;
  uint32_t rc = CERR_POSIX_ENOMEM;
  uint64_t created = 0;
  if (o && next) {
    dpa_mplsnh_set_key(o.get(), key);
    dpa_mplsnh_set_key(next.get(), 0);
    ofa_mplsnh_set_ipvrf_next_obj_ipvrf_refkey(o.get(), next.get());
    dpa_mplsnh_set_is_pkt_recycle(o.get(), 1);
    dpa_mplsnh_set_global_encap(o.get(), 1);
    dpa_mplsnh_set_action(o.get(), 1);
    dpa_mplsnh_set_alloc_sz(o.get(), 1);
    dpa_mplsnh_set_num_labels(o.get(), 1);
    uint32_t labels[20] = {rec->local_label, kLocalLabelTtl};
    // The setter takes the array as raw bytes, so 20 words must match the 80 bytes that path_label
    // reads back.
    static_assert(sizeof labels == 80);
    dpa_mplsnh_set_label_array(o.get(), reinterpret_cast<const uint8_t *>(labels), sizeof labels);
    dpa_mplsnh_set_create_opt(o.get(), 1);
    rc = static_cast<uint32_t>(dpa_mplsnh_create(o.get()));
    if (rc == 0) dpa_mplsnh_get_key(o.get(), &created);
  }
  // created is still 0 after a failure, so the record does not keep the key of an earlier
  // encapsulation.
  rec->local_label_encap_key = created;
  NHOP_DEBUG("%s: local_label 0x%x create local_label mplsnh : key 0x%x returned %d",
             "dnx_l2fib_ecd_local_label_create_encap", rec->local_label, static_cast<unsigned>(key),
             static_cast<int>(rc));
  return rc;
}

}  // namespace

// Collects the keys that are no longer wanted, leaving out zeros, kept keys and repeats. Keys {5,
// 7, 5, 0} with keep {7} give out {5} and return 1. out needs room for count entries, at most
// kRecMaxPaths.
unsigned keys_to_delete(const uint64_t *keys, unsigned count, const uint64_t *keep, unsigned nkeep, uint64_t *out) {
  unsigned n = 0;
  count = std::min(count, kRecMaxPaths);
  for (unsigned i = 0; i < count; i++) {
    const uint64_t k = keys[i];
    if (k == 0 || std::find(keep, keep + nkeep, k) != keep + nkeep || std::find(out, out + n, k) != out + n)
      continue;
    out[n++] = k;
  }
  return n;
}

// Deletes one encapsulation by its key alone. The NPU's code goes through ofa::delete_rc before it
// is returned.
uint32_t mplsnh_delete(uint64_t key) {
  ofa::object<dpa_mplsnh> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_mplsnh_set_key(o.get(), key);
  return ofa::delete_rc<dpa_mplsnh>(static_cast<uint32_t>(dpa_mplsnh_delete(o.get())));
}

}  // namespace xcon::nhop

extern "C" {

uint32_t dnx_l2fib_get_rec_nhop_data(l2fib::dnx_l2fib_nhop_ctx_type *rec, uint32_t trans) {
  return hostos::c_entry([&]() -> uint32_t { return xcon::nhop::get_rec_nhop_data(rec, trans); });
}
uint32_t dnx_l2fib_rec_nhop_bgp_encap_create(l2fib::dnx_l2fib_nhop_ctx_type *rec, uint32_t trans) {
  return hostos::c_entry([&]() -> uint32_t { return xcon::nhop::bgp_encap_create(rec, trans); });
}
uint32_t dnx_l2fib_ecd_local_label_create_encap(l2fib::dnx_l2fib_nhop_ctx_type *rec) {
  return hostos::c_entry([&]() -> uint32_t { return xcon::nhop::local_label_create_encap(rec); });
}

}  // extern "C"

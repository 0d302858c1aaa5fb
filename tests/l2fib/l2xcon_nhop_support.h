// What the nexthop suites share: a nexthop object as the core holds it (key fields and the FIB's ECD record), its
// handler called through slot 17, the records and objects it leaves, and the nexthop buffers' points.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"

namespace l2nh {

namespace l2 = hostos::l2fib;
using l2fib::dnx_l2fib_nhop_ctx_type;

inline constexpr const char *kNhEvents = "dnx-l2fib/nhop/events";
inline constexpr const char *kNhErrors = "dnx-l2fib/nhop/errors";
inline constexpr uint32_t kAddr = 0x0a000001;  // 10.0.0.1
inline constexpr uint32_t kLocalLabel = 0x12345;

// NHOP field 61.
struct ecd_ptr {
  const uint8_t *data;
  uint32_t len;
  uint32_t pad;
};

// The FIB's bytes each nexthop's field 61 points at (kept for the process).
inline std::map<void *, std::vector<uint8_t>> &ecd_store() {
  static auto *m = new std::map<void *, std::vector<uint8_t>>;
  return *m;
}

// Field 61 of `nh`: the ECD block of `e` (its bytes 48-183) followed by `extra` bytes of the layer's part, the
// length `136 + extra + delta`.
inline void set_ecd(void *nh, const dnx_l2fib_nhop_ctx_type &e, uint32_t extra = 0, int delta = 0) {
  std::vector<uint8_t> &b = ecd_store()[nh];
  b.assign(static_cast<size_t>(136 + static_cast<int>(extra) + delta), 0x5a);
  std::memcpy(b.data(), &e.te_ifh, std::min<size_t>(136, b.size()));
  const ecd_ptr p{b.data(), static_cast<uint32_t>(b.size()), 0};
  l2::builder::set_block(nh, 61, &p, sizeof p);
}

inline void set_key(l2fib::fec_key_rec &k, uint64_t v, uint32_t part = 0) {
  std::memcpy(k.bytes, &v, 8);
  std::memcpy(k.bytes + 8, &part, 4);
}

// The ECD block of an IGP nexthop with local label kLocalLabel.
inline dnx_l2fib_nhop_ctx_type base_ecd() {
  dnx_l2fib_nhop_ctx_type e{};
  e.te_ifh = 0x3000;
  e.num_paths = 2;
  e.local_label = kLocalLabel;
  e.fib_trans_id = 5;
  set_key(e.fec_key, 0xf100000000000011ull, 0x11);
  set_key(e.ecd_hfec_key, 0xf200000000000022ull);
  set_key(e.ldi_hfec_key, 0xf400000000000044ull);
  set_key(e.ipv6_fec_key, 0xf300000000000033ull);
  e.parent_push_label = 16011;
  return e;
}

// The field each key type reads.
inline uint32_t key_field(uint32_t key_type) {
  switch (key_type) {
    case 1: return 56;
    case 2: case 4: return 57;
    case 3: return 229;
    case 5: return 59;
    case 6: return 58;
    default: return 222;
  }
}

inline void *make_nh(uint32_t id, uint32_t key_type, uint32_t key, const dnx_l2fib_nhop_ctx_type &e) {
  void *o = l2::builder::object(l2fib::OBJ_NHOP, id);
  l2::builder::set32(o, 173, 0);
  l2::builder::set32(o, 228, 0);
  l2::builder::set32(o, 55, key_type);
  l2::builder::set32(o, key_field(key_type), key);
  set_ecd(o, e);
  return o;
}

// The end of a scenario: the core stops (its thread joined, the libraries unloaded) before the process exits, so
// the leak check at exit sees no thread of an unloaded library.
inline int finish() {
  l2::driver_stop();
  return 0;
}

inline uint32_t nh_call(uint32_t action, void *o) {
  return l2::driver_call(L2FIB_SVC_ATOM, L2FIB_SLOT_nhop, l2fib::OBJ_NHOP, action, o);
}

inline dnx_l2fib_nhop_ctx_type *nh_pd(void *o) { return l2test::pd_of<dnx_l2fib_nhop_ctx_type>(l2fib::OBJ_NHOP, o); }

inline uint32_t table(const char *name) { return hostos_npuobj_ctl_table_id(name); }
inline size_t encaps() { return hostos_npuobj_ctl_count(table("mplsnh")); }
inline bool encap_exists(uint64_t key) {
  uint64_t v = 0;
  return hostos_npuobj_ctl_get(table("mplsnh"), &key, sizeof key, "action", 0, 0, &v) == 0;
}
inline uint64_t encap_field(uint64_t key, const char *f) {
  uint64_t v = ~0ull;
  if (hostos_npuobj_ctl_get(table("mplsnh"), &key, sizeof key, f, 0, 0, &v) != 0) return ~0ull;
  return v;
}
// Client objects constructed and not destroyed, of both tables the handler uses.
inline size_t live_objects() {
  return hostos_npuobj_ctl_live_clients(table("mplsnh")) + hostos_npuobj_ctl_live_clients(table("ipnhgroup"));
}

inline size_t count_points(const char *buffer, uint32_t point) { return l2test::points(buffer, point).size(); }

// A group of the NPU as the FIB resolved it: per path an EEI push label (when set), an encapsulation key (when it
// uses one), its group key, port and protection handle.
struct path_seed {
  bool eei_set = false;
  uint64_t eei = 0;
  uint64_t encap = 0;  // 0: no encapsulation
  uint64_t nhg = 0;
  uint32_t port = 0;
  uint64_t protect = 0;
};
inline dpa_ipnhgroup_key group_key(const dnx_l2fib_nhop_ctx_type &e) {
  dpa_ipnhgroup_key k{};
  std::memcpy(&k.key, e.fec_key.bytes, 8);
  std::memcpy(&k.part, e.fec_key.bytes + 8, 4);
  return k;
}
inline void seed_group(const dnx_l2fib_nhop_ctx_type &e, uint32_t primary, uint32_t backup,
                       const std::vector<path_seed> &paths, uint64_t trans) {
  const uint32_t t = table("ipnhgroup");
  const dpa_ipnhgroup_key k = group_key(e);
  hostos_npuobj_ctl_put(t, &k, sizeof k, "num_primary_paths", 0, &primary, 4);
  hostos_npuobj_ctl_put(t, &k, sizeof k, "num_bkup_paths", 0, &backup, 4);
  for (uint32_t i = 0; i < paths.size(); i++) {
    const path_seed &p = paths[i];
    if (p.eei_set) hostos_npuobj_ctl_put(t, &k, sizeof k, "eei_mpls_push_label", i, &p.eei, 8);
    const uint8_t use = p.encap != 0 ? 1 : 0;
    hostos_npuobj_ctl_put(t, &k, sizeof k, "use_mpls_encap", i, &use, 1);
    if (p.encap != 0) hostos_npuobj_ctl_put(t, &k, sizeof k, "mplsnh_refkey", i, &p.encap, 8);
    dpa_ipnhgroup_key ref{};
    ref.key = p.nhg;
    ref.part = static_cast<uint32_t>(p.nhg >> 8);
    hostos_npuobj_ctl_put(t, &k, sizeof k, "ipnhgroup_refkey", i, &ref, sizeof ref);
    hostos_npuobj_ctl_put(t, &k, sizeof k, "port", i, &p.port, 4);
    hostos_npuobj_ctl_put(t, &k, sizeof k, "nhprotect_refhdl", i, &p.protect, 8);
  }
  hostos_npuobj_ctl_set_trans_id(t, &k, sizeof k, trans);
}
// An MPLS encapsulation of the NPU whose label array starts with {label, word2}.
inline void seed_encap(uint64_t key, uint32_t label, uint32_t word2) {
  uint8_t labels[80] = {};
  std::memcpy(labels, &label, 4);
  std::memcpy(labels + 4, &word2, 4);
  hostos_npuobj_ctl_put(table("mplsnh"), &key, sizeof key, "label_array", 0, labels, sizeof labels);
}

inline uint64_t rec_key(uint32_t label, uint32_t addr) {
  return 0xF1A0000000000000ull | (uint64_t{label & 0xFFFFF} << 32) | addr;
}

}  // namespace l2nh

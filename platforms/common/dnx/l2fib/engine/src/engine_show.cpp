// The platform view of an AC or a PW for the core's show: the NPU objects read back into a fixed-size record.
#include <cstdlib>
#include <cstring>
#include <new>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "engine_internal.h"

namespace {

using l2fib::ac_show_rec;
using l2fib::pw_show_rec;

// Answered by both show handlers when new_record returns null; the reply has not been written to
// by then.
constexpr uint32_t kNoMemory = 12;
// A match in show_l2intf sets AC_SHOW_LAG, which then decides the member capacity and where
// show_bridge_port finds the members.
constexpr uint32_t kL2intfTypeLag = 2;

template <class Rec>
void put(void *dst, const Rec &v) {
  // Copying bytes lets a 64-bit value land in a field of any alignment. The size comes from the
  // source, so the destination must have room for all of it.
  std::memcpy(dst, &v, sizeof v);
}

// The object's PD block; false with the answer when the show ends here.
template <class Ctx>
bool read_pd(const char *fn, uint32_t type, void *obj, Ctx **ctx, uint32_t *answer) {
  *ctx = nullptr;
  const uint32_t rc = l2fib_access_field(type, obj, 0, ctx);
  // Both conditions are needed: a zero code with a null block also ends the show, and the answer
  // is then 0 with no record attached to the reply.
  if (rc == 0 && *ctx != nullptr) return true;
  ENGINE_DEBUG(engine::DBG_ERROR, "%s: Failed access fieldtype %dobjtype %d %p: %s", fn, 0, type, obj,
               cerr_strerror(rc));
  *answer = rc;
  return false;
}

// The zeroed record handed to the core, which frees it; null (nothing handed) when it cannot be had.
template <class Rec>
Rec *new_record(const char *fn, uint32_t type, l2fib_show_reply *reply) {
  // The zeroing carries meaning: the fill functions return early when an object cannot be read,
  // and the fields they did not reach show as 0.
  void *p = std::calloc(1, sizeof(Rec));
  if (p == nullptr) {
    engine::trace<l2fib::tp::engine_show_no_memory>(type, static_cast<uint32_t>(sizeof(Rec)));
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: no memory for the show record", fn);
    return nullptr;
  }
  // From here the record belongs to the reply, so the handlers fill it in place and need no
  // clean-up when a later read fails.
  reply->data = p;
  reply->len = sizeof(Rec);
  // Or-ed in, so flags already set in the reply are kept.
  reply->flags |= L2FIB_SHOW_FREE_DATA;
  return static_cast<Rec *>(p);
}

void fill_member(l2fib::ac_show_member &m, uint32_t intf) {
  ofa::object<dpa_l1port> l1;
  if (!l1) return;
  dpa_l1port_set_key(l1.get(), intf);
  if (dpa_l1port_get(l1.get()) != 0) return;
  // Set only after the port was read, so a member whose port object fails stays marked as not
  // valid.
  m.valid = 1;
  dpa_l1port_get_intf(l1.get(), &m.l1_intf);
  dpa_l1port_get_intf_name(l1.get(), reinterpret_cast<uint8_t *>(m.intf_name), sizeof m.intf_name);
  // Ends the string whatever the getter wrote; a name that fills the whole field loses its last
  // byte.
  m.intf_name[sizeof m.intf_name - 1] = '\0';
}

// Has to run before show_bridge_port, because the LAG flag set at its end is read by ac_show and
// by that function. If the interface cannot be read, the AC is shown as a non-LAG one.
void show_l2intf(ac_show_rec *r, uint32_t ifh) {
  ofa::object<dpa_l2intf> o;
  if (!o) return;
  dpa_l2intf_set_key(o.get(), ifh);
  if (dpa_l2intf_get(o.get()) != 0) return;
  uint64_t id = 0;
  uint32_t v = 0, type = 0;
  uint8_t b = 0;
  dpa_l2intf_get_create_trans_id(o.get(), &id);
  // The record keeps the low 32 bits of the 64-bit id: 0x100000005 is shown as 5.
  r->l2intf_create_trans_id = static_cast<uint32_t>(id);
  dpa_l2intf_get_phy_gport_id(o.get(), &r->phy_gport_id);
  dpa_l2intf_get_lagport_gport(o.get(), &r->lagport_gport);
  if (dpa_l2intf_get_sys_port_id(o.get(), &v) == 0) r->sys_port_id = static_cast<uint16_t>(v);
  dpa_l2intf_get_npu_mask(o.get(), &r->l2intf_npu_mask);
  dpa_l2intf_get_trans_id(o.get(), &id);
  r->l2intf_trans_id = static_cast<uint32_t>(id);
  dpa_l2intf_get_gport_id_lif(o.get(), &r->gport_id_lif);
  dpa_l2intf_get_gport_id_lif_v4uc(o.get(), &r->gport_id_lif_v4uc);
  dpa_l2intf_get_gport_id_lif_v6uc(o.get(), &r->gport_id_lif_v6uc);
  // The same variable held the system port id above, so it is copied only on success; otherwise
  // that port id could show up as the VSI.
  if (dpa_l2intf_get_vsi(o.get(), &v) == 0) r->vsi = static_cast<uint16_t>(v);
  if (dpa_l2intf_get_efp_present(o.get(), &b) == 0) r->efp_present = b;
  dpa_l2intf_get_l2_intf_type(o.get(), &type);
  if (type == kL2intfTypeLag) r->flags |= l2fib::AC_SHOW_LAG;
}

// The capacity sizes the NPU objects and bounds every loop over r->members, so it must not exceed
// the members the record has. The caller passes 1 or kAcShowMembers.
void show_bridge_port(ac_show_rec *r, uint32_t ifh, uint32_t capacity) {
  ofa::object<dpa_l2bridgeport> o(capacity);
  if (!o) return;
  dpa_l2bridgeport_set_key(o.get(), ifh);
  if (dpa_l2bridgeport_get(o.get()) != 0) return;
  uint64_t fgid = 0;
  uint32_t intf = 0;
  dpa_l2bridgeport_get_msti_id(o.get(), &r->msti_id);
  dpa_l2bridgeport_get_fec_v4uc(o.get(), &r->fec_v4uc);
  dpa_l2bridgeport_get_fec_v6uc(o.get(), &r->fec_v6uc);
  dpa_l2bridgeport_get_l2_fwd_proto(o.get(), &r->l2_fwd_proto);
  dpa_l2bridgeport_get_protection_mode(o.get(), &r->protection_mode);
  dpa_l2bridgeport_get_fec_protect_mode(o.get(), &r->fec_protect_mode);
  dpa_l2bridgeport_get_bport_npu_mask(o.get(), &r->bport_npu_mask);
  dpa_l2bridgeport_get_msti_main_port_id(o.get(), &r->msti_main_port_id);
  dpa_l2bridgeport_get_learn_fec_failover_id(o.get(), &r->learn_fec_failover_id);
  dpa_l2bridgeport_get_learn_fec_id(o.get(), &r->learn_fec_id);
  dpa_l2bridgeport_get_mpls_encap_id(o.get(), &r->mpls_encap_id);
  dpa_l2bridgeport_get_flood_mode(o.get(), &r->flood_mode);
  dpa_l2bridgeport_get_fgid_data(o.get(), &fgid);
  put(r->fgid_data, fgid);
  // This flag reports that the bridge port object was read; show_l2intf does not set it, whatever
  // the outcome there.
  r->flags |= l2fib::AC_SHOW_L2INTF_VALID;
  for (uint32_t i = 0; i < capacity; i++) {
    dpa_l2bridgeport_get_pp_port_array(o.get(), i, &r->members[i].pp_port);
    dpa_l2bridgeport_get_bm_state(o.get(), i, &r->members[i].bm_state);
  }
  // A LAG lists its member interfaces in its own object, found under the same interface handle.
  // Any other AC has one interface, taken from the bridge port into slot 0.
  if (r->flags & l2fib::AC_SHOW_LAG) {
    ofa::object<dpa_lagport> lag(capacity);
    if (!lag) return;
    dpa_lagport_set_key(lag.get(), ifh);
    // Leaving here keeps the pp_port and bm_state values already stored, with no member marked
    // valid.
    if (dpa_lagport_get(lag.get()) != 0) return;
    for (uint32_t i = 0; i < capacity; i++) {
      r->members[i].valid = 0;
      uint32_t member = 0;
      // A slot without a readable member handle is skipped, not closed up, so index i stays the
      // same port here and in the bridge port arrays above.
      if (dpa_lagport_get_mifh(lag.get(), i, &member) == 0) fill_member(r->members[i], member);
    }
  } else if (dpa_l2bridgeport_get_intf_h(o.get(), &intf) == 0) {
    fill_member(r->members[0], intf);
  }
}

// Keyed by the AC's glif, unlike the two functions above, which use the interface handle. A failed
// read leaves both fields 0.
void show_xc(ac_show_rec *r, uint32_t glif) {
  ofa::object<dpa_l2xc> o;
  if (!o) return;
  dpa_l2xc_set_key(o.get(), glif);
  if (dpa_l2xc_get(o.get()) != 0) return;
  uint64_t id = 0;
  dpa_l2xc_get_trans_id(o.get(), &id);
  r->xc_trans_id = static_cast<uint32_t>(id);
  dpa_l2xc_get_mh_vlan_aware_fec_id(o.get(), &r->mh_vlan_aware_fec_id);
}

uint32_t ac_show(void *arg, uint32_t type, void *obj, l2fib_show_reply *reply) {
  static const char *const fn = "dnx_l2fib_ac_show_handler";
  ENGINE_DEBUG(engine::DBG_ENTRY, "%s: entered", fn);
  // The first argument is only tested for null; nothing below uses it.
  if (arg == nullptr || obj == nullptr || reply == nullptr) {
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: Null arguments rcvd", fn);
    return l2fib::ERR_NO_COMMON_CTX;
  }
  l2fib::dnx_l2fib_ac_ctx_type *ac = nullptr;
  uint32_t answer = 0;
  if (!read_pd(fn, type, obj, &ac, &answer)) return answer;
  ac_show_rec *r = new_record<ac_show_rec>(fn, type, reply);
  if (r == nullptr) return kNoMemory;
  show_l2intf(r, ac->ac_ifh);
  // Depends on the flag show_l2intf has just set, so these calls cannot be reordered.
  r->member_capacity = (r->flags & l2fib::AC_SHOW_LAG) ? l2fib::kAcShowMembers : 1;
  show_bridge_port(r, ac->ac_ifh, r->member_capacity);
  show_xc(r, ac->glif);
  // Once the record exists the answer is 0 even if no NPU object could be read; the flags and the
  // members' valid marks tell what was filled.
  return 0;
}

// Builds the path in a local struct and copies it out at the end, since the target is a plain byte
// address inside the record that may not be aligned for the struct.
void show_path(uint8_t *at, dpa_ipnhgroup *g, uint32_t i) {
  l2fib::pw_show_path p{};
  uint64_t hdl = 0, key = 0;
  dpa_ipnhgroup_get_ldi_fec_id(g, i, &p.ldi_fec_id);
  dpa_ipnhgroup_get_dest_fec_id(g, i, &p.dest_fec_id);
  dpa_ipnhgroup_get_nhprotect_refhdl(g, i, &hdl);
  put(p.protect_hdl, hdl);
  dpa_ipnhgroup_get_failover_id(g, i, &p.failover_id);
  dpa_ipnhgroup_get_mplsnh_refkey(g, i, &key);
  // A zero key means the path has no MPLS next hop to follow; its FEC and protection fields are
  // still stored.
  if (key != 0) {
    put(p.mplsnh_key, key);
    ofa::object<dpa_mplsnh> m;
    if (m) {
      dpa_mplsnh_set_key(m.get(), key);
      if (dpa_mplsnh_get(m.get()) == 0) {
        uint64_t trans = 0, next = 0;
        // The getter fills this as raw bytes, 80 in all; only the first two slots are shown.
        uint64_t labels[10] = {};
        dpa_mplsnh_get_trans_id(m.get(), &trans);
        p.mplsnh_trans_id = static_cast<uint32_t>(trans);
        dpa_mplsnh_get_encap_id(m.get(), &p.mpls_encap_id);
        dpa_mplsnh_get_label_array(m.get(), reinterpret_cast<uint8_t *>(labels), sizeof labels);
        p.label1 = static_cast<uint32_t>(labels[0]);
        p.label2 = static_cast<uint32_t>(labels[1]);
        // A chained encapsulation pushes the next one's first label second.
        if (dpa_mplsnh_get_ipvrf_next_obj_ipvrf_refkey(m.get(), &next) == 0 && next != 0) {
          // The label buffer is reused, which works because label1 is already saved. With own
          // labels 100 and 0 and a chained first label of 200, the path shows 100 and 200.
          ofa::object<dpa_mplsnh> n;
          if (n) {
            dpa_mplsnh_set_key(n.get(), next);
            if (dpa_mplsnh_get(n.get()) == 0) {
              dpa_mplsnh_get_label_array(n.get(), reinterpret_cast<uint8_t *>(labels), sizeof labels);
              p.label2 = static_cast<uint32_t>(labels[0]);
            }
          }
        }
      }
    }
  }
  std::memcpy(at, &p, sizeof p);
}

// The number of paths to read from the next-hop group; a PW without a recursive next hop counts as
// one path.
uint32_t pw_paths(const l2fib::dnx_l2fib_pw_ctx_type &pw) {
  if (!pw.has_rec_nhop || pw.rec_nhop == nullptr) return 1;
  const auto &blk = static_cast<const l2fib::dnx_l2fib_nhop_ctx_type *>(pw.rec_nhop)->rec;
  const uint32_t primary = blk.num_primary, backup = blk.num_backup;
  // A lone primary still counts as 2 paths. Otherwise the sum is used: 1 primary and 1 backup give
  // 2, 3 and 1 give 4, before the cap at kPwShowPaths.
  const uint32_t n = primary == 1 && backup == 0 ? 2 : primary + backup;
  return std::min<uint32_t>(n, l2fib::kPwShowPaths);
}

uint32_t pw_show(void *arg, uint32_t type, void *obj, l2fib_show_reply *reply) {
  static const char *const fn = "dnx_l2fib_pw_show_handler";
  ENGINE_DEBUG(engine::DBG_ENTRY, "%s: entered", fn);
  if (arg == nullptr || obj == nullptr || reply == nullptr) {
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: Null arguments rcvd", fn);
    return l2fib::ERR_NO_COMMON_CTX;
  }
  l2fib::dnx_l2fib_pw_ctx_type *pw = nullptr;
  uint32_t answer = 0;
  if (!read_pd(fn, type, obj, &pw, &answer)) return answer;
  pw_show_rec *r = new_record<pw_show_rec>(fn, type, reply);
  if (r == nullptr) return kNoMemory;
  // Stored before any NPU read, so the record carries the key even when the group cannot be
  // fetched.
  std::memcpy(r->fec_key.bytes, pw->fec_key_in_use, sizeof r->fec_key.bytes);
  const uint32_t n = pw_paths(*pw);
  r->num_paths = static_cast<uint16_t>(n);
  // With no primaries and no backups the record goes out with its key and a path count of 0.
  if (n == 0) return 0;
  ofa::object<dpa_ipnhgroup> g(n);
  if (!g) return 0;
  dpa_ipnhgroup_key key{};
  // The stored key is 12 bytes: the first 8 go to key.key and the last 4 to key.part.
  std::memcpy(&key.key, pw->fec_key_in_use, 8);
  std::memcpy(&key.part, pw->fec_key_in_use + 8, 4);
  dpa_ipnhgroup_set_key(g.get(), key);
  // On failure num_paths keeps its value while the path entries stay zero.
  if (dpa_ipnhgroup_get(g.get()) != 0) return 0;
  uint64_t trans = 0;
  dpa_ipnhgroup_get_trans_id(g.get(), &trans);
  r->fec_trans_id = static_cast<uint32_t>(trans);
  dpa_ipnhgroup_get_fec_id(g.get(), &r->fec_id);
  // Path i starts at byte i * kPwShowPathStride; the cap in pw_paths keeps n within kPwShowPaths.
  for (uint32_t i = 0; i < n; i++) show_path(r->paths + i * l2fib::kPwShowPathStride, g.get(), i);
  return 0;
}

}  // namespace

// C linkage keeps the symbol name unmangled, and default visibility exports it even from a library
// built with hidden symbols.
#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

// The fourth and sixth arguments are accepted for the handler signature and ignored.
ENGINE_EXPORT uint32_t dnx_l2fib_ac_show_handler(void *arg, uint32_t type, void *obj, void *, l2fib_show_reply *reply,
                                                 uint32_t) {
  return hostos::c_entry([&]() -> uint32_t { return ac_show(arg, type, obj, reply); });
}
ENGINE_EXPORT uint32_t dnx_l2fib_pw_show_handler(void *arg, uint32_t type, void *obj, void *, l2fib_show_reply *reply,
                                                 uint32_t) {
  return hostos::c_entry([&]() -> uint32_t { return pw_show(arg, type, obj, reply); });
}

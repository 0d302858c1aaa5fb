// The VRRP and HSRP virtual-MAC database: which configured VRIDs each NPU and the whole card hold, with their
// reference counts, and the bookkeeping of one virtual-MAC change on one interface. Everything runs on the host's
// thread, so the database has no lock.
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/platform/platform.h"
#include "hostos/syspro/syspro.h"
#include "vlanea_internal.h"

using vlanea::trace;
namespace tp = vlanea::tp;

// Card-wide half of the database: a bitmap of the configured VRIDs in use, the number of set bits
// in global_cnt, and for each VRID the number of NPUs whose own bitmap holds it. Interfaces are
// not counted here. dnx_vrrp_update_global_vrid_cnt keeps the three in step.
vrrp_global_tbl dnx_vrrp_global = {};

namespace {

// The VRRP scale setting, read from the NPU's global object until a read succeeds.
struct {
  // Set only after both reads of the global object succeed. Until then a failed read answers "off"
  // for that one call and the next call reads again.
  bool valid = false;
  bool enabled = false;
} vrrp_scale;

constexpr uint32_t kErrConstruct = 0x4f9c000c;

// Byte bitmaps number their bits from the low end: index 10 is bit 2 of byte 1. There is no range
// check, so the index must already be inside the map.
inline bool bit(const uint8_t *b, uint32_t i) { return (b[i >> 3] >> (i & 7)) & 1; }
inline void set_bit(uint8_t *b, uint32_t i) { b[i >> 3] = static_cast<uint8_t>(b[i >> 3] | (1u << (i & 7))); }
inline void clear_bit(uint8_t *b, uint32_t i) { b[i >> 3] = static_cast<uint8_t>(b[i >> 3] & ~(1u << (i & 7))); }
// The NPU's bitmap uses 32-bit words instead: VRID 100 is bit 4 of word 3.
inline bool npu_bit(const vrrp_npu_ctx *c, uint32_t v) { return (c->rsvd_permit_bmap[v >> 5] >> (v & 31)) & 1; }
inline void npu_set(vrrp_npu_ctx *c, uint32_t v) { c->rsvd_permit_bmap[v >> 5] |= 1u << (v & 31); }
inline void npu_clear(vrrp_npu_ctx *c, uint32_t v) { c->rsvd_permit_bmap[v >> 5] &= ~(1u << (v & 31)); }
// Counts stop at zero rather than wrapping to 65535, so releasing a use that was never counted
// leaves the entry at zero.
inline uint16_t dec(uint16_t v) { return v == 0 ? 0 : static_cast<uint16_t>(v - 1); }

uint32_t npu_count() { return syspro_config_get_max_num_npus(); }

// The bit of NPU n's view of cfg set: counted on the NPU and card-wide.
void npu_take(uint32_t n, vrrp_npu_ctx *c, uint32_t cfg) {
  // Call this only while the VRID's bit is clear on this NPU: rsvd_permit_cnt must equal the
  // number of set bits, and the card-wide reference must count each NPU once. The entry's mode and
  // its own counts are left to the caller.
  npu_set(c, cfg);
  c->rsvd_permit_cnt++;
  dnx_vrrp_update_global_vrid_cnt(n, cfg, 1);
}

// The entry turns Off: its bit and its card-wide reference go with it.
void npu_give_back(uint32_t n, vrrp_npu_ctx *c, uint32_t cfg) {
  // The mode goes Off even when the bit is already clear; the counts below move only if there was
  // a bit to give back. The caller has first brought both of the entry's counts to zero.
  c->entry[cfg].mode = VRRP_MODE_OFF;
  if (!npu_bit(c, cfg)) return;
  npu_clear(c, cfg);
  c->rsvd_permit_cnt = dec(c->rsvd_permit_cnt);
  dnx_vrrp_update_global_vrid_cnt(n, cfg, 0);
}

// What one change needs to know about its MAC.
struct mac_info {
  // flags is the OR of the protocol, family and version values. It is what the records keep in
  // type[], which is why clash can test the protocol bits there. cfg can reach 4095 for HSRPv2, so
  // it does not always fit a byte.
  uint8_t fhrp = 0, ip = 0, ver = 0;
  uint32_t cfg = 0;
  uint8_t flags = 0;
  bool v4() const { return ip == FHRP_IP_V4; }
};

// The working copies of one interface's VRID table a change works on.
struct intf_recs {
  // array and ref_cnt are checked by dnx_eth_ea_fhrp_wrapper and are not null here. The flag
  // pointers may be null, and v4, v6 and rsvd may be null on the delete side.
  uint32_t ifh;
  uint64_t mask;
  uint8_t *is_v4, *is_v6, *is_prgm_hw, *rsvd_changed, *array_changed;
  fhrp_vrid_rec *v4, *v6, *rsvd;
  fhrp_vrid_array *array;
  uint16_t *ref_cnt;
  fhrp_vrid_rec *family(const mac_info &m) const { return m.v4() ? v4 : v6; }
};

// Flags are only raised here, so a later NPU in the same change cannot hide what an earlier one
// reported.
void set_flag(uint8_t *f) {
  if (f != nullptr) *f = 1;
}

// The slot's family bit of the MAC: 2k for IPv4, 2k + 1 for IPv6.
uint32_t family_bit(uint32_t int_vrid, const mac_info &m) { return 2 * int_vrid + (m.v4() ? 0 : 1); }
// Slot 5 owns bits 10 and 11. Both families of one VRID share the slot, so it stays taken until
// both bits are clear.
bool slot_in_use(const fhrp_vrid_array *a, uint32_t k) { return bit(a->family, 2 * k) || bit(a->family, 2 * k + 1); }

void take_slot(const intf_recs &r, uint32_t k, uint32_t cfg) {
  // The second NPU, or the second address family, finds the slot taken and changes nothing.
  // ref_cnt therefore counts slots in use, not NPUs or MACs.
  if (r.array->cfg_vrid[k] != FHRP_VRID_FREE) return;
  r.array->cfg_vrid[k] = static_cast<uint16_t>(cfg);
  (*r.ref_cnt)++;
}

void free_slot_if_unused(const intf_recs &r, uint32_t k, bool last_npu) {
  // The slot goes only on the last NPU of the mask, with no family left and not already free, so
  // ref_cnt drops at most once for each slot.
  if (!last_npu || slot_in_use(r.array, k) || r.array->cfg_vrid[k] == FHRP_VRID_FREE) return;
  r.array->cfg_vrid[k] = FHRP_VRID_FREE;
  *r.ref_cnt = dec(*r.ref_cnt);
}

bool classify(const fhrp_mac_entry *e, mac_info &m) {
  // The type has to be known first, because the protocol version decides which MAC bytes hold the
  // VRID.
  if (dnx_fhrp_mac_type(e->mac, &m.fhrp, &m.ip, &m.ver) == 0) return false;
  m.cfg = dnx_fhrp_cfg_vrid(e->mac, m.ver);
  m.flags = static_cast<uint8_t>(m.fhrp | m.ip | m.ver);
  return true;
}

bool per_intf_vrids() { return dnx_ether_ea_vrrp_scale_is_enable() && platform_lib_is_asic_family_gen2(0) == 0; }

// The interface's internal VRID of the MAC: with VRRP scale on a first-generation ASIC the slot holding the VRID,
// or for a new use (changes 0 and 2) the lowest free slot from 1; else the configured VRID itself. -1: none.
int dnx_vrrp_ucast_alloc_internal_vrid(const intf_recs &r, const mac_info &m, uint32_t change) {
  // Without per-interface mapping the VRID is its own index into the 256-entry records, so an
  // HSRPv2 VRID such as 291 has no place and gives -1.
  if (!per_intf_vrids()) return m.cfg <= 255 ? static_cast<int>(m.cfg) : -1;
  // An existing slot is looked for before a free one, so that the IPv4 and IPv6 MACs of one VRID,
  // and its reserved and permitted uses, share one slot. The search starts at 1, so slot 0 is not
  // handed out.
  for (uint32_t k = 1; k <= 255; k++)
    if (r.array->cfg_vrid[k] == m.cfg) return static_cast<int>(k);
  // Every other change works on a use that must already have its slot; taking a new one here would
  // hide a missing reservation.
  if (change != FHRP_OFF_TO_RSVD && change != FHRP_OFF_TO_PERMIT) return -1;
  for (uint32_t k = 1; k <= 255; k++) {
    // With slot 1 holding VRID 10 and slot 2 free, a new VRID 20 gets 2. The slot is only chosen
    // here; take_slot writes it later, so a change refused before that point does not occupy it.
    if (r.array->cfg_vrid[k] != FHRP_VRID_FREE) continue;
    trace<tp::vrrp_int_vrid_alloc>(r.ifh, m.cfg, change, m.flags, k);
    return static_cast<int>(k);
  }
  return -1;
}

// The part of the database one change of one configured VRID may touch, kept so that a change that fails on a
// later NPU leaves nothing behind on the earlier ones.
class change_undo {
 public:
  // The card-wide values are copied at construction, so the object must exist before the first NPU
  // is changed. The bitmap byte also holds neighbouring VRIDs, which is fine because only this
  // VRID changes before a restore.
  explicit change_undo(uint32_t cfg)
      : cfg_(cfg),
        card_byte_(dnx_vrrp_global.bmap[cfg >> 3]),
        card_ref_(dnx_vrrp_global.ref[cfg]),
        card_cnt_(dnx_vrrp_global.global_cnt) {}
  void keep(uint32_t n, vrrp_npu_ctx *c) {
    // The array has one place for each bit of the 64-bit NPU mask. Keep must come before the step
    // on that NPU, or the saved values would already be the changed ones.
    if (count_ < 64) npus_[count_++] = {c, c->rsvd_permit_cnt, c->rsvd_permit_bmap[cfg_ >> 5], c->entry[cfg_], n};
  }
  // Puts back the NPU entries and the card-wide values directly, not through npu_give_back, so no
  // count moves a second time. The interface's records are outside its reach.
  void restore() const {
    for (uint32_t i = 0; i < count_; i++) {
      const saved &s = npus_[i];
      s.ctx->rsvd_permit_cnt = s.cnt;
      s.ctx->rsvd_permit_bmap[cfg_ >> 5] = s.word;
      s.ctx->entry[cfg_] = s.entry;
    }
    dnx_vrrp_global.bmap[cfg_ >> 3] = card_byte_;
    dnx_vrrp_global.ref[cfg_] = card_ref_;
    dnx_vrrp_global.global_cnt = card_cnt_;
  }

 private:
  struct saved {
    vrrp_npu_ctx *ctx;
    uint16_t cnt;
    uint32_t word;
    vrrp_vrid_entry entry;
    uint32_t npu;
  };
  uint32_t cfg_;
  uint8_t card_byte_, card_ref_, card_cnt_;
  saved npus_[64] = {};
  uint32_t count_ = 0;
};

// Mask 0b1010 has 60 leading zeros, giving NPU 3. The mask must not be zero, since the subtraction
// would then wrap.
uint32_t highest_npu(uint64_t mask) { return 63u - static_cast<uint32_t>(std::countl_zero(mask)); }

// The entry a change works on, classified: 22 when there is none, 0 with `virt` false for a MAC that is not a
// virtual MAC (nothing to do), else the MAC's family marked in is_v4 / is_v6. The points are each side's own.
template <uint64_t NoEntry, uint64_t NotVirtual, uint64_t Virtual>
uint32_t take_entry(uint32_t change, const fhrp_mac_entry *entry, const intf_recs &r, mac_info &m, bool &virt) {
  // Callers stop whenever this stays false and return the result as it is: an error for a missing
  // entry, success for an ordinary MAC.
  virt = false;
  if (entry == nullptr) {
    trace<NoEntry>(r.ifh, change);
    return CERR_POSIX_EINVAL;
  }
  if (!classify(entry, m)) {
    trace<NotVirtual>(entry->mac[0], entry->mac[1], entry->mac[2], entry->mac[3], entry->mac[4], entry->mac[5]);
    return 0;
  }
  trace<Virtual>(entry->mac[0], entry->mac[1], entry->mac[2], entry->mac[3], entry->mac[4], entry->mac[5]);
  virt = true;
  // The family is reported before the change is tried, so it is set even when a later check
  // refuses the change.
  if (r.is_v4 != nullptr) *r.is_v4 = m.v4() ? 1 : 0;
  if (r.is_v6 != nullptr) *r.is_v6 = m.v4() ? 0 : 1;
  return 0;
}

// ---- Add side: changes 0 (Off to Rsvd), 1 (Rsvd to Permit), 2 (Off to Permit) ----

uint32_t clash(const intf_recs &r, const mac_info &m, uint32_t k) {
  // Only the record of the MAC's own address family is compared, so VRRP for IPv4 and HSRP for
  // IPv6 can use the same slot.
  const fhrp_vrid_rec *rec = r.family(m);
  const uint8_t held = rec->type[k];
  const bool new_vrrp = m.fhrp & FHRP_TYPE_VRRP, new_hsrp = m.fhrp & FHRP_TYPE_HSRP;
  const bool held_vrrp = held & FHRP_TYPE_VRRP, held_hsrp = held & FHRP_TYPE_HSRP;
  trace<tp::vrrp_add_clash_check>(new_vrrp, held_vrrp, new_hsrp, held_hsrp);
  if (!((new_vrrp && held_hsrp) || (new_hsrp && held_vrrp))) return 0;
  char name[IMC_IFNAME_SIZE] = "";
  dnx_eth_ea_get_ifh_name(r.ifh, name);
  eqo_errmsg(&eqo_msg_rec_dnx_vlan_ea_vrrp_hsrp, -1, static_cast<int>(m.cfg), name, r.ifh);
  return 28;
}

// Runs once for each NPU in the mask. The counts in the entry are per NPU and move every time,
// while the interface's bits, types and slot are shared by all passes and simply get the same
// value again.
uint32_t add_step(uint32_t change, uint32_t n, vrrp_npu_ctx *c, const intf_recs &r, const mac_info &m, uint32_t k) {
  vrrp_vrid_entry &e = c->entry[m.cfg];
  switch (change) {
    case FHRP_OFF_TO_RSVD:
      trace<tp::vrrp_add_o2r_before>(r.ifh, n, m.cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      // Another use already holds the VRID on this NPU, so only the reservation count grows. The
      // mode is left alone: a VRID in Permit stays in Permit.
      if (npu_bit(c, m.cfg)) {
        e.rsvd_cnt++;
        trace<tp::vrrp_add_o2r_more_rsvd>(r.ifh, n, m.cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      } else {
        npu_take(n, c, m.cfg);
        e.rsvd_cnt++;
        e.mode = VRRP_MODE_RSVD;
        set_flag(r.rsvd_changed);
        trace<tp::vrrp_add_o2r_new_bit>(r.ifh, n, m.cfg, c->rsvd_permit_cnt, e.rsvd_cnt);
      }
      // The reserved record goes to the NPU whenever this interface's bit moves, not only when the NPU's does.
      if (!bit(r.rsvd->bmap, k)) set_flag(r.rsvd_changed);
      // The bit is set after the test above; in the other order the test would always find it set
      // and the change would go unreported.
      set_bit(r.rsvd->bmap, k);
      trace<tp::vrrp_add_o2r_rsvd_bit>(r.ifh, n, k, m.cfg);
      take_slot(r, k, m.cfg);
      set_bit(r.array->family, family_bit(k, m));
      set_flag(r.array_changed);
      trace<tp::vrrp_add_o2r_after>(r.ifh, n, m.cfg, e.rsvd_cnt);
      return 0;
    case FHRP_RSVD_TO_PERMIT:
      // A reservation must have put the bit there. This is checked before anything moves, so the
      // refusal leaves this NPU untouched.
      if (!npu_bit(c, m.cfg)) {
        trace<tp::vrrp_add_r2p_not_rsvd>(r.ifh, n, m.cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
        return CERR_POSIX_EINVAL;
      }
      if (uint32_t rc = clash(r, m, k); rc != 0) return rc;
      trace<tp::vrrp_add_r2p_before>(r.ifh, n, m.cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      // One use moves from reserved to permitted: counts of 2 reserved and 0 permitted become 1
      // and 1, with mode Permit. The NPU bit, the card-wide reference and the slot were taken with
      // the reservation and stay as they are.
      e.permit_cnt++;
      e.rsvd_cnt = dec(e.rsvd_cnt);
      e.mode = VRRP_MODE_PERMIT;
      set_bit(r.family(m)->bmap, k);
      r.family(m)->type[k] = m.flags;
      set_flag(r.is_prgm_hw);
      trace<tp::vrrp_add_r2p_record>(r.ifh, n, k, m.ip);
      trace<tp::vrrp_add_r2p_type>(r.ifh, n, k, m.flags);
      // Tested before the clear below, so that the flag is raised only when the interface really
      // held a reserved bit.
      if (bit(r.rsvd->bmap, k)) set_flag(r.rsvd_changed);
      clear_bit(r.rsvd->bmap, k);
      trace<tp::vrrp_add_r2p_rsvd_clear>(r.ifh, n, k, m.cfg);
      trace<tp::vrrp_add_r2p_after>(r.ifh, n, m.cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      return 0;
    default:  // FHRP_OFF_TO_PERMIT
      // The clash test comes before any count or bit changes, so a refused MAC adds nothing on
      // this NPU.
      if (uint32_t rc = clash(r, m, k); rc != 0) return rc;
      trace<tp::vrrp_add_o2p_before>(r.ifh, n, m.cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      if (!npu_bit(c, m.cfg)) {
        npu_take(n, c, m.cfg);
        trace<tp::vrrp_add_o2p_new_bit>(r.ifh, n, m.cfg, c->rsvd_permit_cnt, e.permit_cnt);
      }
      // Each address family counts as a use of its own: IPv4 and IPv6 MACs of one VRID on one
      // interface give a permit_cnt of 2, with a single NPU bit and a single card-wide reference.
      e.permit_cnt++;
      e.mode = VRRP_MODE_PERMIT;
      take_slot(r, k, m.cfg);
      set_flag(r.array_changed);
      set_bit(r.family(m)->bmap, k);
      r.family(m)->type[k] = m.flags;
      set_bit(r.array->family, family_bit(k, m));
      set_flag(r.is_prgm_hw);
      trace<tp::vrrp_add_o2p_record>(r.ifh, n, k, m.ip);
      trace<tp::vrrp_add_o2p_type>(r.ifh, n, k, m.flags);
      trace<tp::vrrp_add_o2p_after>(r.ifh, n, m.cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      return 0;
  }
}

uint32_t dnx_vrrp_ucast_add(uint32_t change, const fhrp_mac_entry *entry, const intf_recs &r) {
  mac_info m;
  bool virt = false;
  const uint32_t taken =
      take_entry<tp::vrrp_add_no_entry, tp::vrrp_add_not_virtual, tp::vrrp_add_virtual>(change, entry, r, m, virt);
  if (!virt) return taken;
  // HSRP is refused before any record is touched. The platform test comes first, so its message
  // wins when VRRP scale is off as well.
  if (m.fhrp == FHRP_TYPE_HSRP) {
    if (dnx_ether_ea_is_j2()) {
      eqo_errmsg(&eqo_msg_rec_dnx_vlan_ea_hsrp_no_support, -1);
      return CERR_POSIX_EOPNOTSUPP;
    }
    if (!dnx_ether_ea_vrrp_scale_is_enable()) {
      eqo_errmsg(&eqo_msg_rec_dnx_vlan_ea_hsrp_support, -1);
      return CERR_POSIX_EOPNOTSUPP;
    }
  }
  auto failed = [&](uint32_t rc) {
    trace<tp::vrrp_add_failed>(r.ifh, m.cfg, change, m.v4() ? 1 : 0, m.fhrp, rc);
    trace<tp::vrrp_add_done>(r.ifh, m.cfg, change, m.v4(), !m.v4(), 0, 0);
    return rc;
  };
  // add_step uses all three records without testing them, so none may be missing.
  if (r.v4 == nullptr || r.v6 == nullptr || r.rsvd == nullptr) {
    trace<tp::vrrp_add_no_records>(r.ifh, m.cfg, change);
    return failed(22);
  }
  // The slot is chosen once, ahead of the loop, so that every NPU works on the same index.
  const int k = dnx_vrrp_ucast_alloc_internal_vrid(r, m, change);
  if (k < 0) {
    trace<tp::vrrp_add_no_int_vrid>(r.ifh, m.cfg, change, m.v4() ? 1 : 0, m.v4() ? 0 : 1, m.fhrp);
    return CERR_POSIX_EINVAL;
  }
  const uint32_t ki = static_cast<uint32_t>(k);
  trace<tp::vrrp_add_map>(m.cfg, m.v4() ? 1 : 0, m.ver, m.fhrp, r.v4->type[ki], r.v6->type[ki], ki);
  if (dnx_vrrp_ctx.initialised == 0 || dnx_vrrp_ctx.npu_ctx == nullptr) {
    trace<tp::vrrp_add_no_ctx>(r.ifh, m.cfg);
    return failed(22);
  }
  change_undo undo(m.cfg);
  // Takes the NPUs from the lowest up, clearing one bit a turn: 0b1010 gives NPU 1, then NPU 3. An
  // empty mask changes nothing and succeeds.
  for (uint64_t rest = r.mask; rest != 0; rest &= rest - 1) {
    const uint32_t n = static_cast<uint32_t>(std::countr_zero(rest));
    vrrp_npu_ctx *c = dnx_vrrp_npu(n);
    uint32_t rc = 0;
    if (c == nullptr) {
      trace<tp::vrrp_npu_beyond_card>(r.ifh, n);
      rc = CERR_POSIX_EINVAL;
    } else {
      trace<tp::vrrp_add_npu>(r.ifh, n, m.cfg, change, ki);
      // The limit counts distinct VRIDs on the card. At the limit only a VRID new to the card is
      // refused; one already present just gains a reference, and Rsvd to Permit adds none. Once
      // the first NPU has set the card bit, the following NPUs pass this test.
      if (dnx_vrrp_global.global_cnt >= FHRP_MAX_GLOBAL_VRIDS && change != FHRP_RSVD_TO_PERMIT &&
          !bit(dnx_vrrp_global.bmap, m.cfg)) {
        trace<tp::vrrp_add_max_vrrp>(n, m.cfg, r.ifh);
        char name[IMC_IFNAME_SIZE] = "";
        dnx_eth_ea_get_ifh_name(r.ifh, name);
        eqo_errmsg(&eqo_msg_rec_dnx_vlan_ea_max_vrrp, -1, static_cast<int>(FHRP_MAX_GLOBAL_VRIDS), name, r.ifh);
        rc = 28;
      } else {
        undo.keep(n, c);
        rc = add_step(change, n, c, r, m, ki);
      }
    }
    if (rc != 0) {
      // Takes back this VRID's database changes on the NPUs already done, so the NPUs never
      // disagree about a change that was refused.
      undo.restore();
      return failed(rc);
    }
  }
  trace<tp::vrrp_add_done>(r.ifh, m.cfg, change, m.v4(), !m.v4(), r.v4->type[ki], r.v6->type[ki]);
  return 0;
}

// ---- Delete side: changes 3 (Permit to Off), 4 (Permit to Rsvd), 5 (Rsvd to Off) ----

uint32_t del_step(uint32_t change, uint32_t n, vrrp_npu_ctx *c, const intf_recs &r, const mac_info &m, uint32_t k,
                  uint32_t cfg, bool last_npu) {
  vrrp_vrid_entry &e = c->entry[cfg];
  fhrp_vrid_rec *rec = r.family(m);
  switch (change) {
    case FHRP_PERMIT_TO_OFF:
      // An entry that is already Off is let through: its counts stay at zero and the interface's
      // record and slot are still cleaned up. An entry that is not Off but has no permitted use
      // contradicts the request and is refused.
      if (e.mode == VRRP_MODE_OFF) {
        trace<tp::vrrp_del_p2o_mode_off>(r.ifh, n, cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      } else if (e.permit_cnt == 0) {
        trace<tp::vrrp_del_p2o_no_permit>(r.ifh, n, cfg, e.permit_cnt);
        return CERR_POSIX_EINVAL;
      }
      trace<tp::vrrp_del_p2o_before>(r.ifh, n, cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      e.permit_cnt = dec(e.permit_cnt);
      // The last permitted use has gone. With 1 reserved use left the entry falls back to Rsvd and
      // keeps its bit; with none it turns Off and gives up the bit and the card-wide reference.
      if (e.permit_cnt == 0) {
        if (e.rsvd_cnt != 0) {
          e.mode = VRRP_MODE_RSVD;
          trace<tp::vrrp_del_p2o_to_rsvd>(r.ifh, n, cfg, e.rsvd_cnt);
        } else if (e.mode != VRRP_MODE_OFF) {
          trace<tp::vrrp_del_p2o_to_off>(r.ifh, n, cfg, e.permit_cnt, e.rsvd_cnt);
          npu_give_back(n, c, cfg);
          trace<tp::vrrp_del_p2o_release>(r.ifh, n, cfg, c->rsvd_permit_cnt, e.mode);
        }
      }
      if (rec != nullptr) {
        clear_bit(rec->bmap, k);
        rec->type[k] = m.flags;
        set_flag(r.is_prgm_hw);
        // The family bit must be cleared before free_slot_if_unused looks at it, or the slot would
        // still seem to be in use.
        clear_bit(r.array->family, family_bit(k, m));
        set_flag(r.array_changed);
        trace<tp::vrrp_del_p2o_record>(r.ifh, n, k, m.flags);
      }
      free_slot_if_unused(r, k, last_npu);
      trace<tp::vrrp_del_p2o_slot>(r.ifh, k, r.array->cfg_vrid[k], *r.ref_cnt);
      trace<tp::vrrp_del_p2o_after>(r.ifh, n, cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      return 0;
    case FHRP_PERMIT_TO_RSVD:
      trace<tp::vrrp_del_p2r_before>(r.ifh, n, cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      e.permit_cnt = dec(e.permit_cnt);
      // The use changes kind but does not end, so the NPU bit, the card-wide reference and the
      // slot array stay untouched.
      e.rsvd_cnt++;
      // While other permitted uses remain on this NPU the mode stays Permit, even though a
      // reservation now exists beside them.
      if (e.permit_cnt == 0) e.mode = VRRP_MODE_RSVD;
      if (rec != nullptr) {
        clear_bit(rec->bmap, k);
        rec->type[k] = m.flags;
        set_flag(r.is_prgm_hw);
        trace<tp::vrrp_del_p2r_record>(r.ifh, n, k, m.ip);
        trace<tp::vrrp_del_p2r_type>(r.ifh, n, k, m.flags);
      }
      if (r.rsvd != nullptr) {
        if (!bit(r.rsvd->bmap, k)) set_flag(r.rsvd_changed);
        set_bit(r.rsvd->bmap, k);
        trace<tp::vrrp_del_p2r_rsvd>(r.ifh, n, k, cfg);
      }
      trace<tp::vrrp_del_p2r_after>(r.ifh, n, cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      return 0;
    default:  // FHRP_RSVD_TO_OFF
      if (e.mode == VRRP_MODE_OFF) {
        trace<tp::vrrp_del_r2o_mode_off>(r.ifh, n, cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      } else if (e.rsvd_cnt == 0) {
        trace<tp::vrrp_del_r2o_no_rsvd>(r.ifh, n, cfg, e.rsvd_cnt);
        return CERR_POSIX_EINVAL;
      }
      trace<tp::vrrp_del_r2o_before>(r.ifh, n, cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      e.rsvd_cnt = dec(e.rsvd_cnt);
      // Both counts must be zero before the bit goes: permitted uses, perhaps of another
      // interface, still need the VRID on this NPU.
      if (e.rsvd_cnt == 0 && e.permit_cnt == 0 && e.mode != VRRP_MODE_OFF) {
        trace<tp::vrrp_del_r2o_to_off>(r.ifh, n, cfg, e.permit_cnt, e.rsvd_cnt);
        npu_give_back(n, c, cfg);
        set_flag(r.rsvd_changed);
        trace<tp::vrrp_del_r2o_release>(r.ifh, n, cfg, c->rsvd_permit_cnt, e.mode);
      }
      if (r.rsvd != nullptr) {
        clear_bit(r.rsvd->bmap, k);
        set_flag(r.rsvd_changed);
        clear_bit(r.array->family, family_bit(k, m));
        free_slot_if_unused(r, k, last_npu);
        set_flag(r.array_changed);
        trace<tp::vrrp_del_r2o_slot>(r.ifh, k, r.array->cfg_vrid[k], *r.ref_cnt);
      }
      trace<tp::vrrp_del_r2o_after>(r.ifh, n, cfg, e.permit_cnt, e.rsvd_cnt, e.mode);
      return 0;
  }
}

uint32_t dnx_vrrp_ucast_delete(uint32_t change, const fhrp_mac_entry *entry, const intf_recs &r) {
  mac_info m;
  bool virt = false;
  const uint32_t taken =
      take_entry<tp::vrrp_del_no_entry, tp::vrrp_del_not_virtual, tp::vrrp_del_virtual>(change, entry, r, m, virt);
  if (!virt) return taken;
  // Changes 3 to 5 never take a new slot, so a VRID unknown to the interface ends in the error
  // below.
  const int k = dnx_vrrp_ucast_alloc_internal_vrid(r, m, change);
  if (k < 0) {
    trace<tp::vrrp_del_no_int_vrid>(r.ifh, m.cfg, change, m.v4() ? 1 : 0, m.v4() ? 0 : 1, m.fhrp);
    return CERR_POSIX_EINVAL;
  }
  const uint32_t ki = static_cast<uint32_t>(k);
  trace<tp::vrrp_del_map>(m.cfg, m.v4() ? 1 : 0, m.fhrp, r.v4 ? r.v4->type[ki] : 0, r.v6 ? r.v6->type[ki] : 0, ki);
  auto failed = [&](uint32_t rc) {
    trace<tp::vrrp_del_failed>(r.ifh, m.cfg, change, m.v4() ? 1 : 0, m.fhrp, rc);
    return rc;
  };
  if (dnx_vrrp_ctx.initialised == 0 || dnx_vrrp_ctx.npu_ctx == nullptr) {
    trace<tp::vrrp_del_no_ctx>(r.ifh, m.cfg);
    return failed(22);
  }
  // With no NPU there is nothing to count down, and highest_npu needs at least one bit set.
  if (r.mask == 0) return 0;
  // The NPUs count the VRID the interface's slot holds. A slot already given back (or holding no valid id)
  // stands for the MAC's own VRID: the NPU entries then decide whether there is anything to take back.
  uint32_t cfg = r.array->cfg_vrid[ki];
  if (cfg >= FHRP_MAX_CFG_VRID) {
    trace<tp::vrrp_slot_given_back>(r.ifh, ki, cfg);
    cfg = m.cfg;
  }
  // The loop runs upwards, so the highest bit is the last NPU visited and the one allowed to free
  // the slot.
  const uint32_t last = highest_npu(r.mask);
  change_undo undo(cfg);
  // change_undo covers only the database, so the slot array and its count are copied separately
  // before the first step.
  const fhrp_vrid_array array_before = *r.array;
  const uint16_t ref_before = *r.ref_cnt;
  for (uint64_t rest = r.mask; rest != 0; rest &= rest - 1) {
    const uint32_t n = static_cast<uint32_t>(std::countr_zero(rest));
    vrrp_npu_ctx *c = dnx_vrrp_npu(n);
    uint32_t rc = 0;
    if (c == nullptr) {
      trace<tp::vrrp_npu_beyond_card>(r.ifh, n);
      rc = CERR_POSIX_EINVAL;
    } else {
      trace<tp::vrrp_del_npu>(r.ifh, n, cfg, change, ki);
      undo.keep(n, c);
      rc = del_step(change, n, c, r, m, ki, cfg, n == last);
    }
    if (rc != 0) {
      undo.restore();
      // The slot may have been given back on an earlier NPU only when it was the last; keep the pair as it was.
      *r.array = array_before;
      *r.ref_cnt = ref_before;
      trace<tp::vrrp_del_step_failed>(r.ifh, n, change, rc);
      return failed(rc);
    }
  }
  trace<tp::vrrp_del_done>(r.ifh, m.cfg, change, m.v4(), !m.v4(), r.v4 ? r.v4->type[ki] : 0,
                           r.v6 ? r.v6->type[ki] : 0);
  return 0;
}

}  // namespace

vrrp_npu_ctx *dnx_vrrp_npu(uint32_t npu) {
  // Null means either that the contexts are not set up or that the NPU is outside the configured
  // number; callers must test for it.
  if (dnx_vrrp_ctx.initialised == 0 || dnx_vrrp_ctx.npu_ctx == nullptr || npu >= npu_count()) return nullptr;
  // The contexts lie one after another at a fixed stride of VLANEA_VRRP_CTX_SIZE, so the stride is
  // used and not the size of the struct.
  return reinterpret_cast<vrrp_npu_ctx *>(dnx_vrrp_ctx.npu_ctx + static_cast<size_t>(npu) * VLANEA_VRRP_CTX_SIZE);
}

// Clears the card-wide table and makes the scale setting be read again. The NPU contexts are not
// touched, and dnx_vrrp_db_check compares them with this table, so they must be emptied or dropped
// as well.
void dnx_vrrp_forget(void) {
  dnx_vrrp_global = {};
  vrrp_scale.valid = false;
  vrrp_scale.enabled = false;
}

// Returns 1 for a virtual MAC and 0 otherwise. Each output may be null. On 0, fhrp_type is not
// written, while the other two hold their defaults.
int dnx_fhrp_mac_type(const uint8_t *mac, uint8_t *fhrp_type, uint8_t *ip_type, uint8_t *proto_ver) {
  static constexpr struct {
    uint8_t prefix[5];
    // A length of 4 means that the fifth byte carries the upper VRID bits in its low half, so it
    // is checked against a range instead of an exact value.
    uint8_t prefix_len;
    uint8_t fifth_lo, fifth_hi;  // range of the fifth byte when it is not part of the prefix
    uint8_t fhrp, ip, ver;
  } rows[] = {
      {{0x00, 0x00, 0x5E, 0x00, 0x01}, 5, 0, 0, FHRP_TYPE_VRRP, FHRP_IP_V4, 0},
      {{0x00, 0x00, 0x5E, 0x00, 0x02}, 5, 0, 0, FHRP_TYPE_VRRP, FHRP_IP_V6, 0},
      {{0x00, 0x00, 0x0C, 0x07, 0xAC}, 5, 0, 0, FHRP_TYPE_HSRP, FHRP_IP_V4, FHRP_HSRP_V1},
      {{0x00, 0x00, 0x0C, 0x9F, 0x00}, 4, 0xF0, 0xFF, FHRP_TYPE_HSRP, FHRP_IP_V4, FHRP_HSRP_V2},
      {{0x00, 0x05, 0x73, 0xA0, 0x00}, 4, 0x00, 0x0F, FHRP_TYPE_HSRP, FHRP_IP_V6, FHRP_HSRP_V2},
  };
  if (proto_ver != nullptr) *proto_ver = 0;
  if (ip_type != nullptr) *ip_type = FHRP_IP_V4;
  if (mac == nullptr) return 0;
  for (const auto &row : rows) {
    if (std::memcmp(mac, row.prefix, row.prefix_len) != 0) continue;
    // No other row shares these four leading bytes, so the search can end here. 00:00:0C:9F:E0:01
    // is turned down because E0 is below F0.
    if (row.prefix_len == 4 && (mac[4] < row.fifth_lo || mac[4] > row.fifth_hi)) {
      if (row.ver == FHRP_HSRP_V2 && row.ip == FHRP_IP_V4)
        trace<tp::fhrp_mac_not_hsrp2>();
      else
        trace<tp::fhrp_mac_not_hsrp_v6>();
      return 0;
    }
    if (fhrp_type != nullptr) *fhrp_type = row.fhrp;
    if (ip_type != nullptr) *ip_type = row.ip;
    if (proto_ver != nullptr) *proto_ver = row.ver;
    trace<tp::fhrp_mac_virtual>(row.ip, row.fhrp, row.ver);
    return 1;
  }
  trace<tp::fhrp_mac_not_virtual>();
  return 0;
}

uint32_t dnx_fhrp_cfg_vrid(const uint8_t *mac, uint8_t proto_ver) {
  // HSRPv2 has 12-bit VRIDs: the low half of the fifth byte, then the sixth. A MAC ending in F1:23
  // gives 0x123, or 291. The other protocols use the last byte alone, 0 to 255.
  if (proto_ver == FHRP_HSRP_V2) return (static_cast<uint32_t>(mac[4] & 0x0f) << 8) | mac[5];
  return mac[5];
}

// Entry point for one change: 0 to 2 add the new entry's MAC, 3 to 5 remove the old entry's. The
// records are altered in place, and the flag outputs tell the caller which of them changed.
uint32_t dnx_eth_ea_fhrp_wrapper(uint32_t change, const fhrp_mac_entry *new_entry, const fhrp_mac_entry *old_entry,
                                 uint32_t ifh, uint64_t npu_mask, uint8_t *is_v4, fhrp_vrid_rec *v4,
                                 uint8_t *is_v6, fhrp_vrid_rec *v6, uint8_t *is_prgm_hw, fhrp_vrid_rec *rsvd,
                                 uint8_t *rsvd_changed, uint8_t *array_changed, fhrp_vrid_array *array,
                                 uint16_t *ref_cnt) {
  trace<tp::fhrp_change_start>(ifh, change);
  // The add and delete paths use the array and its count without testing them, so this is their
  // only guard.
  if (change > FHRP_RSVD_TO_OFF || array == nullptr || ref_cnt == nullptr) {
    // The configured VRID is the MAC's last byte for every protocol but HSRPv2, which a bad change never reaches.
    const fhrp_mac_entry *e = new_entry != nullptr ? new_entry : old_entry;
    trace<tp::fhrp_change_bad>(e != nullptr ? e->mac[5] : 0, is_v4 != nullptr ? *is_v4 : 0, is_v6 != nullptr ? *is_v6 : 0);
    return CERR_POSIX_EINVAL;
  }
  // The values are matched by position and many share a type, so a swapped pair would still
  // compile. The order must follow intf_recs, with the flags ahead of the records.
  const intf_recs r{ifh,          npu_mask, is_v4, is_v6, is_prgm_hw, rsvd_changed, array_changed, v4, v6, rsvd,
                    array,        ref_cnt};
  const uint32_t rc = change <= FHRP_OFF_TO_PERMIT ? dnx_vrrp_ucast_add(change, new_entry, r)
                                                   : dnx_vrrp_ucast_delete(change, old_entry, r);
#ifndef NDEBUG
  // Also runs after a refused change, since the database must be consistent again by then. Builds
  // with NDEBUG leave it out.
  assert(dnx_vrrp_db_check().empty());
#endif
  return rc;
}

// Call once when an NPU's bit is set and once when it is cleared. If NPUs 0 and 1 both take VRID
// 10, its reference is 2 but global_cnt rises by one; the bit goes when the second NPU gives it
// back.
void dnx_vrrp_update_global_vrid_cnt(uint32_t npu, uint32_t cfg_vrid, uint32_t is_add) {
  trace<tp::vrrp_global_cnt>(npu, cfg_vrid, is_add);
  if (cfg_vrid >= FHRP_MAX_CFG_VRID) return;
  vrrp_global_tbl &g = dnx_vrrp_global;
  if (is_add != 0) {
    if (!bit(g.bmap, cfg_vrid)) {
      set_bit(g.bmap, cfg_vrid);
      g.global_cnt++;
      trace<tp::vrrp_global_bit_set>(cfg_vrid, g.global_cnt);
    }
    g.ref[cfg_vrid]++;
    trace<tp::vrrp_global_ref_add>(cfg_vrid, g.ref[cfg_vrid]);
    return;
  }
  if (g.ref[cfg_vrid] != 0) g.ref[cfg_vrid]--;
  if (g.ref[cfg_vrid] == 0) {
    if (bit(g.bmap, cfg_vrid)) {
      clear_bit(g.bmap, cfg_vrid);
      g.global_cnt--;
    }
    trace<tp::vrrp_global_bit_clear>(cfg_vrid, g.global_cnt, g.ref[cfg_vrid]);
  } else {
    trace<tp::vrrp_global_ref_release>(cfg_vrid, g.ref[cfg_vrid]);
  }
}

// Moves the VRID uses of a bundle when its set of NPUs changes, then passes the new mask on
// through a dpa_fhrp object. The interface's records are only read; just the NPU entries and the
// card-wide counts change.
uint32_t dnx_vrrp_update_bndl(uint32_t ifh, uint32_t new_mask, uint32_t old_mask, const fhrp_vrid_rec *v4,
                              const fhrp_vrid_rec *v6, const fhrp_vrid_rec *rsvd, const fhrp_vrid_array *array) {
  const uint32_t both = new_mask | old_mask;
  for (uint32_t rest = both; rest != 0 && array != nullptr; rest &= rest - 1) {
    const uint32_t n = static_cast<uint32_t>(std::countr_zero(rest));
    // With an old mask of 0b011 and a new one of 0b110, NPU 2 is reached, NPU 0 is left and NPU 1
    // keeps its counts.
    const bool reach = ((new_mask >> n) & 1) && !((old_mask >> n) & 1);
    const bool leave = !((new_mask >> n) & 1) && ((old_mask >> n) & 1);
    trace<tp::vrrp_bndl_npu>(ifh, n);
    vrrp_npu_ctx *c = dnx_vrrp_npu(n);
    if (c == nullptr || !(reach || leave)) continue;
    for (uint32_t i = 0; i < 256; i++) {
      const bool in_v4 = v4 != nullptr && bit(v4->bmap, i);
      const bool in_v6 = v6 != nullptr && bit(v6->bmap, i);
      const bool in_rsvd = rsvd != nullptr && bit(rsvd->bmap, i);
      if (!(in_v4 || in_v6 || in_rsvd)) continue;
      // The records are indexed by slot, while the NPU entries are indexed by configured VRID, so
      // the array has to translate.
      const uint32_t cfg = array->cfg_vrid[i];
      if (cfg >= FHRP_MAX_CFG_VRID) continue;  // a record bit without its slot: nothing counted for it
      vrrp_vrid_entry &e = c->entry[cfg];
      if (reach) {
        if (!npu_bit(c, cfg)) {
          npu_take(n, c, cfg);
          trace<tp::vrrp_bndl_reach_bit>(ifh, n, cfg, c->rsvd_permit_cnt);
        }
        if (in_rsvd) {
          e.rsvd_cnt++;
          // A reservation does not lower an entry that another interface already holds in Permit.
          if (e.permit_cnt == 0) e.mode = VRRP_MODE_RSVD;
          trace<tp::vrrp_bndl_reach_rsvd>(ifh, n, cfg, e.rsvd_cnt);
        }
        // The families count separately, as they do for single changes, so a VRID present in both
        // adds 2. Leaving takes away the same amount.
        for (bool fam : {in_v4, in_v6}) {
          if (!fam) continue;
          e.permit_cnt++;
          e.mode = VRRP_MODE_PERMIT;
        }
        if (in_v4) trace<tp::vrrp_bndl_reach_v4>(ifh, n, cfg, e.permit_cnt);
        if (in_v6) trace<tp::vrrp_bndl_reach_v6>(ifh, n, cfg, e.permit_cnt);
        continue;
      }
      // The bundle takes back only its own reserved use; other interfaces on this NPU may still hold theirs.
      if (in_rsvd) {
        e.rsvd_cnt = dec(e.rsvd_cnt);
        trace<tp::vrrp_bndl_leave_rsvd>(ifh, n, cfg, e.rsvd_cnt);
      }
      if (in_v4) {
        e.permit_cnt = dec(e.permit_cnt);
        trace<tp::vrrp_bndl_leave_v4>(ifh, n, cfg, e.permit_cnt);
      }
      if (in_v6) {
        e.permit_cnt = dec(e.permit_cnt);
        trace<tp::vrrp_bndl_leave_v6>(ifh, n, cfg, e.permit_cnt);
      }
      // Decided only after all three kinds of use have been taken off, so the bit is released once
      // and only when no interface on this NPU needs the VRID.
      if (e.permit_cnt == 0 && e.rsvd_cnt == 0 && e.mode != VRRP_MODE_OFF) {
        npu_give_back(n, c, cfg);
        trace<tp::vrrp_bndl_leave_off>(ifh, n, cfg, c->rsvd_permit_cnt);
      } else if (e.permit_cnt == 0 && e.rsvd_cnt != 0) {
        e.mode = VRRP_MODE_RSVD;
      }
    }
  }
#ifndef NDEBUG
  assert(dnx_vrrp_db_check().empty());
#endif
  // An unchanged mask has moved no counts and needs no object update.
  if (new_mask == old_mask) return 0;
  ofa::object<dpa_fhrp> o;
  if (!o) {
    trace<tp::vrrp_bndl_fhrp_update>(ifh, 0, kErrConstruct);
    return kErrConstruct;
  }
  dpa_fhrp_set_key(o.get(), ifh);
  dpa_fhrp_set_updt_type(o.get(), 2);
  dpa_fhrp_set_npu_mask(o.get(), new_mask);
  dpa_fhrp_set_mbr_update_op(o.get(), 0);
  const uint32_t rc = static_cast<uint32_t>(dpa_fhrp_update(o.get()));
  // Starts at zero so that the trace has a defined value even if no transaction id is delivered.
  uint64_t trans = 0;
  dpa_fhrp_get_trans_id(o.get(), &trans);
  trace<tp::vrrp_bndl_fhrp_update>(ifh, trans, rc);
  return rc;
}

// The answer is kept after the first successful read, so a later change of the setting is seen
// only after dnx_vrrp_forget.
bool dnx_ether_ea_vrrp_scale_is_enable(void) {
  if (vrrp_scale.valid) return vrrp_scale.enabled;
  ofa::object<dpa_global> g;
  if (!g) return false;
  dpa_global_set_key(g.get(), 0);
  if (dpa_global_get(g.get()) != 0) return false;
  uint32_t on = 0;
  if (dpa_global_get_vrrp_scale_enable(g.get(), &on) != 0) return false;
  vrrp_scale.valid = true;
  vrrp_scale.enabled = on != 0;
  return vrrp_scale.enabled;
}

// Returns the first mismatch as text, or an empty string when the database agrees with itself. It
// compares card-wide references with NPU bits, card bits with holders, and both kinds of count
// with the bits they stand for.
std::string dnx_vrrp_db_check(void) {
  char buf[160];
  uint32_t card_bits = 0;
  std::vector<const vrrp_npu_ctx *> ctxs;
  // With no contexts set up the list stays empty, and the check then requires an empty card-wide
  // table.
  for (uint32_t n = 0; dnx_vrrp_ctx.initialised != 0 && dnx_vrrp_ctx.npu_ctx != nullptr && n < npu_count(); n++)
    ctxs.push_back(dnx_vrrp_npu(n));
  for (uint32_t v = 0; v < FHRP_MAX_CFG_VRID; v++) {
    uint32_t holders = 0;
    for (const vrrp_npu_ctx *c : ctxs) holders += npu_bit(c, v) ? 1 : 0;
    if (holders != dnx_vrrp_global.ref[v]) {
      std::snprintf(buf, sizeof buf, "VRID %u: card-wide reference %u, held by %u NPUs", v, dnx_vrrp_global.ref[v],
                    holders);
      return buf;
    }
    const bool in_card = bit(dnx_vrrp_global.bmap, v);
    if (in_card != (holders != 0)) {
      std::snprintf(buf, sizeof buf, "VRID %u: card bit %d with %u holders", v, in_card, holders);
      return buf;
    }
    card_bits += in_card ? 1 : 0;
  }
  if (card_bits != dnx_vrrp_global.global_cnt) {
    std::snprintf(buf, sizeof buf, "global_cnt %u, card bits %u", dnx_vrrp_global.global_cnt, card_bits);
    return buf;
  }
  for (uint32_t n = 0; n < ctxs.size(); n++) {
    const vrrp_npu_ctx *c = ctxs[n];
    uint32_t set = 0;
    // Counts whole words at a time; npu_take and npu_give_back must have kept the stored count
    // equal to this sum.
    for (uint32_t w : c->rsvd_permit_bmap) set += static_cast<uint32_t>(std::popcount(w));
    if (set != c->rsvd_permit_cnt) {
      std::snprintf(buf, sizeof buf, "NPU %u: rsvd_permit_cnt %u, bits %u", n, c->rsvd_permit_cnt, set);
      return buf;
    }
  }
  return {};
}

// Checks the rule that take_slot and free_slot_if_unused keep: ref_cnt equals the number of slots
// that are not free. All slots are counted, including slot 0, which is used when a VRID is its own
// index.
std::string dnx_vrrp_array_check(const fhrp_vrid_array &array, uint16_t ref_cnt) {
  uint32_t used = 0;
  for (uint16_t v : array.cfg_vrid) used += v != FHRP_VRID_FREE ? 1 : 0;
  if (used == ref_cnt) return {};
  char buf[80];
  std::snprintf(buf, sizeof buf, "ref_cnt %u, slots in use %u", ref_cnt, used);
  return buf;
}

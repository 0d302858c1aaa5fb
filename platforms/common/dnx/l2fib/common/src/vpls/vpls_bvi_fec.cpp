// BVI FECs of AC bridge ports: routed traffic leaving a bridge's BVI towards a host behind an AC needs one FEC per
// address family that points at the port, protected while the AC's main port is protected.
#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/platform/platform.h"
#include "vpls_bridging.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;

// The BVI pass mode is compared with this value in dnx_l2fib_vpls_bport_af_fecs, where a match
// returns success before any FEC is touched, for a DELETE as well.
constexpr uint32_t kBviModeNoFecs = 2;
constexpr uint32_t kGen2SysPortBit = 1u << 25;

// What differs between the two families.
struct family {
  // These are masks, not bit positions. Both families keep their state in the one fec_flags byte
  // of the bridge port, so the masks of the two must not overlap.
  uint8_t created_bit, protected_bit;
  uint32_t ipmac_type;
  uint32_t (*create)(void *, void *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  // The fifth argument tells the two removals in fec apart: 1 when the FEC is taken down because
  // protection changed, 0 when it is taken down because the caller wants none.
  uint32_t (*remove)(void *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*done)(const dnx_l2fib_bport_ctx_type *, void *);
};

// Compares the protection recorded in fec_flags with what the main port reports now, takes the FEC
// down first if they differ, then creates or removes it. The flags change only after the HAL call
// has succeeded, so they describe the last state that was programmed.
uint32_t fec(const family &f, uint32_t bvi, uint32_t flood, dnx_l2fib_bport_ctx_type *bp, void *record,
             uint32_t sys_port, uint32_t create, uint32_t prev_created, uint32_t op, dnx_l2fib_mport_ctx_type *mport,
             void *obj) {
  if (bp == nullptr) return ERR_ARG_OR_STATE;
  const uint32_t old = (bp->fec_flags & f.protected_bit) != 0 ? 1 : 0;
  uint32_t prot = 0;
  // Without a main port the FEC counts as unprotected, so a port whose protected bit is still set
  // sees a change here.
  if (mport != nullptr) {
    const bool l2frr = (mport->flags & MP_F_L2FRR_CAPABLE) != 0 && mport->backup != 0;
    prot = ((mport->flags & MP_F_PROTECTED) != 0 || l2frr) ? 1 : 0;
    // This clears the system port for an unprotected main port only. A protected one keeps the
    // value the caller passed.
    if (prot == 0 && mport->mode == 2 && mport->mode2_word == 1) sys_port = 0;
  }
  // Only a real change of protection rebuilds the FEC: a port protected through either bit stays as it is.
  const uint32_t changed = prot != old ? 1 : 0;
  // Example: the protected bit is set and the main port is now unprotected, so old is 1, prot is 0
  // and changed is 1. A MODIFY then calls remove with (0, 1, 1) before create sees changed as 1. A
  // DELETE is left out because its own removal follows below. A failure here returns with the
  // flags untouched.
  if (changed != 0 && (op == ACT_MODIFY || op == ACT_BIND || op == ACT_UNBIND)) {
    if (uint32_t rc = f.remove(record, bvi, prot, old, 1, bp->trans_id)) return rc;
  }
  uint32_t rc;
  if (create != 0) {
    rc = f.create(record, mport, bvi, flood, sys_port, prot, changed, prev_created, bp->trans_id);
    if (rc == 0) bp->fec_flags |= f.created_bit;
  } else {
    rc = f.remove(record, bvi, prot, old, 0, bp->trans_id);
    if (rc == 0) bp->fec_flags &= static_cast<uint8_t>(~f.created_bit);
  }
  // After a failure the protected bit keeps its old value, so the next call compares against the
  // same old state and finds the change again.
  if (rc == 0) {
    bp->fec_flags &= static_cast<uint8_t>(~f.protected_bit);
    if (prot != 0) bp->fec_flags |= f.protected_bit;
  }
  // The EVPN IP/MAC routes under the port follow its FEC's new protection.
  if (changed != 0)
    (void)l2fib_walk_children_by_type(OBJ_BRIDGE_PORT, f.ipmac_type, obj, dnx_l2fib_bport_ipmac_walk_cb, nullptr);
  if (rc == 0) f.done(bp, obj);
  return rc;
}

uint32_t v4_create(void *rec, void *mp, uint32_t bvi, uint32_t fl, uint32_t sp, uint32_t p, uint32_t ch, uint32_t pc,
                   uint32_t id) {
  return dnx_l2fib_hal_bvi_bport_v4_fec_create(rec, mp, bvi, fl, sp, p, ch, pc, id);
}
uint32_t v6_create(void *rec, void *mp, uint32_t bvi, uint32_t fl, uint32_t sp, uint32_t p, uint32_t ch, uint32_t pc,
                   uint32_t id) {
  return dnx_l2fib_hal_bvi_bport_v6_fec_create(rec, mp, bvi, fl, sp, p, ch, pc, id);
}
uint32_t v4_delete(void *rec, uint32_t bvi, uint32_t p, uint32_t old, uint32_t again, uint32_t id) {
  return dnx_l2fib_hal_bvi_bport_v4_fec_delete(rec, bvi, p, old, again, id);
}
uint32_t v6_delete(void *rec, uint32_t bvi, uint32_t p, uint32_t old, uint32_t again, uint32_t id) {
  return dnx_l2fib_hal_bvi_bport_v6_fec_delete(rec, bvi, p, old, again, id);
}

// The families trace different fields, the object for IPv4 and the parent and AC interfaces for
// IPv6, which is why the table holds a function for this step.
void v4_done(const dnx_l2fib_bport_ctx_type *bp, void *obj) {
  vpls::trace<tp::vpls_bvi_fec_ipv4_done>(obj, uint64_t{bp->trans_id});
}
void v6_done(const dnx_l2fib_bport_ctx_type *bp, void *) {
  vpls::trace<tp::vpls_bvi_fec_ipv6_done>(uint64_t{bp->parent_ifh}, uint64_t{bp->ac_ifh}, uint64_t{bp->trans_id});
}

// IPv4 owns 0x01 and 0x04, IPv6 owns 0x02 and 0x08. A port with both FECs created and only the
// IPv4 one protected therefore reads 0x07.
const family kV4{1u << 0, 1u << 2, OBJ_EVPN_IPV4_MAC, v4_create, v4_delete, v4_done};
const family kV6{1u << 1, 1u << 3, OBJ_EVPN_IPV6_MAC, v6_create, v6_delete, v6_done};

// The port's FECs are as its action needs them. The routine knows no spanning-tree instance and makes no NPU
// call of its own: those words are 0.
uint32_t programmed(uint32_t op, const dnx_l2fib_brg_ctx_type *brg, const dnx_l2fib_bport_ctx_type *bp,
                    uint32_t rc) {
  if (rc == 0)
    vpls::trace<tp::vpls_bvi_fecs_programmed>(uint64_t{op}, 0, uint64_t{brg->vsi}, 0, uint64_t{bp->trans_id});
  return rc;
}

// The system port a bound port's FEC points at: the AC's hardware record, else the port mapper's.
uint32_t system_port(const dnx_l2fib_ac_ctx_type *ac, const dnx_l2fib_bport_ctx_type *bp) {
  // The unit is checked against kAcUnits before it indexes hw. A system port of 0 counts as not
  // set and falls through to the mapper.
  if (ac != nullptr && (ac->hw_info & 0x7f) != 0 && ac->unit < kAcUnits && ac->hw[ac->unit].sys_port_id != 0)
    return ac->hw[ac->unit].sys_port_id;
  dpa_pm_ifh_rec map{};
  // A mapper failure is traced and answered with 0, which the caller passes on as the system port.
  // It doesn't stop the FEC programming.
  if (int rc = dpa_ifh_mapper(bp->ac_ifh, &map); rc != 0) {
    vpls::trace<tp::vpls_bvi_fec_mapper_failed>(uint64_t{bp->xid}, uint64_t{bp->ac_ifh}, int64_t{rc}, int64_t{rc},
                                                uint64_t{bp->trans_id});
    return 0;
  }
  uint32_t sp = map.words[2];  // the gport id at byte 24
  // Only a remote bundle has the bit adjusted: 0x5 becomes 0x02000005 on a gen2 ASIC, and
  // 0x02000005 becomes 0x5 on others. Any other port keeps the mapper's value.
  if (map.remote_bundle != 0)
    sp = platform_lib_is_asic_family_gen2(0) != 0 ? sp | kGen2SysPortBit : sp & ~kGen2SysPortBit;
  return sp;
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_vpls_bport_af_fec_ipv4(uint32_t bvi, uint32_t flood, dnx_l2fib_bport_ctx_type *bp, void *record,
                                          uint32_t sys_port, uint32_t create, uint32_t prev_created, uint32_t op,
                                          dnx_l2fib_mport_ctx_type *mport, void *obj) {
  return hostos::c_entry([&]() -> uint32_t {
    return fec(kV4, bvi, flood, bp, record, sys_port, create, prev_created, op, mport, obj);
  });
}

uint32_t dnx_l2fib_vpls_bport_af_fec_ipv6(uint32_t bvi, uint32_t flood, dnx_l2fib_bport_ctx_type *bp, void *record,
                                          uint32_t sys_port, uint32_t create, uint32_t prev_created, uint32_t op,
                                          dnx_l2fib_mport_ctx_type *mport, void *obj) {
  return hostos::c_entry([&]() -> uint32_t {
    return fec(kV6, bvi, flood, bp, record, sys_port, create, prev_created, op, mport, obj);
  });
}

// Handles IPv4 before IPv6. Outside a DELETE, an IPv4 error returns at once and leaves the IPv6
// FEC as it was.
uint32_t dnx_l2fib_vpls_bport_af_fecs(uint32_t op, dnx_l2fib_brg_ctx_type *brg, dnx_l2fib_ac_ctx_type *ac,
                                      dnx_l2fib_bport_ctx_type *bp, void *record, dnx_l2fib_mport_ctx_type *mport,
                                      void *obj) {
  return hostos::c_entry([&]() -> uint32_t {
    if (bp == nullptr || brg == nullptr) return ERR_ARG_OR_STATE;
    if (bp->kind != 1) return 0;
    if (dnx_l2fib_get_bvi_op_mode(0) == kBviModeNoFecs) return 0;
    const bool bound_modify = op == ACT_MODIFY && bp->state == 2;
    // Only a BIND, or a MODIFY of a port in state 2, looks up a system port. Every other action
    // passes 0.
    const uint32_t sp = op == ACT_BIND || bound_modify ? system_port(ac, bp) : 0;
    const uint32_t bvi = brg->bvi_ifh, flood = brg->fg1;
    auto v4 = [&](uint32_t create, uint32_t prev) {
      return dnx_l2fib_vpls_bport_af_fec_ipv4(bvi, flood, bp, record, sp, create, prev, op, mport, obj);
    };
    auto v6 = [&](uint32_t create, uint32_t prev) {
      return dnx_l2fib_vpls_bport_af_fec_ipv6(bvi, flood, bp, record, sp, create, prev, op, mport, obj);
    };
    // Both removals run whatever the created bits say, and their results are dropped, so a failing
    // IPv4 removal neither blocks the IPv6 one nor fails the DELETE.
    if (op == ACT_DELETE) {
      (void)v4(0, 0);
      (void)v6(0, 0);
      return programmed(op, brg, bp, 0);
    }
    const bool v4_exists = (bp->fec_flags & kV4.created_bit) != 0;
    // A FEC is wanted if the port has a LIF for the family or the bridge has a BVI. With v4_lif 0,
    // bvi 0 and the created bit set, this calls v4(0, 0) to remove it; with the bit clear it does
    // nothing. With a non-zero bvi and the bit clear it calls v4(1, 0).
    const uint32_t rc = bp->v4_lif == 0 && bvi == 0 ? (v4_exists ? v4(0, 0) : 0) : v4(1, v4_exists ? 1 : 0);
    if (rc != 0) return rc;
    // Reading this after the IPv4 call is fine, since that call changes only the IPv4 bits.
    const bool v6_exists = (bp->fec_flags & kV6.created_bit) != 0;
    const uint32_t rc6 = bp->v6_lif == 0 && bvi == 0 ? (v6_exists ? v6(0, 0) : 0) : v6(1, v6_exists ? 1 : 0);
    return programmed(op, brg, bp, rc6);
  });
}

}  // extern "C"

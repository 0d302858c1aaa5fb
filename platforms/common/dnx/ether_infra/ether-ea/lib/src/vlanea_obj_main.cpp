// NPU objects of created main interfaces: the l2port of physical ports, bundles, PWHE and BVIs, the l2intf of an
// L2 port or bundle, the l3intf of L3 ports, bundles, PWHE and BVIs; and the object recipes the create road fills in
// place (the L2 main interface's LIF, a sub-interface's l3intf with its MTU, a bundle's lagport MTU, the FHRP
// object of an L3 sub-interface).
#include <cstring>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

namespace {

using namespace vlanea;

// Status of a bundle for which neither the policy nor a member yields a nonzero MAC.
constexpr uint32_t kErrNoMac = 11;
// Bits of a policy's valid_mask. A set bit says that the matching field (l2_proto, mac,
// tunnel_etype, l3_mtu) was supplied; with the bit clear, the create functions fall back to a
// default and do not read the field.
constexpr uint32_t kValidL2Proto = 0x10, kValidMac = 0x20, kValidTunnEtype = 0x800, kValidL3Mtu = 0x40000;

// Decides which shape l2port_object builds: with the bit clear the port counts as L3 and gets its
// RIF, with it set the RIF is written as 0.
bool l2_flag(const eth_intf_policy_ext_type &p) { return (p.flags & 0x2) != 0; }
// An all-zero MAC stands for "none found yet" while bundle_l2port_data looks for one.
bool zero_mac(const uint8_t *m) { return (m[0] | m[1] | m[2] | m[3] | m[4] | m[5]) == 0; }

// Packs the six bytes in host order through memcpy, which needs no alignment of m. On a
// little-endian host m[0] ends up in the lowest byte: 00:11:22:33:44:55 becomes 0x554433221100.
// The top 16 bits stay zero.
uint64_t mac48(const uint8_t *m) {
  uint32_t low = 0;
  uint16_t high = 0;
  memcpy(&low, m, 4);
  memcpy(&high, m + 4, 2);
  return (static_cast<uint64_t>(high) << 32) | low;
}

// TPID 1 of a port by its type and tunnelling ethertype; 0 for an ethertype the port cannot take. A port with no
// tunnelling ethertype configured has the default one, dot1q.
uint16_t port_tpid1(uint32_t type, const eth_intf_policy_ext_type &p) {
  // These two types ignore the configured ethertype, so for them the result cannot be 0.
  if (type == ETHER_INTF_TYPE_BVI || type == ETHER_INTF_TYPE_PWHE) return kTpidDot1ad;
  const uint16_t tunnel = (p.valid_mask & kValidTunnEtype) != 0 ? p.tunnel_etype : kTpidDot1q;
  switch (tunnel) {
    // Dot1q, configured or by default, yields dot1ad as TPID 1; dot1q itself is carried as TPID 2,
    // the default in l2port_work.
    case kTpidDot1q: return kTpidDot1ad;
    case 0x9100: return 0x9100;
    case 0x9200: return 0x9200;
    default: return 0;
  }
}

// What l2port_create gathers for one port before any object is built, held at the same index as
// the port's ifh, policy and status.
struct l2port_work {
  uint16_t tpid1 = 0, tpid2 = kTpidDot1q, rif = 0;
  uint64_t mask = 0;
  uint8_t mac[6] = {};
};

// A bundle's MAC, TPIDs and PIDB data; its first failure is its status.
uint32_t bundle_l2port_data(uint32_t ifh, const eth_intf_policy_ext_type &p, const eth_ea_ul_mbrs_type *mbrs,
                            l2port_work &w) {
  // A missing member list counts as an empty one: the parent check passes and only the policy can
  // supply the MAC.
  const uint32_t n = (mbrs != nullptr && mbrs->ifhs != nullptr) ? mbrs->count : 0;
  for (uint32_t k = 0; k < n; k++) {
    uint32_t other = 0;
    // A member is refused only when it is known to sit in another bundle. A failed parent lookup,
    // a parent of 0 and this bundle itself all pass. The check runs over the whole list before w
    // is touched.
    if (ifh_2_bundle_parent(mbrs->ifhs[k], &other) == 0 && other != 0 && other != ifh) {
      trace<tp::l2port_member_elsewhere>(ifh, mbrs->ifhs[k], other);
      return CERR_POSIX_EINVAL;
    }
  }
  if ((p.valid_mask & kValidMac) != 0) memcpy(w.mac, p.mac, 6);
  // Takes the first nonzero MAC in list order, and only if the policy gave none or gave all zeros.
  // A member whose lookup fails, or whose MAC is zero, leaves w.mac zero, so the loop moves on to
  // the next one.
  for (uint32_t k = 0; k < n && zero_mac(w.mac); k++) {
    uint8_t m[6] = {};
    if (dnx_ether_ea_get_ifh_mac(mbrs->ifhs[k], m) == 0) memcpy(w.mac, m, 6);
  }
  if (zero_mac(w.mac)) return kErrNoMac;
  // The 0 of port_tpid1 is the refusal code here, so it must not reach the object as a TPID.
  if ((w.tpid1 = port_tpid1(p.intf_type, p)) == 0) return CERR_POSIX_EINVAL;
  dpa_pidb_ifinfo info{};
  if (int rc = dpa_ifh_2_ifinfo(ifh, 0, 0, &info); rc != 0) {
    trace<tp::l2port_bundle_pidb_failed>(ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  w.rif = static_cast<uint16_t>(info.rif & 0xffff);
  w.mask = info.npu_mask;
  return 0;
}

// Turns the gathered data into an unsent l2port object. Returns null when the constructor does;
// l2port_create passes that on to the batch builder unchanged.
dpa_l2port *l2port_object(uint32_t type, uint32_t ifh, const eth_intf_policy_ext_type &p, const l2port_work &w,
                          uint32_t etm) {
  dpa_l2port *o = dpa_l2port_ctor();
  if (o == nullptr) return nullptr;
  const bool l3 = !l2_flag(p);
  dpa_l2port_set_key(o, ifh);
  dpa_l2port_set_bia_mac(o, mac48(w.mac));
  dpa_l2port_set_is_ready(o, 1);
  // Only L3 ports set the grid fields. A BVI writes grid_alloc as 0, while the other L3 types ask
  // for allocation and name the RID level to use.
  if (l3) {
    if (type == ETHER_INTF_TYPE_BVI) {
      dpa_l2port_set_grid_alloc(o, 0);
    } else {
      dpa_l2port_set_grid_alloc(o, 1);
      dpa_l2port_set_lif_rid_level(o, syspro_grid_get_l2_lif_rid_level());
    }
  }
  dpa_l2port_set_rif(o, l3 ? w.rif : 0);
  dpa_l2port_set_l2_port_contains(o, l3 ? 1 : 2);
  dpa_l2port_set_npu_mask(o, w.mask);
  dpa_l2port_set_intf_type(o, dnx_ether_to_bcmdpa_intf_type(type));
  dpa_l2port_set_initial_vlan(o, 4095);
  dpa_l2port_set_port_tpid_1(o, w.tpid1);
  dpa_l2port_set_port_tpid_2(o, w.tpid2);
  // The reference keys tie the port to the objects beneath it: a bundle to the lagport under its
  // own ifh, a port to its TM and L1 port objects. BVI and PWHE have neither and set no reference
  // key.
  if (type == ETHER_INTF_TYPE_BUNDLE) {
    dpa_l2port_set_lagport_refkey(o, ifh);
    dpa_l2port_set_orphan_flag(o, 1);
  } else if (type == ETHER_INTF_TYPE_BVI || type == ETHER_INTF_TYPE_PWHE) {
    dpa_l2port_set_vlan_dom_dalloc_not_reqd(o, 1);
  } else {
    dpa_l2port_set_tmport_refkey(o, tm_key(ifh, etm));
    dpa_l2port_set_l1port_refkey(o, ifh);
  }
  return o;
}

// Unit, PP port and core of a batch of ports, the per-entry failures into status; the code of a failed call.
uint32_t port_ids(uint32_t count, const uint32_t *ifhs, uint8_t *units, uint16_t *pp, uint8_t *cores,
                  uint32_t *status, uint32_t *which) {
  // Both bulk calls report twice: a return code for the whole call, and one code per entry in
  // these vectors. On a whole-call failure, which is 0 for the unit/PP lookup and 1 for the core
  // lookup, so that callers can pick the right trace; on success it is left unwritten.
  std::vector<int32_t> rcs(count, 0), core_rcs(count, 0);
  dpa_fwdlib_unit_pp_bulk up{units, pp, rcs.data()};
  if (int rc = dpa_fwdlib_get_unit_pp_port_id_from_ifh_bulk(count, ifhs, &up); rc != 0) {
    *which = 0;
    return static_cast<uint32_t>(rc);
  }
  dpa_fwdlib_core_bulk cb{cores, core_rcs.data()};
  if (int rc = dpa_fwdlib_get_core_from_ifh_bulk(count, ifhs, &cb); rc != 0) {
    *which = 1;
    return static_cast<uint32_t>(rc);
  }
  for (uint32_t i = 0; i < count; i++) {
    // The first failure wins: a status the caller already set is kept, and a unit/PP code goes
    // before a core code. With rcs[i] = 5 and core_rcs[i] = 7 the entry ends as 5.
    if (status[i] == 0 && rcs[i] != 0) status[i] = static_cast<uint32_t>(rcs[i]);
    if (status[i] == 0 && core_rcs[i] != 0) status[i] = static_cast<uint32_t>(core_rcs[i]);
  }
  return 0;
}

}  // namespace

// Works in three passes: gather data per port, submit the creates as one batch, then record TPID 1
// in the PIDB. The return value covers failures of the whole call, while a single port's failure
// goes to status[i]. The caller must fill status beforehand, since entries that come in nonzero
// are skipped.
uint32_t l2port_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *mbrs, const uint32_t *etm,
                       uint32_t *status) {
  if (count == 0) return 0;
  if (ifhs == nullptr || plcys == nullptr || status == nullptr) return CERR_POSIX_EINVAL;
  std::vector<l2port_work> work;
  try {
    work.resize(count);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  // Bundles are handled one at a time because their MAC may have to come from the policy or a
  // member; other types fetch all MACs in one bulk call.
  if (intf_type == ETHER_INTF_TYPE_BUNDLE) {
    for (uint32_t i = 0; i < count; i++)
      if (status[i] == 0)
        status[i] = bundle_l2port_data(ifhs[i], plcys[i], mbrs != nullptr ? &mbrs[i] : nullptr, work[i]);
  } else {
    // MACs are packed six bytes per port in ifhs order, so port 2 occupies bytes 12 to 17.
    std::vector<uint8_t> macs(static_cast<size_t>(count) * 6);
    std::vector<uint32_t> codes(count, 0);
    if (uint32_t rc = dnx_ether_ea_get_ifh_mac_bulk(count, ifhs, macs.data(), codes.data()); rc != 0) {
      trace<tp::l2port_mac_bulk_failed>(rc);
      trace<tp::l2port_collect_failed>(rc);
      return rc;
    }
    for (uint32_t i = 0; i < count; i++) {
      memcpy(work[i].mac, &macs[static_cast<size_t>(i) * 6], 6);
      work[i].tpid1 = port_tpid1(intf_type, plcys[i]);
      // A bad ethertype is recorded only if the port has no earlier failure, so the first cause
      // survives.
      if (work[i].tpid1 == 0 && status[i] == 0) status[i] = CERR_POSIX_EINVAL;
      if (status[i] != 0) continue;
      dpa_pidb_ifinfo info{};
      if (int rc = dpa_ifh_2_ifinfo(ifhs[i], 0, 0, &info); rc != 0) {
        trace<tp::l2port_pidb_failed>(ifhs[i], rc);
        status[i] = static_cast<uint32_t>(rc);
        continue;
      }
      work[i].rif = static_cast<uint16_t>(info.rif & 0xffff);
      work[i].mask = info.npu_mask;
    }
  }
  {
    // add and skip take no index, so each loop turn must make exactly one of the two calls to keep
    // the builder in step with ifhs, plcys and status. The inner block ends the builder's life
    // before the PIDB pass.
    batch_builder b(0, ifhs, plcys, status);
    for (uint32_t i = 0; i < count; i++) {
      if (status[i] != 0) {
        b.skip();
        continue;
      }
      b.add(l2port_object(intf_type, ifhs[i], plcys[i], work[i], etm != nullptr ? etm[i] : 0), OFA_BATCH_OP_CREATE);
    }
    b.finish();
  }
  // Comes after finish() and looks at status again, because the builder was handed the same array.
  // Only ports still at zero get their ethertype written.
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0) continue;
    if (int rc = dpa_pidb_set_etype(ifhs[i], vlanea_pidb_etype_kind(work[i].tpid1), work[i].tpid1); rc != 0) {
      trace<tp::l2port_etype_failed>(ifhs[i], rc);
      status[i] = static_cast<uint32_t>(rc);
    }
  }
  return 0;
}

// Handles one interface, with status pointing to a single entry that must be set on entry. A
// nonzero return means bad arguments or a failed port lookup call; otherwise the return is 0 and
// the outcome is in *status, so callers have to check both.
uint32_t main_l2intf_create(uint32_t intf_type, const uint32_t *ifh, const eth_intf_policy_ext_type *plcy,
                            const uint32_t *etm, uint32_t *status) {
  if (ifh == nullptr || plcy == nullptr || status == nullptr) return CERR_POSIX_EINVAL;
  uint8_t unit = 0, core = 0;
  uint16_t pp = 0;
  // Relies on the numeric order of the type enum. Types outside this range keep PP port and core
  // at 0.
  if (intf_type >= ETHER_INTF_TYPE_PHYSICAL && intf_type <= ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL) {
    uint32_t which = 0;
    if (uint32_t rc = port_ids(1, ifh, &unit, &pp, &core, status, &which); rc != 0) {
      if (which == 0)
        trace<tp::main_l2intf_unit_pp_failed>(rc);
      else
        trace<tp::main_l2intf_core_failed>(rc);
      trace<tp::main_l2intf_collect_failed>(rc);
      return rc;
    }
  }
  uint64_t mask = 0;
  uint32_t sys_port = 0;
  if (*status == 0) {
    dpa_pidb_ifinfo info{};
    if (int rc = dpa_ifh_2_ifinfo(*ifh, 0, 0, &info); rc != 0) {
      trace<tp::main_l2intf_pidb_failed>(*ifh, rc);
      *status = static_cast<uint32_t>(rc);
    } else {
      mask = info.npu_mask;
      sys_port = dpa_ifinfo_sys_port_id(&info);
    }
  }
  // Covers a failure that came in with the call as well as one from the lookups above; no object
  // is built and no batch is opened.
  if (*status != 0) return 0;
  dpa_l2intf *o = dpa_l2intf_ctor();
  // A null object skips the setters but still goes to b.add, as it does on the l2port and l3intf
  // roads.
  if (o != nullptr) {
    dpa_l2intf_set_key(o, *ifh);
    dpa_l2intf_set_npu_mask(o, mask);
    dpa_l2intf_set_core(o, core);
    dpa_l2intf_set_l2_port_id(o, pp);
    dpa_l2intf_set_sys_port_id(o, sys_port);
    // Only the low three bits of l2_proto count: a value of 0x8 leaves the forwarding protocol
    // unset even though the field is marked valid.
    if ((plcy->valid_mask & kValidL2Proto) != 0 && (plcy->l2_proto & 0x7) != 0)
      dpa_l2intf_set_l2intf_fwd_proto(o, 0x400);
    dpa_l2intf_set_grid_alloc(o, 1);
    dpa_l2intf_set_gport_id_lif_rid_level(o, intf_type == ETHER_INTF_TYPE_BUNDLE
                                                 ? syspro_grid_get_bdl_lif_rid_level()
                                                 : syspro_grid_get_l2_intf_subintf_lif_rid_level());
    dpa_l2intf_set_match_criteria(o, 2);
    dpa_l2intf_set_l2_intf_type(o, 4);
    dpa_l2intf_set_gport_id_lif_v4uc(o, kNoGportLif);
    dpa_l2intf_set_gport_id_lif_v6uc(o, kNoGportLif);
    dpa_l2intf_set_gport_id_lif_l2frr(o, kNoGportLif);
    dpa_l2intf_set_l2port_refkey(o, *ifh);
    // Bundles and BVIs get no TM port reference. For the others a null etm is taken as 0 in the
    // key.
    if (intf_type != ETHER_INTF_TYPE_BUNDLE && intf_type != ETHER_INTF_TYPE_BVI)
      dpa_l2intf_set_tmport_refkey(o, tm_key(*ifh, etm != nullptr ? *etm : 0));
    dpa_l2intf_set_free_grid_res(o, 1);
  }
  batch_builder b(0, ifh, plcy, status);
  b.add(o, OFA_BATCH_OP_CREATE);
  b.finish();
  return 0;
}

namespace {

// Per-interface data for l3intf_object. Fields a type does not use stay 0: unit, core and pp are
// filled for the port types, pp_port_id for bundles, and bd_id, intf_id and fgid for BVIs.
struct l3intf_work {
  uint8_t unit = 0, core = 0;
  uint16_t pp = 0;
  uint8_t mac[6] = {};
  uint64_t mask = 0;
  uint32_t pp_port_id = 0;
  uint16_t bd_id = 0;
  uint32_t intf_id = 0, fgid = 0;
};

// Types with no port of their own: l3intf_object marks them orphan instead of giving them TM and
// L1 port references, and takes their stats core from the system profile.
bool pseudo_type(uint32_t t) {
  return t == ETHER_INTF_TYPE_BUNDLE || t == ETHER_INTF_TYPE_BVI || t == ETHER_INTF_TYPE_PWHE;
}

dpa_l3intf *l3intf_object(uint32_t type, uint32_t ifh, const eth_intf_policy_ext_type &p, const l3intf_work &w,
                          uint32_t etm, uint32_t ttl, uint32_t pseudo_core, uint8_t bvi_mode) {
  dpa_l3intf *o = dpa_l3intf_ctor();
  if (o == nullptr) return nullptr;
  const bool bvi = type == ETHER_INTF_TYPE_BVI;
  dpa_l3intf_set_key(o, ifh);
  if (type == ETHER_INTF_TYPE_BUNDLE) dpa_l3intf_set_lagport_refkey(o, ifh);
  dpa_l3intf_set_npu_mask(o, w.mask);
  dpa_l3intf_set_l3a_mac_addr(o, mac48(w.mac));
  dpa_l3intf_set_core(o, w.core);
  // Starting value that ports and bundles keep; the BVI and PWHE branch below replaces or clears
  // it.
  dpa_l3intf_set_l3a_mtu(o, 0);
  dpa_l3intf_set_l3a_ttl(o, ttl);
  uint32_t stats_core = 0;
  if (pseudo_type(type)) {
    dpa_l3intf_set_pp_port_id(o, type == ETHER_INTF_TYPE_BUNDLE ? w.pp_port_id : 0);
    dpa_l3intf_set_orphan_flag(o, 1);
    stats_core = pseudo_core;
  } else {
    dpa_l3intf_set_tmport_refkey(o, tm_key(ifh, etm));
    dpa_l3intf_set_l1port_refkey(o, ifh);
    // Any nonzero core is folded to 1, so core 3 counts its statistics on 1.
    stats_core = w.core != 0 ? 1 : 0;
  }
  dpa_l3intf_set_stats_on_core(o, stats_core);
  if (bvi || type == ETHER_INTF_TYPE_PWHE) {
    // Must agree with bvi_pidb, which leaves the RIF unwritten in the same mode 2.
    if (bvi && bvi_mode != 2) {
      dpa_l3intf_set_l3a_intf_id(o, w.intf_id);
      dpa_l3intf_set_gid(o, ofa_l3intf_grid_encode(w.intf_id, 0));
    }
    dpa_l3intf_set_create_opt(o, 1);
    dpa_l3intf_set_stats_on_underlying_intf(o, 1);
    if (bvi) dpa_l3intf_set_is_bvi_l3(o, 1);
    // The object's MTU includes the 14-byte Ethernet header: an L3 MTU of 9000 is written as 9014.
    // An MTU that is not configured, or is exactly 1500, clears the field instead of keeping the 0
    // set above.
    if ((p.valid_mask & kValidL3Mtu) != 0 && p.l3_mtu != 1500)
      dpa_l3intf_set_l3a_mtu(o, p.l3_mtu + 14u);
    else
      dpa_l3intf_clear_l3a_mtu(o);
    if (bvi) dpa_l3intf_set_bvi_bd_id(o, w.bd_id);
  }
  if (type == ETHER_INTF_TYPE_CEMO_HUNDRED_GIGE) {
    dpa_l3intf_set_ipv4_enable(o, 1);
    dpa_l3intf_set_mpls_enable(o, 1);
  }
  dpa_l3intf_set_intf_type(o, dnx_eth_ea_get_l3intf_intf_type_bcmdpa(type));
  return o;
}

// A BVI's PIDB data: FGID, BD id and (unless the mode keeps the RIF elsewhere) its RIF.
uint32_t bvi_pidb(uint32_t ifh, const l3intf_work &w, uint8_t mode) {
  // Stops at the first failing write and returns its code, which l3intf_create stores as the BVI's
  // status; writes made before it stay in place.
  if (int rc = dpa_pidb_set_vpls_fgid(ifh, w.fgid); rc != 0) {
    trace<tp::l3intf_bvi_fgid_failed>(ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  if (int rc = dpa_pidb_set_vpls_bd_id(ifh, w.bd_id); rc != 0) {
    trace<tp::l3intf_bvi_bd_failed>(ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  if (mode != 2)
    if (int rc = dpa_pidb_set_rif(ifh, w.intf_id & 0xffff); rc != 0) {
      trace<tp::l3intf_bvi_rif_failed>(ifh, rc);
      return static_cast<uint32_t>(rc);
    }
  return 0;
}

}  // namespace

// Gathers BVI data, MACs, port ids and PIDB data in turn, then submits all creates in one batch.
// As in l2port_create, status must be filled on entry and carries each interface's own failure,
// while a failed bulk call ends the function with its code before any object is built.
uint32_t l3intf_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const uint32_t *etm, uint32_t *status) {
  if (count == 0) return 0;
  if (ifhs == nullptr || plcys == nullptr || status == nullptr) return CERR_POSIX_EINVAL;
  std::vector<l3intf_work> work;
  try {
    work.resize(count);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  const uint32_t ttl = syspro_intf_get_default_ttl();
  const uint32_t pseudo_core = syspro_stats_get_pseudo_intfs_stats_core(dnx_ether_ea_get_rack(), 0);
  const bool bvi = intf_type == ETHER_INTF_TYPE_BVI;
  uint8_t mode = 0;
  if (bvi) {
    mode = dnx_eth_ea_get_bvi_op_mode(1);
    std::vector<uint8_t> recs(static_cast<size_t>(count) * 32);
    std::vector<uint32_t> codes(count, 0);
    if (uint32_t rc = dnx_ether_ea_get_bvi_data_bulk(count, ifhs, recs.data(), codes.data()); rc != 0) {
      trace<tp::l3intf_bvi_data_failed>(rc);
      return rc;
    }
    for (uint32_t i = 0; i < count; i++) {
      // Each BVI has a 32-byte record, of which three fields are used: BD id at offset 4,
      // interface id at 8 and FGID at 28. Record 3 starts at byte 96, so its FGID is in bytes 124
      // to 127. memcpy avoids unaligned reads.
      const uint8_t *r = &recs[static_cast<size_t>(i) * 32];
      memcpy(&work[i].bd_id, r + 4, 2);
      memcpy(&work[i].intf_id, r + 8, 4);
      memcpy(&work[i].fgid, r + 28, 4);
      // Runs inside the record loop, since it needs the fields just copied. A BVI that fails here
      // is left out of the batch below.
      if (status[i] == 0) status[i] = bvi_pidb(ifhs[i], work[i], mode);
    }
  }
  std::vector<uint8_t> macs(static_cast<size_t>(count) * 6);
  std::vector<uint32_t> codes(count, 0);
  if (uint32_t rc = dnx_ether_ea_get_ifh_mac_bulk(count, ifhs, macs.data(), codes.data()); rc != 0) {
    trace<tp::l3intf_mac_bulk_failed>(rc);
    trace<tp::l3intf_collect_failed>(rc);
    return rc;
  }
  for (uint32_t i = 0; i < count; i++) memcpy(work[i].mac, &macs[static_cast<size_t>(i) * 6], 6);
  // Same enum range as in main_l2intf_create; bundles, for which core stays 0, depend on falling
  // outside it to be treated as pseudo interfaces.
  if (intf_type >= ETHER_INTF_TYPE_PHYSICAL && intf_type <= ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL) {
    std::vector<uint8_t> units(count), cores(count);
    std::vector<uint16_t> pp(count);
    uint32_t which = 0;
    if (uint32_t rc = port_ids(count, ifhs, units.data(), pp.data(), cores.data(), status, &which); rc != 0) {
      if (which == 0)
        trace<tp::l3intf_unit_pp_failed>(rc);
      else
        trace<tp::l3intf_core_failed>(rc);
      trace<tp::l3intf_collect_failed>(rc);
      return rc;
    }
    for (uint32_t i = 0; i < count; i++) {
      work[i].unit = units[i];
      work[i].pp = pp[i];
      work[i].core = cores[i];
    }
  }
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0) continue;
    dpa_pidb_ifinfo info{};
    if (int rc = dpa_ifh_2_ifinfo(ifhs[i], 0, 0, &info); rc != 0) {
      trace<tp::l3intf_pidb_failed>(ifhs[i], rc);
      status[i] = static_cast<uint32_t>(rc);
      continue;
    }
    work[i].mask = info.npu_mask;
    // For a bundle the PIDB's gport serves as the PP port id; the other pseudo types write 0 in
    // l3intf_object.
    if (intf_type == ETHER_INTF_TYPE_BUNDLE) work[i].pp_port_id = info.gport;
  }
  batch_builder b(0, ifhs, plcys, status);
  // One add or skip per index, for the same reason as in l2port_create.
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0) {
      b.skip();
      continue;
    }
    b.add(l3intf_object(intf_type, ifhs[i], plcys[i], work[i], etm != nullptr ? etm[i] : 0, ttl, pseudo_core, mode),
          OFA_BATCH_OP_CREATE);
  }
  b.finish();
  return 0;
}

// Sends a single update directly, not through a batch. Only the key, the LIF and the update
// operation are set on the object.
uint32_t dnx_ether_ea_l2_main_lif_update(uint32_t ifh, uint32_t lif, uint64_t *trans) {
  ofa::object<dpa_l2port> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_l2port_set_key(o.get(), ifh);
  dpa_l2port_set_lif(o.get(), lif);
  dpa_l2port_set_l2_port_update_op(o.get(), 0);
  const uint32_t rc = static_cast<uint32_t>(dpa_l2port_update(o.get()));
  // The transaction id is read from the object after the update, whether or not that succeeded.
  // trans may be null when the caller does not need the id.
  if (trans != nullptr) {
    *trans = 0;
    dpa_l2port_get_trans_id(o.get(), trans);
  }
  return rc;
}

// Returns 0 when either MTU is missing or the sub-interface's MTU plus header equals the parent's,
// e.g. 1500 against a parent of 1514. That comparison is made before tags are added. Otherwise
// own_mtu wins if nonzero, else the computed frame size: 9000 with two tags over a parent of 1514
// gives 9000 + 14 + 8 = 9022.
uint32_t sub_intf_l3intf_mtu(const eth_intf_policy_ext_type &p, uint32_t parent_mtu, uint32_t own_mtu) {
  if (p.l3_mtu == 0 || parent_mtu == 0 || p.l3_mtu + 14u == parent_mtu) return 0;
  uint32_t frame = p.l3_mtu + 14u;
  // Four bytes per VLAN tag, counted only when the encap bit is set; tag counts other than 1 and 2
  // add nothing.
  if ((p.encap & 0x1) != 0) frame += p.tag_count == 1 ? 4 : p.tag_count == 2 ? 8 : 0;
  return own_mtu != 0 ? own_mtu : frame;
}

// Builds the object from the parent's data, as a sub-interface has no port of its own: mask, MAC,
// core and port references come from d and p.parent. Returns null if the constructor does.
dpa_l3intf *sub_intf_l3intf_object(uint32_t intf_type, uint32_t ifh, const eth_intf_policy_ext_type &p,
                                   const sub_l3intf_data &d) {
  dpa_l3intf *o = dpa_l3intf_ctor();
  if (o == nullptr) return nullptr;
  const bool bundle = intf_type == ETHER_INTF_TYPE_L3_SUBIF_BUNDLE;
  dpa_l3intf_set_key(o, ifh);
  dpa_l3intf_set_npu_mask(o, d.parent_mask);
  dpa_l3intf_set_l3a_mac_addr(o, mac48(d.parent_mac));
  // On J2 a physical sub-interface refers to its parent's l2port object; in the remaining cases no
  // such reference is made and the l2port is declared ready instead.
  if (dnx_ether_ea_is_j2() && intf_type == ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL) {
    dpa_l3intf_set_l2port_refkey(o, p.parent);
    dpa_l3intf_set_create_opt(o, 1);
  } else {
    dpa_l3intf_set_l2port_ready(o, 1);
  }
  dpa_l3intf_set_parent_intf(o, p.parent);
  dpa_l3intf_set_l3a_ttl(o, d.ttl);
  dpa_l3intf_set_core(o, bundle ? 0 : d.parent_core);
  uint32_t stats_core = 0;
  // Same split as in l3intf_object: a bundle sub-interface is an orphan with the pseudo stats
  // core, a physical one hangs on its parent's ports and folds the core to 0 or 1.
  if (bundle) {
    dpa_l3intf_set_pp_port_id(o, 0);
    dpa_l3intf_set_orphan_flag(o, 1);
    stats_core = d.pseudo_core;
  } else {
    dpa_l3intf_set_tmport_refkey(o, tm_key(p.parent, d.etm));
    dpa_l3intf_set_l1port_refkey(o, p.parent);
    stats_core = d.parent_core != 0 ? 1 : 0;
  }
  dpa_l3intf_set_stats_on_core(o, stats_core);
  dpa_l3intf_set_create_opt(o, 1);
  dpa_l3intf_set_intf_type(o, dnx_eth_ea_get_l3intf_intf_type_bcmdpa(intf_type));
  dpa_l3intf_set_l3a_mtu(o, sub_intf_l3intf_mtu(p, d.parent_mtu, d.own_mtu));
  return o;
}

dpa_lagport *bundle_lagport_mtu_object(uint32_t ifh, uint16_t l3_mtu) {
  dpa_lagport *o = dpa_lagport_ctor(64);
  if (o == nullptr) return nullptr;
  dpa_lagport_set_key(o, ifh);
  dpa_lagport_set_flags(o, 2);
  // Adds the Ethernet header as the l3intf objects do. The sum is made in unsigned int, so the
  // largest l3_mtu, 65535, gives 65549 without wrapping.
  dpa_lagport_set_mtu(o, l3_mtu + 14u);
  return o;
}

// The FHRP object shares its key with the sub-interface's l3intf and refers to it by that key.
// Only a bundle sub-interface also refers to a lagport, the one of its parent bundle. Returns null
// if the constructor does.
dpa_fhrp *sub_intf_fhrp_object(uint32_t intf_type, uint32_t ifh, uint32_t parent, uint64_t parent_mask) {
  dpa_fhrp *o = dpa_fhrp_ctor();
  if (o == nullptr) return nullptr;
  dpa_fhrp_set_key(o, ifh);
  dpa_fhrp_set_l3intf_refkey(o, ifh);
  dpa_fhrp_set_npu_mask(o, parent_mask);
  if (intf_type == ETHER_INTF_TYPE_L3_SUBIF_BUNDLE) dpa_fhrp_set_lagport_refkey(o, parent);
  dpa_fhrp_set_create_opt(o, 0);
  return o;
}

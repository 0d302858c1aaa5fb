// L2/L3 mode change of a physical port or bundle: an L3 port is carried by an l3intf (a RIF), an L2 port by an
// l2intf (a LIF). When the update flips the L2 flag, one object replaces the other with the attributes both carry,
// and the l2port, the PIDB entry and the platform context are rewired to it. A failing step ends that port's change
// where it is; the other ports of the batch are still changed.
#include <cstring>
#include <new>
#include <vector>

#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/syspro/syspro.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

// Bits of an l2port's contains field. kContainsKind is the mask of both kind bits (1 | 2 = 3), so
// clearing it before setting one bit keeps a port from carrying both kinds.
constexpr uint32_t kContainsL3 = 1, kContainsL2 = 2, kContainsKind = 3;
// Sent with the l2port update to tell it which direction the change goes; each conversion uses its
// own value.
constexpr uint32_t kPortOpToL2 = 2, kPortOpToL3 = 3;
// Slots in the local out-LIF array read back from an l2intf, indexed by NPU id, four bytes to a
// slot.
constexpr uint32_t kOutLifSlots = 64;

// The attributes the two objects share, in the order they are carried.
#define VLANEA_CARRIED(X)                                                                                         \
  X(sampler_ref_hdl, uint64_t) X(force_fwd_enable, uint8_t) X(nf_enabled_intfs, uint32_t)                          \
  X(nf_parent_intf_sample_id, uint32_t) X(nf_option, uint32_t) X(nf_option_flag, uint8_t)                          \
  X(nfea_respawn_cnt, uint32_t) X(ipv4_flow_enable, uint8_t) X(ipv6_flow_enable, uint8_t) X(mpls_flow_enable, uint8_t)

// Each attribute is copied only when it is set on the source and its read succeeds, so one that
// was never set stays unset on the new object instead of turning into an explicit zero.
void carry_to_l2intf(const dpa_l3intf *from, dpa_l2intf *to) {
#define VLANEA_CARRY(f, T)                                          \
  if (T v{}; dpa_l3intf_is_set_##f(from) == 1 && dpa_l3intf_get_##f(from, &v) == 0) dpa_l2intf_set_##f(to, v);
  // Both directions expand the same list, so an attribute added to VLANEA_CARRIED needs the
  // is_set, get and set accessors on both object types.
  VLANEA_CARRIED(VLANEA_CARRY)
#undef VLANEA_CARRY
}

// The mirror of carry_to_l2intf, under the same rule: unset or unreadable attributes are left
// alone.
void carry_to_l3intf(const dpa_l2intf *from, dpa_l3intf *to) {
#define VLANEA_CARRY(f, T)                                          \
  if (T v{}; dpa_l2intf_is_set_##f(from) == 1 && dpa_l2intf_get_##f(from, &v) == 0) dpa_l3intf_set_##f(to, v);
  VLANEA_CARRIED(VLANEA_CARRY)
#undef VLANEA_CARRY
}

// A create of an object that is already there leaves it there: both codes count as done.
bool created(int rc) {
  // The client's codes are compared as unsigned values, hence the cast of the signed result.
  return rc == 0 || static_cast<uint32_t>(rc) == DPA_RC_EXISTS || static_cast<uint32_t>(rc) == DPA_RC_EXISTS_ALT;
}

// Fetches the transaction id for a trace line. The getter's result is not checked: a null object,
// or a getter that writes nothing, gives 0.
template <class T>
uint64_t trans_id(const T *o, int (*get)(const T *, uint64_t *)) {
  uint64_t t = 0;
  if (o != nullptr) get(o, &t);
  return t;
}

// The platform context's L2 bit; false when the host record holds no context.
bool set_l2_mode(eth_ea_idb_h_type idb, bool l2) {
  // The MAC update road reads this same bit of the context's first byte to tell L2 ports and
  // children from L3 ones, so it has to follow the port's mode.
  void *ctx = nullptr;
  if (idb == nullptr || eth_ea_db_get_plat_ctx_ptr(idb, &ctx) != 0 || ctx == nullptr) return false;
  auto *b = static_cast<uint8_t *>(ctx);
  // Only bit 0 changes and the other flags in the byte are kept: 0x06 becomes 0x07 for L2 and goes
  // back to 0x06 for L3.
  b[0] = l2 ? (b[0] | 1) : (b[0] & ~1);
  return true;
}

// Bumps the success or failure counter and hands the code back unchanged, so it can be wrapped
// around the update call itself.
uint32_t count_update_l2port(int rc) {
  if (rc != 0)
    failed_update_l2port_number_update();
  else
    successful_update_l2port_number_update();
  return static_cast<uint32_t>(rc);
}

// What one port's conversion needs from the batch arrays. A null idb makes either conversion stop
// at set_l2_mode with CERR_POSIX_EINVAL; etm matters only for ports that are not bundles, where it
// goes into the TM key.
struct port_change {
  uint32_t intf_type;
  uint32_t ifh;
  eth_ea_idb_h_type idb;
  bool cfm;
  uint32_t etm;
};

// Order matters here: the l2port is switched to L2 first, then the l3intf is read and deleted,
// then the l2intf is created from that copy, and last the new LIFs are written to the l2port and
// the PIDB. Earlier steps are not undone when a later one fails.
uint32_t l3_to_l2_conversion(const port_change &p) {
  const uint32_t ifh = p.ifh;
  // The RIF belongs to the l3intf about to be deleted, so the PIDB entry drops it first. In these
  // returns the comma operator discards the trace's result and returns rc.
  if (const int rc = dpa_pidb_set_rif(ifh, 0); rc != 0) return trace<tp::conv_l2_rif_failed>(ifh, rc), rc;
  if (const int rc = dpa_pidb_set_l2_flag(ifh, 1); rc != 0) return trace<tp::conv_l2_flag_failed>(ifh, rc), rc;
  if (!set_l2_mode(p.idb, true)) return trace<tp::conv_l2_no_ctx>(ifh), CERR_POSIX_EINVAL;

  // port holds what the client has now, while port_upd carries just the key and the fields to
  // change. Keeping them apart leaves the read values out of the update and available for the
  // l2intf below.
  ofa::object<dpa_l2port> port, port_upd;
  ofa::object<dpa_l3intf> l3;
  ofa::object<dpa_l2intf> l2;
  if (!port || !port_upd || !l3 || !l2) return CERR_POSIX_ENOMEM;
  dpa_l2port_set_key(port.get(), ifh);
  if (const int rc = dpa_l2port_get(port.get()); rc != 0) return trace<tp::conv_l2_port_get_failed>(ifh, rc), rc;
  uint32_t contains = 0;
  dpa_l2port_get_l2_port_contains(port.get(), &contains);
  dpa_l2port_set_key(port_upd.get(), ifh);
  // The kind bits are replaced and the rest kept: contains 0x5 gives (0x5 & ~0x3) | 0x2 = 0x6.
  dpa_l2port_set_l2_port_contains(port_upd.get(), (contains & ~kContainsKind) | kContainsL2);
  dpa_l2port_set_sa_enable(port_upd.get(), 0);
  dpa_l2port_set_free_grid_res(port_upd.get(), 1);
  dpa_l2port_set_grid_alloc(port_upd.get(), 0);
  dpa_l2port_set_l2_port_update_op(port_upd.get(), kPortOpToL2);
  if (const uint32_t rc = count_update_l2port(dpa_l2port_update(port_upd.get())); rc != 0) {
    trace<tp::conv_l2_port_update_failed>(ifh, trans_id(port_upd.get(), dpa_l2port_get_trans_id), rc);
    return rc;
  }

  dpa_l3intf_set_key(l3.get(), ifh);
  // The read must come before the delete: the local copy is the only source for the NPU mask, the
  // core and the carried attributes of the l2intf.
  if (const int rc = dpa_l3intf_get(l3.get()); rc != 0) return trace<tp::conv_l2_l3intf_get_failed>(ifh, rc), rc;
  // delete_rc gives 0 when the object is gone, also when it was gone already, so only a real
  // refusal ends the change here.
  if (const uint32_t rc = ofa::delete_rc(static_cast<uint32_t>(dpa_l3intf_delete(l3.get()))); rc != 0) {
    failed_delete_l3intf_number_update();
    trace<tp::conv_l2_l3intf_delete_failed>(ifh, trans_id(l3.get(), dpa_l3intf_get_trans_id), rc);
    return rc;
  }
  successful_delete_l3intf_number_update();

  uint64_t mask = 0;
  uint32_t core = 0, l2_port_id = 0, sys_port_id = 0;
  // These getters read the local copies, which stay valid after the delete: mask and core from the
  // old l3intf, the two port ids from the l2port.
  dpa_l3intf_get_npu_mask(l3.get(), &mask);
  dpa_l3intf_get_core(l3.get(), &core);
  dpa_l2port_get_l2_port_id(port.get(), &l2_port_id);
  dpa_l2port_get_sys_port_id(port.get(), &sys_port_id);
  const bool bundle = p.intf_type == ETHER_INTF_TYPE_BUNDLE;
  dpa_l2intf *o = l2.get();
  dpa_l2intf_set_key(o, ifh);
  dpa_l2intf_set_npu_mask(o, mask);
  dpa_l2intf_set_core(o, core);
  dpa_l2intf_set_vsi(o, 0);
  dpa_l2intf_set_l2_port_id(o, l2_port_id);
  dpa_l2intf_set_sys_port_id(o, sys_port_id);
  dpa_l2intf_set_grid_alloc(o, 1);
  // Bundles and physical ports take their RID from different grid levels.
  dpa_l2intf_set_gport_id_lif_rid_level(
      o, bundle ? syspro_grid_get_bdl_lif_rid_level() : syspro_grid_get_l2_intf_subintf_lif_rid_level());
  dpa_l2intf_set_match_criteria(o, 2);
  dpa_l2intf_set_l2_intf_type(o, 4);
  dpa_l2intf_set_l2port_refkey(o, ifh);
  // A bundle gets no TM port reference; a physical port refers to the one keyed by its handle and
  // etm.
  if (!bundle) dpa_l2intf_set_tmport_refkey(o, tm_key(ifh, p.etm));
  carry_to_l2intf(l3.get(), o);
  dpa_l2intf_set_free_grid_res(o, 1);
  // These three LIF ids start out as "none" rather than zero.
  dpa_l2intf_set_gport_id_lif_v4uc(o, kNoGportLif);
  dpa_l2intf_set_gport_id_lif_v6uc(o, kNoGportLif);
  dpa_l2intf_set_gport_id_lif_l2frr(o, kNoGportLif);
  if (const int rc = dpa_l2intf_create(o); !created(rc)) {
    failed_create_l2intf_number_update();
    trace<tp::conv_l2_l2intf_create_failed>(ifh, trans_id(o, dpa_l2intf_get_trans_id), rc);
    return static_cast<uint32_t>(rc);
  }
  successful_create_l2intf_number_update();

  // The LIFs the client gave the new object.
  uint32_t gport_lif = 0, encap = 0, phy = 0, npu = 0;
  // The array comes back as raw bytes: 64 slots of 4 bytes, 256 in all.
  uint8_t out_lifs[kOutLifSlots * 4] = {};
  // The create alone does not bring the assigned ids into this function, so the object is read
  // again under the same key. This also works when the create found the l2intf already there.
  if (const int rc = dpa_l2intf_get(o); rc != 0) return trace<tp::conv_l2_l2intf_create_failed>(ifh, 0, rc), rc;
  dpa_l2intf_get_gport_lif(o, &gport_lif);
  dpa_l2intf_get_encap_id(o, &encap);
  dpa_l2intf_get_phy_gport_id(o, &phy);
  dpa_l2intf_get_npu_id(o, &npu);
  dpa_l2intf_get_local_out_lif(o, out_lifs, sizeof out_lifs);
  uint32_t out_lif = 0;
  // NPU 3 takes bytes 12 to 15. An NPU id of 64 or more would read past the array, so out_lif
  // stays 0 then. The byte copy avoids reading a uint32_t through a byte buffer.
  if (npu < kOutLifSlots) std::memcpy(&out_lif, out_lifs + npu * 4, 4);

  uint64_t trans = 0;
  // The l2port learns its main LIF only now, as the LIF did not exist when the port was switched
  // to L2 above. The PIDB follows once the l2port has accepted it.
  if (const uint32_t rc = count_update_l2port(static_cast<int>(dnx_ether_ea_l2_main_lif_update(ifh, gport_lif, &trans)));
      rc != 0) {
    trace<tp::conv_l2_port_lif_failed>(ifh, trans, rc);
    return rc;
  }
  if (const int rc = dpa_pidb_set_l2_lif(ifh, gport_lif, encap, phy, out_lif); rc != 0)
    return trace<tp::conv_l2_pidb_lif_failed>(ifh, rc), rc;
  // The CFM entries are updated after the PIDB holds the new LIFs; the opposite conversion does
  // its CFM work before the l2intf is deleted.
  if (p.cfm) dnx_cfmnonoff_update_mp_entries(ifh, 0);
  dnx_ether_ea_bcmdpa_wide_data_update(ifh, mask, 1);
  return 0;
}

// Unlike the way to L2, the new interface object comes first and the l2port update last, because
// that update carries the RIF which the new l3intf gets at its creation.
uint32_t l2_to_l3_conversion(const port_change &p) {
  const uint32_t ifh = p.ifh;
  // Used for bundles only; a physical port takes its statistics core from its own core number.
  const uint32_t pseudo_core = syspro_stats_get_pseudo_intfs_stats_core(dnx_ether_ea_get_rack(), 0);
  const uint32_t ttl = syspro_intf_get_default_ttl();
  // Only the flag can change this early. The RIF is written to the PIDB further down, once the new
  // l3intf has one.
  if (const int rc = dpa_pidb_set_l2_flag(ifh, 0); rc != 0) return trace<tp::conv_l3_flag_failed>(ifh, rc), rc;
  if (!set_l2_mode(p.idb, false)) return trace<tp::conv_l3_no_ctx>(ifh), CERR_POSIX_EINVAL;

  ofa::object<dpa_l2port> port, port_upd;
  ofa::object<dpa_l3intf> stale, l3;
  ofa::object<dpa_l2intf> l2;
  if (!port || !port_upd || !stale || !l3 || !l2) return CERR_POSIX_ENOMEM;
  dpa_l2port_set_key(port.get(), ifh);
  if (const int rc = dpa_l2port_get(port.get()); rc != 0) return trace<tp::conv_l3_port_get_failed>(ifh, rc), rc;

  // An l3intf left from before would keep the RIF the new one must take: it goes first.
  dpa_l3intf_set_key(stale.get(), ifh);
  // Any failed read counts as "no old l3intf" and the change goes on; only a delete that is
  // refused stops it.
  if (dpa_l3intf_get(stale.get()) == 0) {
    if (const uint32_t rc = ofa::delete_rc(static_cast<uint32_t>(dpa_l3intf_delete(stale.get()))); rc != 0) {
      failed_delete_l3intf_number_update();
      trace<tp::conv_l3_stale_delete_failed>(ifh, trans_id(stale.get(), dpa_l3intf_get_trans_id), rc);
      return rc;
    }
    successful_delete_l3intf_number_update();
  }

  dpa_l2intf_set_key(l2.get(), ifh);
  // Read before the delete for the same reason as on the way to L2: mask, core and the carried
  // attributes come from this copy.
  if (const int rc = dpa_l2intf_get(l2.get()); rc != 0) return trace<tp::conv_l3_l2intf_get_failed>(ifh, rc), rc;
  // CFM is told while the l2intf still exists, so this block has to stay ahead of the delete.
  if (p.cfm) {
    dnx_cfmnonoff_update_mp_entries(ifh, 1);
    dnx_cfm_mark_lmep_deleted(ifh);
  }
  if (const uint32_t rc = ofa::delete_rc(static_cast<uint32_t>(dpa_l2intf_delete(l2.get()))); rc != 0) {
    failed_delete_l2intf_number_update();
    trace<tp::conv_l3_l2intf_delete_failed>(ifh, trans_id(l2.get(), dpa_l2intf_get_trans_id), rc);
    return rc;
  }
  successful_delete_l2intf_number_update();

  uint64_t mask = 0, bia = 0;
  uint32_t core = 0, pp_port_id = 0;
  dpa_l2intf_get_npu_mask(l2.get(), &mask);
  dpa_l2intf_get_core(l2.get(), &core);
  // The MAC address and the PP port id are taken from the l2port, not from the deleted l2intf.
  // They must be fetched before port is read again at the end.
  dpa_l2port_get_bia_mac(port.get(), &bia);
  dpa_l2port_get_pp_port_id(port.get(), &pp_port_id);
  dpa_l3intf *o = l3.get();
  dpa_l3intf_set_key(o, ifh);
  dpa_l3intf_set_npu_mask(o, mask);
  dpa_l3intf_set_l3a_mac_addr(o, bia);
  dpa_l3intf_set_l3a_mtu(o, 0);
  dpa_l3intf_set_l3a_ttl(o, ttl);
  dpa_l3intf_set_core(o, core);
  // A bundle is marked orphan, carries its PP port id and counts on the pseudo-interface core. A
  // physical port refers to its TM port and L1 port instead.
  if (p.intf_type == ETHER_INTF_TYPE_BUNDLE) {
    dpa_l3intf_set_pp_port_id(o, pp_port_id);
    dpa_l3intf_set_orphan_flag(o, 1);
    dpa_l3intf_set_stats_on_core(o, pseudo_core);
  } else {
    dpa_l3intf_set_tmport_refkey(o, tm_key(ifh, p.etm));
    dpa_l3intf_set_l1port_refkey(o, ifh);
    // Any core other than 0 counts on core 1: core 0 gives 0, cores 1 and 3 both give 1.
    dpa_l3intf_set_stats_on_core(o, core != 0 ? 1 : 0);
    // Of the physical types, only this one has IPv4 and MPLS switched on explicitly.
    if (p.intf_type == ETHER_INTF_TYPE_CEMO_HUNDRED_GIGE) {
      dpa_l3intf_set_ipv4_enable(o, 1);
      dpa_l3intf_set_mpls_enable(o, 1);
    }
  }
  carry_to_l3intf(l2.get(), o);
  dpa_l3intf_set_intf_type(o, dnx_eth_ea_get_l3intf_intf_type_bcmdpa(p.intf_type));
  if (const int rc = dpa_l3intf_create(o); !created(rc)) {
    failed_create_l3intf_number_update();
    trace<tp::conv_l3_l3intf_create_failed>(ifh, trans_id(o, dpa_l3intf_get_trans_id), rc);
    return static_cast<uint32_t>(rc);
  }
  successful_create_l3intf_number_update();

  uint32_t rif = 0;
  // Read back under the same key to learn the RIF, which the PIDB and the l2port update below both
  // need.
  if (const int rc = dpa_l3intf_get(o); rc != 0) return trace<tp::conv_l3_pidb_rif_failed>(ifh, rc), rc;
  dpa_l3intf_get_l3a_intf_id(o, &rif);
  if (const int rc = dpa_pidb_set_rif(ifh, rif); rc != 0) return trace<tp::conv_l3_pidb_rif_failed>(ifh, rc), rc;

  uint32_t contains = 0;
  // contains is still the value read at the start. The kind bits are swapped as on the way to L2:
  // 0x6 gives (0x6 & ~0x3) | 0x1 = 0x5.
  dpa_l2port_get_l2_port_contains(port.get(), &contains);
  dpa_l2port_set_key(port_upd.get(), ifh);
  dpa_l2port_set_l2_port_contains(port_upd.get(), (contains & ~kContainsKind) | kContainsL3);
  dpa_l2port_set_sa_enable(port_upd.get(), 0);
  dpa_l2port_set_l2_port_update_op(port_upd.get(), kPortOpToL3);
  dpa_l2port_set_rif(port_upd.get(), rif);
  dpa_l2port_set_grid_alloc(port_upd.get(), 1);
  dpa_l2port_set_lif_rid_level(port_upd.get(), syspro_grid_get_l2_lif_rid_level());
  if (const uint32_t rc = count_update_l2port(dpa_l2port_update(port_upd.get())); rc != 0) {
    trace<tp::conv_l3_port_update_failed>(ifh, trans_id(port_upd.get(), dpa_l2port_get_trans_id), rc);
    return rc;
  }
  // The port's LIF as the client holds it after the change.
  uint32_t lif = 0;
  // This overwrites the first read of the l2port; everything needed from that one has been taken
  // by now. The LIF has to come from a read made after the update.
  if (const int rc = dpa_l2port_get(port.get()); rc != 0) return trace<tp::conv_l3_pidb_lif_failed>(ifh, rc), rc;
  dpa_l2port_get_lif(port.get(), &lif);
  if (const int rc = dpa_pidb_set_lif(ifh, lif); rc != 0) return trace<tp::conv_l3_pidb_lif_failed>(ifh, rc), rc;
  return 0;
}

}  // namespace

// Converts each port whose L2 flag really changed and writes a failure to its status entry. idbs,
// cfm and etm may be null; the other arrays are indexed for all count ports.
uint32_t l2_l3_conversion(uint32_t intf_type, uint32_t count, const uint32_t *ifhs, eth_ea_idb_h_type *idbs,
                          const eth_intf_policy_ext_type *new_plcys, const eth_intf_policy_ext_type *old_plcys,
                          const uint32_t *masks, const uint32_t *cfm, const uint32_t *etm, uint32_t *status) {
  std::vector<uint32_t> pm;
  try {
    // Room for every port is taken up front, so the push_backs below cannot run out of memory
    // halfway through, after ports have already been changed. On failure no port has been touched.
    pm.reserve(count);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  const bool bundle = intf_type == ETHER_INTF_TYPE_BUNDLE;
  uint32_t last = 0;
  for (uint32_t i = 0; i < count; i++) {
    // A record that did not decode says nothing about the port's mode.
    if ((masks[i] & VLANEA_CHG_L2_FLAGS) == 0 || status[i] != 0) continue;
    // The mask only says that the L2 flags were touched. Comparing the old and new policy decides
    // whether there is a conversion and in which direction.
    const bool was_l2 = (old_plcys[i].flags & VLANEA_PLCY_FLAG_L2) != 0;
    const bool is_l2 = (new_plcys[i].flags & VLANEA_PLCY_FLAG_L2) != 0;
    const port_change p{intf_type, ifhs[i], idbs != nullptr ? idbs[i] : nullptr, cfm != nullptr && cfm[i] != 0,
                        etm != nullptr ? etm[i] : 0};
    bool to_l3 = false;
    if (!was_l2 && is_l2) {
      last = l3_to_l2_conversion(p);
    } else if (was_l2 && !is_l2) {
      last = l2_to_l3_conversion(p);
      to_l3 = true;
    } else {
      // The mode is the same before and after, so nothing is converted, but a bundle is still
      // reported below.
      if (bundle) pm.push_back(ifhs[i]);
      continue;
    }
    // A failed port gets its code in status and is left out of the message.
    if (last != 0) {
      status[i] = last;
      continue;
    }
    // Bundles are reported for both directions, physical ports only when they became L3.
    if (bundle || to_l3) pm.push_back(ifhs[i]);
  }
  // One message covers the whole batch, and none is sent when no port qualified.
  if (!pm.empty())
    dnx_vlan_ea_pm_producer_send(0xffff, bundle ? 10 : 1, pm.data(), static_cast<uint32_t>(pm.size()), nullptr,
                                 nullptr, nullptr, 0);
  // This is the result of the last port converted, or 0 if there was none. A later success
  // replaces an earlier failure here, so the outcome of each port is read from status.
  return last;
}

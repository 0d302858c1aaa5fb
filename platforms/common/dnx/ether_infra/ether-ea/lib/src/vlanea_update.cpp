// Interface update: the batched object steps the update road runs on main interfaces and BVIs. Each step puts a
// real object only where the change concerns the interface and a placeholder everywhere else, so every result
// lands on its own entry and an entry that failed before is never overwritten with a success.
#include <cstring>
#include <new>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

// Applies configuration changes to existing interfaces. Each step walks parallel arrays of
// handles, policies, change masks and statuses, and builds one batch in which every index gets
// either an update object or a skip. Finishing the batch settles the statuses, so whatever depends
// on success, such as the messages sent for a MAC change, comes after it. The statuses carry over
// from step to step, and most steps pass over an interface that failed before. L3 sub-interfaces
// first have their tags checked and their MTUs read in bulk.
constexpr uint32_t kL2intfFwdProtoOn = 0x20000, kL2intfFwdProtoOff = 0x40000;

// Puts the first MAC byte in the lowest byte of the word on a little-endian host:
// 00:11:22:33:44:55 becomes 0x554433221100. The top 16 bits stay zero.
uint64_t mac_word(const uint8_t *m) {
  uint32_t low = 0;
  uint16_t high = 0;
  std::memcpy(&low, m, 4);
  std::memcpy(&high, m + 4, 2);
  return (static_cast<uint64_t>(high) << 32) | low;
}

// Returns null when no object could be made. Callers must test for that before using a setter, but
// they hand the pointer to the batch either way.
dpa_l3intf *l3intf_keyed(uint32_t ifh) {
  dpa_l3intf *o = dpa_l3intf_ctor();
  if (o != nullptr) dpa_l3intf_set_key(o, ifh);
  return o;
}

}  // namespace

void main_l2intf_fwd_proto_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                  const uint32_t *masks, uint32_t *status) {
  const struct timeval start = eakit::now();
  batch_builder b(0, ifhs, plcys, status);
  for (uint32_t i = 0; i < count; i++) {
    if ((masks[i] & VLANEA_CHG_L2_PROTO) == 0 || status[i] != 0) {
      b.skip(OFA_BATCH_OP_UPDATE);
      continue;
    }
    // One word per interface: a neighbour's protocol bit must not travel to this one.
    uint16_t proto = 0;
    dnx_eth_ea_get_l2intf_fwd_proto(masks[i], &plcys[i], &proto);
    dpa_l2intf *o = dpa_l2intf_ctor();
    if (o != nullptr) {
      dpa_l2intf_set_key(o, ifhs[i]);
      dpa_l2intf_set_l2intf_fwd_proto(o, proto);
      // The operation depends only on the low three bits of l2_proto: 0x2 selects the on value,
      // 0x8 the off value.
      dpa_l2intf_set_l2_intf_update_op(o, (plcys[i].l2_proto & 0x7) != 0 ? kL2intfFwdProtoOn : kL2intfFwdProtoOff);
    }
    b.add(o, OFA_BATCH_OP_UPDATE);
  }
  // The end time is taken after this call so that the table statistics include finishing the
  // batch, not just building it.
  b.finish();
  const struct timeval end = eakit::now();
  dnx_ether_ea_update_table_stats(1, kTableSlotL2intf, &start, &end, 0);
}

// Updates the MAC in the L3 interface objects, then announces the interfaces that succeeded.
// Returns nonzero only when the list cannot be allocated; failures of single interfaces stay in
// their statuses.
uint32_t l3intf_mac_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                           const uint32_t *masks, uint32_t *status) {
  std::vector<uint32_t> pm;
  try {
    // Reserving here means running out of memory is reported before any object is queued, and the
    // later push_back calls cannot allocate.
    pm.reserve(count);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  {
    batch_builder b(0, ifhs, plcys, status);
    for (uint32_t i = 0; i < count; i++) {
      if ((masks[i] & VLANEA_CHG_MAC) == 0 || status[i] != 0) {
        b.skip(OFA_BATCH_OP_UPDATE);
        continue;
      }
      dpa_l3intf *o = l3intf_keyed(ifhs[i]);
      if (o != nullptr) {
        dpa_l3intf_set_l3a_mac_addr(o, mac_word(plcys[i].mac));
        dpa_l3intf_set_mac_update(o, 1);
      }
      b.add(o, OFA_BATCH_OP_UPDATE);
    }
    b.finish();
  }
  // Runs only after the batch is finished, because status 0 now means the update itself went
  // through. Interfaces without a MAC change are not announced.
  for (uint32_t i = 0; i < count; i++)
    if ((masks[i] & VLANEA_CHG_MAC) != 0 && status[i] == 0) pm.push_back(ifhs[i]);
  if (!pm.empty())
    dnx_vlan_ea_pm_producer_send(0xffff, 25, pm.data(), static_cast<uint32_t>(pm.size()), nullptr, nullptr, nullptr,
                                 0);
  return 0;
}

// An MTU change and a MAC change on the same BVI travel in one object, and a field whose change
// bit is clear is not set.
void bvi_intf_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                     const uint32_t *masks, uint32_t *status) {
  const struct timeval start = eakit::now();
  {
    batch_builder b(0, ifhs, plcys, status);
    for (uint32_t i = 0; i < count; i++) {
      const bool mtu = (masks[i] & VLANEA_CHG_MTU) != 0, mac = (masks[i] & VLANEA_CHG_MAC) != 0;
      if (status[i] != 0 || (!mtu && !mac)) {
        b.skip(OFA_BATCH_OP_UPDATE);
        continue;
      }
      dpa_l3intf *o = l3intf_keyed(ifhs[i]);
      // An L3 MTU of 1500 is written as 0 rather than 1514; other values get 14 added, so 9000
      // becomes 9014.
      if (o != nullptr && mtu)
        dpa_l3intf_set_l3a_mtu(o, plcys[i].l3_mtu == 1500 ? 0u : plcys[i].l3_mtu + 14u);
      if (o != nullptr && mac) {
        dpa_l3intf_set_l3a_mac_addr(o, mac_word(plcys[i].mac));
        dpa_l3intf_set_mac_update(o, 1);
      }
      b.add(o, OFA_BATCH_OP_UPDATE);
    }
    b.finish();
  }
  const struct timeval end = eakit::now();
  dnx_ether_ea_update_table_stats(1, kTableSlotL3intf, &start, &end, 0);
}

void bdl_mtu_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                    const uint32_t *masks, uint32_t *status) {
  // The LAG carries its own MTU only on the second-generation ASIC.
  if (!dnx_ether_ea_is_j2()) return;
  batch_builder b(0, ifhs, plcys, status);
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0 || (masks[i] & VLANEA_CHG_MTU) == 0) {
      b.skip(OFA_BATCH_OP_UPDATE);
      continue;
    }
    trace<tp::update_lag_mtu_queued>(plcys[i].l3_mtu + 14u, ifhs[i]);
    // The helper is given the plain L3 MTU, while the trace above shows it with 14 added: 1500
    // appears there as 1514.
    b.add(bundle_lagport_mtu_object(ifhs[i], plcys[i].l3_mtu), OFA_BATCH_OP_UPDATE);
  }
  b.finish();
}

// Compares new and old policy per interface, so both arrays must follow the order of the handles.
// A failure replaces the code an entry held; a success leaves it alone.
void main_qinq_etype_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *new_plcys,
                            const eth_intf_policy_ext_type *old_plcys, uint32_t *status) {
  // Every interface, failed or not: the ports' ethertype follows the configuration whatever else went wrong.
  for (uint32_t i = 0; i < count; i++)
    if (const uint32_t rc = dnx_ether_ea_handle_qinq_etype_update(ifhs[i], new_plcys[i], old_plcys[i]); rc != 0)
      status[i] = rc;
}

uint32_t main_xconnect_pm_update(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                 const eth_intf_policy_ext_type *plcys, const uint32_t *masks, uint32_t *status) {
  std::vector<uint32_t> pm;
  // The list is reserved before the first database write, so an allocation failure cannot leave
  // the batch half applied.
  try {
    pm.reserve(count);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  const bool bundle = intf_type == ETHER_INTF_TYPE_BUNDLE;
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0) continue;
    // An L3 interface is of interest only when its tunnel ethertype changed; an L2 interface
    // always is, whatever its mask says.
    if ((plcys[i].flags & VLANEA_PLCY_FLAG_L2) == 0 && (masks[i] & VLANEA_CHG_TUNNEL_ETYPE) == 0) continue;
    // The database write is for cross-connected interfaces alone. The others go straight to the
    // list, while one whose write fails is left out of the message.
    if ((plcys[i].flags & VLANEA_PLCY_FLAG_XCONNECT) != 0) {
      if (const int rc = dpa_pidb_set_l2_xconnect_id(ifhs[i], plcys[i].xconnect_id); rc != 0) {
        if (bundle)
          trace<tp::update_bundle_xconnect_failed>(ifhs[i], rc);
        else
          trace<tp::update_port_xconnect_failed>(ifhs[i], rc);
        status[i] = static_cast<uint32_t>(rc);
        continue;
      }
    }
    pm.push_back(ifhs[i]);
  }
  if (!pm.empty())
    dnx_vlan_ea_pm_producer_send(0xffff, bundle ? 2 : 8, pm.data(), static_cast<uint32_t>(pm.size()), nullptr,
                                 nullptr, nullptr, 0);
  return 0;
}

// The MAC step comes first, and only its allocation failure ends the update early. Interfaces
// whose MAC update failed still go through the ethertype step.
uint32_t pwhe_intf_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *new_plcys,
                          const eth_intf_policy_ext_type *old_plcys, const uint32_t *masks, uint32_t *status) {
  if (const uint32_t rc = l3intf_mac_update(count, ifhs, new_plcys, masks, status); rc != 0) return rc;
  main_qinq_etype_update(count, ifhs, new_plcys, old_plcys, status);
  return 0;
}

namespace {

// A single tag passes with any TPID. For other counts both tags are looked at, and one match is
// enough: outer 0x9100 passes whatever the inner TPID is.
bool l3_sub_tpid_ok(const eth_intf_policy_ext_type &p) {
  if (p.tag_count == 1) return true;
  const uint16_t outer = p.tags[0].tpid;
  return outer == 0x8100 || outer == 0x88A8 || outer == 0x9100 || outer == 0x9200 || p.tags[1].tpid == 0x8100;
}

// The parents' and the sub-interfaces' own MTUs; a bad encapsulation fails its entry with 22. 0 or the code that
// fails the batch.
uint32_t l3intf_update_data_collect(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                    uint32_t *status, std::vector<uint32_t> &parent_mtu,
                                    std::vector<uint32_t> &own_mtu) {
  // The bulk MTU read takes a plain array of handles, so the parents are gathered from the
  // policies in interface order. Entry i of each result then belongs to interface i.
  std::vector<uint32_t> parents;
  try {
    parents.resize(count);
  } catch (const std::bad_alloc &) {
    trace<tp::update_l3_collect_failed>(CERR_POSIX_ENOMEM);
    trace<tp::update_l3_batch_failed>(CERR_POSIX_ENOMEM);
    return CERR_POSIX_ENOMEM;
  }
  try {
    parent_mtu.assign(count, 0);
    own_mtu.assign(count, 0);
  } catch (const std::bad_alloc &) {
    trace<tp::update_l3_batch_failed>(CERR_POSIX_ENOMEM);
    return CERR_POSIX_ENOMEM;
  }
  for (uint32_t i = 0; i < count; i++) {
    const eth_intf_policy_ext_type &p = plcys[i];
    parents[i] = p.parent;
    // Tags are checked only when the lowest encap bit is set. VLAN 0 and 4095 are then refused,
    // and so is a TPID that fails the test above.
    if ((p.encap & 0x1) == 0) continue;
    // An entry that failed earlier keeps that code.
    if (!l3_sub_tpid_ok(p)) {
      trace<tp::update_l3_bad_tpid>(ifhs[i]);
      if (status[i] == 0) status[i] = CERR_POSIX_EINVAL;
    } else if (p.tags[0].vlan == 0 || dnx_ether_ea_is_reserved_vlan(p.tags[0].vlan) != 0) {
      trace<tp::update_l3_bad_vlan>(ifhs[i]);
      if (status[i] == 0) status[i] = CERR_POSIX_EINVAL;
    }
  }
  // A failed bulk read ends the whole update before any object is queued, since no entry's MTU can
  // then be relied on.
  if (const uint32_t rc = dnx_ether_ea_get_mtu_bulk(count, parents.data(), parent_mtu.data()); rc != 0) {
    trace<tp::update_l3_parent_mtu_failed>(rc);
    trace<tp::update_l3_collect_failed>(rc);
    trace<tp::update_l3_batch_failed>(rc);
    return rc;
  }
  if (const uint32_t rc = dnx_ether_ea_get_mtu_bulk(count, ifhs, own_mtu.data()); rc != 0) {
    trace<tp::update_l3_own_mtu_failed>(rc);
    trace<tp::update_l3_collect_failed>(rc);
    trace<tp::update_l3_batch_failed>(rc);
    return rc;
  }
  return 0;
}

}  // namespace

// The data step has to run first: it supplies both MTU arrays and also fails badly tagged
// interfaces, even those whose MTU did not change.
uint32_t l3_sub_intf_mtu_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                const uint32_t *masks, uint32_t *status) {
  std::vector<uint32_t> parent_mtu, own_mtu;
  if (const uint32_t rc = l3intf_update_data_collect(count, ifhs, plcys, status, parent_mtu, own_mtu); rc != 0)
    return rc;
  const struct timeval start = eakit::now();
  {
    batch_builder b(0, ifhs, plcys, status);
    for (uint32_t i = 0; i < count; i++) {
      if (status[i] != 0 || (masks[i] & VLANEA_CHG_MTU) == 0) {
        b.skip(OFA_BATCH_OP_UPDATE);
        continue;
      }
      const eth_intf_policy_ext_type &p = plcys[i];
      // This sum serves the trace only: an L3 MTU of 1500 with two tags shows as 1500 + 14 + 8 =
      // 1522. The value written to the object comes from sub_intf_l3intf_mtu.
      uint32_t frame = p.l3_mtu + 14u;
      if ((p.encap & 0x1) != 0) frame += p.tag_count == 1 ? 4 : p.tag_count == 2 ? 8 : 0;
      trace<tp::update_l3_mtu_queued>(ifhs[i], p.valid_mask, frame, own_mtu[i], parent_mtu[i], p.l3_mtu);
      dpa_l3intf *o = l3intf_keyed(ifhs[i]);
      if (o != nullptr) dpa_l3intf_set_l3a_mtu(o, sub_intf_l3intf_mtu(p, parent_mtu[i], own_mtu[i]));
      b.add(o, OFA_BATCH_OP_UPDATE);
    }
    b.finish();
  }
  const struct timeval end = eakit::now();
  dnx_ether_ea_update_table_stats(1, kTableSlotL3intf, &start, &end, 0);
  return 0;
}

void bdl_mem_mtu_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                        const uint32_t *masks, uint32_t *status) {
  // Members carry their own MTU on the bundle's LAG only on the second-generation ASIC.
  if (!dnx_ether_ea_is_j2()) return;
  constexpr uint32_t kLagSlots = 64;
  batch_builder b(0, ifhs, plcys, status);
  for (uint32_t i = 0; i < count; i++) {
    // Zeroed for each interface, so a member number or bundle handle from the previous one cannot
    // leak into this one.
    dpa_pidb_ifinfo info{};
    if ((masks[i] & VLANEA_CHG_MTU) != 0) {
      if (const int rc = dpa_ifh_2_ifinfo(ifhs[i], 0, 0, &info); rc != 0) {
        trace<tp::update_member_record_failed>(ifhs[i], rc);
        // The record is looked up even for an interface that failed earlier, but the first error
        // code is kept.
        if (status[i] == 0) status[i] = static_cast<uint32_t>(rc);
      }
    }
    // A port that belongs to no bundle is skipped without an error, as there is no LAG object to
    // update.
    if (status[i] != 0 || (masks[i] & VLANEA_CHG_MTU) == 0 || info.bundle_ifh == 0) {
      b.skip(OFA_BATCH_OP_UPDATE);
      continue;
    }
    const uint32_t member = dpa_ifinfo_spa_member_id(&info), mtu = plcys[i].l3_mtu + 14u;
    if (member >= kLagSlots) {
      // The LAG object holds no MTU for this member number: the entry fails rather than reporting success.
      trace<tp::update_member_record_failed>(ifhs[i], 22);
      status[i] = CERR_POSIX_EINVAL;
      b.skip(OFA_BATCH_OP_UPDATE);
      continue;
    }
    trace<tp::update_member_mtu_queued>(member, mtu, info.bundle_ifh);
    dpa_lagport *o = dpa_lagport_ctor(kLagSlots);
    if (o != nullptr) {
      // The key is the bundle's handle, not the member's. Two members of one bundle therefore
      // yield two objects with the same key, each setting the MTU of its own member number.
      dpa_lagport_set_key(o, info.bundle_ifh);
      dpa_lagport_set_flags(o, 8);
      dpa_lagport_set_member_mtu(o, member, mtu);
    }
    b.add(o, OFA_BATCH_OP_UPDATE);
  }
  b.finish();
}

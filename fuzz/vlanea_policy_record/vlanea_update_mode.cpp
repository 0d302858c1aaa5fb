// Interface update driven by outside records: in a world of a port with an l2port, a bundle and their
// sub-interfaces, one to four interfaces of a type the bytes choose are created through slot 4 with plain records,
// then updated through slot 5 with new records from the bytes (any field values, VLAN ids and ranges included). The
// update answers every entry, its good count is the number of good entries, the VLAN-range objects after it belong
// to created sub-interfaces, lie within 1-4094 and overlap no other of their port, and when it took the whole batch
// a delete with the new records leaves no VLAN range behind: nothing of a replaced encapsulation stays on the port.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "tests/vlanea/vlanea_world.h"
#include "vlanea_internal.h"
#include "vlanea_slots_rig.h"

namespace update_fuzz {

constexpr size_t kHead = 2, kPerIntf = 16, kMaxIntfs = 4;
// Past the interfaces' records: per interface two {low, high} ranges from the bytes (without them, a pattern).
constexpr size_t kRangesAt = kHead + kMaxIntfs * kPerIntf, kPerRanges = 8;
constexpr uint32_t kTypes[] = {1, 2, 3, 4, 5, 6, 10, 11, 25};
constexpr uint32_t kPort = 0x01000100, kBundle = 0x02000100, kBvi = 0x05000100, kPwhe = 0x06000100;
constexpr uint32_t kUnset = 0xdeadbeef;

uint16_t u16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

uint32_t intf_of(uint32_t type, uint32_t i, uint32_t *parent) {
  *parent = 0;
  switch (type) {
    case 2:
    case 3: *parent = kPort; vlanea_world::child(kPort + 1 + i, kPort); return kPort + 1 + i;
    case 5:
    case 6: *parent = kBundle; vlanea_world::child(kBundle + 1 + i, kBundle); return kBundle + 1 + i;
    case 4: vlanea_world::record(kBundle + 0x100 * (i + 1), 0x3); return kBundle + 0x100 * (i + 1);
    case 10:
      vlanea_world::bvi(kBvi + 0x100 * i, static_cast<uint16_t>(0x40 + i), (kBvi + 0x100 * i) & 0xffff, kPort);
      return kBvi + 0x100 * i;
    case 11: vlanea_world::record(kPwhe + 0x100 * i, 0x1); return kPwhe + 0x100 * i;
    default:
      vlanea_world::port(kPort + 0x100 * (i + 1), 0, static_cast<uint8_t>(i + 2), 0x1, false);
      return kPort + 0x100 * (i + 1);
  }
}

// The record the interface is created with: plain, one dot1q tag for a sub-interface.
hostos::ethea::policy_desc created(uint32_t type, uint32_t parent, uint32_t i) {
  hostos::ethea::policy_desc d;
  d.valid = 0xefffd;
  d.intf_type = type;
  d.flags = (type == 2 || type == 5) ? 0x2 : 0;
  d.mac = {0, 1, 2, 3, 4, static_cast<uint8_t>(i + 1)};
  d.tunnel_etype = 0x8100;
  d.parent = parent;
  d.admin_up = 1;
  if (parent != 0) {
    d.encap = 1;
    d.tag_count = 1;
    d.outer = {0x8100, static_cast<uint16_t>(100 + i)};
  }
  return d;
}

// The new record from the bytes, over the created one; r: its ranges' bytes (null: none in the input).
hostos::ethea::policy_desc changed(hostos::ethea::policy_desc d, const uint8_t *b, const uint8_t *r) {
  d.valid = (0xefffd & ~0x20u) | (b[0] & 1 ? 0x20u : 0);
  d.flags = b[1];
  d.xconnect_id = b[2];
  d.encap = b[3];
  d.tag_count = b[4] % 4;
  d.pops = b[5] & 3;
  d.pushes = (b[5] >> 2) & 3;
  d.outer = {b[0] & 2 ? static_cast<uint16_t>(0x88A8) : static_cast<uint16_t>(0x8100), u16(b + 6)};
  d.inner = {b[0] & 4 ? static_cast<uint16_t>(1) : static_cast<uint16_t>(0x8100), u16(b + 8)};
  d.l3_mtu = u16(b + 10);
  d.l2_proto = b[12] & 7;
  d.admin_up = b[12] >> 7;
  d.mac[5] = b[13];
  d.outer_ranges.clear();
  d.inner_ranges.clear();
  if (r == nullptr) {
    for (uint32_t k = 0; k < (b[14] & 3u); k++)
      d.outer_ranges.push_back({static_cast<uint16_t>(100 * (k + 1) + (b[15] & 0x3f)),
                                static_cast<uint16_t>(100 * (k + 1) + 50)});
    return d;
  }
  // Up to two ranges of any values, the outer list first; bit 2 hands the last one to the inner list.
  const uint32_t count = (b[14] & 3u) > 2 ? 2 : b[14] & 3u;
  for (uint32_t k = 0; k < count; k++) {
    const eth_vlan_range_type v{u16(r + 4 * k), u16(r + 4 * k + 2)};
    (k + 1 == count && (b[14] & 4) != 0 ? d.inner_ranges : d.outer_ranges).push_back(v);
  }
  return d;
}

void run(const uint8_t *data, size_t size) {
  if (size < kHead) return;
  static void *evm = hostos_evm_new("vlanea_update_fuzz");
  const eth_ea_plat_ops_type *ops = vlanea_fuzz::slots_open(evm);
  if (ops == nullptr) return;
  vlanea::fwd_connected().store(1);

  const uint32_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  const uint32_t n = 1 + data[1] % kMaxIntfs;
  vlanea_world::port(kPort, 1, 1, 0x2, true);
  vlanea_world::record(kBundle, 0x3);
  const uint32_t contains = 2;
  hostos_npuobj_ctl_put(DPA_TABLE_ID_L2PORT, &kBundle, 4, "l2_port_contains", 0, &contains, 4);

  uint32_t ifhs[kMaxIntfs], status[kMaxIntfs], ok = kUnset;
  eth_ea_idb_h_type idbs[kMaxIntfs] = {};
  std::vector<hostos::ethea::encoded> before, after;
  const eth_if_plcy_enc_type *old_plcys[kMaxIntfs] = {}, *new_plcys[kMaxIntfs] = {};
  eth_ea_ul_mbrs_type mbrs[kMaxIntfs] = {};
  for (uint32_t i = 0; i < n; i++) {
    uint8_t b[kPerIntf] = {};
    const size_t at = kHead + i * kPerIntf;
    if (at < size) memcpy(b, data + at, size - at < kPerIntf ? size - at : kPerIntf);
    uint32_t parent = 0;
    ifhs[i] = intf_of(type, i, &parent);
    idbs[i] = hostos_ethea_db_add(ifhs[i], type, nullptr);
    const hostos::ethea::policy_desc d = created(type, parent, i);
    const size_t ranges_at = kRangesAt + i * kPerRanges;
    before.push_back(hostos::ethea::encode(d));
    after.push_back(hostos::ethea::encode(changed(d, b, ranges_at + kPerRanges <= size ? data + ranges_at : nullptr)));
    status[i] = kUnset;
  }
  for (uint32_t i = 0; i < n; i++) {
    old_plcys[i] = before[i].policy();
    new_plcys[i] = after[i].policy();
  }
  void *conn = &dnx_vlan_ea_plat_conn;
  eth_ea_pic_list_type pics[kMaxIntfs] = {};
  ops->policy_create(conn, type, n, status, &ok, ifhs, idbs, old_plcys, mbrs, nullptr, 0, pics, nullptr, nullptr,
                     nullptr);
  for (uint32_t i = 0; i < n; i++) free(pics[i].pics);
  uint32_t made[kMaxIntfs];
  memcpy(made, status, n * sizeof *made);

  for (uint32_t i = 0; i < n; i++) status[i] = kUnset;
  ok = kUnset;
  const uint32_t urc =
      ops->policy_update(conn, type, n, status, &ok, ifhs, idbs, new_plcys, old_plcys, mbrs, nullptr, nullptr, 0);
  uint32_t good = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (status[i] == kUnset) __builtin_trap();
    good += status[i] == 0 ? 1 : 0;
  }
  if (urc == 0 && ok != good) __builtin_trap();
  if (urc != 0 && ok != 0) __builtin_trap();
  if (dnx_eth_plcy_subintf_check(type)) vlanea_fuzz::check_vlans(ifhs, made, n);

  // The new configuration is what the interfaces have now: its delete leaves no range on the port.
  if (urc == 0 && good == n && (type == 2 || type == 5)) {
    for (uint32_t i = 0; i < n; i++) status[i] = kUnset;
    const uint32_t drc = ops->policy_delete(conn, type, n, status, &ok, ifhs, idbs, new_plcys, mbrs, nullptr, 0);
    bool all_deleted = drc == 0;
    for (uint32_t i = 0; i < n; i++) all_deleted = all_deleted && status[i] == 0;
    if (all_deleted && hostos_npuobj_ctl_count(DPA_TABLE_ID_L2VLANRANGE) != 0) __builtin_trap();
  }
  vlanea_fuzz::slots_close(idbs, n);
}

}  // namespace update_fuzz

void vlanea_update_fuzz_mode(const uint8_t *data, size_t size) { update_fuzz::run(data, size); }

// Interface create and delete driven by outside batches: in a world of a few ports, a bundle with two members, BVIs
// and a PWHE, one to four interfaces of a type the bytes choose (records from the bytes, their VLAN ids and ranges
// included) go through slot 4 of the agent's operations table and then the same batch through slot 6. Every status
// of both calls is set; after the create every VLAN-range object belongs to a sub-interface that was created, lies
// within 1-4094 and overlaps no other range of its port, and every match list holds only VLANs a tag can carry;
// the store after the delete is as it was before the create, no context is left and every PIC array is handed over
// once.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "portcodes/portcodes.h"
#include "tests/vlanea/vlanea_world.h"
#include "vlanea_internal.h"
#include "vlanea_slots_rig.h"

namespace create_delete_fuzz {

constexpr size_t kHead = 3, kPerIntf = 12, kMaxIntfs = 4;
// Past the interfaces' records: per interface a count byte and two {low, high} ranges.
constexpr size_t kRangesAt = kHead + kMaxIntfs * kPerIntf, kPerRanges = 9;
constexpr uint32_t kTypes[] = {1, 2, 3, 4, 5, 6, 10, 11, 20, 25, 26, 7};
constexpr uint32_t kPort = 0x01000100, kMember = 0x01100100, kBundle = 0x02000100, kBvi = 0x05000100,
                   kPwhe = 0x06000100;
constexpr uint32_t kUnset = 0xdeadbeef;

using vlanea_world::child;
using vlanea_world::port;
using vlanea_world::record;

void bvi(uint32_t ifh, uint16_t bd) { vlanea_world::bvi(ifh, bd, ifh & 0xffff, kPort); }

// The handle of interface i of a batch of this type; its parent (and world) made on the way.
uint32_t intf_of(uint32_t type, uint32_t i, uint32_t *parent) {
  *parent = 0;
  switch (type) {
    case 2:
    case 3: *parent = kPort; child(kPort + 1 + i, kPort); return kPort + 1 + i;
    case 5:
    case 6: *parent = kBundle; child(kBundle + 1 + i, kBundle); return kBundle + 1 + i;
    case 4: record(kBundle + 0x100 * (i + 1), 0x3); return kBundle + 0x100 * (i + 1);
    case 10: bvi(kBvi + 0x100 * i, static_cast<uint16_t>(0x40 + i)); return kBvi + 0x100 * i;
    case 11: record(kPwhe + 0x100 * i, 0x1); return kPwhe + 0x100 * i;
    default: port(kPort + 0x100 * (i + 1), 0, static_cast<uint8_t>(i + 2), 0x1, false); return kPort + 0x100 * (i + 1);
  }
}

uint16_t u16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// The store's changes since snap, less the parents' l2ports: an untagged sub-interface sets its parent's port
// flags, and its delete leaves them (it reads the encapsulation without touching the parent).
std::string diff(int snap) {
  std::vector<char> buf(1 << 16);
  if (hostos_npuobj_ctl_diff(snap, buf.data(), buf.size()) < 0) return "?";
  char port_line[32], bundle_line[32];
  snprintf(port_line, sizeof port_line, "~ l2port 0x%x", kPort);
  snprintf(bundle_line, sizeof bundle_line, "~ l2port 0x%x", kBundle);
  std::string out, line;
  for (const char *p = buf.data();; p++) {
    if (*p != '\n' && *p != '\0') {
      line += *p;
      continue;
    }
    if (!line.empty() && line != port_line && line != bundle_line) out += line + "\n";
    line.clear();
    if (*p == '\0') break;
  }
  return out;
}

// The ranges of interface i from the bytes: up to two, the count byte sharing them between the outer and the
// inner list.
void ranges_of(const uint8_t *data, size_t size, uint32_t i, hostos::ethea::policy_desc &d) {
  uint8_t b[kPerRanges] = {};
  const size_t at = kRangesAt + i * kPerRanges;
  if (at >= size) return;
  memcpy(b, data + at, size - at < kPerRanges ? size - at : kPerRanges);
  const uint32_t outer = (b[0] & 3u) > 2 ? 2 : b[0] & 3u;
  const uint32_t inner = ((b[0] >> 2) & 3u) > 2 - outer ? 2 - outer : (b[0] >> 2) & 3u;
  for (uint32_t r = 0; r < outer + inner; r++) {
    const eth_vlan_range_type v{u16(b + 1 + 4 * r), u16(b + 3 + 4 * r)};
    (r < outer ? d.outer_ranges : d.inner_ranges).push_back(v);
  }
}

void run(const uint8_t *data, size_t size) {
  if (size < kHead) return;
  static void *evm = hostos_evm_new("vlanea_create_delete_fuzz");
  const eth_ea_plat_ops_type *ops = vlanea_fuzz::slots_open(evm);
  if (ops == nullptr) return;

  const uint8_t sel = data[0], flags = data[1];
  const uint32_t type = kTypes[(sel & 0x7f) % (sizeof kTypes / sizeof kTypes[0])];
  const bool foreign = (sel & 0x80) != 0;
  const uint32_t n = 1 + data[2] % kMaxIntfs;
  hostos_platform_set("gen2", flags & 1 ? "1" : "0");
  if (flags & 2) hostos_qosclient_ctl_use_profile("hqos");
  vlanea::fwd_connected().store(1);

  // The world: the sub-interfaces' port, a bundle with two member ports, each kept by its own objects.
  port(kPort, 1, 1, 0x2, true);
  port(kMember, 0, 8, 0x1, true);
  port(kMember + 0x100, 1, 9, 0x2, true);
  record(kBundle, 0x3);
  const uint32_t contains = 2;
  hostos_npuobj_ctl_put(DPA_TABLE_ID_L2PORT, &kBundle, 4, "l2_port_contains", 0, &contains, 4);
  static const uint32_t members[] = {kMember, kMember + 0x100};

  uint32_t ifhs[kMaxIntfs], status[kMaxIntfs], ok = kUnset;
  eth_ea_idb_h_type idbs[kMaxIntfs] = {};
  std::vector<hostos::ethea::encoded> enc;
  const eth_if_plcy_enc_type *plcys[kMaxIntfs] = {};
  eth_ea_ul_mbrs_type mbrs[kMaxIntfs] = {}, base[kMaxIntfs] = {};
  bool with_members = false;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t b[kPerIntf] = {};
    const size_t at = kHead + i * kPerIntf;
    if (at < size) memcpy(b, data + at, size - at < kPerIntf ? size - at : kPerIntf);
    uint32_t parent = 0;
    ifhs[i] = intf_of(type, i, &parent);
    idbs[i] = hostos_ethea_db_add(ifhs[i], type, nullptr);
    hostos::ethea::policy_desc d;
    d.valid = (0xefffd & ~0x20u) | (b[0] & 1 ? 0x20u : 0);
    d.intf_type = type;
    d.flags = b[1];
    d.xconnect_id = b[2];
    d.encap = b[3];
    d.tag_count = b[4];
    d.pops = b[5] & 3;
    d.pushes = (b[5] >> 2) & 3;
    d.outer = {0x8100, u16(b + 6)};
    d.inner = {0x8100, u16(b + 8)};
    d.l3_mtu = u16(b + 10);
    d.mac = {0, 1, 2, 3, 4, b[0]};
    d.parent = parent;
    d.admin_up = 1;
    d.tunnel_etype = 0x8100;
    ranges_of(data, size, i, d);
    enc.push_back(hostos::ethea::encode(d));
    // Member lists as the host may hand them: the bundle's two, none, or a count without handles.
    switch ((b[0] >> 1) & 3) {
      case 1:
        mbrs[i] = {2, members};
        with_members = true;
        break;
      case 2: mbrs[i] = {5, nullptr}; break;
      default: break;
    }
    base[i] = {2, members};
    status[i] = kUnset;
  }
  for (uint32_t i = 0; i < n; i++) plcys[i] = enc[i].policy();

  const int snap = hostos_npuobj_ctl_snapshot();
  void *conn = foreign ? vlanea_fuzz::host_conn() : static_cast<void *>(&dnx_vlan_ea_plat_conn);
  eth_ea_pic_list_type pics[kMaxIntfs] = {};
  const uint32_t attr_counts[kMaxIntfs] = {1, 1, 1, 1};
  const uint8_t etm = flags >> 7;
  eth_ea_attr_type attr{};
  attr.id = 0x83;
  attr.value = (flags & 4) ? nullptr : &etm;
  const eth_ea_attr_type *attrs[kMaxIntfs] = {&attr, nullptr, &attr, &attr};
  const uint32_t crc = ops->policy_create(conn, type, n, status, &ok, ifhs, idbs, plcys, mbrs, base, 0, pics, nullptr,
                                          attr_counts, (flags & 8) ? nullptr : attrs);
  const bool accepted = !foreign && dnx_vlan_ea_valid_intfc_type(type);
  if (!accepted && crc == 0) __builtin_trap();
  for (uint32_t i = 0; i < n; i++) {
    if (accepted && type != ETHER_INTF_TYPE_MGMT_ETHER && status[i] == kUnset) __builtin_trap();
    if (pics[i].count != 0 && pics[i].pics == nullptr) __builtin_trap();
    free(pics[i].pics);
  }
  if (accepted && type != ETHER_INTF_TYPE_MGMT_ETHER && crc == 0 && ok > n) __builtin_trap();
  if (accepted && dnx_eth_plcy_subintf_check(type)) vlanea_fuzz::check_vlans(ifhs, status, n);

  for (uint32_t i = 0; i < n; i++) status[i] = kUnset;
  ok = kUnset;
  const uint32_t drc = ops->policy_delete(conn, type, n, status, &ok, ifhs, idbs, plcys, mbrs, base, 0);
  if (!accepted && drc == 0) __builtin_trap();
  if (accepted && type != ETHER_INTF_TYPE_MGMT_ETHER) {
    for (uint32_t i = 0; i < n; i++)
      if (status[i] == kUnset) __builtin_trap();
    if (hostos_ethea_db_ctx_held() != 0) __builtin_trap();
  }
  // Members that joined a bundle keep the marks of their moves: the store is compared without them.
  if (!(type == ETHER_INTF_TYPE_BUNDLE && with_members) && diff(snap) != "") __builtin_trap();
  vlanea_fuzz::slots_close(idbs, n);
}

}  // namespace create_delete_fuzz

void vlanea_create_delete_fuzz_mode(const uint8_t *data, size_t size) { create_delete_fuzz::run(data, size); }

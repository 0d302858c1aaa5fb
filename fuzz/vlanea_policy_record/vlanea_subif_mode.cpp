// Sub-interface L2 interfaces built from outside records: one to four sub-interfaces, each over a port of its own,
// whose encapsulation, rewrite, tag fields and VLAN-range counts (up to 65,535, the ranges inside the input) come
// from the bytes, on a card whose generation, replay state, parent ethertype and range capacity the bytes choose.
// The translations answer only their documented codes and never fill a list past 64 entries; after the create every
// sub-interface that failed before its l2intf was built has no range object left on its ports, and every one that
// did not fail has its l2intf; every range object names the sub-interface that made it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"
#include "tests/vlanea/vlanea_world.h"
#include "vlanea_internal.h"

namespace subif_fuzz {

constexpr size_t kHead = 4, kPerSub = 24, kMaxSubs = 4;
constexpr uint32_t kTypes[] = {2, 3, 5, 6};

uint16_t u16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// A port with its PIDB record, PIC and l2port; base is 0 for a port the bytes leave without port information.
void port(uint32_t ifh, uint8_t pp, uint64_t mask, uint8_t etype) {
  hostos_im_intf r{};
  r.ifh = ifh;
  r.local_port_id = pp;
  hostos_im_add(&r);
  hostos_im_set_pic(ifh, 0x5);
  hostos_pidb_seed(ifh);
  hostos_pidb_entry e{};
  if (hostos_pidb_get(ifh, &e) == 0) {
    e.info.npu_mask = mask;
    hostos_pidb_put(&e);
  }
  if (etype == 1) dpa_pidb_set_etype(ifh, 1, 0x9100);
  if (etype == 2) dpa_pidb_set_etype(ifh, 0, 0x88a8);
  const uint32_t contains = 2;
  hostos_npuobj_ctl_put(DPA_TABLE_ID_L2PORT, &ifh, 4, "l2_port_contains", 0, &contains, 4);
}

void run(const uint8_t *data, size_t size) {
  if (size < kHead) return;
  // The forwarding library keeps its interface-manager connection; the stand-ins under it were reset.
  fwdlib_imc_attr_conn = nullptr;
  const uint32_t n = 1 + data[0] % kMaxSubs;
  const uint8_t flags = data[1];
  const uint32_t type = kTypes[(flags >> 2) & 3];
  hostos_platform_set("gen2", flags & 1 ? "1" : "0");
  REPLAY_FLAG = (flags & 2) ? 1 : 0;
  hostos_syspro_set("config_get_extended_lif_supported", (flags >> 4) & 1);
  if (flags >> 5) hostos_npuobj_ctl_set_capacity(DPA_TABLE_ID_L2VLANRANGE, 0x1, 0, (flags >> 5) * 5u);

  // The ranges live in a copy of the input's tail of their exact size, so that a read past them is caught.
  const size_t tail_at = kHead + kMaxSubs * kPerSub;
  const size_t nranges = size > tail_at ? (size - tail_at) / sizeof(eth_vlan_range_type) : 0;
  std::unique_ptr<eth_vlan_range_type[]> ranges(new eth_vlan_range_type[nranges ? nranges : 1]);
  if (nranges != 0) memcpy(ranges.get(), data + tail_at, nranges * sizeof(eth_vlan_range_type));
  size_t used = 0;

  uint32_t ifhs[kMaxSubs], members[kMaxSubs], status[kMaxSubs] = {};
  eth_intf_policy_ext_type plcys[kMaxSubs] = {};
  eth_ea_ul_mbrs_type mbrs[kMaxSubs] = {};
  for (uint32_t i = 0; i < n; i++) {
    uint8_t b[kPerSub] = {};
    const size_t at = kHead + i * kPerSub;
    if (at < size) memcpy(b, data + at, size - at < kPerSub ? size - at : kPerSub);
    const uint32_t parent = 0x01000100 + 0x100 * i;
    members[i] = 0x01100100 + 0x100 * i;
    ifhs[i] = parent + 1;
    port(parent, static_cast<uint8_t>(i + 1), 0x1, data[2] % 3);
    port(members[i], static_cast<uint8_t>(i + 9), 0x1, 0);
    hostos_im_intf r{};
    r.ifh = ifhs[i];
    r.parent = parent;
    hostos_im_add(&r);
    hostos_pidb_seed(ifhs[i]);
    mbrs[i] = {1, &members[i]};
    eth_intf_policy_ext_type &p = plcys[i];
    p.valid_mask = 0xefefd | (b[0] & 1 ? 0x100u : 0);  // the rewrite-valid bit from the bytes
    p.intf_type = type;
    p.flags = b[1];
    p.encap = b[2];
    p.tag_count = b[3];
    p.rewrite_pops = b[4];
    p.rewrite_pushes = b[5];
    p.tags[0] = {u16(b + 6), u16(b + 8)};
    p.tags[1] = {u16(b + 10), u16(b + 12)};
    p.push_tags[0] = {u16(b + 14), u16(b + 16)};
    p.push_tags[1] = {0, u16(b + 18)};
    p.parent = parent;
    p.admin_up = 1;
    // Counts as the decoder gives them, cut only to the ranges the input holds.
    uint32_t outer = u16(b + 20), inner = u16(b + 22);
    if (outer > nranges - used) outer = static_cast<uint32_t>(nranges - used);
    p.outer_range_count = static_cast<uint16_t>(outer);
    p.outer_ranges = outer != 0 ? ranges.get() + used : nullptr;
    used += outer;
    if (inner > nranges - used) inner = static_cast<uint32_t>(nranges - used);
    p.inner_range_count = static_cast<uint16_t>(inner);
    p.inner_ranges = inner != 0 ? ranges.get() + used : nullptr;
    used += inner;

    l2intf_match_encap_list ol{}, il{};
    uint32_t criteria = 0, any = 0, exact = 0, l2type = 1;
    const uint32_t rc = dnx_ether_ea_get_encap_info(ifhs[i], &p, &ol, &il, &criteria, &any, &exact, &l2type, 0);
    if (rc != 0 && rc != 22) __builtin_trap();
    if (ol.count > 64 || il.count > 64) __builtin_trap();
    if ((p.outer_range_count > 63 || p.inner_range_count > 63) && rc == 0) __builtin_trap();
    ofa_rewrite_info in{}, eg{};
    const uint32_t rw = dnx_eth_ea_sub_intf_get_rw_profile(ifhs[i], &p, &in, &eg);
    if (rw != 0 && rw != 22 && rw != 95) __builtin_trap();
  }

  if (!vlanea_world::range_objects().empty()) __builtin_trap();
  // A whole-batch failure is the caller's: it fails every sub-interface of the batch.
  const uint32_t rc = l2intf_create(type, n, ifhs, plcys, mbrs, nullptr, status);
  const std::vector<vlanea_world::range_obj> left = vlanea_world::range_objects();
  for (uint32_t i = 0; i < n; i++) {
    uint64_t hdl = 0;
    uint32_t uses = 0;
    const bool built = hostos_npuobj_ctl_object(DPA_TABLE_ID_L2INTF, &ifhs[i], 4, &hdl, &uses) == 0;
    if (rc != 0 && status[i] == 0) status[i] = rc;
    if (status[i] == 0 && !built) __builtin_trap();
    // A sub-interface that failed after its l2intf was built is rolled back by the create road; one that failed
    // before must have taken back its own ranges. Every range is its maker's, on that one's ports.
    for (const vlanea_world::range_obj &r : left) {
      if (r.owner == ifhs[i] && r.member != plcys[i].parent && r.member != members[i]) __builtin_trap();
      if (status[i] == 0 || built) continue;
      if (r.owner == ifhs[i] || r.member == plcys[i].parent || r.member == members[i]) __builtin_trap();
    }
  }
  REPLAY_FLAG = 0;
}

}  // namespace subif_fuzz

void vlanea_subif_fuzz_mode(const uint8_t *data, size_t size) { subif_fuzz::run(data, size); }

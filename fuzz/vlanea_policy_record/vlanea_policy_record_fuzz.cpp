// Decoded policy records come from the host with any field values: two 376-byte records taken from the input
// (their range pointers pointed into the input's tail, their counts cut to what is there) run through the
// agent's record readers, which read nothing past a record or its two tag entries and answer within their ranges.
// The same bytes then drive the batch send engine over an l2intf batch of sub-interfaces whose per-object codes,
// operations, placeholders, list size and result misbehaviour are outside answers: every entry's result is set, a
// placeholder keeps its caller's value unless its result was refused, and nothing leaks.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "eakit/pidb_writers.h"
#include "hostos/common/ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

namespace {

// A record on the heap at its exact size, so that a read past it is caught.
std::unique_ptr<eth_intf_policy_ext_type> take(const uint8_t *data, size_t size, size_t at, const uint8_t *tail,
                                               size_t tail_len) {
  auto r = std::make_unique<eth_intf_policy_ext_type>();
  memset(r.get(), 0, sizeof *r);
  if (at < size) memcpy(r.get(), data + at, size - at < sizeof *r ? size - at : sizeof *r);
  const size_t ranges = tail_len / sizeof(eth_vlan_range_type);
  const auto *first = reinterpret_cast<const eth_vlan_range_type *>(tail);
  if (r->outer_range_count > ranges) r->outer_range_count = static_cast<uint16_t>(ranges);
  if (r->inner_range_count > ranges - r->outer_range_count)
    r->inner_range_count = static_cast<uint16_t>(ranges - r->outer_range_count);
  r->outer_ranges = r->outer_range_count != 0 ? first : nullptr;
  r->inner_ranges = r->inner_range_count != 0 ? first + r->outer_range_count : nullptr;
  return r;
}

// One l2intf batch of up to eight sub-interfaces of one parent, shaped by the bytes.
void batch_mode(const uint8_t *data, size_t size) {
  if (size < 3) return;
  constexpr uint32_t kUnset = 0xdeadbeef, kEarlier = 0x77;
  constexpr uint32_t kParentIfh = 0x7000;
  const uint32_t n = 1 + data[0] % 8;
  hostos_npuobj_ctl_batch_misbehave(data[1] % 4);
  hostos_npuobj_ctl_set_batch_capacity(1 + data[2] % 8);
  hostos_im_intf parent{};
  parent.ifh = kParentIfh;
  hostos_im_add(&parent);
  hostos_pidb_seed(kParentIfh);
  uint32_t ifhs[8], results[8];
  bool skipped[8] = {};
  eth_intf_policy_ext_type plcys[8] = {};
  vlanea::batch_builder b(0, ifhs, plcys, results);
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t x = 3 + i < size ? data[3 + i] : 0;
    ifhs[i] = kParentIfh + 1 + i;
    hostos_im_intf r{};
    r.ifh = ifhs[i];
    r.parent = kParentIfh;
    hostos_im_add(&r);
    if (x & 0x40) hostos_pidb_seed(ifhs[i]);
    plcys[i].valid_mask = x & 0x80 ? 0 : 0xefffd;
    plcys[i].intf_type = 2 + (x & 1);
    plcys[i].tags[0].tpid = x & 2 ? 0x88A8 : 0x8100;
    plcys[i].parent = kParentIfh;
    if ((x & 0x0c) == 0x0c) {
      skipped[i] = true;
      results[i] = kEarlier;
      b.skip();
      continue;
    }
    results[i] = kUnset;
    if (x & 0x10) {
      const uint64_t k = hostos_npuobj_ctl_key(DPA_TABLE_ID_L2INTF, &ifhs[i], sizeof ifhs[i]);
      hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, x & 0x20 ? HOSTOS_NPUOBJ_UPDATE
                                                                             : HOSTOS_NPUOBJ_CREATE),
                             k, 0x4f9c2200, 0, 1);
    }
    if (x & 0x20) hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, HOSTOS_NPUOBJ_BATCH_ENQ),
                                         HOSTOS_CTL_ANY, x & 1 ? DPA_RC_BATCH_FULL : 0x4f9c0a00, 0, 1);
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifhs[i]);
    dpa_l2intf_set_parent_intf(o, kParentIfh);
    dpa_l2intf_set_l2_intf_type(o, x & 4 ? 3 : 1);
    dpa_l2intf_set_npu_mask(o, x);
    dpa_l2intf_set_npu_id(o, x % 70);  // also beyond the out-LIF array
    static constexpr uint32_t ops[] = {OFA_BATCH_OP_CREATE, OFA_BATCH_OP_UPDATE, OFA_BATCH_OP_DELETE,
                                       OFA_BATCH_OP_CREATE};
    b.add(o, ops[(x >> 2) & 3]);
  }
  b.finish();
  for (uint32_t i = 0; i < n; i++) {
    if (!skipped[i] && results[i] == kUnset) __builtin_trap();
    if (skipped[i] && results[i] != kEarlier && results[i] != 5) __builtin_trap();
  }
}

}  // namespace

// The sub-interface L2 interface mode (vlanea_subif_mode.cpp).
void vlanea_subif_fuzz_mode(const uint8_t *data, size_t size);
// The create-then-delete mode through the operations table (vlanea_create_delete_mode.cpp).
void vlanea_create_delete_fuzz_mode(const uint8_t *data, size_t size);
// The create-then-update mode through the operations table (vlanea_update_mode.cpp).
void vlanea_update_fuzz_mode(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  hostos_ctl_reset_all();
  constexpr size_t rec = sizeof(eth_intf_policy_ext_type);
  // The tail past the two records holds the ranges, 4-byte aligned in a copy of its own.
  const size_t tail_len = size > 2 * rec ? size - 2 * rec : 0;
  auto tail = std::make_unique<eth_vlan_range_type[]>(tail_len / sizeof(eth_vlan_range_type) + 1);
  if (tail_len != 0) memcpy(tail.get(), data + 2 * rec, tail_len);
  const auto *tail_bytes = reinterpret_cast<const uint8_t *>(tail.get());
  auto a = take(data, size, 0, tail_bytes, tail_len);
  auto b = take(data, size, rec, tail_bytes, tail_len);

  if (dnx_eth_plcy_valid(*a) != (a->valid_mask != 0)) __builtin_trap();
  const int ab = dnx_eth_ea_sub_intf_check_encap_changed(a.get(), b.get());
  const int ba = dnx_eth_ea_sub_intf_check_encap_changed(b.get(), a.get());
  if ((ab != 0 && ab != 1) || ab != ba) __builtin_trap();
  if (dnx_eth_ea_sub_intf_check_encap_changed(a.get(), a.get()) != (a->tag_count > 2 ? 1 : 0)) __builtin_trap();

  for (uint32_t flags : {0u, 0x10u, 0xffffffffu}) {
    uint16_t proto = 0;
    dnx_eth_ea_get_l2intf_fwd_proto(flags, a.get(), &proto);
    if ((proto & ~0x400u) != 0) __builtin_trap();
  }

  const pidb_subif_flags f = eakit::subif_flags(b.get());
  if (f.untagged + f.is_default + f.priority > 1) __builtin_trap();

  const pidb_vlan_ref ref = eakit::pack_vlan_ref(a->tags[0].vlan, a->tags[1].vlan, a->tags[0].tpid);
  if ((ref.inner_vlan & 0x8000u) != 0 || ref.tpid != 0 || ref.valid != 0 || ref.tags != 0) __builtin_trap();

  ofa_rewrite_info info;
  memcpy(&info, reinterpret_cast<const uint8_t *>(b.get()) + 32, sizeof info);
  const pidb_vlan_rewrite rw = eakit::pack_vlan_rewrite(&info);
  if (rw.num_tag_push > 0xf || rw.num_tag_pop > 0xf) __builtin_trap();

  dnx_ether_ea_ltrace_close();
  dnx_ether_ea_ltrace_init();
  batch_mode(data, size);
  dnx_ether_ea_ltrace_close();
  hostos_ctl_reset_all();
  dnx_ether_ea_ltrace_init();
  vlanea_subif_fuzz_mode(data, size);
  dnx_ether_ea_ltrace_close();
  hostos_ctl_reset_all();
  dnx_ether_ea_ltrace_init();
  vlanea_create_delete_fuzz_mode(data, size);
  dnx_ether_ea_ltrace_close();
  hostos_ctl_reset_all();
  dnx_ether_ea_ltrace_init();
  vlanea_update_fuzz_mode(data, size);
  dnx_ether_ea_ltrace_close();
  // What this input built goes with it: the next one starts from the same stand-ins and frees nothing of ours.
  hostos_ctl_reset_all();
  return 0;
}

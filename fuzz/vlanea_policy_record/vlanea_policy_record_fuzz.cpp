// Decoded policy records come from the host with any field values: two 376-byte records taken from the input
// (their range pointers pointed into the input's tail, their counts cut to what is there) run through the
// agent's record readers, which read nothing past a record or its two tag entries and answer within their ranges.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "hostos/common/ctl.h"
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

}  // namespace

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

  const pidb_subif_flags f = dnx_ether_ea_subif_flags(b.get());
  if (f.untagged + f.is_default + f.priority > 1) __builtin_trap();

  const pidb_vlan_ref ref = dnx_ether_ea_pack_vlan_ref(a->tags[0].vlan, a->tags[1].vlan, a->tags[0].tpid);
  if ((ref.inner_vlan & 0x8000u) != 0 || ref.tpid != 0 || ref.valid != 0 || ref.tags != 0) __builtin_trap();

  ofa_rewrite_info info;
  memcpy(&info, reinterpret_cast<const uint8_t *>(b.get()) + 32, sizeof info);
  const pidb_vlan_rewrite rw = dnx_ether_ea_pack_vlan_rewrite(&info);
  if (rw.num_tag_push > 0xf || rw.num_tag_pop > 0xf) __builtin_trap();
  return 0;
}

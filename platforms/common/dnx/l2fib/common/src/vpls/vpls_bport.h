// The bridge-port routines the bridge-port, AC and PW handlers share: the PI record and its copy into the
// bridge-port context, the port's hardware programming and L2 interface, and the AC routines the copy uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostos/l2fib/l2fib.h"
#include "l2fib/l2fib_ctx.h"

namespace vpls {

// One bit copy: bit `src_bit` of source word `src` becomes bit `dst_bit` of the destination; a changed destination
// bit sets bit `change` of the caller's change word (kNoChange: none).
struct bit_row {
  uint8_t src;
  uint8_t src_bit;
  uint8_t dst_bit;
  uint8_t change;
};
inline constexpr uint8_t kNoChange = 0xff;

// Applies the rows to dst (each destination bit cleared, then set from its source) and returns it.
inline uint64_t copy_bits(const bit_row *rows, size_t n, const uint64_t *src, uint64_t dst, uint16_t *changes) {
  for (size_t i = 0; i < n; i++) {
    const bit_row &r = rows[i];
    const uint64_t bit = 1ull << r.dst_bit;
    const uint64_t next = ((src[r.src] >> r.src_bit) & 1u) != 0 ? dst | bit : dst & ~bit;
    if (next != dst && r.change != kNoChange && changes != nullptr)
      *changes = static_cast<uint16_t>(*changes | (1u << r.change));
    dst = next;
  }
  return dst;
}
template <size_t N>
uint64_t copy_bits(const bit_row (&rows)[N], const uint64_t *src, uint64_t dst, uint16_t *changes = nullptr) {
  return copy_bits(rows, N, src, dst, changes);
}

// Interface types of the interface manager the bridging service tells apart.
inline constexpr uint16_t kIfTypeBundle = 28, kIfTypePwhe = 82;

}  // namespace vpls

using l2fib::l2fib_bridge_port;

// Exported (libl2vplsplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
// The PI record and the context copy.
uint32_t dnx_l2fib_vpls_bport_get_pi_data(uint32_t type, uint32_t action, void *obj, l2fib_bridge_port *rec,
                                          uint32_t select, uint32_t trans_id);
uint32_t dnx_l2fib_evpn_get_ac_bkup_info(void *ac_obj, l2fib_bridge_port *rec, uint32_t trans_id);
uint32_t dnx_l2fib_vpls_bport_set_ctx(uint32_t action, l2fib::dnx_l2fib_bport_ctx_type *bp, void *obj,
                                      l2fib_bridge_port *rec);
uint32_t dnx_l2fib_bport_update_efp_properties(uint32_t action, l2fib::dnx_l2fib_bport_ctx_type *bp, void *obj,
                                               l2fib_bridge_port *rec);
void dnx_l2fib_bport_update_global_properties(l2fib::dnx_l2fib_bport_ctx_type *bp, void *seg_ctx);
uint32_t dnx_l2fib_vpls_bport_get_efp_ctx(l2fib::dnx_l2fib_bport_ctx_type *bp, void *obj,
                                          l2fib::dnx_l2fib_ac_ctx_type **ac, l2fib::dnx_l2fib_pw_ctx_type **pw,
                                          uint32_t trans_id);

// The port's hardware and its L2 interface.
uint32_t dnx_l2fib_vpls_bport_set_hw(void *unused, uint32_t action, void *obj, l2fib_bridge_port *rec,
                                     l2fib::dnx_l2fib_bport_ctx_type *bp, void *unused2,
                                     l2fib::dnx_l2fib_brg_ctx_type *brg, l2fib::dnx_l2fib_ac_ctx_type *ac,
                                     l2fib::dnx_l2fib_pw_ctx_type *pw, uint32_t trans_id);
uint32_t dnx_l2fib_vpls_bport_unset_hw(void *unused, l2fib_bridge_port *rec, l2fib::dnx_l2fib_bport_ctx_type *bp,
                                       void *unused2, l2fib::dnx_l2fib_brg_ctx_type *brg,
                                       l2fib::dnx_l2fib_pw_ctx_type *pw, void *unused3, uint32_t trans_id);
uint32_t dnx_l2fib_vpls_modify_ac(void *unused, dnx_l2fib_common_ctx_type *ctx, uint32_t action, void *obj,
                                  l2fib::dnx_l2fib_bport_ctx_type *bp, l2fib::dnx_l2fib_ac_ctx_type *ac);
uint32_t dnx_l2fib_vpls_modify_ac_bp(void *unused, void *unused2, uint32_t action, void *obj,
                                     l2fib::dnx_l2fib_ac_ctx_type *ac, l2fib_bridge_port *rec, uint32_t trans_id);
uint32_t dnx_l2fib_evpn_ac_bkup_info_handler(void *unused, void *unused2, uint32_t action, void *obj,
                                             l2fib::dnx_l2fib_ac_ctx_type *ac, l2fib_bridge_port *rec,
                                             uint32_t trans_id);
uint32_t dnx_l2fib_vpls_modify_pw_bp(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t action, void *obj,
                                     l2fib::dnx_l2fib_bport_ctx_type *bp, l2fib::dnx_l2fib_pw_ctx_type *pw);
uint32_t dnx_l2fib_vpls_get_brg_ctx_from_bport(uint32_t action, void *obj, l2fib::dnx_l2fib_brg_ctx_type **brg,
                                               void **brg_obj);
void dnx_l2fib_vpls_copy_bport_to_ac_ctx(l2fib::dnx_l2fib_bport_ctx_type *bp, l2fib::dnx_l2fib_ac_ctx_type *ac,
                                         l2fib::dnx_l2fib_brg_ctx_type *brg);
void dnx_l2fib_vpls_copy_bport_to_pw_ctx(l2fib::dnx_l2fib_bport_ctx_type *bp, l2fib::dnx_l2fib_pw_ctx_type *pw);
void dnx_l2fib_vpls_bport_l2intf(uint32_t action, l2fib_bridge_port *rec, uint32_t trans_id);
uint32_t dnx_l2fib_vpls_bort_set_bundle_pindown_member(l2fib::dnx_l2fib_ac_ctx_type *ac,
                                                       l2fib::dnx_l2fib_bport_ctx_type *bp, uint32_t *changed,
                                                       uint32_t trans_id);

// AC routines the copy uses.
uint32_t dnx_l2fib_vpls_ac_set_properties(uint32_t action, l2fib::dnx_l2fib_bport_ctx_type *bp,
                                          l2fib::dnx_l2fib_ac_ctx_type *ac, void *obj, uint32_t ifh,
                                          l2fib::dnx_l2fib_brg_ctx_type *brg, uint32_t trans_id);
uint32_t dnx_l2fib_vpls_get_iftype_from_imc(void *conn, uint32_t ifh, uint16_t *type);
}
#pragma GCC visibility pop

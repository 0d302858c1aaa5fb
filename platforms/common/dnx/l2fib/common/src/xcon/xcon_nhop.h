// The nexthop handler's private names: its walk record and counters, its trace writer over the nexthop buffers of
// the engine library, and the routines its files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xcon_internal.h"

// The engine library's nexthop buffers and common debug record (libl2engineplat.exports).
extern "C" {
extern ltrace_handle_t G_dnx_l2fib_nhop_err_ltrace;
extern ltrace_handle_t G_dnx_l2fib_nhop_evt_ltrace;
extern ltrace_handle_t G_dnx_l2fib_nhop_det_ltrace;
extern void *dnx_l2fib_debug[L2FIB_DEBUG_CATEGORIES];
}

// The walk record handed to the core's child walk and to the callbacks (zeroed before each walk).
struct nhop_walk_ctx {
  uint8_t rsv0[8];
  uint32_t error;          // 8: a dependant handler's failure, or the first-child read's
  uint32_t ipv4_addr;      // 12
  uint32_t fec_changed;    // 16
  uint32_t is_ldi_hfec;    // 20
  uint32_t label_changed;  // 24
  uint32_t first_value;    // 28: AC field 26 or PW field 49 of the first dependant
  uint32_t first_sw_type;  // 32
  uint32_t trans_id;       // 36: IP walk only
};
static_assert(sizeof(nhop_walk_ctx) == 40);
static_assert(offsetof(nhop_walk_ctx, error) == 8 && offsetof(nhop_walk_ctx, ipv4_addr) == 12 &&
              offsetof(nhop_walk_ctx, fec_changed) == 16 && offsetof(nhop_walk_ctx, is_ldi_hfec) == 20 &&
              offsetof(nhop_walk_ctx, label_changed) == 24 && offsetof(nhop_walk_ctx, first_value) == 28 &&
              offsetof(nhop_walk_ctx, first_sw_type) == 32 && offsetof(nhop_walk_ctx, trans_id) == 36);

namespace xcon::nhop {

using l2fib::dnx_l2fib_nhop_ctx_type;

inline constexpr hostos::trace_rows::buffer kTraceBuffers[] = {
    {"dnx-l2fib/nhop/errors", &G_dnx_l2fib_nhop_err_ltrace},
    {"dnx-l2fib/nhop/events", &G_dnx_l2fib_nhop_evt_ltrace},
    {"dnx-l2fib/nhop/detail", &G_dnx_l2fib_nhop_det_ltrace},
};
using rows = hostos::trace_rows::writer<l2fib::tp::trace_catalogue, kTraceBuffers>;
template <uint64_t Id, class... A>
void trace(A... a) {
  rows::write<Id>(a...);
}

// Prints go through the first category of the common debug record.
#define NHOP_DEBUG(fmt, ...) buginf(dnx_l2fib_debug[0], 0, 1, "common: " fmt, ##__VA_ARGS__)

// The walks' counters, process-wide; every top-level handler call zeroes them, nested re-runs leave them alone.
struct walk_stats {
  uint16_t mh_ac_cb, mh_ac_run, mh_ac_err;
  uint16_t mh_atom_cb, mh_atom_run, mh_atom_err;
  uint16_t mh_mac_cb, mh_mac_run, mh_mac_err;
  uint16_t vpws_cb, vpws_run, vpws_err;
  uint16_t vpls_cb, vpls_run, vpls_err;
  uint16_t mac_cb, mac_run, mac_err;
  uint16_t ole_cb, ole_run, ole_err;
  uint16_t acb_cb, acb_run;
};
static_assert(sizeof(walk_stats) == 23 * sizeof(uint16_t));
extern walk_stats g_stats;

// Key types of NHOP field 55.
enum key_type : uint32_t { KEY_IPV4 = 1, KEY_MH_LABEL, KEY_F229, KEY_LABEL, KEY_F59, KEY_F58, KEY_IID = 8 };

inline constexpr uint32_t kEcdBytes = 136;
inline constexpr uint16_t kFlagsModifyClear = 0xE63E;  // bits 0, 6, 7, 8, 11 and 12
inline constexpr uint32_t kEcdFlagsChange = 0x51;

// NHOP field 61: the FIB's forwarding data and its length.
struct ecd_rec {
  const uint8_t *data;
  uint32_t len;
  uint8_t rsv12[4];
};
static_assert(sizeof(ecd_rec) == 16);

inline bool recursive(const dnx_l2fib_nhop_ctx_type &n, const dnx_l2fib_common_ctx_type *ctx) {
  return n.is_ldi_hfec != 0 && (ctx == nullptr || ctx->rfec_disable == 0) &&
         (n.flags & (l2fib::NH_F_MULTI_HOMED | l2fib::NH_F_SRV6_CORE)) == 0;
}

// The distinct non-zero keys among the first `count` (at most eight) that `keep` does not hold, into out.
unsigned keys_to_delete(const uint64_t *keys, unsigned count, const uint64_t *keep, unsigned nkeep, uint64_t *out);
// Deletes the MPLS encapsulation object of a key.
uint32_t mplsnh_delete(uint64_t key);

}  // namespace xcon::nhop

// The routines the nexthop handler and its walks call; exported (libl2xconplat.exports).
extern "C" {
__attribute__((visibility("default"))) uint32_t dnx_l2fib_get_rec_nhop_data(l2fib::dnx_l2fib_nhop_ctx_type *rec,
                                                                            uint32_t trans);
__attribute__((visibility("default"))) uint32_t dnx_l2fib_rec_nhop_bgp_encap_create(
    l2fib::dnx_l2fib_nhop_ctx_type *rec, uint32_t trans);
__attribute__((visibility("default"))) uint32_t dnx_l2fib_ecd_local_label_create_encap(
    l2fib::dnx_l2fib_nhop_ctx_type *rec);
__attribute__((visibility("default"))) void dnx_l2fib_nhop_ctx_copy(l2fib::dnx_l2fib_nhop_ctx_type *pd,
                                                                   const l2fib::dnx_l2fib_nhop_ctx_type *nw);
__attribute__((visibility("default"))) uint32_t dnx_l2fib_nhop_first_child_info_cb(uint32_t type, void *child,
                                                                                   void *data, uint32_t *control);
__attribute__((visibility("default"))) uint32_t dnx_l2fib_nhop_dependant_rerun_cb(uint32_t type, void *child,
                                                                                  void *data, uint32_t *control);
__attribute__((visibility("default"))) uint32_t dnx_l2fib_nhop_update_all(uint32_t type, void *child, void *data,
                                                                          uint32_t *control);

// This library's own nexthop-create step of the hardware-abstraction layer.
uint32_t dnx_l2fib_hal_nhop_create(void *rec);

// The engine library's recursive encapsulations.
uint32_t dnx_l2fib_rec_nhop_mpls_encap_create(uint64_t svc, uint64_t bgp, uint64_t npu_mask, uint32_t pwe,
                                              uint8_t shg, uint64_t *out, const uint64_t *chain_key, uint64_t key,
                                              uint8_t chain, uint32_t trans);
void dnx_l2fib_rec_nhop_mpls_encap_delete_all(const uint64_t *keys, uint8_t count, uint32_t trans);

// The bridging library's handlers the walks re-run.
uint32_t dnx_l2fib_vpls_pw_handler(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action,
                                   void *obj);
uint32_t dnx_l2fib_vpls_mac_handler(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action,
                                    void *obj);
uint32_t dnx_l2fib_vpls_evpn_mcast_ole_nhop_update(void *ole);
uint32_t dnx_l2fib_nhop_mac_walk_cb(uint32_t type, void *child, void *data, uint32_t *control);
}

// The bridging building blocks the bridge, bridge-port and AC handlers call: flood membership per line card, the
// BVI FECs of a bridge port, storm control, the bridge's flood list and a bridge port's XID updates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostos/l2fib/l2fib.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/queue/queue.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_snoop.h"

namespace vpls {

// One entry of a bridge's flood list: the queue link, then the 48 bytes the bridge code copies into the bridge's
// OLE block as they stand.
struct flood_entry {
  queue_link link;
  l2fib::snoop::dnx_l2fib_shm_ole_type ole;
};
static_assert(sizeof(flood_entry) == 56 && offsetof(flood_entry, ole) == 8);
static_assert(offsetof(flood_entry, ole.flags) == 16 && offsetof(flood_entry, ole.l2intf_ref) == 28 &&
              offsetof(flood_entry, ole.l2port_ref) == 32 && offsetof(flood_entry, ole.xid) == 40 &&
              offsetof(flood_entry, ole.pw_encap_id) == 44);

inline constexpr uint32_t kFloodListMax = 100;
// Kinds of a flood-list update.
enum flood_kind : uint32_t { FLOOD_AC = 1, FLOOD_PW = 2 };
inline constexpr uint32_t kPwTypeVpls = 1;

// The bridge-port walk of a bridge's storm control.
struct sc_walk_rec {
  uint8_t rsv0[8];
  void *first;                             //  8: the caller's first argument, carried along
  uint8_t rsv16[8];
  l2fib::dnx_l2fib_brg_ctx_type *bridge;   // 24
  void *bridge_obj;                        // 32
  uint32_t action;                         // 40: 1 add, 2 modify, 3 remove
  uint32_t rsv44;
};
static_assert(offsetof(sc_walk_rec, first) == 8 && offsetof(sc_walk_rec, bridge) == 24 &&
              offsetof(sc_walk_rec, bridge_obj) == 32 && offsetof(sc_walk_rec, action) == 40);

// Storm-control actions of the programming calls.
enum sc_action : uint32_t { SC_NONE = 0, SC_ADD = 1, SC_MODIFY = 2, SC_REMOVE = 3 };

}  // namespace vpls

using l2fib::dnx_l2fib_ac_ctx_type;
using l2fib::dnx_l2fib_bport_ctx_type;
using l2fib::dnx_l2fib_brg_ctx_type;
using l2fib::dnx_l2fib_mport_ctx_type;
using l2fib::dnx_l2fib_pw_ctx_type;

// Exported (libl2vplsplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
// Flood membership per line card.
uint32_t dnx_l2fib_vpls_bport_add_to_fgid(void *unused, uint32_t action, dnx_l2fib_bport_ctx_type *bp,
                                          dnx_l2fib_brg_ctx_type *brg);
uint32_t dnx_l2fib_vpls_bport_delete_from_fgid(void *unused, uint32_t action, dnx_l2fib_bport_ctx_type *bp,
                                               dnx_l2fib_brg_ctx_type *brg);
void dnx_l2fib_vpls_incr_bridge_mem_per_lc(dnx_l2fib_brg_ctx_type *brg, const dnx_l2fib_bport_ctx_type *bp,
                                           const uint32_t added[2]);
void dnx_l2fib_vpls_decr_bridge_mem_per_lc(dnx_l2fib_brg_ctx_type *brg, const dnx_l2fib_bport_ctx_type *bp,
                                           const uint32_t deleted[2]);
uint32_t dnx_l2fib_vpls_bport_get_slot_mask_change(const dnx_l2fib_bport_ctx_type *bp, uint32_t changed[2],
                                                   uint32_t added[2], uint32_t deleted[2]);
uint32_t dnx_l2fib_update_fgid_bitmask(uint32_t ifh, dnx_l2fib_brg_ctx_type *brg, uint32_t add);

// BVI FECs of a bridge port.
uint32_t dnx_l2fib_vpls_bport_af_fecs(uint32_t op, dnx_l2fib_brg_ctx_type *brg, dnx_l2fib_ac_ctx_type *ac,
                                      dnx_l2fib_bport_ctx_type *bp, void *record, dnx_l2fib_mport_ctx_type *mport,
                                      void *obj);
uint32_t dnx_l2fib_vpls_bport_af_fec_ipv4(uint32_t bvi, uint32_t flood, dnx_l2fib_bport_ctx_type *bp, void *record,
                                          uint32_t sys_port, uint32_t create, uint32_t prev_created, uint32_t op,
                                          dnx_l2fib_mport_ctx_type *mport, void *obj);
uint32_t dnx_l2fib_vpls_bport_af_fec_ipv6(uint32_t bvi, uint32_t flood, dnx_l2fib_bport_ctx_type *bp, void *record,
                                          uint32_t sys_port, uint32_t create, uint32_t prev_created, uint32_t op,
                                          dnx_l2fib_mport_ctx_type *mport, void *obj);
// The EVPN IP/MAC routes under a bridge port.
uint32_t dnx_l2fib_bport_ipmac_walk_cb(uint32_t type, void *child, void *data, uint32_t *answer);

// Storm control.
uint32_t dnx_l2fib_storm_control_handler(void *common, const l2fib::feature_block *fb, dnx_l2fib_bport_ctx_type *bp,
                                         void *unused, dnx_l2fib_brg_ctx_type *brg, uint32_t action,
                                         dnx_l2fib_ac_ctx_type *ac, uint32_t trans_id);
uint32_t dnx_l2fib_storm_control_bridge_handler(void *first, const l2fib::feature_block *fb,
                                                dnx_l2fib_brg_ctx_type *brg, void *bridge_obj, uint32_t action);
uint32_t dnx_l2fib_vpls_upd_bps_sc(void *first, dnx_l2fib_brg_ctx_type *brg, void *bridge_obj, uint32_t action);
uint32_t dnx_l2fib_vpls_bp_sc_walker(uint32_t type, void *bp_obj, void *data, uint32_t *answer);
uint32_t dnx_l2fib_ctxp_to_ac_ctx(uint32_t type, void *obj, dnx_l2fib_ac_ctx_type **out, void *unused);

// The flood list and XID updates.
uint32_t dnx_l2fib_vpls_mcast_update_ac_handler(dnx_l2fib_brg_ctx_type *brg, dnx_l2fib_ac_ctx_type *ac,
                                                dnx_l2fib_pw_ctx_type *pw, dnx_l2fib_bport_ctx_type *bp,
                                                uint32_t action, uint32_t trans_id);
uint32_t dnx_l2fib_vpls_mcast_ole_handler(dnx_l2fib_brg_ctx_type *brg, dnx_l2fib_bport_ctx_type *bp, uint32_t action,
                                          uint32_t ifh, uint32_t kind, uint32_t pw_xid, dpa_pm_ifh_rec map,
                                          uint32_t pw_encap_id);
void dnx_l2fib_vpls_mcast_remove_pw(dnx_l2fib_brg_ctx_type *brg, uint32_t pw_type, uint32_t pw_xid);
void dnx_l2fib_vpls_mcast_remove_ac(dnx_l2fib_brg_ctx_type *brg, uint32_t ifh);
uint32_t dnx_l2fib_vpls_update_l2mc_xid(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t action,
                                        dnx_l2fib_bport_ctx_type *bp, void **bp_obj, void **brg_obj);
uint32_t dnx_l2fib_vpls_l2mcast_ptree_nhop_notify(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type,
                                                  uint32_t action, void *obj);
uint32_t dnx_l2fib_vpls_l2mcast_ptree_label_notify(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type,
                                                   uint32_t action, void *obj);
uint32_t dnx_l2fib_vpls_l2mcast_ptree_nhop_query(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type,
                                                 uint32_t action, void *obj);
uint32_t dnx_l2fib_vpls_l2mcast_ptree_query(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type,
                                            uint32_t action, void *obj);
}
#pragma GCC visibility pop

// The engine library's BVI pass modes.
extern "C" {
uint8_t dnx_l2fib_get_bvi_op_mode(uint32_t ingress);
uint8_t dnx_l2fib_get_bvi_mcast_op_mode(void);
}

// The bridge handler, the bridge show, the bridge resync walks, the MAC ager pulse and the flush messages: their
// exported entries and globals, and the snooping and engine libraries' routines they call.
#pragma once

#include <ctime>
#include <cstdint>

#include "hostos/l2fib/l2fib.h"
#include "l2fib/l2fib_bridge.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_snoop.h"

// Exported (libl2vplsplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
extern uint32_t dnx_l2fib_vpls_mac_ager_value;
extern uint32_t dnx_l2fib_vpls_new_mac_ager_value;
extern timer_t dnx_l2fib_vpls_mac_timerid;

uint32_t dnx_l2fib_vpls_brg_upd_pd_ctx(l2fib::dnx_l2fib_brg_ctx_type *brg, const l2fib::l2fib_bridge_pi *pi,
                                       void *unused, uint32_t action, void *obj, uint32_t type);
uint32_t dnx_l2fib_vpls_bvi_notify_flood_data(void *unused, l2fib::dnx_l2fib_brg_ctx_type *brg, void *obj);
uint32_t dnx_l2fib_vpls_evpn_ole_update(uint32_t type, void *child, void *data, uint32_t *answer);

void dnx_l2fib_enqueue_mac_msg_to_pi(uint32_t op, uint32_t second, uint32_t bridge_id, uint32_t key,
                                     const uint8_t *mac, uint32_t sixth, uint32_t no_wake);
uint32_t dnx_l2fib_bridge_flush(l2fib::dnx_l2fib_brg_ctx_type *brg, void *obj);
uint32_t dnx_l2fib_vpls_bridge_resync(uint32_t type, void *child, void *data, uint32_t *answer);
uint32_t dnx_l2fib_vpls_bridge_port_resync(uint32_t type, void *child, void *data, uint32_t *answer);
uint32_t dnx_l2fib_vpls_all_bridge_resync(void *unused, l2fib::l2fib_walk_data *data);
uint32_t dnx_l2fib_hw_vpls_config_refresh_mac_age_time_handler(l2fib::dnx_l2fib_brg_ctx_type *brg);
uint32_t dnx_l2fib_vpls_resync_handler(void);
uint32_t dnx_l2fib_vpls_mac_ager_pulse_init_timer(void *evm, dnx_l2fib_common_ctx_type *ctx);
uint32_t dnx_l2fib_vpls_mac_ager_pulse_start_timer(void);
int dnx_l2fib_vpls_mac_ager_pulse_timer_cb(void *evm, void *ctx, int code, int value);
uint32_t dnx_l2fib_brg_init(void);

// The bridge-port walk of a bridge MODIFY, the EVPN leaf of an OLE, the bridge-port PI reader.
uint32_t dnx_l2fib_bport_walk(uint32_t type, void *child, void *data, uint32_t *answer);
uint32_t dnx_l2fib_vpls_get_evpn_mcast_leaf(void *ole_obj, uint32_t *parent_type, void **leaf_ctx, uint32_t peer_ip,
                                            uint32_t action, uint32_t trans_id, uint32_t, uint32_t, uint32_t iml);
uint32_t dnx_l2fib_vpls_bport_get_pi_data(uint32_t type, uint32_t action, void *obj, l2fib::l2fib_bridge_port *rec,
                                          uint32_t selection, uint32_t trans_id);
}
#pragma GCC visibility pop

// The snooping library's IRB notification and the engine library's MAC routines (the pool is in l2fib_snoop.h).
extern "C" {
uint32_t dnx_l2fib_irb_nfn_flood_update(l2fib::dnx_l2fib_brg_ctx_type *brg, void *obj);
uint32_t dnx_l2fib_hw_vpls_config_mac_refresh(l2fib::dnx_l2fib_brg_ctx_type *bridge, uint8_t refresh);
void dnx_l2fib_mac_learn_insert_entry(l2fib::dnx_l2fib_ac_ctx_type *ac, l2fib::dnx_l2fib_bport_ctx_type *bp,
                                      uint32_t trans);
uint32_t dnx_l2fib_convert_l2fib_local_op_type_to_mac_event(uint32_t op);
}

namespace vpls {

// The ageing step after a bridge request: raise programs this bridge's ageing time, re-evaluate the largest of all.
uint32_t update_mac_age_time(dnx_l2fib_common_ctx_type *ctx, const l2fib::dnx_l2fib_brg_ctx_type &brg, bool raise,
                             bool reevaluate);

}  // namespace vpls

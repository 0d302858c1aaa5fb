// Binding to the host and the forwarder, and what bind sets up for the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

// Per-NPU VRRP context of the virtual-MAC database.
inline constexpr size_t VLANEA_VRRP_CTX_SIZE = 25092;

// Exported (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
struct dnx_vlan_ea_plat_conn_type {
  void *evm;
  uint32_t nodeid;
};
struct dnx_vrrp_ctx_type {
  uint32_t initialised;
  uint8_t *npu_ctx;  // max NPUs x VLANEA_VRRP_CTX_SIZE bytes
};
extern dnx_vlan_ea_plat_conn_type dnx_vlan_ea_plat_conn;
extern uint32_t vlan_ea_fwd_connected;  // every access atomic: the forwarder thread writes it
extern dnx_vrrp_ctx_type dnx_vrrp_ctx;
struct imc_conn;
extern imc_conn *g_imc_conn_ctx;
}  // extern "C"
#pragma GCC visibility pop

uint32_t dnx_eth_ea_plat_bind(void *evm, eth_ea_plat_conn_h_type *conn_out);
uint32_t dnx_eth_ea_plat_unbind(eth_ea_plat_conn_h_type *conn);
uint32_t dnx_eth_ea_propagate_remote_status(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t first_ifh,
                                            void *a4, uint32_t status);
int dnx_vlan_ea_fwd_notifier(uint32_t event, void *ctx);
int dnx_vlan_ea_qos_notifier(uint32_t status);
void *dnx_vlan_ea_fwd_conn_thread_main(void *arg);
// Port-mapper producer callback given at bind: the resend of every interface to the consumer that asks.
void dnx_vlan_ea_pm_producer_cb(uint16_t dest, uint64_t npu_mask, void *ctx);
uint32_t dnx_vlan_ea_board_type(void);
bool dnx_vlan_ea_high_scale(void);
uint32_t dnx_vlan_ea_node_slot(void);

namespace vlanea {

// The connected flag as the threads see it.
inline std::atomic_ref<uint32_t> fwd_connected() { return std::atomic_ref<uint32_t>(vlan_ea_fwd_connected); }

}  // namespace vlanea

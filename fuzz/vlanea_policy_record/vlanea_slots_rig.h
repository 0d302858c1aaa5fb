// What the modes that drive the agent through its operations table share: the host's side opened for one input
// (port-mapper producer, interface database binding, the entry with the host's tables) and closed again (contexts
// the calls left freed, the library's globals back to an unloaded host's).
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "hostos/portmapper/portmapper.h"
#include "portcodes/portcodes.h"
#include "vlanea_internal.h"

namespace vlanea_fuzz {

inline int no_print(uint64_t, const char *, ...) { return 0; }

// The host's connection object; the entry keeps a pointer to it, so it outlives every input.
inline void *host_conn() {
  static uint64_t conn[4] = {};
  return conn;
}

// The operations table for this input (the caller's event manager lives as long as the process), or null when
// the host's side cannot be opened.
inline const eth_ea_plat_ops_type *slots_open(void *evm) {
  const dpa_port_mapper_producer_info info{"dnx_vlan_ea", evm, dnx_vlan_ea_pm_producer_cb, nullptr};
  if (dpa_port_mapper_producer_init(&info) != 0) return nullptr;
  fwdlib_imc_attr_conn = nullptr;
  const uint32_t param = IMC_DB_SELECTOR_AGENT;
  if (imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&param), IMC_DB_KIND_4, &g_imc_conn_ctx) != 0)
    return nullptr;
  dnx_eth_ea_bvi_op_mode_forget();
  // The host's tables outlive every input: the entry keeps pointers to them.
  static uint64_t debug_table[16 * 24] = {};
  static uint64_t trace_table[4] = {1, 2, 3, 4};
  const eth_ea_plat_ops_type *ops = nullptr;
  if (eth_ea_plat_lib_init_7(no_print, debug_table, trace_table, host_conn(), &ops) != 0) return nullptr;
  return ops;
}

inline void slots_close(eth_ea_idb_h_type *idbs, uint32_t n) {
  // Contexts of refused calls are the host's to end.
  for (uint32_t i = 0; i < n; i++) {
    void *ctx = nullptr;
    if (eth_ea_db_get_plat_ctx_ptr(idbs[i], &ctx) == 0 && ctx != nullptr) {
      free(ctx);
      eth_ea_db_set_plat_ctx_ptr(idbs[i], nullptr);
    }
  }
  vlanea::fwd_connected().store(0);
  REPLAY_FLAG = 0;
  // The other modes run without a host's print function.
  dnx_eth_debug_fn = nullptr;
  dnx_eth_debug_table = nullptr;
  imc_db_unbind(g_imc_conn_ctx, 0);
  g_imc_conn_ctx = nullptr;
}

}  // namespace vlanea_fuzz

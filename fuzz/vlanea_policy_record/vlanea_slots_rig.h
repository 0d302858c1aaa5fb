// What the modes that drive the agent through its operations table share: the host's side opened for one input
// (port-mapper producer, interface database binding, the entry with the host's tables) and closed again (contexts
// the calls left freed, the library's globals back to an unloaded host's).
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "hostos/portmapper/portmapper.h"
#include "portcodes/portcodes.h"
#include "tests/vlanea/vlanea_world.h"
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

// What a create or update left of sub-interfaces' VLANs (status: each one's create result): range objects of
// created sub-interfaces only, within 1-4094, none overlapping another of the same port and list; match lists of VLANs a
// tag can carry (the extra 4095 entry of a range list and the default's aside). Traps otherwise.
inline void check_vlans(const uint32_t *ifhs, const uint32_t *status, uint32_t n) {
  const std::vector<vlanea_world::range_obj> ranges = vlanea_world::range_objects();
  for (size_t a = 0; a < ranges.size(); a++) {
    const vlanea_world::range_obj &r = ranges[a];
    bool created = false;
    for (uint32_t i = 0; i < n; i++) created = created || (ifhs[i] == r.owner && status[i] == 0);
    if (!created || r.low == 0 || r.low >= r.high || r.high > 4094) __builtin_trap();
    for (size_t b = a + 1; b < ranges.size(); b++) {
      const vlanea_world::range_obj &o = ranges[b];
      if (o.member == r.member && o.inner == r.inner && o.low <= r.high && r.low <= o.high) __builtin_trap();
    }
  }
  for (uint32_t i = 0; i < n; i++) {
    if (status[i] != 0) continue;
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifhs[i]);
    if (dpa_l2intf_get(o) == 0) {
      l2intf_match_encap_list lists[2] = {};
      dpa_l2intf_get_match_encap_list(o, &lists[0]);
      dpa_l2intf_get_match_encap_list_inner(o, &lists[1]);
      for (const l2intf_match_encap_list &l : lists)
        for (uint32_t e = 0; e < l.count && e < 64; e++) {
          uint16_t low, high;
          uint32_t tpid;
          memcpy(&low, &l.entries[e * 12], 2);
          memcpy(&high, &l.entries[e * 12 + 2], 2);
          memcpy(&tpid, &l.entries[e * 12 + 8], 4);
          if (tpid != 0xffff && (low > 4094 || high > 4094) && low != 0x2001) __builtin_trap();
        }
    }
    dpa_l2intf_dtor(o);
  }
}

}  // namespace vlanea_fuzz

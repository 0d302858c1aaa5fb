// Ethernet execution-agent host stand-in, slot drivers of the state change: the host calls the plug-in's slot on
// its own thread with the arrays it owns.
#include <cerrno>

#include "hostos/common/c_entry.h"
#include "hostos/sim/ethea/ethea_ctl.h"

int hostos_ethea_state(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size, uint32_t *status_array,
                       uint32_t *status_ok_count, const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                       const uint32_t *if_state_array, uint32_t *result) {
  return hostos::c_entry([&]() -> int {
    const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
    if (ops == nullptr || ops == HOSTOS_ETHEA_OPS_UNSET || ops->state == nullptr || result == nullptr) return ENOENT;
    struct call {
      const eth_ea_plat_ops_type *ops;
      eth_ea_plat_conn_h_type conn;
      uint32_t type, size;
      uint32_t *status, *ok;
      const uint32_t *ifhs;
      eth_ea_idb_h_type *idbs;
      const uint32_t *states;
      uint32_t *result;
    } c{ops, conn, intf_type, batch_size, status_array, status_ok_count, handle_array, idb_ptr_array, if_state_array,
        result};
    return hostos_ethea_on_host(
        [](void *p) {
          auto *k = static_cast<call *>(p);
          *k->result = k->ops->state(k->conn, k->type, k->size, k->status, k->ok, k->ifhs, k->idbs, k->states);
        },
        &c);
  });
}

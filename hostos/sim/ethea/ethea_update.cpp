// Ethernet execution-agent host stand-in, slot drivers of the state change and the update: the host calls the plug-in's slot on
// its own thread with the arrays it owns.
#include <cerrno>

#include "hostos/common/c_entry.h"
#include "hostos/sim/ethea/ethea_ctl.h"

// Forwards a batch of interface states, or a policy update, to the matching slot of the plug-in's
// ops table and passes back what the slot returned. Each driver first refuses a missing table or
// slot, then packs its arguments into a local struct whose address hostos_ethea_on_host hands to a
// captureless lambda. That struct lives on the caller's stack, so the lambda must have finished by
// the time hostos_ethea_on_host returns. The arrays are passed on as pointers, not copied.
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

// The slot's own return value is the result here, so a missing table, slot or batch has no
// separate error channel and is reported as HOSTOS_ETHEA_NO_SLOT.
uint32_t hostos_ethea_update(const hostos_ethea_update_batch *u) {
  return hostos::c_entry_or<uint32_t>(HOSTOS_ETHEA_NO_SLOT, HOSTOS_ETHEA_NO_SLOT, [&]() -> uint32_t {
    const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
    if (u == nullptr || ops == nullptr || ops == HOSTOS_ETHEA_OPS_UNSET || ops->policy_update == nullptr)
      return HOSTOS_ETHEA_NO_SLOT;
    struct call {
      const eth_ea_plat_ops_type *ops;
      const hostos_ethea_update_batch *u;
      uint32_t result;
    } c{ops, u, HOSTOS_ETHEA_NO_SLOT};
    const int rc = hostos_ethea_on_host(
        [](void *p) {
          auto *k = static_cast<call *>(p);
          const hostos_ethea_batch &b = k->u->b;
          k->result = k->ops->policy_update(b.conn, b.intf_type, b.batch_size, b.status_array, b.status_ok_count,
                                            b.handle_array, b.idb_ptr_array, b.policy_array,
                                            k->u->old_policy_array, b.ul_mbrs_array, b.base_ul_mbrs_array,
                                            k->u->unused12, b.options);
        },
        &c);
    // The slot's value counts only when the hand-over itself returned 0; its error code is folded
    // into HOSTOS_ETHEA_NO_SLOT.
    return rc == 0 ? c.result : HOSTOS_ETHEA_NO_SLOT;
  });
}

// Ethernet execution-agent host stand-in: the driver of the interface MAC update slot, called on the host's
// thread as the real host calls it.
#include <cerrno>

#include "hostos/common/c_entry.h"
#include "hostos/sim/ethea/ethea_ctl.h"

extern "C" {

// Calls the plug-in's MAC update slot on the host thread and waits for its result. The ops table
// comes from the last init; the arguments are packed into one record, carried across by
// hostos_ethea_on_host and passed on unchanged, with the arrays still the caller's.
// HOSTOS_ETHEA_NO_SLOT stands for a missing table or slot as well as a call that could not be run.
uint32_t hostos_ethea_mac_update(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                 uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                 eth_ea_idb_h_type *idb_ptr_array, const uint32_t *new_counts,
                                 const uint8_t *const *new_lists, const uint32_t *old_counts,
                                 const uint8_t *const *old_lists, uint32_t best_effort) {
  return hostos::c_entry_or(HOSTOS_ETHEA_NO_SLOT, HOSTOS_ETHEA_NO_SLOT, [&]() -> uint32_t {
    const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
    if (ops == nullptr || ops == HOSTOS_ETHEA_OPS_UNSET || ops->intf_mac_update == nullptr)
      return HOSTOS_ETHEA_NO_SLOT;
    struct call {
      const eth_ea_plat_ops_type *ops;
      eth_ea_plat_conn_h_type conn;
      uint32_t intf_type, batch_size;
      uint32_t *status, *ok;
      const uint32_t *ifhs;
      eth_ea_idb_h_type *idbs;
      const uint32_t *new_counts;
      const uint8_t *const *new_lists;
      const uint32_t *old_counts;
      const uint8_t *const *old_lists;
      uint32_t best_effort;
      // Filled by position, so the list must follow the field order: new_counts and old_counts
      // have the same type, and a swap would compile.
      uint32_t rc;
    } c{ops, conn, intf_type, batch_size, status_array, status_ok_count, handle_array, idb_ptr_array,
        new_counts, new_lists, old_counts, old_lists, best_effort, 0};
    const int posted = hostos_ethea_on_host(
        [](void *p) {
          auto *k = static_cast<call *>(p);
          k->rc = k->ops->intf_mac_update(k->conn, k->intf_type, k->batch_size, k->status, k->ok, k->ifhs, k->idbs,
                                          k->new_counts, k->new_lists, k->old_counts, k->old_lists, k->best_effort);
        },
        &c);
    // rc counts only if the call ran; otherwise its initial 0 would be returned as if the slot had
    // answered.
    return posted == 0 ? c.rc : HOSTOS_ETHEA_NO_SLOT;
  });
}

}  // extern "C"

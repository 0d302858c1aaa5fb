// The entries of mainportea_pending.h, doing nothing until their work lands.
#include "mainportea_pending.h"

extern "C" {

void dpa_vether_ea_intf_update(eth_intf_ea_plat_update_req_type *) {}
void dpa_vether_ea_replay_cb(void *) {}
void dpa_vether_ea_svr_delete_all_cb(void *) {}
void dpa_vether_ea_dpa_cb(void *, const dpa_notify_msg *) {}
void dpa_vether_ea_replay_end(void *) {}
void dpa_vether_ea_trigger_replay(int32_t, const uint32_t *) {}
uint32_t dpa_vether_ea_get_oper_data(void *, void *, void *, void *, void *) { return 0; }
uint32_t dpa_vether_ea_get_pfc_mib_data(void *, void *, void *, void *, void *) { return 0; }

}  // extern "C"

namespace mainportea {

replay_hit replay_tree_take(uint32_t) { return replay_hit::no_tree; }

}  // namespace mainportea

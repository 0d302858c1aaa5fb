// Entries the agent's slots, bind and create already hand out or call, whose work comes with the update, the replay
// and the operational data. Each keeps its final name and shape; until then each does nothing (the replay tree
// lookup answers "no tree").
#pragma once

#include <cstdint>

#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"

extern "C" {
void dpa_vether_ea_intf_update(eth_intf_ea_plat_update_req_type *req);
void dpa_vether_ea_replay_cb(void *unused);
void dpa_vether_ea_svr_delete_all_cb(void *unused);
void dpa_vether_ea_dpa_cb(void *ctx, const dpa_notify_msg *msg);
void dpa_vether_ea_replay_end(void *arg);
void dpa_vether_ea_trigger_replay(int32_t count, const uint32_t *ifhs);
uint32_t dpa_vether_ea_get_oper_data(void *req, void *a2, void *a3, void *a4, void *a5);
uint32_t dpa_vether_ea_get_pfc_mib_data(void *req, void *a2, void *a3, void *a4, void *a5);
}

namespace mainportea {

// What a create finds of its handle in the replay tree: no tree (not replaying), held (its mark now cleared: the
// create is tolerant), or not held.
enum class replay_hit { no_tree, held, not_held };
replay_hit replay_tree_take(uint32_t ifh);

}  // namespace mainportea

// Replay: mark and sweep around the host's replay of its configuration.
#pragma once

#include <cstdint>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/avl/avl.h"

// Exported (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
extern uint32_t REPLAY_FLAG;  // 1 while a replay runs
void dnx_ether_ea_clear_mark(uint32_t count, const uint32_t *ifhs);
}  // extern "C"
#pragma GCC visibility pop

// Flags of the replay notification: bit 0 starts a replay, bit 1 or 2 ends it (both may come in one call).
inline constexpr uint32_t VLANEA_REPLAY_START = 0x1;
inline constexpr uint32_t VLANEA_REPLAY_END = 0x6;
// One interface the PIDB knew at the replay's start; mark 1 until a road sends it again.
struct replay_rec {
  uint32_t ifh;
  uint32_t parent;
  uint8_t is_l2;
  uint32_t intf_type;
  uint8_t mark;
};
struct replay_node {
  avl_node link;
  replay_rec rec;
};
// The replay tree: its nodes lie in one array of the PIDB's count, only between start and end.
extern replay_node *dnx_ether_ea_replay_nodes;
extern avl_node *dnx_ether_ea_replay_root;
extern uint32_t dnx_ether_ea_replay_count;
// Slot 2. Always 0.
uint32_t dnx_eth_ea_plat_replay_notif(eth_ea_plat_conn_h_type conn, uint32_t flags, void *ctx, uint32_t options);
// Orders replay records by handle: 0 less, 1 equal, 2 greater.
int dnx_ether_ea_replay_tree_compare(const void *a, const void *b);
// Deletes the l3intf obj names (keyed by ifh); a missing object counts as deleted. 0 or the code.
uint32_t dnx_ether_ea_l3intf_delete(dpa_l3intf *obj, uint32_t ifh);
// The sweep of one stale interface: an L2 sub-interface (types 2 and 5), or a main interface by its L2 port.
void dnx_ether_ea_bcmdpa_sub_intf_sweep_delete(uint32_t ifh, uint32_t parent, uint32_t intf_type);
void dnx_ether_ea_dpa_port_delete(uint32_t ifh, uint32_t intf_type);
// One sub-interface's PIDB entry: 0 when it is gone (or was already), else the call's or the entry's code.
uint32_t dnx_eth_ea_sub_intf_pidb_delete(uint32_t ifh);

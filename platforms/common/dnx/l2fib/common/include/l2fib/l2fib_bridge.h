// The bridge handler's records: the bridge PI record with the core's flood-group and BVI records it points to,
// the bridge show record, the flush message the core's flush thread consumes, the walk data of the bridge and
// bridge-port walks, and the feature-flag bits the handler reads. Offsets the core, the hardware-abstraction layer
// or the flush thread read are pinned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "hostos/l2fib/l2fib.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_snoop.h"

namespace l2fib {

// Feature flags A (32 bits at 104 of the block).
enum feat_a : uint32_t {
  FA_BIT2 = 1u << 2, FA_UU_FLOOD_DISABLED = 1u << 3, FA_MC_FLOOD_DISABLED = 1u << 4,
  FA_FLOOD_DISABLED = FA_UU_FLOOD_DISABLED | FA_MC_FLOOD_DISABLED, FA_MAC_LIMIT_LEARN_DISABLE = 1u << 9,
  FA_MAC_LEARN_DISABLED = 1u << 10, FA_BIT11 = 1u << 11, FA_BIT19 = 1u << 19,
};
// Feature flags B (64 bits at 112 of the block).
enum feat_b : uint64_t {
  FB_SNOOP_12 = 1ull << 12, FB_XID_13 = 1ull << 13, FB_SNOOP_17 = 1ull << 17, FB_BVI = 1ull << 25,
  FB_EVPN_FLOOD = 1ull << 35, FB_EVPN_UU_DISABLED = 1ull << 42, FB_BIT43 = 1ull << 43, FB_BIT48 = 1ull << 48,
};

// The core's flood-group record of a bridge (field 104 points at its descriptor).
struct flood_group_rec {
  uint16_t flood_mode;  // 0 ingress, 1 egress
  uint16_t rsv2;
  uint32_t vsi;
  uint32_t fg[5];       // identifiers 1-5; the fifth is the egress flood group
};
inline constexpr uint16_t kFloodModeEgress = 1;
struct flood_group_data {
  const flood_group_rec *rec;
  uint32_t len;
};

// The BVI information (field 174).
struct bvi_info {
  uint32_t ifh, lif, word;
};
inline constexpr uint32_t kBviGlobalLifBase = 0x7fff;

// The bridge PI record: 14 fields in one read, the BVI information on its own when the bridge has one.
struct l2fib_bridge_pi {
  dnx_l2fib_brg_ctx_type *ctx;  // 0
  uint32_t field1;              // 1
  uint32_t bridge_id;           // 94
  uint32_t field95;
  uint32_t field96;
  uint32_t mode;                // 97: 1, 2 or 3
  uint32_t field98, field99, field100;
  uint32_t field103;
  uint32_t field143;
  uint32_t field107;
  feature_block feature;        // 140
  const flood_group_data *fg;   // 104
  const bvi_info *bvi;          // 174
};
inline constexpr uint32_t kBridgeBviField = 174;
inline constexpr l2fib_field_place kBridgeFields[] = {
    {0, offsetof(l2fib_bridge_pi, ctx)},          {1, offsetof(l2fib_bridge_pi, field1)},
    {94, offsetof(l2fib_bridge_pi, bridge_id)},   {95, offsetof(l2fib_bridge_pi, field95)},
    {96, offsetof(l2fib_bridge_pi, field96)},     {97, offsetof(l2fib_bridge_pi, mode)},
    {98, offsetof(l2fib_bridge_pi, field98)},     {99, offsetof(l2fib_bridge_pi, field99)},
    {100, offsetof(l2fib_bridge_pi, field100)},   {103, offsetof(l2fib_bridge_pi, field103)},
    {143, offsetof(l2fib_bridge_pi, field143)},   {140, offsetof(l2fib_bridge_pi, feature)},
    {104, offsetof(l2fib_bridge_pi, fg)},         {107, offsetof(l2fib_bridge_pi, field107)},
};
static_assert(std::size(kBridgeFields) == 14);

// The bridge show record (232 bytes, freed by the core).
struct brg_show_rec {
  uint32_t pool_allocated;  // 0
  uint32_t pool_index;      // 4
  uint32_t entry_a;         // 8: the pool's second answer (message type)
  uint32_t entry_b;         // 12: its first (state)
  uint32_t entry_c;         // 16: its third (notification number)
  uint8_t rsv20[4];
  void *ole_block;          // 24
  snoop::dnx_l2fib_shm_ole_block_summary_type summary;  // 32
};
static_assert(sizeof(brg_show_rec) == 232 && offsetof(brg_show_rec, pool_index) == 4 &&
              offsetof(brg_show_rec, entry_a) == 8 && offsetof(brg_show_rec, entry_b) == 12 &&
              offsetof(brg_show_rec, entry_c) == 16 && offsetof(brg_show_rec, ole_block) == 24 &&
              offsetof(brg_show_rec, summary) == 32);

// A flush message as the core's flush thread reads it.
enum flush_op : uint32_t {
  FLUSH_MAC_UPDATE = 18, FLUSH_MAC_DELETE = 19, FLUSH_BY_PORT = 20, FLUSH_BY_XID = 21, FLUSH_BRIDGE = 22,
  FLUSH_REPLAY_END = 23, FLUSH_MAC_OWN = 24,
};
struct flush_msg {
  dnx_l2fib_flush_msg *next;  // 0
  uint32_t zero8;
  uint32_t op;                // 12
  uint8_t mac[6];             // 16
  uint16_t zero22;
  uint32_t own_bridge;        // 24: operation 24 only
  uint32_t own_sixth;         // 28: operation 24 only
  uint32_t bridge;            // 32: the second argument for operation 24
  uint32_t second;            // 36
  uint64_t zero40;
  uint32_t key;               // 48
  uint32_t zero52;
};
static_assert(sizeof(flush_msg) == sizeof(dnx_l2fib_flush_msg) && offsetof(flush_msg, op) == 12 &&
              offsetof(flush_msg, mac) == 16 && offsetof(flush_msg, own_bridge) == 24 &&
              offsetof(flush_msg, own_sixth) == 28 && offsetof(flush_msg, bridge) == 32 &&
              offsetof(flush_msg, second) == 36 && offsetof(flush_msg, key) == 48);

// The data of the bridge and bridge-port walks.
enum walk_reason : uint32_t {
  WALK_XID = 1, WALK_REPLAY = 2, WALK_MAC_REFRESH = 3, WALK_BRIDGE_MODIFY = 6, WALK_AGING = 7,
};
struct l2fib_walk_data {
  uint32_t rsv0;
  uint32_t type;    // 4
  uint32_t reason;  // 8
  uint32_t rsv12;
};
static_assert(offsetof(l2fib_walk_data, type) == 4 && offsetof(l2fib_walk_data, reason) == 8);

// The EVPN multicast OLE's information (field 189) and the heads of the EVPN leaf and OLE contexts.
struct evpn_ole_info {
  uint32_t flags;   // 0
  uint8_t rsv4[12];
  uint32_t iml;     // 16
  uint8_t rsv20[28];
  uint8_t addr[16];  // 48: the peer's IPv4 address in its last four bytes
  uint8_t rsv64[24];
  uint32_t word88;
  uint8_t rsv92[4];
  void *nhop;       // 96
  void *ole_ctx;    // 104
  uint32_t word112;
  uint8_t rsv116[4];
  uint8_t addr2[16];  // 120
};
static_assert(sizeof(evpn_ole_info) == 136 && offsetof(evpn_ole_info, iml) == 16 &&
              offsetof(evpn_ole_info, addr) == 48 && offsetof(evpn_ole_info, ole_ctx) == 104 &&
              offsetof(evpn_ole_info, addr2) == 120);
inline constexpr uint32_t kEvpnOleInfoField = 189;
inline constexpr uint32_t kEvpnLeafField = 190;
struct evpn_ctx_head {
  uint32_t valid;
  uint32_t state;  // 4: 1 created, 4 deleted
  uint8_t rsv8[16];
  dnx_l2fib_brg_ctx_type *bridge;  // 24 (a leaf's)
};
static_assert(offsetof(evpn_ctx_head, state) == 4 && offsetof(evpn_ctx_head, bridge) == 24);

inline constexpr uint32_t kStateNone = 0, kStateCreated = 1, kStateDeleted = 4;

}  // namespace l2fib

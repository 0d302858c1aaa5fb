// The records of a bridge's MAC object: the working record the MAC handler fills and hands to the hardware layer,
// the MAC info record inside it, and the MAC's PD context the hardware layer reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace l2fib {

// MAC field 192 (104 bytes).
struct mac_info_rec {
  uint32_t word0;       //  0: bit 30 an EVPN remote destination by port value
  uint32_t flags;       //  4: mac_flag
  uint32_t port;        //  8
  uint8_t rsv12[4];
  uint32_t label;       // 16
  uint8_t rsv20[68];
  void *nhop;           // 88: the nexthop object
  uint8_t rsv96[8];
};
static_assert(sizeof(mac_info_rec) == 104 && offsetof(mac_info_rec, label) == 16 && offsetof(mac_info_rec, nhop) == 88);

enum mac_flag : uint32_t {
  MAC_F_BIT6 = 1u << 6, MAC_F_BIT7 = 1u << 7, MAC_F_LOCAL = 1u << 8, MAC_F_NOTIFY = 1u << 12,
  MAC_F_SRV6 = 1u << 16, MAC_F_BIT17 = 1u << 17,
};
inline constexpr uint32_t MAC_INFO_REMOTE_PORT = 1u << 30;

struct dnx_l2fib_mac_ctx_type;

// The working record (200 bytes, zeroed before each use).
struct l2fib_bridge_mac {
  dnx_l2fib_mac_ctx_type *pd;  //   0: MAC field 0
  uint32_t xid;                //   8: 129
  uint32_t bd_id;              //  12: 130
  uint32_t field173;           //  16
  uint8_t mac[6];              //  20: 128, network order
  uint8_t rsv26[2];
  uint32_t field131;           //  28
  uint32_t static_cfg;         //  32: 134
  uint32_t program;            //  36: 133, 0 means nothing to program
  uint32_t skip;               //  40: 137
  uint32_t is_bvi_mac;         //  44: 175
  uint32_t bvi2;               //  48: 176
  uint8_t rsv52[4];
  mac_info_rec info;           //  56: 192
  void *bridge;                // 160: BRIDGE field 0
  void *bport;                 // 168: BRIDGE PORT field 0
  uint32_t bp_port;            // 176: BRIDGE PORT field 124
  uint8_t bp_kind;             // 180: BRIDGE PORT field 121
  uint8_t rsv181[3];
  void *seg;                   // 184: the bridge port's first segment
  void *seg_pd;                // 192
};
static_assert(sizeof(l2fib_bridge_mac) == 200);
static_assert(offsetof(l2fib_bridge_mac, xid) == 8 && offsetof(l2fib_bridge_mac, bd_id) == 12 &&
              offsetof(l2fib_bridge_mac, field173) == 16 && offsetof(l2fib_bridge_mac, mac) == 20 &&
              offsetof(l2fib_bridge_mac, field131) == 28 && offsetof(l2fib_bridge_mac, static_cfg) == 32 &&
              offsetof(l2fib_bridge_mac, program) == 36 && offsetof(l2fib_bridge_mac, skip) == 40 &&
              offsetof(l2fib_bridge_mac, is_bvi_mac) == 44 && offsetof(l2fib_bridge_mac, bvi2) == 48 &&
              offsetof(l2fib_bridge_mac, info) == 56 && offsetof(l2fib_bridge_mac, bridge) == 160 &&
              offsetof(l2fib_bridge_mac, bport) == 168 && offsetof(l2fib_bridge_mac, bp_port) == 176 &&
              offsetof(l2fib_bridge_mac, bp_kind) == 180 && offsetof(l2fib_bridge_mac, seg) == 184 &&
              offsetof(l2fib_bridge_mac, seg_pd) == 192);

// The MAC's PD context (80 bytes).
struct dnx_l2fib_mac_ctx_type {
  uint32_t flags;              //  0: mac_ctx_flag
  uint32_t trans_id;           //  4
  uint8_t rsv8[28];
  uint32_t bd_word;            // 36: bridge id once programmed; label or port value while an EVPN MAC programs
  uint8_t fec_key[12];         // 40
  uint8_t ipv6_fec_key[12];    // 52
  uint32_t port;               // 64
  uint8_t dest_type;           // 68: MAC_DEST_*
  uint8_t paths;               // 69
  uint8_t rsv70[2];
  uint32_t ipv4;               // 72
  uint8_t ecd;                 // 76: bit 0 the FEC key is the nexthop's ECD HFEC key
  uint8_t rsv77[3];
};
static_assert(sizeof(dnx_l2fib_mac_ctx_type) == 80);
static_assert(offsetof(dnx_l2fib_mac_ctx_type, trans_id) == 4 && offsetof(dnx_l2fib_mac_ctx_type, bd_word) == 36 &&
              offsetof(dnx_l2fib_mac_ctx_type, fec_key) == 40 && offsetof(dnx_l2fib_mac_ctx_type, ipv6_fec_key) == 52 &&
              offsetof(dnx_l2fib_mac_ctx_type, port) == 64 && offsetof(dnx_l2fib_mac_ctx_type, dest_type) == 68 &&
              offsetof(dnx_l2fib_mac_ctx_type, paths) == 69 && offsetof(dnx_l2fib_mac_ctx_type, ipv4) == 72 &&
              offsetof(dnx_l2fib_mac_ctx_type, ecd) == 76);

enum mac_ctx_flag : uint32_t {
  MACC_IN_USE = 0x3u, MACC_STATE = 0x7u << 2, MACC_NOTIFY = 1u << 5, MACC_SRV6 = 1u << 6, MACC_STATIC = 1u << 7,
  MACC_BIT8 = 1u << 8, MACC_KIND = 0xffu << 9,
};
inline constexpr uint32_t MACC_PROGRAMMED = 1, MACC_DELETED = 4;
inline constexpr uint8_t MAC_DEST_EVPN_REMOTE = 5, MAC_DEST_LOCAL = 6;
inline uint32_t mac_state(uint32_t flags) { return (flags & MACC_STATE) >> 2; }

}  // namespace l2fib

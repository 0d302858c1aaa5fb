// The EVPN IP/MAC route and multicast leaf and OLE records: the core's PI fields and the PD records the
// hardware-abstraction layer reads by layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"

namespace l2fib {

#define L2FIB_EVPN_AT(type, member, off) static_assert(offsetof(type, member) == (off), #type "." #member " at " #off)

inline constexpr uint32_t kIpmacInfoField = 218, kEvpnLeafInfoField = 188;
inline constexpr uint32_t kBridgeIdField = 94, kBridgeBviIfhField = 174;

// Field 218 of an EVPN IPv4/MAC or IPv6/MAC route.
struct ipmac_info {
  uint8_t rsv0[4];
  uint8_t mac[6];     // 4
  uint8_t rsv10[6];
  uint8_t ip[16];     // 16: 4 bytes for IPv4
  uint32_t subifh;    // 32: the bridge port's sub-interface
  uint8_t rsv36[12];
  void *pd;           // 48
};
static_assert(sizeof(ipmac_info) == 56 && offsetof(ipmac_info, mac) == 4 && offsetof(ipmac_info, ip) == 16 &&
              offsetof(ipmac_info, subifh) == 32 && offsetof(ipmac_info, pd) == 48);

// A route's PD record: only its transaction id is kept.
struct ipmac_pd {
  uint32_t rsv0[2];
  uint32_t trans_id;  // 8
};
static_assert(offsetof(ipmac_pd, trans_id) == 8);

// Field 188 of an EVPN multicast leaf.
struct evpn_leaf_info {
  uint32_t pi_flags;   // 0: bit 12 or 14 must be set
  uint32_t bridge_id;  // 4
  uint32_t bport_id;   // 8
  uint8_t rsv12[4];
  void *pd;            // 16
};
static_assert(sizeof(evpn_leaf_info) == 24 && offsetof(evpn_leaf_info, pd) == 16);
inline constexpr uint32_t kLeafPiTypeMask = 0x5000;

// The leaf's PD record (its head is evpn_ctx_head).
struct evpn_leaf_pd {
  uint32_t in_use;                 // 0
  uint32_t state;                  // 4
  uint32_t trans_id;               // 8
  uint8_t rsv12[8];
  uint32_t pi_flags;               // 20
  dnx_l2fib_brg_ctx_type *bridge;  // 24
  void *bridge_handle;             // 32
  dnx_l2fib_bport_ctx_type *bport; // 40
  void *seg_pd;                    // 48: the bridge port's first segment
  uint32_t bridge_id;              // 56
  uint32_t bport_id;               // 60
  uint8_t seg_byte;                // 64: an EVPN segment's PD byte 48
  uint8_t flags;                   // 65: leaf_flag
  uint8_t rsv66[6];
};
static_assert(sizeof(evpn_leaf_pd) == 72);
L2FIB_EVPN_AT(evpn_leaf_pd, state, 4);
L2FIB_EVPN_AT(evpn_leaf_pd, trans_id, 8);
L2FIB_EVPN_AT(evpn_leaf_pd, pi_flags, 20);
L2FIB_EVPN_AT(evpn_leaf_pd, bridge, 24);
L2FIB_EVPN_AT(evpn_leaf_pd, bridge_handle, 32);
L2FIB_EVPN_AT(evpn_leaf_pd, bport, 40);
L2FIB_EVPN_AT(evpn_leaf_pd, seg_pd, 48);
L2FIB_EVPN_AT(evpn_leaf_pd, bridge_id, 56);
L2FIB_EVPN_AT(evpn_leaf_pd, bport_id, 60);
L2FIB_EVPN_AT(evpn_leaf_pd, seg_byte, 64);
L2FIB_EVPN_AT(evpn_leaf_pd, flags, 65);
enum leaf_flag : uint8_t {
  LEAF_F_EVPN = 1u << 1, LEAF_F_VNI = 1u << 2, LEAF_F_FAILED = 1u << 3, LEAF_F_HW_UNAVAILABLE = 1u << 4,
};

// The OLE's PD record. Its flags are a 16-bit word at the odd offset 71, kept as two bytes.
struct evpn_ole_pd {
  uint32_t in_use;       // 0
  uint32_t state;        // 4
  uint32_t trans_id;     // 8
  uint8_t rsv12[8];
  uint32_t peer_ip;      // 20
  uint32_t iml;          // 24
  uint8_t rsv28[4];
  evpn_leaf_pd *leaf;    // 32
  fec_key_rec fec_key;   // 40
  uint32_t num_paths;    // 52
  uint8_t rsv56[15];
  uint8_t flags[2];      // 71: ole_flag, little-endian
  uint8_t rsv73[3];
  uint32_t local_label;  // 76
  uint32_t word88;       // 80
  uint8_t rsv84[4];
  uint64_t ll_encap_key; // 88
  uint32_t word112;      // 96
  uint8_t addr[16];      // 100
  uint8_t addr2[16];     // 116
};
static_assert(sizeof(evpn_ole_pd) == 136);
L2FIB_EVPN_AT(evpn_ole_pd, peer_ip, 20);
L2FIB_EVPN_AT(evpn_ole_pd, iml, 24);
L2FIB_EVPN_AT(evpn_ole_pd, leaf, 32);
L2FIB_EVPN_AT(evpn_ole_pd, fec_key, 40);
L2FIB_EVPN_AT(evpn_ole_pd, num_paths, 52);
L2FIB_EVPN_AT(evpn_ole_pd, flags, 71);
L2FIB_EVPN_AT(evpn_ole_pd, local_label, 76);
L2FIB_EVPN_AT(evpn_ole_pd, word88, 80);
L2FIB_EVPN_AT(evpn_ole_pd, ll_encap_key, 88);
L2FIB_EVPN_AT(evpn_ole_pd, word112, 96);
L2FIB_EVPN_AT(evpn_ole_pd, addr, 100);
L2FIB_EVPN_AT(evpn_ole_pd, addr2, 116);
enum ole_flag : uint16_t {
  OLE_F_HAL_BUSY = 1u << 0,     // the layer answered 0xc513a600
  OLE_F_FAILED = 1u << 1,
  OLE_F_INFO_15 = 1u << 2,      // info flags bit 15
  OLE_F_BRIDGE_FLOOD = 1u << 3, // the bridge's EVPN flood bit (bits 3-7)
  OLE_F_ADDRESSED = 1u << 8,    // described by the two addresses
};
inline constexpr uint16_t kOleBridgeBits = 0xf8;

#undef L2FIB_EVPN_AT

inline uint16_t ole_flags(const evpn_ole_pd &p) { return static_cast<uint16_t>(p.flags[0] | (p.flags[1] << 8)); }
inline void set_ole_flags(evpn_ole_pd &p, uint16_t f) {
  p.flags[0] = static_cast<uint8_t>(f);
  p.flags[1] = static_cast<uint8_t>(f >> 8);
}

}  // namespace l2fib

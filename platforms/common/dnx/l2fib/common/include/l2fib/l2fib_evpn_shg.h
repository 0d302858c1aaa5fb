// EVPN main ports and split-horizon groups: their PD records, which the hardware-abstraction layer reads by layout,
// and the PI records the handlers read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace l2fib {

// "No label": 0, or the value just above the 20-bit label space.
inline constexpr uint32_t kNoLabelAbove = 0x100001u;
constexpr bool is_label(uint32_t shl) { return shl != 0 && shl != kNoLabelAbove; }

// BRIDGE MAIN PORT PD record.
struct evpn_mainport_pd {
  uint32_t in_use;      //  0
  uint32_t state;       //  4: EVPN_CREATED, EVPN_DELETED
  uint32_t trans_id;    //  8
  uint8_t rsv12[8];
  uint8_t call_flags;   // 20: MP_CALL_FAILED
  uint8_t pi155;        // 21: first byte of PI field 155
  uint16_t info_half;   // 22: main-port info half-word at 4
  uint32_t info_word;   // 24: main-port info word at 6
  uint16_t esi_id;      // 28
  uint8_t rsv30[2];
  uint32_t flags;       // 32: main-port info word at 0
  uint32_t local_shl;   // 36
  uint32_t ifh;         // 40
};
static_assert(sizeof(evpn_mainport_pd) == 44);
static_assert(offsetof(evpn_mainport_pd, state) == 4 && offsetof(evpn_mainport_pd, trans_id) == 8 &&
              offsetof(evpn_mainport_pd, call_flags) == 20 && offsetof(evpn_mainport_pd, pi155) == 21 &&
              offsetof(evpn_mainport_pd, info_half) == 22 && offsetof(evpn_mainport_pd, info_word) == 24 &&
              offsetof(evpn_mainport_pd, esi_id) == 28 && offsetof(evpn_mainport_pd, flags) == 32 &&
              offsetof(evpn_mainport_pd, local_shl) == 36 && offsetof(evpn_mainport_pd, ifh) == 40);
inline constexpr uint32_t EVPN_CREATED = 1, EVPN_DELETED = 4;
// Bit 0 of byte 20: the last label call failed and the core is to retry.
inline constexpr uint8_t MP_CALL_FAILED = 1u << 0;

// Main-port information, PI field 193 (its word at 6 is unaligned).
struct mainport_info {
  uint8_t bytes[20];
  template <class T>
  T at(size_t off) const {
    T v{};
    std::memcpy(&v, bytes + off, sizeof v);
    return v;
  }
  uint32_t flags() const { return at<uint32_t>(0); }
  uint16_t half() const { return at<uint16_t>(4); }
  uint32_t word() const { return at<uint32_t>(6); }
  uint16_t esi_id() const { return at<uint16_t>(12); }
  uint32_t local_shl() const { return at<uint32_t>(16); }
};
static_assert(sizeof(mainport_info) == 20);

// The main port's PI fields 0, 154, 155 and 193, read into a zeroed 64-byte buffer.
struct mainport_pi_rec {
  evpn_mainport_pd *pd;  //  0: field 0
  uint32_t ifh;          //  8: field 154
  uint32_t f155;         // 12: field 155, its first byte used
  mainport_info info;    // 16: field 193
  uint8_t rsv36[28];
};
static_assert(sizeof(mainport_pi_rec) == 64 && offsetof(mainport_pi_rec, ifh) == 8 &&
              offsetof(mainport_pi_rec, f155) == 12 && offsetof(mainport_pi_rec, info) == 16);

// EVPN SHG PD record.
struct evpn_shg_pd {
  uint8_t rsv0[4];
  uint32_t state;        //  4: EVPN_CREATED, EVPN_DELETED
  uint32_t trans_id;     //  8
  uint8_t rsv12[8];
  uint32_t peer_ip;      // 20: IPv4
  uint32_t remote_shl;   // 24
  uint32_t parent_ifh;   // 28
  uint8_t rsv32[4];
  uint32_t parent_kind;  // 36: SHG_PARENT_*
};
static_assert(sizeof(evpn_shg_pd) == 40);
static_assert(offsetof(evpn_shg_pd, state) == 4 && offsetof(evpn_shg_pd, trans_id) == 8 &&
              offsetof(evpn_shg_pd, peer_ip) == 20 && offsetof(evpn_shg_pd, remote_shl) == 24 &&
              offsetof(evpn_shg_pd, parent_ifh) == 28 && offsetof(evpn_shg_pd, parent_kind) == 36);
inline constexpr uint32_t SHG_PARENT_MAIN_PORT = 0, SHG_PARENT_BRIDGE_PORT = 1;

// EVPN SHG information, PI field 234.
struct evpn_shg_info {
  uint32_t peer_ip;     //  0
  uint32_t remote_shl;  //  4
  uint8_t rsv8[8];
  uint32_t ves;         // 16: non-zero for a group of a virtual Ethernet segment
  uint8_t rsv20[4];
  evpn_shg_pd *pd;      // 24
};
static_assert(sizeof(evpn_shg_info) == 32 && offsetof(evpn_shg_info, remote_shl) == 4 &&
              offsetof(evpn_shg_info, ves) == 16 && offsetof(evpn_shg_info, pd) == 24);
inline constexpr uint32_t kFieldEvpnShgInfo = 234;

}  // namespace l2fib

// Exported (libl2vplsplat.exports).
#pragma GCC visibility push(default)
extern "C" {
void dnx_l2fib_bridge_mainport_walk_children(uint32_t walk_action, void *mport_obj, l2fib::evpn_mainport_pd *pd);
void l2fib_hal_mainport_lshl_refresh(uint32_t action, l2fib::evpn_mainport_pd *pd, const l2fib::mainport_info *info,
                                     uint32_t *changed);
void l2fib_hal_evpn_shg_status_refresh(uint32_t ignored, const l2fib::evpn_shg_pd *pd, uint32_t peer_ip,
                                       uint32_t remote_shl, uint32_t *create, uint32_t *update, uint32_t *remove);
}
#pragma GCC visibility pop

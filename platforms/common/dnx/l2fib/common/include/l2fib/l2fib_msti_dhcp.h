// The PI records the spanning-tree instance and DHCP binding handlers hand to the hardware-abstraction layer, and
// the instance's own PD words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace l2fib {

// MSTI MAIN PORT object: fields 0 and 148-153, 224, 231, 232.
struct msti_pi_rec {
  void *pd;                  //  0: field 0
  uint32_t word148;          //  8
  uint32_t word149;          // 12
  uint32_t msti_id;          // 16: field 150
  uint32_t word151;          // 20
  uint32_t flags;            // 24: field 152
  uint32_t main_port_ifh;    // 28: field 153
  uint8_t rsv32[8];
  uint64_t value224;         // 40
  uint32_t word231;          // 48
  uint32_t word232;          // 52
};
static_assert(sizeof(msti_pi_rec) == 56);
static_assert(offsetof(msti_pi_rec, word148) == 8 && offsetof(msti_pi_rec, word149) == 12 &&
              offsetof(msti_pi_rec, msti_id) == 16 && offsetof(msti_pi_rec, word151) == 20 &&
              offsetof(msti_pi_rec, flags) == 24 && offsetof(msti_pi_rec, main_port_ifh) == 28 &&
              offsetof(msti_pi_rec, value224) == 40 && offsetof(msti_pi_rec, word231) == 48 &&
              offsetof(msti_pi_rec, word232) == 52);
inline constexpr uint32_t MSTI_F_G8032 = 1u << 4;

// The instance's words at the head of its PD block.
struct msti_pd_rec {
  uint32_t state;     // 0: MSTI_CREATED after a successful create, MSTI_DELETED after any delete
  uint32_t trans_id;  // 4
};
static_assert(offsetof(msti_pd_rec, trans_id) == 4);
inline constexpr uint32_t MSTI_CREATED = 1, MSTI_DELETED = 4;

// DHCP object: fields 177, 178, 0, 179, 180.
struct dhcp_pi_rec {
  uint32_t type;       //  0: field 177, the binding type
  uint32_t xid;        //  4: field 178, the bridge port's XID
  void *pd;            //  8: field 0
  uint32_t ipv4;       // 16: field 179
  uint8_t mac[6];      // 20: field 180
  uint8_t rsv26[6];
};
static_assert(sizeof(dhcp_pi_rec) == 32);
static_assert(offsetof(dhcp_pi_rec, xid) == 4 && offsetof(dhcp_pi_rec, pd) == 8 && offsetof(dhcp_pi_rec, ipv4) == 16 &&
              offsetof(dhcp_pi_rec, mac) == 20);

// What a refused DHCP request answers.
inline constexpr uint32_t ERR_DHCP_REFUSED = 0xa5138016u;

}  // namespace l2fib

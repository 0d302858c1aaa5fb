// PIC field layout shared by the constructors, the decoder and the interface-handle queries.
#ifndef PORTCODES_SRC_PIC_H
#define PORTCODES_SRC_PIC_H

#include <cstdint>

namespace portcodes::pic {

struct field {
  unsigned shift;
  uint64_t mask;  // mask of the value before shifting
  constexpr uint64_t put(uint64_t v) const { return (v & mask) << shift; }
  constexpr uint64_t get(uint64_t code) const { return (code >> shift) & mask; }
};

inline constexpr field type{0, 0x7};
inline constexpr field speed{3, 0x7};
inline constexpr field sysport{6, 0x7fff};
inline constexpr field pp_port{21, 0xff};
inline constexpr field npu{29, 0xf};
inline constexpr field conn_map_index{47, 0xfff};
inline constexpr field core{59, 0x1};
inline constexpr field remote_credit{60, 0x1};
inline constexpr field etm{61, 0x1};
inline constexpr field etm_mode{61, 0x3};
inline constexpr field lb_index{3, 0x3ff};
inline constexpr field lb_npu{13, 0xf};
inline constexpr field lb_flag{61, 0x1};

// The VOQ base keeps bits 3..16 of the given base, which land at bits 33..46.
inline constexpr uint64_t voq_mask = 0x1fff8;
inline constexpr unsigned voq_shift = 30;
constexpr uint64_t put_voq(uint64_t base) { return (base & voq_mask) << voq_shift; }
constexpr uint64_t get_voq(uint64_t code) { return (code >> voq_shift) & voq_mask; }

// Speed code 8 has no room in three bits; it travels as field value 0, which no valid speed uses otherwise.
inline constexpr uint32_t speed_400g = 8;
constexpr uint64_t put_speed(uint32_t code) { return speed.put(code == speed_400g ? 0 : code); }
constexpr uint32_t get_speed(uint64_t code) {
  auto v = static_cast<uint32_t>(speed.get(code));
  return v == 0 ? speed_400g : v;
}

inline constexpr uint32_t type_port = 1, type_mgmt = 2, type_lb = 3, type_sub_intf = 4, type_lb_alt = 5;

constexpr bool is_port_like(uint32_t t) { return t == type_port || t == type_sub_intf; }
constexpr bool is_lb_like(uint32_t t) { return t == type_lb || t == type_lb_alt; }

constexpr uint16_t local_port_id(uint32_t npu_unit, uint32_t pp) {
  return static_cast<uint16_t>(((npu_unit & 7u) << 8) | (pp & 0xffu));
}

}  // namespace portcodes::pic

#endif

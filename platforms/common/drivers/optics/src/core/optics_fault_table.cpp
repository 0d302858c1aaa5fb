// The fault table: fault manager identity (type, tag, level) of every port fault index and PHY fault index.
#include <array>

#include "optics_faults.h"

namespace {

// Works out the tag and level of port faults at compile time, keeps those of the PHY faults in a
// short literal table, and answers lookups by index. Both public getters go through one shared,
// range-checked lookup. The list of soak faults is built beside them and exported as a plain
// array, together with a predicate that has to accept exactly the same indexes.
struct Info {
  uint64_t tag;
  uint16_t level;
};

// Tags 237..239 belong to the PHY faults, so port indexes 237 and 238 were moved to 407 and 408, and the tags
// from 240 on are shifted by one (244 and 245 swapped).
constexpr uint64_t port_tag(uint32_t i) {
  if (i <= 236) return i;
  if (i == 237) return 407;
  if (i == 238) return 408;
  if (i == 243) return 245;
  if (i == 244) return 244;
  // The shift would give 407, which index 237 already holds, and 408 belongs to index 238, so 406
  // takes the next free tag.
  if (i == 406) return 409;
  return i + 1;  // 239..242, 245..405
}

// Alarms are level 4, warnings level 3.
constexpr uint16_t port_level(uint32_t i) {
  if (i <= 60) return 4;
  if (i <= 140) return ((i - 61) / 16) % 2 == 0 ? 3 : 4;  // 61..76 warn, 77..92 alarm, ...
  // Pairs alternate from 141 on: 141 and 142 are alarms, 143 and 144 warnings, 145 and 146 alarms
  // again.
  if (i <= 228) return (i - 141) % 4 < 2 ? 4 : 3;
  switch (i) {
    case 229: case 233: case 235: return 3;
    case 230: case 231: case 232: case 234: return 4;
    default: return i <= 277 ? 4 : 3;
  }
}

constexpr std::array<Info, OPTICS_PFM_MAX_PORT_FAULT + 1> make_table() {
  // Entry 0 stays zeroed, because fault indexes start at 1 and the lookup refuses 0.
  std::array<Info, OPTICS_PFM_MAX_PORT_FAULT + 1> t{};
  for (uint32_t i = 1; i <= OPTICS_PFM_MAX_PORT_FAULT; ++i) t[i] = Info{port_tag(i), port_level(i)};
  return t;
}
constexpr auto kPortFaults = make_table();

constexpr Info kPhyFaults[OPTICS_PFM_MAX_PHY_FAULT + 1] = {{0, 0}, {237, 4}, {238, 3}, {239, 4}};

int info_get(const Info *table, uint32_t max, uint32_t index, uint32_t *type, uint64_t *tag, uint16_t *level) {
  if (type == nullptr || tag == nullptr || level == nullptr) return CERR_POSIX_EINVAL;
  // On either error the three outputs keep what the caller had in them.
  if (index == 0 || index > max) return CERR_POSIX_EFAULT;
  *type = OPTICS_PFM_FAULT_TYPE;
  *tag = table[index].tag;
  *level = table[index].level;
  return 0;
}

constexpr std::array<uint32_t, OPTICS_PFM_SOAK_COUNT> make_soak() {
  std::array<uint32_t, OPTICS_PFM_SOAK_COUNT> s{};
  s[0] = 21;
  for (uint32_t i = 1; i < OPTICS_PFM_SOAK_COUNT; ++i) s[i] = 238 + i;  // 239..405
  return s;
}
constexpr auto kSoak = make_soak();
static_assert(kSoak[OPTICS_PFM_SOAK_COUNT - 1] == 405, "soak faults end at 405");

}  // namespace

extern "C" {

// The 21 groups of eight spell out all 168 elements, since a plain array cannot be initialised
// from a std::array.
const uint32_t optics_pfm_soak_faults[OPTICS_PFM_SOAK_COUNT] = {
#define S(i) kSoak[i]
#define S8(i) S(i), S(i + 1), S(i + 2), S(i + 3), S(i + 4), S(i + 5), S(i + 6), S(i + 7)
    S8(0),   S8(8),   S8(16),  S8(24),  S8(32),  S8(40),  S8(48),  S8(56),  S8(64),  S8(72),  S8(80),
    S8(88),  S8(96),  S8(104), S8(112), S8(120), S8(128), S8(136), S8(144), S8(152), S8(160),
#undef S8
#undef S
};

// Must accept the same set that make_soak() lists; a change to one needs the same change in the
// other.
int optics_pfm_is_soak_fault(uint32_t index) { return index == 21 || (index >= 239 && index <= 405); }

int optics_pfm_fault_info_get(uint32_t index, uint32_t *fault_type, uint64_t *fault_tag, uint16_t *level) {
  return info_get(kPortFaults.data(), OPTICS_PFM_MAX_PORT_FAULT, index, fault_type, fault_tag, level);
}

int optics_pfm_phy_fault_info_get(uint32_t index, uint32_t *fault_type, uint64_t *fault_tag, uint16_t *level) {
  return info_get(kPhyFaults, OPTICS_PFM_MAX_PHY_FAULT, index, fault_type, fault_tag, level);
}

}  // extern "C"

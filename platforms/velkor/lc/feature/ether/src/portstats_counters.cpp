// The counter maps: which words of the hardware record and which fields of the NetIO record each counter of a
// phy-IDB adds, as rows read by one accumulate routine.
#include <string.h>

#include <span>

#include "portstats_blocks.h"

namespace {

constexpr uint16_t kNone = 0xffff;

// dst += src (+ src2), width bytes at a time, for run consecutive fields; offsets in bytes.
struct acc_row {
  uint16_t dst;
  uint16_t src;
  uint16_t src2;
  uint8_t width;
  uint8_t run;
};

// A 64-bit counter k taking hardware words w (and w2), or a run of them.
constexpr acc_row word(uint16_t k, uint16_t w, uint16_t w2 = kNone, uint8_t run = 1) {
  return {static_cast<uint16_t>(8 * k), static_cast<uint16_t>(8 * w),
          w2 == kNone ? kNone : static_cast<uint16_t>(8 * w2), 8, run};
}
// A 32-bit field of the generic record taking the same field of the source record.
constexpr acc_row field32(uint16_t at) { return {at, at, kNone, 4, 1}; }

// The generic record (stats type 2) from the hardware record.
constexpr acc_row kGenericHw[] = {
    word(0, 0, 46),     word(1, 1, kNone, 7), field32(64),  field32(72),  field32(80),  field32(84),
    field32(100),       field32(104),         field32(108), field32(124), field32(128), field32(148),
};
// The generic record from NetIO's record.
constexpr acc_row kGenericNetio[] = {field32(64), field32(72), field32(96), field32(100), field32(124)};
// Set, not added: the time of the read.
constexpr uint16_t kTimestampAt[] = {160, 168};

// "Ether"/"Detailed": counter i takes word 22 + i; counter 26 is never written.
constexpr acc_row kDetailed[] = {word(0, 22, kNone, 26)};

// Stats type 4.
constexpr acc_row kExt[] = {
    word(55, 1),         word(56, 1),  word(57, 0, 46),  word(59, 46),  word(60, 45),
    word(61, 110, kNone, 7),           word(68, 0),      word(69, 118), word(70, 4),
    word(71, 5),         word(79, 136), word(80, 28),     word(81, 31),  word(82, 30),
    word(83, 27),        word(84, 32, 133),              word(85, 44),  word(87, 136),
    word(88, 31),        word(89, 27), word(91, 3),      word(92, 3),   word(93, 2),
    word(95, 47),        word(96, 145, kNone, 7),        word(103, 2),  word(104, 153),
    word(105, 6),        word(106, 0, 46),               word(110, 159),
};
constexpr uint32_t kExtConstIndex = 113, kExtConstValue = 4;

template <class T>
void add_at(uint8_t *dst, const uint8_t *src) {
  T a, b;
  memcpy(&a, dst, sizeof a);
  memcpy(&b, src, sizeof b);
  a = static_cast<T>(a + b);  // counters wrap
  memcpy(dst, &a, sizeof a);
}

constexpr bool fits(std::span<const acc_row> rows, size_t dst_size, size_t src_size) {
  for (const acc_row &r : rows) {
    const size_t len = static_cast<size_t>(r.width) * r.run;
    if (r.dst + len > dst_size || r.src + len > src_size || (r.src2 != kNone && r.src2 + len > src_size)) return false;
  }
  return true;
}
static_assert(fits(kGenericHw, sizeof(stats_ifstats_generic), ETH_HW_STATS_SIZE), "generic map inside its records");
static_assert(fits(kGenericNetio, sizeof(stats_ifstats_generic), sizeof(stats_ifstats_generic)), "NetIO map");
static_assert(fits(kDetailed, 8 * (ETH_STATS_DETAILED_COUNTERS - 1), ETH_HW_STATS_SIZE), "detailed map, 26 kept 0");
static_assert(fits(kExt, 8 * ETH_STATS_EXT_COUNTERS, ETH_HW_STATS_SIZE), "stats-type-4 map");

void accumulate(void *dst, const void *src, std::span<const acc_row> rows) {
  auto *d = static_cast<uint8_t *>(dst);
  const auto *s = static_cast<const uint8_t *>(src);
  for (const acc_row &r : rows)
    for (uint32_t i = 0; i < r.run; i++) {
      const uint32_t step = static_cast<uint32_t>(r.width) * i;
      uint8_t *at = d + r.dst + step;
      if (r.width == 8) {
        add_at<uint64_t>(at, s + r.src + step);
        if (r.src2 != kNone) add_at<uint64_t>(at, s + r.src2 + step);
      } else {
        add_at<uint32_t>(at, s + r.src + step);
        if (r.src2 != kNone) add_at<uint32_t>(at, s + r.src2 + step);
      }
    }
}

}  // namespace

void portstats::accumulate_hw(eth_phy_idb_type *idb, const uint64_t *hw, uint64_t timestamp) {
  accumulate(&idb->generic, hw, kGenericHw);
  for (uint16_t at : kTimestampAt) memcpy(reinterpret_cast<uint8_t *>(&idb->generic) + at, &timestamp, 8);
  accumulate(idb->detailed, hw, kDetailed);
  if (idb->ext_stats != nullptr) {
    accumulate(idb->ext_stats->counters, hw, kExt);
    idb->ext_stats->counters[kExtConstIndex] = kExtConstValue;
  }
}

void portstats::accumulate_netio(eth_phy_idb_type *idb, const stats_ifstats_generic &rec) {
  accumulate(&idb->generic, &rec, kGenericNetio);
}

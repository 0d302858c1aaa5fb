// Register layer: the block table, the channel rebase, plain and per-channel access, the lock discipline.
#include <algorithm>
#include <array>

#include "core/internal.h"

namespace VEGA_NS {
namespace {

// Bits 4-7 of the die word never reach the host's register callbacks.
constexpr uint32_t die_bus_mask = 0xffffff0f;

// The HTX and LRX blocks count their channels in the reverse pair order; paired blocks keep a pair a slot.
namespace wiring = ::vega_regmap::wiring;

struct BlockRow {
  uint32_t first;
  uint32_t last;
  vega_channel_info_t info;  // num_channels, default_channel, stride, block_id, ingress_offset
  ::vega_regmap::Pairs pairs;
};

constexpr vega_channel_info_t block_none = {1, 0, 0, 0, 0};

// The catalogue's channel blocks in the form vega_channel_info hands out.
constexpr auto blocks = [] {
  std::array<BlockRow, ::vega_regmap::channel_block_count> rows{};
  for (size_t i = 0; i < rows.size(); ++i) {
    const ::vega_regmap::ChannelBlock &c = ::vega_regmap::channel_blocks[i];
    rows[i] = {c.first,
               c.last,
               {static_cast<int>(c.instances), static_cast<int>(c.default_instance), static_cast<int>(c.stride),
                static_cast<int>(c.id), c.copy_offset},
               c.pairs};
  }
  return rows;
}();
static_assert(blocks.size() == 40, "40 listed blocks besides block 0");

constexpr bool ascending() {
  for (size_t i = 1; i < blocks.size(); ++i)
    if (blocks[i].first <= blocks[i - 1].last) return false;
  return true;
}
static_assert(ascending(), "the lookup needs ascending, disjoint rows");

// Channel pair order of the swapped blocks (and of vega_channel_swizzle).
constexpr const uint8_t (&pair_order)[8] = wiring::order;

uint32_t swap_channel(int block_id, uint32_t ch) {
  switch (block_id) {
    // The older layout reverses every four-channel block as it does the eight-channel ones.
    case 12: return per_build(3u, 7u) - ch;
    case 17: return 7u - ch;
    default: return ch < 8 ? pair_order[ch] : ch;
  }
}

// The row whose range holds addr; nullptr outside every row. The rows ascend and do not overlap: the candidate
// is the last row starting at or below addr.
const BlockRow *row_at(uint32_t addr) {
  const auto it =
      std::upper_bound(blocks.begin(), blocks.end(), addr, [](uint32_t a, const BlockRow &b) { return a < b.first; });
  if (it != blocks.begin() && addr <= (it - 1)->last) return &*(it - 1);
  return nullptr;
}

}  // namespace

uint32_t fw_level(uint32_t die) { return fw_level_of(vega_reg_read(die, reg::fw_status)); }

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

const uint8_t g_vega_ingress_order[8] = {6, 7, 4, 5, 2, 3, 0, 1};
const uint8_t g_vega_egress_order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
const uint8_t order[8] = {6, 7, 4, 5, 2, 3, 0, 1};

const vega_channel_info_t *vega_channel_info(uint32_t addr) {
  const BlockRow *row = row_at(addr);
  return row ? &row->info : &block_none;
}

const vega_channel_info_t *vega_intf_channel_rebase(uint32_t, uint32_t *channel, uint32_t *addr) {
  const BlockRow *row = row_at(*addr);
  const vega_channel_info_t *b = row ? &row->info : &block_none;
  const ::vega_regmap::Pairs pairs = row ? row->pairs : ::vega_regmap::Pairs::none;
  const uint32_t stride = static_cast<uint32_t>(b->stride);
  uint32_t ch = *channel;
  if (ch == 255) {
    *channel = static_cast<uint32_t>(b->default_channel);
    *addr += *channel * stride;
    return b;
  }
  uint32_t offset = 0;
  if (ch >= 8) {
    ch -= 8;
    offset = static_cast<uint32_t>(b->ingress_offset);
  } else if (b->num_channels >= 2 && *addr >= wiring::first && *addr <= wiring::last) {
    ch = swap_channel(b->block_id, ch);
  }
  uint32_t a = *addr + offset;
  if (pairs == ::vega_regmap::Pairs::shared)
    a += (ch & ~1u) * wiring::pair_distance;
  else if (pairs == ::vega_regmap::Pairs::interleaved)
    a += (ch & ~1u) * wiring::pair_distance + (ch & 1u) * stride;
  else
    a += ch * stride;
  *channel = ch;
  *addr = a;
  return b;
}

uint32_t vega_channel_rebase_to_ingress(uint32_t channel, vega_intf_t intf) {
  return (intf == VEGA_INTF_HRX || intf == VEGA_INTF_LTX) ? channel + 8 : channel;
}

uint32_t vega_channel_swizzle(uint32_t channel, vega_intf_t intf) {
  if ((intf == VEGA_INTF_HTX || intf == VEGA_INTF_LRX) && channel < 8) return pair_order[channel];
  return channel;
}

uint32_t vega_reg_channel_to_die(uint32_t die) { return die; }

uint32_t vega_reg_channel_addr(uint32_t die, uint32_t channel, uint32_t addr) {
  vega_intf_channel_rebase(die, &channel, &addr);
  return addr;
}

uint16_t vega_reg_read(uint32_t die, uint32_t addr) {
  uint16_t v = 0;  // a failing or missing callback leaves no garbage behind
  host_ops().reg_read(die & die_bus_mask, addr, &v);
  return v;
}

int vega_reg_write(uint32_t die, uint32_t addr, uint32_t value) {
  return host_ops().reg_write(die & die_bus_mask, addr, static_cast<uint16_t>(value));
}

uint32_t vega_reg_rmw(uint32_t die, uint32_t addr, uint32_t value, uint32_t mask) {
  DieLock lock(die);  // a failed lock is reported and the access still made
  uint32_t result = 0;
  if (!host_ops().reg_rmw(die, addr, value, mask)) {
    uint32_t old = vega_reg_read(die, addr);
    result = (value & mask) | (old & ~mask & 0xffffu);
    vega_reg_write(die, addr, result);
  }
  lock.release();
  return result;
}

uint16_t vega_reg_channel_read(uint32_t die, uint32_t channel, uint32_t addr) {
  return vega_reg_read(die, vega_reg_channel_addr(die, channel, addr));
}

int vega_reg_channel_write(uint32_t die, uint32_t channel, uint32_t addr, uint32_t value) {
  return vega_reg_write(die, vega_reg_channel_addr(die, channel, addr), value);
}

uint32_t vega_reg_channel_rmw(uint32_t die, uint32_t channel, uint32_t addr, uint32_t value, uint32_t mask) {
  return vega_reg_rmw(die, vega_reg_channel_addr(die, channel, addr), value, mask);
}

int vega_lock(uint32_t die) {
  int rc = host_ops().die_lock(die);
  if (rc) ZERUD_LOG("vega_lock", "%s: [CRITICAL]Could not obtain lock on die %x\n", die);
  return rc;
}

int vega_unlock(uint32_t die) {
  int rc = host_ops().die_unlock(die);
  if (rc) ZERUD_LOG("vega_unlock", "%s: [CRITICAL]Could not release lock on die %x\n", die);
  return rc;
}

}  // extern "C"

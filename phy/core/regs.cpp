// Register layer: the block table, the channel rebase, plain and per-channel access, the lock discipline.
#include <algorithm>

#include "core/internal.h"

namespace VEGA_NS {
namespace {

// Bits 4-7 of the die word never reach the host's register callbacks.
constexpr uint32_t die_bus_mask = 0xffffff0f;

// The HTX and LRX blocks count their channels in the reverse pair order.
constexpr uint32_t swap_first = 0x1e2800;
constexpr uint32_t swap_last = 0x1e8fff;
// One instance per channel pair, pairs 0x800 apart.
constexpr uint32_t pair_step = 0x800;

struct BlockRow {
  uint32_t first;
  uint32_t last;
  vega_channel_info_t info;  // num_channels, default_channel, stride, block_id, ingress_offset
};

constexpr vega_channel_info_t block_none = {1, 0, 0, 0, 0};

constexpr BlockRow blocks[] = {
    {0x80000, 0x80007, {1, 0, 0, 1, 0}},
    {0x1e0002, 0x1e0fff, {1, 0, 0, 2, 0}},
    {0x1e1000, 0x1e10ff, {1, 0, 0, 3, 0x1800}},
    {0x1e1100, 0x1e1f7f, {8, 8, 0x80, 4, 0x1800}},
    {0x1e1f80, 0x1e1fff, {4, 0, 0x10, 5, 0x1800}},
    {0x1e2000, 0x1e21ff, {8, 0, 0x40, 6, 0x1800}},
    {0x1e2200, 0x1e22ff, {8, 0, 0x20, 7, 0x1800}},
    {0x1e2300, 0x1e237f, {8, 0, 0x10, 8, 0x1800}},
    {0x1e2380, 0x1e27ff, {8, 0, 0x8, 9, 0x1800}},
    {0x1e2800, 0x1e28ff, {1, 0, 0, 10, -0x1800}},
    {0x1e2900, 0x1e377f, {8, 8, 0x80, 11, -0x1800}},
    {0x1e3780, 0x1e37ff, {4, 0, 0x10, 12, -0x1800}},
    {0x1e3800, 0x1e39ff, {8, 0, 0x40, 13, -0x1800}},
    {0x1e3a00, 0x1e3aff, {8, 0, 0x20, 14, -0x1800}},
    {0x1e3b00, 0x1e3b7f, {8, 0, 0x10, 15, -0x1800}},
    {0x1e3b80, 0x1e3fff, {8, 0, 0x8, 16, -0x1800}},
    {0x1e4000, 0x1e40ff, {4, 0, 0x1000, 17, 0x5000}},
    {0x1e4100, 0x1e41ff, {8, 0, 0x80, 18, 0x5000}},
    {0x1e4200, 0x1e49ff, {8, 0, 0x400, 19, 0x5000}},
    {0x1e4a00, 0x1e4a3f, {8, 0, 0x20, 20, 0x5000}},
    {0x1e4a40, 0x1e7fff, {8, 0, 0x10, 21, 0x5000}},
    {0x1e8000, 0x1e87ff, {1, 0, 0, 22, 0x5000}},
    {0x1e8800, 0x1e881f, {1, 0, 0, 23, 0x5000}},
    {0x1e8820, 0x1e897f, {8, 8, 0x20, 24, 0x5000}},
    {0x1e8980, 0x1e89bf, {1, 0, 0, 25, 0x5000}},
    {0x1e89c0, 0x1e8fff, {8, 8, 0x40, 26, 0x5000}},
    {0x1e9000, 0x1e90ff, {4, 0, 0x1000, 27, -0x5000}},
    {0x1e9100, 0x1e91ff, {8, 0, 0x80, 28, -0x5000}},
    {0x1e9200, 0x1e99ff, {8, 0, 0x400, 29, -0x5000}},
    {0x1e9a00, 0x1e9a3f, {8, 0, 0x20, 30, -0x5000}},
    {0x1e9a40, 0x1ecfff, {8, 0, 0x10, 31, -0x5000}},
    {0x1ed000, 0x1ed7ff, {1, 0, 0, 32, -0x5000}},
    {0x1ed800, 0x1ed81f, {1, 0, 0, 33, -0x5000}},
    {0x1ed820, 0x1ed97f, {8, 8, 0x20, 34, -0x5000}},
    {0x1ed980, 0x1ed9bf, {1, 0, 0, 35, -0x5000}},
    {0x1ed9c0, 0x1edfff, {8, 8, 0x40, 36, -0x5000}},
    {0x1ee06a, 0x1ee071, {8, 0, 1, 37, 8}},
    {0x1ee072, 0x1ee079, {8, 0, 1, 38, -8}},
    {0x1ee07a, 0x1ee089, {8, 0, 1, 39, 16}},
    {0x1ee08a, 0x1ee099, {8, 0, 1, 40, -16}},
};
static_assert(sizeof(blocks) / sizeof(blocks[0]) == 40, "40 listed blocks besides block 0");

constexpr bool ascending() {
  for (size_t i = 1; i < sizeof(blocks) / sizeof(blocks[0]); ++i)
    if (blocks[i].first <= blocks[i - 1].last) return false;
  return true;
}
static_assert(ascending(), "the lookup needs ascending, disjoint rows");

// Channel pair order of the swapped blocks (and of vega_channel_swizzle).
constexpr uint8_t pair_order[8] = {6, 7, 4, 5, 2, 3, 0, 1};

uint32_t swap_channel(int block_id, uint32_t ch) {
  switch (block_id) {
    // The older layout reverses every four-channel block as it does the eight-channel ones.
    case 12: return per_build(3u, 7u) - ch;
    case 17: return 7u - ch;
    default: return ch < 8 ? pair_order[ch] : ch;
  }
}

bool is_pair_block(int id) { return id == 17 || id == 27; }
bool is_paired_channel_block(int id) { return (id >= 18 && id <= 21) || (id >= 28 && id <= 31); }

}  // namespace

uint32_t fw_level(uint32_t die) { return fw_level_of(vega_reg_read(die, reg::fw_status)); }

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

const uint8_t g_vega_ingress_order[8] = {6, 7, 4, 5, 2, 3, 0, 1};
const uint8_t g_vega_egress_order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
const uint8_t order[8] = {6, 7, 4, 5, 2, 3, 0, 1};

const vega_channel_info_t *vega_channel_info(uint32_t addr) {
  // The rows ascend and do not overlap: the candidate is the last row starting at or below addr.
  const BlockRow *end = blocks + sizeof(blocks) / sizeof(blocks[0]);
  const BlockRow *it = std::upper_bound(blocks, end, addr, [](uint32_t a, const BlockRow &b) { return a < b.first; });
  if (it != blocks && addr <= (it - 1)->last) return &(it - 1)->info;
  return &block_none;
}

const vega_channel_info_t *vega_intf_channel_rebase(uint32_t, uint32_t *channel, uint32_t *addr) {
  const vega_channel_info_t *b = vega_channel_info(*addr);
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
  } else if (b->num_channels >= 2 && *addr >= swap_first && *addr <= swap_last) {
    ch = swap_channel(b->block_id, ch);
  }
  uint32_t a = *addr + offset;
  if (is_pair_block(b->block_id))
    a += (ch & ~1u) * pair_step;
  else if (is_paired_channel_block(b->block_id))
    a += (ch & ~1u) * pair_step + (ch & 1u) * stride;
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

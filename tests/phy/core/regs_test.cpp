// Register layer: the rebase of (channel, address) over every block, the per-channel access it drives, the
// read-modify-write with and without the host's hook, the lock reports, and the porting layer.
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega_test.h"

namespace {

using vegatest::VegaTest;

// Expected outcome of one rebase: the moved address together with the channel as rewritten by the
// call.
struct Rebased {
  uint32_t addr;
  // Unsigned, so a result below zero shows up wrapped. In row 0x1e3780 channel 7 becomes -4,
  // written 4294967292, and -4 * 0x10 takes the address down to 0x1e3740.
  uint32_t channel;
};

// vega_intf_channel_rebase rewrites both channel and address through its pointers, so the by-value
// parameters serve as scratch copies and the caller's own values stay as they were. The rewritten
// channel is handed back only when ch_out is given.
uint32_t rebase_addr(uint32_t ch, uint32_t addr, uint32_t *ch_out = nullptr) {
  vega_intf_channel_rebase(0, &ch, &addr);
  if (ch_out) *ch_out = ch;
  return addr;
}

// Channels 8 to 15 pick the other copy of a block: 8 is taken off the channel and the block's
// ingress offset is added to the address. Channel 10 at 0x1e2900 becomes channel 2 at 0x1e2900 -
// 0x1800 + 2 * 0x80 = 0x1e1200. Channel 0 at the same address stays in its copy but is swizzled to
// 6, giving 0x1e2900 + 6 * 0x80 = 0x1e2c00.
TEST(Rebase, WorkedExamples) {
  // The blocks from 0x1e4000 up to 0x1e7fff step by channel pair: 0x1000 for each pair, plus the
  // block's stride for the odd channel of the pair. Channel 3 at 0x1e4201 is swizzled to 5, which
  // is pair 2, odd, so the address grows by 2 * 0x1000 + 0x400 to 0x1e6601. Channel 11 becomes 3
  // in the other copy: 0x5000 + 0x1000 + 0x400 gives 0x1ea601.
  struct Case {
    uint32_t channel, addr, want_addr, want_channel;
  } cases[] = {
      {2, 0x1e1117, 0x1e1217, 2},  {10, 0x1e2900, 0x1e1200, 2}, {0, 0x1e2900, 0x1e2c00, 6},
      {255, 0x1e1100, 0x1e1500, 8}, {3, 0x1e4201, 0x1e6601, 5}, {11, 0x1e4201, 0x1ea601, 3},
      {8, 0x1e4000, 0x1e9000, 0},  {0, 0x1e4000, 0x1e7000, 7},
  };
  for (const Case &c : cases) {
    uint32_t ch = 0;
    EXPECT_EQ(rebase_addr(c.channel, c.addr, &ch), c.want_addr) << c.channel << " @ " << std::hex << c.addr;
    EXPECT_EQ(ch, c.want_channel) << c.channel << " @ " << std::hex << c.addr;
  }
  // 0x1ee061 belongs to no block, so no channel from 0 to 15 may move it.
  for (uint32_t ch = 0; ch < 16; ++ch) EXPECT_EQ(rebase_addr(ch, 0x1ee061), 0x1ee061u) << ch;
}

// First and last address of every block (and addresses of no block) with channels 0, 7, 8, 15 and 255, worked
// out from the block table by hand.
TEST(Rebase, EveryBlockEdge) {
  // want[i] is the result for channels[i] below, so the columns stand for channels 0, 7, 8, 15 and
  // 255. The two arrays must keep the same order and length. Channel 255 ends as 8 in blocks whose
  // default channel is 8, and as 0 with the address unmoved in the other rows: 0x1e8820 goes to
  // 0x1e8820 + 8 * 0x20 = 0x1e8920, while 0x1e1f80 stays put.
  struct Row {
    uint32_t addr;
    Rebased want[5];
  } rows[] = {
    {0x80000, {{0x80000, 0u}, {0x80000, 7u}, {0x80000, 0u}, {0x80000, 7u}, {0x80000, 0u}}},
    {0x80007, {{0x80007, 0u}, {0x80007, 7u}, {0x80007, 0u}, {0x80007, 7u}, {0x80007, 0u}}},
    {0x1e0002, {{0x1e0002, 0u}, {0x1e0002, 7u}, {0x1e0002, 0u}, {0x1e0002, 7u}, {0x1e0002, 0u}}},
    {0x1e0fff, {{0x1e0fff, 0u}, {0x1e0fff, 7u}, {0x1e0fff, 0u}, {0x1e0fff, 7u}, {0x1e0fff, 0u}}},
    {0x1e1000, {{0x1e1000, 0u}, {0x1e1000, 7u}, {0x1e2800, 0u}, {0x1e2800, 7u}, {0x1e1000, 0u}}},
    {0x1e10ff, {{0x1e10ff, 0u}, {0x1e10ff, 7u}, {0x1e28ff, 0u}, {0x1e28ff, 7u}, {0x1e10ff, 0u}}},
    {0x1e1100, {{0x1e1100, 0u}, {0x1e1480, 7u}, {0x1e2900, 0u}, {0x1e2c80, 7u}, {0x1e1500, 8u}}},
    {0x1e1f7f, {{0x1e1f7f, 0u}, {0x1e22ff, 7u}, {0x1e377f, 0u}, {0x1e3aff, 7u}, {0x1e237f, 8u}}},
    {0x1e1f80, {{0x1e1f80, 0u}, {0x1e1ff0, 7u}, {0x1e3780, 0u}, {0x1e37f0, 7u}, {0x1e1f80, 0u}}},
    {0x1e1fff, {{0x1e1fff, 0u}, {0x1e206f, 7u}, {0x1e37ff, 0u}, {0x1e386f, 7u}, {0x1e1fff, 0u}}},
    {0x1e2000, {{0x1e2000, 0u}, {0x1e21c0, 7u}, {0x1e3800, 0u}, {0x1e39c0, 7u}, {0x1e2000, 0u}}},
    {0x1e21ff, {{0x1e21ff, 0u}, {0x1e23bf, 7u}, {0x1e39ff, 0u}, {0x1e3bbf, 7u}, {0x1e21ff, 0u}}},
    {0x1e2200, {{0x1e2200, 0u}, {0x1e22e0, 7u}, {0x1e3a00, 0u}, {0x1e3ae0, 7u}, {0x1e2200, 0u}}},
    {0x1e22ff, {{0x1e22ff, 0u}, {0x1e23df, 7u}, {0x1e3aff, 0u}, {0x1e3bdf, 7u}, {0x1e22ff, 0u}}},
    {0x1e2300, {{0x1e2300, 0u}, {0x1e2370, 7u}, {0x1e3b00, 0u}, {0x1e3b70, 7u}, {0x1e2300, 0u}}},
    {0x1e237f, {{0x1e237f, 0u}, {0x1e23ef, 7u}, {0x1e3b7f, 0u}, {0x1e3bef, 7u}, {0x1e237f, 0u}}},
    {0x1e2380, {{0x1e2380, 0u}, {0x1e23b8, 7u}, {0x1e3b80, 0u}, {0x1e3bb8, 7u}, {0x1e2380, 0u}}},
    {0x1e27ff, {{0x1e27ff, 0u}, {0x1e2837, 7u}, {0x1e3fff, 0u}, {0x1e4037, 7u}, {0x1e27ff, 0u}}},
    {0x1e2800, {{0x1e2800, 0u}, {0x1e2800, 7u}, {0x1e1000, 0u}, {0x1e1000, 7u}, {0x1e2800, 0u}}},
    {0x1e28ff, {{0x1e28ff, 0u}, {0x1e28ff, 7u}, {0x1e10ff, 0u}, {0x1e10ff, 7u}, {0x1e28ff, 0u}}},
    {0x1e2900, {{0x1e2c00, 6u}, {0x1e2980, 1u}, {0x1e1100, 0u}, {0x1e1480, 7u}, {0x1e2d00, 8u}}},
    {0x1e377f, {{0x1e3a7f, 6u}, {0x1e37ff, 1u}, {0x1e1f7f, 0u}, {0x1e22ff, 7u}, {0x1e3b7f, 8u}}},
    {0x1e3780, {{0x1e37b0, 3u}, {0x1e3740, 4294967292u}, {0x1e1f80, 0u}, {0x1e1ff0, 7u}, {0x1e3780, 0u}}},
    {0x1e37ff, {{0x1e382f, 3u}, {0x1e37bf, 4294967292u}, {0x1e1fff, 0u}, {0x1e206f, 7u}, {0x1e37ff, 0u}}},
    {0x1e3800, {{0x1e3980, 6u}, {0x1e3840, 1u}, {0x1e2000, 0u}, {0x1e21c0, 7u}, {0x1e3800, 0u}}},
    {0x1e39ff, {{0x1e3b7f, 6u}, {0x1e3a3f, 1u}, {0x1e21ff, 0u}, {0x1e23bf, 7u}, {0x1e39ff, 0u}}},
    {0x1e3a00, {{0x1e3ac0, 6u}, {0x1e3a20, 1u}, {0x1e2200, 0u}, {0x1e22e0, 7u}, {0x1e3a00, 0u}}},
    {0x1e3aff, {{0x1e3bbf, 6u}, {0x1e3b1f, 1u}, {0x1e22ff, 0u}, {0x1e23df, 7u}, {0x1e3aff, 0u}}},
    {0x1e3b00, {{0x1e3b60, 6u}, {0x1e3b10, 1u}, {0x1e2300, 0u}, {0x1e2370, 7u}, {0x1e3b00, 0u}}},
    {0x1e3b7f, {{0x1e3bdf, 6u}, {0x1e3b8f, 1u}, {0x1e237f, 0u}, {0x1e23ef, 7u}, {0x1e3b7f, 0u}}},
    {0x1e3b80, {{0x1e3bb0, 6u}, {0x1e3b88, 1u}, {0x1e2380, 0u}, {0x1e23b8, 7u}, {0x1e3b80, 0u}}},
    {0x1e3fff, {{0x1e402f, 6u}, {0x1e4007, 1u}, {0x1e27ff, 0u}, {0x1e2837, 7u}, {0x1e3fff, 0u}}},
    {0x1e4000, {{0x1e7000, 7u}, {0x1e4000, 0u}, {0x1e9000, 0u}, {0x1ec000, 7u}, {0x1e4000, 0u}}},
    {0x1e40ff, {{0x1e70ff, 7u}, {0x1e40ff, 0u}, {0x1e90ff, 0u}, {0x1ec0ff, 7u}, {0x1e40ff, 0u}}},
    {0x1e4100, {{0x1e7100, 6u}, {0x1e4180, 1u}, {0x1e9100, 0u}, {0x1ec180, 7u}, {0x1e4100, 0u}}},
    {0x1e41ff, {{0x1e71ff, 6u}, {0x1e427f, 1u}, {0x1e91ff, 0u}, {0x1ec27f, 7u}, {0x1e41ff, 0u}}},
    {0x1e4200, {{0x1e7200, 6u}, {0x1e4600, 1u}, {0x1e9200, 0u}, {0x1ec600, 7u}, {0x1e4200, 0u}}},
    {0x1e49ff, {{0x1e79ff, 6u}, {0x1e4dff, 1u}, {0x1e99ff, 0u}, {0x1ecdff, 7u}, {0x1e49ff, 0u}}},
    {0x1e4a00, {{0x1e7a00, 6u}, {0x1e4a20, 1u}, {0x1e9a00, 0u}, {0x1eca20, 7u}, {0x1e4a00, 0u}}},
    {0x1e4a3f, {{0x1e7a3f, 6u}, {0x1e4a5f, 1u}, {0x1e9a3f, 0u}, {0x1eca5f, 7u}, {0x1e4a3f, 0u}}},
    {0x1e4a40, {{0x1e7a40, 6u}, {0x1e4a50, 1u}, {0x1e9a40, 0u}, {0x1eca50, 7u}, {0x1e4a40, 0u}}},
    {0x1e7fff, {{0x1eafff, 6u}, {0x1e800f, 1u}, {0x1ecfff, 0u}, {0x1f000f, 7u}, {0x1e7fff, 0u}}},
    {0x1e8000, {{0x1e8000, 0u}, {0x1e8000, 7u}, {0x1ed000, 0u}, {0x1ed000, 7u}, {0x1e8000, 0u}}},
    {0x1e87ff, {{0x1e87ff, 0u}, {0x1e87ff, 7u}, {0x1ed7ff, 0u}, {0x1ed7ff, 7u}, {0x1e87ff, 0u}}},
    {0x1e8800, {{0x1e8800, 0u}, {0x1e8800, 7u}, {0x1ed800, 0u}, {0x1ed800, 7u}, {0x1e8800, 0u}}},
    {0x1e881f, {{0x1e881f, 0u}, {0x1e881f, 7u}, {0x1ed81f, 0u}, {0x1ed81f, 7u}, {0x1e881f, 0u}}},
    {0x1e8820, {{0x1e88e0, 6u}, {0x1e8840, 1u}, {0x1ed820, 0u}, {0x1ed900, 7u}, {0x1e8920, 8u}}},
    {0x1e897f, {{0x1e8a3f, 6u}, {0x1e899f, 1u}, {0x1ed97f, 0u}, {0x1eda5f, 7u}, {0x1e8a7f, 8u}}},
    {0x1e8980, {{0x1e8980, 0u}, {0x1e8980, 7u}, {0x1ed980, 0u}, {0x1ed980, 7u}, {0x1e8980, 0u}}},
    {0x1e89bf, {{0x1e89bf, 0u}, {0x1e89bf, 7u}, {0x1ed9bf, 0u}, {0x1ed9bf, 7u}, {0x1e89bf, 0u}}},
    {0x1e89c0, {{0x1e8b40, 6u}, {0x1e8a00, 1u}, {0x1ed9c0, 0u}, {0x1edb80, 7u}, {0x1e8bc0, 8u}}},
    {0x1e8fff, {{0x1e917f, 6u}, {0x1e903f, 1u}, {0x1edfff, 0u}, {0x1ee1bf, 7u}, {0x1e91ff, 8u}}},
    {0x1e9000, {{0x1e9000, 0u}, {0x1ec000, 7u}, {0x1e4000, 0u}, {0x1e7000, 7u}, {0x1e9000, 0u}}},
    {0x1e90ff, {{0x1e90ff, 0u}, {0x1ec0ff, 7u}, {0x1e40ff, 0u}, {0x1e70ff, 7u}, {0x1e90ff, 0u}}},
    {0x1e9100, {{0x1e9100, 0u}, {0x1ec180, 7u}, {0x1e4100, 0u}, {0x1e7180, 7u}, {0x1e9100, 0u}}},
    {0x1e91ff, {{0x1e91ff, 0u}, {0x1ec27f, 7u}, {0x1e41ff, 0u}, {0x1e727f, 7u}, {0x1e91ff, 0u}}},
    {0x1e9200, {{0x1e9200, 0u}, {0x1ec600, 7u}, {0x1e4200, 0u}, {0x1e7600, 7u}, {0x1e9200, 0u}}},
    {0x1e99ff, {{0x1e99ff, 0u}, {0x1ecdff, 7u}, {0x1e49ff, 0u}, {0x1e7dff, 7u}, {0x1e99ff, 0u}}},
    {0x1e9a00, {{0x1e9a00, 0u}, {0x1eca20, 7u}, {0x1e4a00, 0u}, {0x1e7a20, 7u}, {0x1e9a00, 0u}}},
    {0x1e9a3f, {{0x1e9a3f, 0u}, {0x1eca5f, 7u}, {0x1e4a3f, 0u}, {0x1e7a5f, 7u}, {0x1e9a3f, 0u}}},
    {0x1e9a40, {{0x1e9a40, 0u}, {0x1eca50, 7u}, {0x1e4a40, 0u}, {0x1e7a50, 7u}, {0x1e9a40, 0u}}},
    {0x1ecfff, {{0x1ecfff, 0u}, {0x1f000f, 7u}, {0x1e7fff, 0u}, {0x1eb00f, 7u}, {0x1ecfff, 0u}}},
    {0x1ed000, {{0x1ed000, 0u}, {0x1ed000, 7u}, {0x1e8000, 0u}, {0x1e8000, 7u}, {0x1ed000, 0u}}},
    {0x1ed7ff, {{0x1ed7ff, 0u}, {0x1ed7ff, 7u}, {0x1e87ff, 0u}, {0x1e87ff, 7u}, {0x1ed7ff, 0u}}},
    {0x1ed800, {{0x1ed800, 0u}, {0x1ed800, 7u}, {0x1e8800, 0u}, {0x1e8800, 7u}, {0x1ed800, 0u}}},
    {0x1ed81f, {{0x1ed81f, 0u}, {0x1ed81f, 7u}, {0x1e881f, 0u}, {0x1e881f, 7u}, {0x1ed81f, 0u}}},
    {0x1ed820, {{0x1ed820, 0u}, {0x1ed900, 7u}, {0x1e8820, 0u}, {0x1e8900, 7u}, {0x1ed920, 8u}}},
    {0x1ed97f, {{0x1ed97f, 0u}, {0x1eda5f, 7u}, {0x1e897f, 0u}, {0x1e8a5f, 7u}, {0x1eda7f, 8u}}},
    {0x1ed980, {{0x1ed980, 0u}, {0x1ed980, 7u}, {0x1e8980, 0u}, {0x1e8980, 7u}, {0x1ed980, 0u}}},
    {0x1ed9bf, {{0x1ed9bf, 0u}, {0x1ed9bf, 7u}, {0x1e89bf, 0u}, {0x1e89bf, 7u}, {0x1ed9bf, 0u}}},
    {0x1ed9c0, {{0x1ed9c0, 0u}, {0x1edb80, 7u}, {0x1e89c0, 0u}, {0x1e8b80, 7u}, {0x1edbc0, 8u}}},
    {0x1edfff, {{0x1edfff, 0u}, {0x1ee1bf, 7u}, {0x1e8fff, 0u}, {0x1e91bf, 7u}, {0x1ee1ff, 8u}}},
    {0x1ee06a, {{0x1ee06a, 0u}, {0x1ee071, 7u}, {0x1ee072, 0u}, {0x1ee079, 7u}, {0x1ee06a, 0u}}},
    {0x1ee071, {{0x1ee071, 0u}, {0x1ee078, 7u}, {0x1ee079, 0u}, {0x1ee080, 7u}, {0x1ee071, 0u}}},
    {0x1ee072, {{0x1ee072, 0u}, {0x1ee079, 7u}, {0x1ee06a, 0u}, {0x1ee071, 7u}, {0x1ee072, 0u}}},
    {0x1ee079, {{0x1ee079, 0u}, {0x1ee080, 7u}, {0x1ee071, 0u}, {0x1ee078, 7u}, {0x1ee079, 0u}}},
    {0x1ee07a, {{0x1ee07a, 0u}, {0x1ee081, 7u}, {0x1ee08a, 0u}, {0x1ee091, 7u}, {0x1ee07a, 0u}}},
    {0x1ee089, {{0x1ee089, 0u}, {0x1ee090, 7u}, {0x1ee099, 0u}, {0x1ee0a0, 7u}, {0x1ee089, 0u}}},
    {0x1ee08a, {{0x1ee08a, 0u}, {0x1ee091, 7u}, {0x1ee07a, 0u}, {0x1ee081, 7u}, {0x1ee08a, 0u}}},
    {0x1ee099, {{0x1ee099, 0u}, {0x1ee0a0, 7u}, {0x1ee089, 0u}, {0x1ee090, 7u}, {0x1ee099, 0u}}},
    {0x0, {{0x0, 0u}, {0x0, 7u}, {0x0, 0u}, {0x0, 7u}, {0x0, 0u}}},
    {0x1e0001, {{0x1e0001, 0u}, {0x1e0001, 7u}, {0x1e0001, 0u}, {0x1e0001, 7u}, {0x1e0001, 0u}}},
    {0x1ee061, {{0x1ee061, 0u}, {0x1ee061, 7u}, {0x1ee061, 0u}, {0x1ee061, 7u}, {0x1ee061, 0u}}},
    {0x1ee400, {{0x1ee400, 0u}, {0x1ee400, 7u}, {0x1ee400, 0u}, {0x1ee400, 7u}, {0x1ee400, 0u}}},
    {0xffffffff, {{0xffffffff, 0u}, {0xffffffff, 7u}, {0xffffffff, 0u}, {0xffffffff, 7u}, {0xffffffff, 0u}}},
  };
  const uint32_t channels[5] = {0, 7, 8, 15, 255};
  // Addresses of no block still have their channel reduced: 8 becomes 0, 15 becomes 7 and 255
  // becomes 0, although the address is unchanged. Checking the channel as well as the address
  // catches a lookup that returns early without doing this.
  for (const Row &r : rows)
    for (int i = 0; i < 5; ++i) {
      uint32_t ch = 0;
      EXPECT_EQ(rebase_addr(channels[i], r.addr, &ch), r.want[i].addr)
          << "channel " << channels[i] << " @ 0x" << std::hex << r.addr;
      EXPECT_EQ(ch, r.want[i].channel) << "channel " << channels[i] << " @ 0x" << std::hex << r.addr;
      // vega_reg_channel_addr takes the channel by value and yields just the address, which must
      // agree with the in-place rebase for each row and channel.
      EXPECT_EQ(vega_reg_channel_addr(0, channels[i], r.addr), r.want[i].addr);
    }
}

// Looking up an address outside the blocks gives a real descriptor with block id 0 and a single
// channel, not null, so callers can read its fields without a check.
TEST(Rebase, BlockDescriptors) {
  const vega_channel_info_t *none = vega_channel_info(0x1ee061);
  // Fatal on purpose, since the next lines dereference the pointer.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->block_id, 0);
  EXPECT_EQ(none->num_channels, 1);
  const vega_channel_info_t *b4 = vega_channel_info(0x1e1100);
  EXPECT_EQ(b4->block_id, 4);
  // This default is what channel 255 turns into: 0x1e1100 + 8 * 0x80 = 0x1e1500, as the tables
  // above expect.
  EXPECT_EQ(b4->default_channel, 8);
  EXPECT_EQ(b4->stride, 0x80);
  // Distance to the other copy: 0x1e1100 + 0x1800 = 0x1e2900.
  EXPECT_EQ(b4->ingress_offset, 0x1800);
  // The offset is signed, because the copy at the higher address has to point back down: 0x1ee099
  // - 16 = 0x1ee089.
  EXPECT_EQ(vega_channel_info(0x1ee099)->ingress_offset, -16);
  // One past the last address of that block, so this pins the inclusive upper bound of the lookup.
  EXPECT_EQ(vega_channel_info(0x1ee09a)->block_id, 0);
  uint32_t ch = 3, addr = 0x1e9a40;
  // The rebase also returns the descriptor it used, which saves callers a second lookup.
  EXPECT_EQ(vega_intf_channel_rebase(0, &ch, &addr)->block_id, 31);
}

// HRX and LTX are the interfaces that move to channels 8 to 15, and they are not swizzled. LRX and
// HTX keep their channel number and are the ones that get permuted.
TEST(Rebase, IngressAndSwizzle) {
  EXPECT_EQ(vega_channel_rebase_to_ingress(3, VEGA_INTF_HRX), 11u);
  EXPECT_EQ(vega_channel_rebase_to_ingress(3, VEGA_INTF_LTX), 11u);
  EXPECT_EQ(vega_channel_rebase_to_ingress(3, VEGA_INTF_LRX), 3u);
  EXPECT_EQ(vega_channel_rebase_to_ingress(3, VEGA_INTF_HTX), 3u);
  // Each entry is c ^ 6, so applying the permutation twice gives the channel back: 0 goes to 6 and
  // 6 goes to 0.
  const uint32_t perm[8] = {6, 7, 4, 5, 2, 3, 0, 1};
  for (uint32_t c = 0; c < 8; ++c) {
    EXPECT_EQ(vega_channel_swizzle(c, VEGA_INTF_HTX), perm[c]);
    EXPECT_EQ(vega_channel_swizzle(c, VEGA_INTF_LRX), perm[c]);
    EXPECT_EQ(vega_channel_swizzle(c, VEGA_INTF_LTX), c);
    EXPECT_EQ(vega_channel_swizzle(c, VEGA_INTF_HRX), c);
  }
  // Only 0 to 7 are permuted. Larger values pass through even on a swizzled interface, which keeps
  // 255 intact as a special channel.
  EXPECT_EQ(vega_channel_swizzle(8, VEGA_INTF_HTX), 8u);
  EXPECT_EQ(vega_channel_swizzle(255, VEGA_INTF_LRX), 255u);
  EXPECT_EQ(vega_reg_channel_to_die(0x1234), 0x1234u);
}

// The ingress table holds the same permutation as the swizzle, and the egress table is the
// identity. The comparison is bytewise over eight entries, so it relies on one-byte elements.
TEST(Rebase, OrderTables) {
  const uint8_t ingress[8] = {6, 7, 4, 5, 2, 3, 0, 1};
  const uint8_t egress[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(memcmp(g_vega_ingress_order, ingress, 8), 0);
  EXPECT_EQ(memcmp(order, ingress, 8), 0);
  EXPECT_EQ(memcmp(g_vega_egress_order, egress, 8), 0);
}

// Gives these tests their own suite name on top of VegaTest, which supplies ctx_, logs() and
// log_count().
class RegAccess : public VegaTest {};

TEST_F(RegAccess, DieBitsFourToSevenNeverReachTheHost) {
  hostos_retimer_log_enable(1);
  // Two reductions at once: die word 0xf0 must reach the host as die 0, and the 17-bit value
  // 0x1beef must be cut to the 16-bit 0xbeef.
  EXPECT_EQ(vega_reg_write(0xf0, 0x80007, 0x1beef), 0);
  EXPECT_EQ(hostos_retimer_peek(0, 0x80007), 0xbeef);
  EXPECT_EQ(vega_reg_read(0xa0, 0x80007), 0xbeef);
  hostos_retimer_access e{};
  for (size_t i = 0; i < hostos_retimer_log_size(); ++i) {
    ASSERT_EQ(hostos_retimer_log_get(i, &e), 0);
    EXPECT_EQ(e.die, 0u);
  }
  // One write and one read. Without this count the loop above would also pass on an empty log.
  EXPECT_EQ(hostos_retimer_log_size(), 2u);
}

// Channel 10 at 0x1e2900 lands on 0x1e1200, as worked out in WorkedExamples. The peeks use that
// final address directly, so a write and read that were both rebased wrongly in the same way would
// still be caught.
TEST_F(RegAccess, ChannelAccessReachesTheRebasedCopy) {
  EXPECT_EQ(vega_reg_channel_write(0, 10, 0x1e2900, 0x1234), 0);
  EXPECT_EQ(hostos_retimer_peek(0, 0x1e1200), 0x1234);
  EXPECT_EQ(vega_reg_channel_read(0, 10, 0x1e2900), 0x1234);
  // The arguments are value, then mask: (0x1234 & ~0x00f0) | 0x00f0 = 0x12f4.
  vega_reg_channel_rmw(0, 10, 0x1e2900, 0x00f0, 0x00f0);
  EXPECT_EQ(hostos_retimer_peek(0, 0x1e1200), 0x12f4);
}

// vega_reg_read has no way to report an error, so a failed read looks like a register holding 0.
// The nonzero 0x5555 poked first proves that the 0 comes from the failure, and the second read
// shows that the injected failure lasts for one call.
TEST_F(RegAccess, FailingOrMissingReadGivesZero) {
  hostos_retimer_poke(0, 0x80007, 0x5555);
  hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_READ, 0x80007, 5, 0, 1);
  EXPECT_EQ(vega_reg_read(0, 0x80007), 0);
  EXPECT_EQ(vega_reg_read(0, 0x80007), 0x5555);
  EXPECT_EQ(vega_reg_read(7 << 8, 0x80007), 0) << "unknown die";
  hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_WRITE, 0x80007, 5, 0, 1);
  EXPECT_EQ(vega_reg_write(0, 0x80007, 1), 5) << "the write callback's status comes back";
  // With both callbacks removed, reads give 0 and writes report success although nothing is
  // stored.
  zerud_sdk_register_cb(&ctx_, nullptr, nullptr);
  EXPECT_EQ(vega_reg_read(0, 0x80007), 0);
  EXPECT_EQ(vega_reg_write(0, 0x80007, 1), 0);
  // vega_reg_get returns 0 here without filling its output, so a caller must set the variable
  // beforehand; the status does not tell the two cases apart.
  uint16_t v = 0x77;
  EXPECT_EQ(vega_reg_get(0, 0x80007, &v), 0);
  EXPECT_EQ(v, 0x77) << "no callback: value untouched";
}

TEST_F(RegAccess, RmwMergesAndKeepsHighBitsInTheResult) {
  hostos_retimer_poke(0, 0x80007, 0xabcd);
  // Merged in 32 bits: (0xabcd & ~0x300ff) | (0x30f0f & 0x300ff) = 0xab00 | 0x3000f = 0x3ab0f. The
  // register keeps the low 16 bits, so the returned value and the stored 0xab0f differ.
  EXPECT_EQ(vega_reg_rmw(0, 0x80007, 0x30f0f, 0x300ff), 0x3ab0fu);
  EXPECT_EQ(hostos_retimer_peek(0, 0x80007), 0xab0f);
  // The lock is taken once around the whole read-modify-write and not nested inside the read or
  // the write.
  EXPECT_EQ(hostos_phyhost_max_depth(0), 1);
  EXPECT_EQ(hostos_phyhost_lock_calls(0), 1u);
}

// Once a hook is set, the core must not do its own read and write as well. The call then returns 0
// instead of the merged value, so callers cannot rely on the result when a hook may be installed.
TEST_F(RegAccess, RmwHookDoesTheWorkAlone) {
  hostos_retimer_poke(0, 0x80007, 0xabcd);
  vega_set_callback_for_rmw(hostos_phyhost_rmw);
  // The counters are cumulative, so the check uses the difference across the call, summed over
  // both kinds of access.
  const uint64_t before = hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1);
  EXPECT_EQ(vega_reg_rmw(0x30, 0x80007, 0x0f0f, 0x00ff), 0u);
  EXPECT_EQ(hostos_phyhost_rmw_calls(), 1u);
  // The stub's merge is the only access: one read and one write.
  EXPECT_EQ(hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1) - before, 2u);
  EXPECT_EQ(hostos_retimer_peek(0, 0x80007), 0xab0f);
  EXPECT_EQ(hostos_phyhost_lock_calls(0x30), 1u) << "hooks get the die word as passed";
}

// The callback's own status is returned unchanged, and the die is logged in hex without a prefix.
// Each injected failure is consumed by the one call that follows it.
TEST_F(RegAccess, LockFailuresAreReportedWithTheirNames) {
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0x102, 7, 0, 1);
  EXPECT_EQ(vega_lock(0x102), 7);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 0x102, 9, 0, 1);
  EXPECT_EQ(vega_unlock(0x102), 9);
  EXPECT_EQ(logs(), (std::vector<std::string>{"vega_lock: [CRITICAL]Could not obtain lock on die 102\n",
                                              "vega_unlock: [CRITICAL]Could not release lock on die 102\n"}));
  // A host without lock callbacks is allowed: both calls then report success and do nothing.
  vega_set_callback_for_lock(nullptr);
  vega_set_callback_for_unlock(nullptr);
  EXPECT_EQ(vega_lock(0x102), 0);
  EXPECT_EQ(vega_unlock(0x102), 0);
}

TEST_F(RegAccess, RmwCarriesOnAfterAFailedLockWithoutUnlocking) {
  hostos_retimer_poke(0, 0x80007, 0x00ff);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  // The merge still runs without the lock: (0x00ff & ~0xff00) | 0xff00 = 0xffff. Unlocking is
  // skipped, since releasing a lock that was not obtained would upset the host's nesting count.
  EXPECT_EQ(vega_reg_rmw(0, 0x80007, 0xff00, 0xff00), 0xffffu);
  EXPECT_EQ(hostos_retimer_peek(0, 0x80007), 0xffff);
  EXPECT_EQ(log_count("Could not obtain lock"), 1u);
  EXPECT_EQ(log_count("Could not release lock"), 0u);
  // An unlock failure is reported; the result stands.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 0, 1, 0, 1);
  // Starts from the 0xffff left by the first half: clearing the low byte gives 0xff00.
  EXPECT_EQ(vega_reg_rmw(0, 0x80007, 0, 0xff), 0xff00u);
  EXPECT_EQ(log_count("Could not release lock"), 1u);
  vega_unlock(0);  // the failed unlock left one level held
}

TEST(Porting, Texts) {
  // The value fits a running sum that is rotated right by one bit before each byte is added: 0x61,
  // then 0x80000030 + 0x62 = 0x80000092, then 0x40000049 + 0x63 = 0x400000ac.
  EXPECT_EQ(zerud_checksum(reinterpret_cast<const uint8_t *>("abc"), 3), 0x400000acu);
  // With length 0 the pointer must not be read.
  EXPECT_EQ(zerud_checksum(nullptr, 0), 0u);
  // The expected byte swap holds on a little-endian host.
  EXPECT_EQ(ZERUD_NTOHL(0x12345678), 0x78563412u);
  EXPECT_EQ(ZERUD_ABS(-5), 5);
  EXPECT_EQ(ZERUD_ABS(7), 7);
  // INT32_MIN has no positive counterpart in 32 bits, so it comes back unchanged.
  EXPECT_EQ(ZERUD_ABS(INT32_MIN), INT32_MIN) << "no overflow";
  // One byte more than the largest n used below, so the 'x' in d[8] reveals a write past the end.
  char d[9];
  memset(d, 'x', sizeof d);
  EXPECT_EQ(ZERUD_STRNCPY(d, "hello", 5), d);
  EXPECT_EQ(std::string(d, 6), "hellox") << "n = 5: no terminator";
  memset(d, 'x', sizeof d);
  ZERUD_STRNCPY(d, "hello", 8);
  // Short text is padded with zeros up to n. The explicit length 9 is needed because a std::string
  // built from the bare literal would stop at the first zero.
  EXPECT_EQ(std::string(d, 9), std::string("hello\0\0\0x", 9));
  memset(d, 'x', sizeof d);
  ZERUD_STRNCPY(d, "hello", 0);
  EXPECT_EQ(d[0], 'x');
  EXPECT_EQ(ZERUD_MEMSET(d, 0, 4), d);
  EXPECT_EQ(std::string(d, 5), std::string("\0\0\0\0x", 5));
}

// Built on the plain host fixture, since the delays need only the virtual clock.
class Delays : public lctest::HostosTest {};

TEST_F(Delays, MoveTheVirtualClockWithoutWrapping) {
  uint64_t t0 = hostos_clock_mono_ns();
  // 4295000 ms is 4295000000 us, just above 2^32 = 4294967296, so a conversion to microseconds in
  // 32 bits would wrap and give a far shorter delay.
  ZERUD_MDELAY(4295000);
  EXPECT_EQ(hostos_clock_mono_ns() - t0, 4295000ull * 1000000ull);
  t0 = hostos_clock_mono_ns();
  ZERUD_UDELAY(250);
  EXPECT_EQ(hostos_clock_mono_ns() - t0, 250000u);
}

}  // namespace

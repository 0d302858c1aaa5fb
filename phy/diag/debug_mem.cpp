// Raw capture of a receive channel through its side's capture block.
#include "core/internal.h"
#include "vega/vega_debug_mem.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t side_lrx = 1;
constexpr uint32_t lrx_block = reg::line_capture;
constexpr uint32_t other_block = reg::host_capture;
// Offsets inside a block.
constexpr uint32_t ctl0 = 0;
constexpr uint32_t ctl_a = 2;
constexpr uint32_t ctl_b = 3;
constexpr uint32_t status = 4;
constexpr uint32_t read_addr = 5;
constexpr uint32_t read_data = 7;
// Channel registers the capture touches.
constexpr uint32_t chan_saved = reg::lrx_dsp_state;
constexpr uint32_t chan_mask_a = reg::lrx_capture_mask_a;
constexpr uint32_t chan_mask_b = reg::lrx_capture_mask_b;
constexpr uint32_t chan_clear = reg::lrx_strobe;

constexpr uint16_t start_bit = 0x0010;
constexpr uint16_t complete_bits = 0x0003;
// With step_ms between reads, the wait lasts about one second at most.
constexpr int complete_polls = 1000;
constexpr uint32_t step_ms = 1;
constexpr uint16_t read_mode_b = 0x2c00;

uint32_t block_of(uint32_t side) { return side == side_lrx ? lrx_block : other_block; }
// Channels of the other side are addressed 8 higher: its channel 2 is register channel 10.
uint32_t channel_of(uint32_t channel, uint32_t side) { return side == side_lrx ? channel : channel + 8; }
// The line side goes through the ingress order table, and the mask keeps the index inside its
// eight entries. The other side uses the channel number as it is.
uint32_t lane_of(uint32_t channel, uint32_t side) {
  return side == side_lrx ? g_vega_ingress_order[channel & 7] : channel;
}

void write_a(uint32_t die, uint32_t base, uint16_t v) { vega_reg_write(die, base + ctl_a, v); }
uint16_t read_a(uint32_t die, uint32_t base) { return vega_reg_read(die, base + ctl_a); }

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// Sets up and starts one capture without waiting for it; vega_diag_debug_mem_poll_status does the
// waiting. It takes no lock itself, while vega_diag_debug_mem_pre calls it with the die locked and
// the MCU stalled.
int vega_diag_debug_mem_capture(uint32_t die, uint32_t channel, uint32_t side, uint16_t setting_a,
                                uint16_t setting_b) {
  const uint32_t base = block_of(side), c = channel_of(channel, side);
  vega_reg_channel_write(die, c, chan_mask_a, 0xffff);
  vega_reg_channel_write(die, c, chan_mask_b, 0xffff);
  vega_reg_channel_write(die, c, chan_clear, 0);
  uint16_t a = read_a(die, base);
  // The word is setting_a in bits 0 to 4, the lane in bits 5 to 7, setting_b in bits 8 to 12 and
  // mode bits above. The mask 0xe01f clears just the middle two fields: lane 3 with setting_b 0x0a
  // puts in 0x0a60.
  a = static_cast<uint16_t>((a & 0xe01f) | (lane_of(channel, side) & 7) << 5 | (setting_b & 0x1f) << 8);
  write_a(die, base, a);
  const uint16_t b = vega_reg_read(die, base + ctl_b) | 0x0400;
  vega_reg_write(die, base + ctl_b, b);
  // Sets bits 15 and 13 and clears bit 14, keeping the lane and settings below.
  a = static_cast<uint16_t>((a & 0x1fff) | 0xa000);
  write_a(die, base, a);
  // Drops bit 9 first and bit 8 one step later. Both writes derive from b, so bit 10 stays set
  // through the sequence.
  vega_reg_write(die, base + ctl_b, b & ~0x0200u);
  ZERUD_MDELAY(step_ms);
  vega_reg_write(die, base + ctl_b, b & ~0x0300u);
  ZERUD_MDELAY(step_ms);
  const uint16_t c0 = vega_reg_read(die, base + ctl0);
  // A pulse: the start bit is raised and lowered again, and ends low even if it was already set
  // when c0 was read.
  vega_reg_write(die, base + ctl0, c0 | start_bit);
  vega_reg_write(die, base + ctl0, c0 & ~start_bit);
  // setting_a goes in last, after the start pulse, replacing the low five bits.
  write_a(die, base, static_cast<uint16_t>((a & 0xbfe0) | (setting_a & 0x1f)));
  return 0;
}

// Either of the two complete bits ends the wait. Success also clears bit 13 and the low five bits
// of the control word; a timeout returns -1 and leaves that word as the capture set it.
int vega_diag_debug_mem_poll_status(uint32_t die, uint32_t side) {
  const uint32_t base = block_of(side);
  for (int i = 0; i < complete_polls; ++i) {
    if (vega_reg_read(die, base + status) & complete_bits) {
      write_a(die, base, read_a(die, base) & 0xdfe0);
      return 0;
    }
    ZERUD_MDELAY(step_ms);
  }
  return -1;
}

// Turns the block from capture to reading: bits 15 and 14 set, bit 13 clear, and the low five bits
// end as 2. Call it after the poll has succeeded and before vega_diag_debug_mem_read_1x.
int vega_diag_debug_mem_read_start(uint32_t die, uint32_t side) {
  const uint32_t base = block_of(side);
  vega_reg_write(die, base + ctl_b, vega_reg_read(die, base + ctl_b) & ~0x0400u);
  const uint16_t a = static_cast<uint16_t>((read_a(die, base) & 0x1fff) | 0xc000);
  write_a(die, base, a);
  vega_reg_write(die, base + ctl_b, read_mode_b);
  write_a(die, base, static_cast<uint16_t>((a & 0xdfe0) | 0x0002));
  return 0;
}

// The address must be written before each data read. Addresses wrap at 16 bits, so start 0xffff is
// followed by 0. A null buffer or a count of 0 or less reads nothing and returns 0.
int vega_diag_debug_mem_read_1x(uint32_t die, uint32_t side, uint16_t start, int count, uint16_t *words) {
  if (!words) return 0;
  const uint32_t base = block_of(side);
  for (int i = 0; i < count; ++i) {
    vega_reg_write(die, base + read_addr, static_cast<uint16_t>(start + i));
    words[i] = vega_reg_read(die, base + read_data);
  }
  return 0;
}

// Clears bit 14, which read_start had set, and the low five bits.
int vega_diag_debug_mem_read_end(uint32_t die, uint32_t side) {
  const uint32_t base = block_of(side);
  write_a(die, base, read_a(die, base) & 0xbfe0);
  return 0;
}

int vega_diag_debug_mem_pre(uint32_t die, uint32_t channel, uint32_t side, uint16_t setting_a, uint16_t setting_b,
                            uint16_t *saved_stall, uint16_t *saved_reg) {
  if (!saved_stall || !saved_reg) return -1;
  // The run holds the lock until post, so no guard object here.
  if (vega_lock(die)) return -1;
  const uint32_t c = channel_of(channel, side);
  *saved_stall = vega_reg_read(die, reg::mcu_control) & mcu_bit::stall;
  // Stalls before the channel register is saved and zeroed. The saved stall is the bit in its
  // place, so post can write it back under the same mask.
  vega_reg_rmw(die, reg::mcu_control, mcu_bit::stall, mcu_bit::stall);
  *saved_reg = vega_reg_channel_read(die, c, chan_saved);
  vega_reg_channel_write(die, c, chan_saved, 0);
  vega_diag_debug_mem_capture(die, channel, side, setting_a, setting_b);
  if (vega_diag_debug_mem_poll_status(die, side)) return -1;  // still locked and stalled: post undoes both
  vega_diag_debug_mem_read_start(die, side);
  return 0;
}

// Undoes pre in reverse: read mode off, channel register back, then the stall bit, and the lock
// last. An MCU that was stalled before pre stays stalled. The channel and side must be those given
// to pre, or the saved value lands in another register.
int vega_diag_debug_mem_post(uint32_t die, uint32_t channel, uint32_t side, uint16_t saved_stall,
                             uint16_t saved_reg) {
  vega_diag_debug_mem_read_end(die, side);
  vega_reg_channel_write(die, channel_of(channel, side), chan_saved, saved_reg);
  vega_reg_rmw(die, reg::mcu_control, saved_stall, mcu_bit::stall);
  return vega_unlock(die) ? -1 : 0;
}

}  // extern "C"

// RX DSP readings: SNR monitor, MSE and SNR, PAM4 eye SNR, modulation, FFE taps and their prints, adaptation
// steps and the freeze.
#include <math.h>

#include "core/intf_arg.h"
#include "core/internal.h"
#include "diag/rx_dsp_table.h"
#include "vega/vega_mcu.h"
#include "vega/vega_rx_dsp.h"

namespace VEGA_NS {
namespace {

namespace dreg {
// Reads and steers the receive DSP of one channel through registers. Most accesses rebase the
// caller's channel to the ingress side and use the lrx addresses with it; the firmware's SNR words
// and the eye registers take the channel as it was passed. SNR readings prefer a nonzero firmware
// word and otherwise turn the monitor's raw MSE into thousandths of a dB by table or into dB by
// logarithm; the older build's vega_rx_dsp_snr_read_db goes straight to the monitor. Tap readout
// selects an index and then reads its value, so it holds the die lock throughout. Freezing writes
// zero adaptation steps, group by group.
inline constexpr uint32_t mon_enable = reg::lrx_monitor;      // bit 0
inline constexpr uint32_t mode = reg::lrx_mode;               // bit 3 RC, bit 10 NRZ
inline constexpr uint32_t mon_cfg = reg::lrx_monitor_config;  // bits 0-1 setting, bit 2 RC, bit 3 latch
inline constexpr uint32_t mse = reg::lrx_mse;                 // bits 0-9
inline constexpr uint32_t strobe = reg::lrx_strobe;           // bit 6 configuration strobe
inline constexpr uint32_t locked = reg::lrx_word;      // bit 15, reached with the rebased channel
inline constexpr uint32_t eye_line = reg::lrx_eye;
inline constexpr uint32_t eye_host = reg::hrx_eye;
inline constexpr uint32_t ffe_select = reg::lrx_ffe_select;  // bits 4-8 sub-channel, 0-3 tap index
inline constexpr uint32_t ffe_value = reg::lrx_ffe_value;    // bits 0-6
}  // namespace dreg

// Used in both directions: the firmware word that means no reading yet, and the value the PAM4 eye
// reading gives back for a closed eye.
constexpr uint32_t not_ready = 0xFFFFFFFFu;
// The NRZ gain of 10 log10(1.8), about 2.553 dB, in thousandths; vega_rx_dsp_snr_format computes
// the same gain in floating point.
constexpr uint32_t nrz_gain_mdb = 2553;
// The SNR at an MSE of 1, and also the upper bound for monitor readings in
// vega_rx_dsp_snr_read_db.
constexpr double snr_offset_db = 37.1;
constexpr double older_no_noise_db = 100.0;
constexpr uint32_t ffe_taps = 10;

uint32_t rebased(uint32_t channel, vega_intf_t intf) { return vega_channel_rebase_to_ingress(channel, intf); }
// One word per channel, from 32 for LRX and from 40 otherwise. The low 16 bits are the SNR in
// thousandths of a dB, bits 20 to 29 the figure the PAM4 eye reading scales. Zero means the
// firmware has nothing to offer and the monitor is used.
uint32_t fw_snr_word(uint32_t die, uint32_t channel, vega_intf_t intf) {
  return vega_ireg_read(die, (intf == VEGA_INTF_LRX ? 32u : 40u) + channel);
}
// Expects a channel that is already rebased.
bool nrz_lane(uint32_t die, uint32_t c) { return (vega_reg_channel_read(die, c, dreg::mode) >> 10) & 1u; }

// A byte of the eye register: 0-63 as is, larger values 128 below.
int32_t eye_byte(uint32_t v) { return v <= 63 ? static_cast<int32_t>(v) : static_cast<int32_t>(v) - 128; }

// Where one adaptation step sits: the mask is in register position, and the shift brings a step
// value up to it.
struct MuGroup {
  uint32_t reg;  // 0: refused
  uint32_t mask;
  uint32_t shift;
};
constexpr MuGroup mu_groups[16] = {
    {reg::lrx_mu_a, 0x1c0, 6}, {reg::lrx_mu_a, 0x038, 3}, {reg::lrx_mu_a, 0x007, 0}, {0, 0, 0},
    {reg::lrx_mu_b, 0x00f, 0}, {reg::lrx_mu_b, 0x0f0, 4}, {reg::lrx_mu_c, 0x00f, 0}, {reg::lrx_mu_c, 0xf00, 8},
    {reg::lrx_mu_c, 0x0f0, 4}, {reg::lrx_mu_d, 0x0f0, 4}, {reg::lrx_mu_d, 0x00f, 0}, {reg::lrx_mu_e, 0x00f, 0},
    {reg::lrx_mu_f, 0x070, 4}, {reg::lrx_mu_f, 0x007, 0}, {reg::lrx_mu_g, 0x007, 0}, {reg::lrx_mu_h, 0x00f, 0},
};
// The groups vega_rx_dsp_freeze sets to zero. The refused group 3 lies outside the range, which
// keeps its -1 out of the combined result.
constexpr uint32_t freeze_first = 4, freeze_last = 14;

const char *const tap_names[ffe_taps] = {
    "FFE_TAP_PRE_CURSOR_3",  "FFE_TAP_PRE_CURSOR_2",  "FFE_TAP_PRE_CURSOR_1",  "FFE_TAP_MAIN_CURSOR",
    "FFE_TAP_POST_CURSOR_1", "FFE_TAP_POST_CURSOR_2", "FFE_TAP_POST_CURSOR_3", "FFE_TAP_POST_CURSOR_4",
    "FFE_TAP_POST_CURSOR_5", "FFE_TAP_POST_CURSOR_6"};

// Two tap steps share a row, so 64 rows span the 7-bit tap range, with 63 in row 0.
constexpr int chart_rows = 64;
constexpr int chart_centre = 32;

// The chart row a tap falls in: 32 + floor(-tap / 2); -64 falls below the chart.
int tap_row(int tap) {
  // Integer division rounds toward zero, so negative n needs its own form to round down. Tap 1
  // gives n = -1 and row 32 - 1 = 31; a plain n / 2 would put it in row 32 beside 0.
  const int n = -tap;
  return chart_centre + (n >= 0 ? n / 2 : -((1 - n) / 2));
}

void chart_border() {
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "      +");
  // Ten taps have nine gaps. Each piece is 11 characters wide, matching the 3 of a tap cell plus
  // the 8 dots after it.
  for (uint32_t i = 0; i + 1 < ffe_taps; ++i) ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "----------+");
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "\n");
}

// The row label: every eighth row but the first names its level.
void chart_label(int r) {
  if (r % 8 != 0 || r == 0) {
    ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "      |");
    return;
  }
  // The older chart labels the levels by size, a minus sign only below the zero row.
  if (older_build && r <= chart_centre)
    ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", " %1.2f +", (chart_centre - r) / 32.0);
  else if (older_build)
    ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "-%1.2f +", (r - chart_centre) / 32.0);
  else
    ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", " % 5.2f +", (r - chart_centre) / 32.0);
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// Switches the monitor on or off by bit 0 of enable. In the current build a nonzero firmware word
// comes first: the register is left alone and the word itself is returned, so a nonzero result
// need not be an error and "not ready" comes back as -1.
int vega_rx_dsp_snr_mon_en(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t enable) {
  VEGA_INTF_GUARD(intf, -1);
  if constexpr (!older_build) {
    const uint32_t word = fw_snr_word(die, channel, intf);
    if (word) return static_cast<int>(word);
  }
  DieLock lock(die);  // report and continue
  vega_reg_channel_rmw(die, rebased(channel, intf), dreg::mon_enable, enable & 1u, 1u);
  return lock.release() ? -1 : 0;
}

bool vega_rx_dsp_snr_mon_enabled(uint32_t die, uint32_t channel, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, false);
  return vega_reg_channel_read(die, rebased(channel, intf), dreg::mon_enable) & 1u;
}

// Mode 1 clears the RC bit, 2 sets it and 3 keeps what the mode register holds; setting 4 keeps
// the present setting. As in vega_rx_dsp_snr_mon_en, a nonzero firmware word in the current build
// ends the call before anything is written.
int vega_rx_dsp_snr_mon_cfg(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t mode, uint32_t setting) {
  VEGA_INTF_GUARD(intf, -1);
  if constexpr (!older_build) {
    const uint32_t word = fw_snr_word(die, channel, intf);
    if (word) return static_cast<int>(word);
  }
  const uint32_t c = rebased(channel, intf);
  DieLock lock(die);  // report and continue
  const uint32_t rc_bit =
      mode == 3 ? (vega_reg_channel_read(die, c, dreg::mode) >> 3) & 1u : (mode - 1u) & 1u;
  uint32_t cfg = vega_reg_channel_read(die, c, dreg::mon_cfg);
  // Clears the latch along with the old RC bit. With mode 2 and setting 1, a register value of
  // 0x0a becomes 0x02, then 0x06, then 0x05 once the setting is in.
  cfg = (cfg & ~0xcu) | rc_bit << 2;
  if (setting != 4) cfg = (cfg & ~3u) | (setting & 3u);
  vega_reg_channel_write(die, c, dreg::mon_cfg, cfg);
  // The RC bit is held in two registers, and both have to carry the same value before the strobe.
  vega_reg_channel_rmw(die, c, dreg::mode, rc_bit << 3, 0x8u);
  // The strobe is a pulse, raised and then dropped, and comes last so that the configuration is
  // complete when it fires.
  vega_reg_channel_rmw(die, c, dreg::strobe, 0x40u, 0x40u);
  vega_reg_channel_rmw(die, c, dreg::strobe, 0, 0x40u);
  return lock.release() ? -1 : 0;
}

// Returns the raw 10-bit MSE, or 0 when the lock bit is not set.
uint16_t vega_rx_dsp_snr_read_value(uint32_t die, uint32_t channel, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  const uint32_t c = rebased(channel, intf);
  DieLock lock(die);  // report and continue
  uint16_t mse = 0;
  if ((vega_reg_channel_read(die, c, dreg::locked) >> 15) & 1u) {
    // The latch is set around the read and cleared afterwards, so that the monitor is not left
    // latched for the next reading.
    vega_reg_channel_rmw(die, c, dreg::mon_cfg, 0x8u, 0x8u);
    mse = vega_reg_channel_read(die, c, dreg::mse) & 0x3ffu;
    vega_reg_channel_rmw(die, c, dreg::mon_cfg, 0, 0x8u);
  }
  lock.release();
  return mse;
}

// 1 for NRZ, 0 for PAM4.
uint32_t vega_rx_pam_read_mode(uint32_t die, uint32_t channel, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  return nrz_lane(die, rebased(channel, intf)) ? 1u : 0u;
}

// Looks the SNR up in a table with two step widths. The input is held to 5..1024 first, which
// keeps the index inside the 312 entries.
uint16_t vega_mse_to_snr_mdb(uint16_t mse) {
  uint16_t m = mse > 5 ? mse : 5;
  if (m >= 1024) m = 1024;
  if (m <= mse_snr_fine_last) return mse_snr_table[m - 5];
  // Above 79 one entry covers four MSE values: 80 to 83 share entry 75, 100 takes entry 80, and
  // 1024 takes 75 + 236 = 311, the last one.
  return mse_snr_table[(mse_snr_fine_last + 1 - 5) + (m - 80) / 4];
}

uint32_t vega_rx_dsp_snr_format_fixp(uint16_t mse, int nrz) {
  return vega_mse_to_snr_mdb(mse) + (nrz == 1 ? nrz_gain_mdb : 0u);
}

double vega_rx_dsp_snr_format(uint16_t mse, int nrz) {
  // The older firmware reads a zero MSE as a clean signal: 100 dB before any bound.
  if (!older_build && mse == 0) return 0.0;
  // An MSE of 100 gives 37.1 - 20 = 17.1 dB, or about 19.65 dB on an NRZ lane.
  double snr = mse == 0 ? older_no_noise_db : snr_offset_db - 10.0 * log10(static_cast<double>(mse));
  if (nrz == 1) snr += 10.0 * log10(1.8);
  return snr;
}

uint32_t vega_rx_dsp_snr_read_db_fixp(uint32_t die, uint32_t channel, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  const uint32_t word = fw_snr_word(die, channel, intf);
  if (word == not_ready) {
    ZERUD_LOG("vega_rx_dsp_snr_read_db_fixp", "%s: [WARNING]DSP is not ready\n");
    return 0;
  }
  // The firmware's value is passed on as it is, with no NRZ gain added; the gain applies just to
  // the monitor path below.
  if (word) return word & 0xffffu;
  const uint16_t raw = vega_rx_dsp_snr_read_value(die, channel, intf);
  return vega_rx_dsp_snr_format_fixp(raw, nrz_lane(die, rebased(channel, intf)) ? 1 : 0);
}

double vega_rx_dsp_snr_read_db(uint32_t die, uint32_t channel, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0.0);
  // The older firmware keeps no SNR of its own: every reading comes from the monitor.
  if constexpr (!older_build) {
    const uint32_t word = fw_snr_word(die, channel, intf);
    if (word == not_ready) {
      ZERUD_LOG("vega_rx_dsp_snr_read_db", "%s: [WARNING]DSP is not ready\n");
      return 0.0;
    }
    if (word) return (word & 0xffffu) / 1000.0;
  }
  // Taken here as well as inside vega_rx_dsp_snr_read_value, so that the MSE and the lane's
  // modulation are read under one hold.
  DieLock lock(die);  // report and continue
  const uint16_t raw = vega_rx_dsp_snr_read_value(die, channel, intf);
  const bool nrz = nrz_lane(die, rebased(channel, intf));
  double snr = vega_rx_dsp_snr_format(raw, nrz ? 1 : 0);
  // Readings outside 0 to 37.1 dB are reported as 0. That includes the older build's 100 dB for a
  // zero MSE, and an NRZ lane with an MSE of 1, which comes to about 39.65 dB.
  if (snr > snr_offset_db || snr < 0.0) snr = 0.0;
  lock.release();
  return snr;
}

// Works out one SNR per PAM4 eye by scaling the firmware's figure with each eye's height. The
// three pointers are written unconditionally and must be valid; the return value repeats the third
// eye.
uint32_t vega_rx_dsp_snr_pam4eye_read_db_fixp(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t *eye1,
                                              uint32_t *eye2, uint32_t *eye3) {
  VEGA_INTF_GUARD(intf, 0);
  DieLock lock(die);  // report and continue
  const uint32_t word = fw_snr_word(die, channel, intf);
  // One 16-bit read brings both level offsets, the high byte for a and the low byte for b, so they
  // belong to the same moment.
  const uint16_t eye = vega_reg_channel_read(die, channel, intf == VEGA_INTF_LRX ? dreg::eye_line : dreg::eye_host);
  lock.release();
  // 163840 is 10 times 128 squared, so an eye of nominal height 128 gets ten times the firmware's
  // figure. The largest product, 1023 * 163840, still fits in 32 signed bits.
  const int32_t k = static_cast<int32_t>((word >> 20) & 0x3ffu) * 163840;
  const int32_t a = eye_byte(eye >> 8), b = eye_byte(eye & 0xffu);
  // The heights between four levels whose inner two have moved by a and b. They add up to 384
  // whatever the offsets: a = 10 and b = -6 give 138, 112 and 134.
  const int32_t h[3] = {128 + a, 128 + b - a, 128 - b};
  uint32_t *out[3] = {eye1, eye2, eye3};
  // A closed eye has no SNR: the reading is "not ready" rather than a division by zero.
  if (h[0] == 0 || h[1] == 0 || h[2] == 0) {
    for (uint32_t *o : out) *o = not_ready;
    return not_ready;
  }
  for (int i = 0; i < 3; ++i) {
    // Dividing twice by the height avoids squaring it, and the next line halves the result,
    // rounding up. A figure of 20 at height 128 gives 3276800 / 128 / 128 = 200, then an MSE of
    // 100.
    const int32_t s = (k / h[i]) / h[i];
    const int32_t v = (s >> 1) + (s & 1);
    *out[i] = vega_mse_to_snr_mdb(static_cast<uint16_t>(v));
  }
  return *eye3;
}

int vega_rx_dsp_ffe_taps_query(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t subch,
                               vega_rx_dsp_ffe_taps_t *taps) {
  VEGA_INTF_GUARD(intf, -1);
  // Cleared before the lock is tried, so a caller whose query fails at the lock sees zeros instead
  // of old values.
  for (int16_t &t : taps->tap) t = 0;
  const uint32_t c = rebased(channel, intf);
  DieLock lock(die);
  // Unlike the SNR calls, this one gives up without the lock: the select and value registers work
  // as a pair, and another user changing the selection in between would make a value belong to the
  // wrong tap.
  if (!lock.held()) return -1;
  vega_reg_channel_rmw(die, c, dreg::ffe_select, (subch & 0xffffu) << 4, 0x1f0u);
  for (uint32_t i = 0; i < ffe_taps; ++i) {
    vega_reg_channel_rmw(die, c, dreg::ffe_select, i, 0xfu);
    const int v = vega_reg_channel_read(die, c, dreg::ffe_value) & 0x7f;
    // Sign-extends 7 bits: 0x3f stays 63, 0x40 becomes -64 and 0x7f becomes -1.
    taps->tap[i] = static_cast<int16_t>(v < 64 ? v : v - 128);
  }
  return lock.release() ? -1 : 0;
}

const char *vega_rx_dsp_dbg_translate_ffe_tap_index(int index) {
  // As unsigned, a negative index turns into a large number, so one comparison refuses both ends.
  const unsigned i = static_cast<unsigned>(index);
  return i < ffe_taps ? tap_names[i] : "Invalid FFE Tap Index";
}

// Prints taps the caller has already read; the die and channel go into the heading and no register
// is touched.
int vega_rx_dsp_ffe_taps_print(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t subch,
                               const vega_rx_dsp_ffe_taps_t *taps) {
  VEGA_INTF_GUARD(intf, -1);
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_print", "\n");
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_print", "==================================\n");
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_print", "DSP FFE Tap Values\n");
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_print", "Die: 0x%x  Channel: %d  FFE Sub-Channel: %d\n", die,
               static_cast<int>(channel), static_cast<int>(subch & 0xffffu));
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_print", "%-8s %-24s %s\n", "Index", "Tap", "Value");
  for (uint32_t i = 0; i < ffe_taps; ++i)
    if constexpr (older_build)
      ZERUD_PRINTF("vega_rx_dsp_ffe_taps_print", "%-8d %-24s %d\n", static_cast<int>(i),
                   vega_rx_dsp_dbg_translate_ffe_tap_index(static_cast<int>(i)), taps->tap[i]);
    else
      ZERUD_PRINTF("vega_rx_dsp_ffe_taps_print", "%-8d %-24s % 3d\n", static_cast<int>(i),
                   vega_rx_dsp_dbg_translate_ffe_tap_index(static_cast<int>(i)), taps->tap[i]);
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_print", "\n");
  return 0;
}

// Reads the taps and draws them as a chart, one column per tap and larger values higher up. The
// chart is printed even when the query fails, and the query's result is returned at the end.
int vega_rx_dsp_ffe_taps_query_dump(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t subch) {
  VEGA_INTF_GUARD(intf, -1);
  vega_rx_dsp_ffe_taps_t taps;
  const int rc = vega_rx_dsp_ffe_taps_query(die, channel, intf, subch, &taps);
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "FFE Taps\n");
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "      ");
  // Positions are relative to the main cursor, which is tap index 3, hence -3 to 6. The width of
  // 11 matches one chart column.
  for (int pos = -3; pos <= 6; ++pos) ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "%-11d", pos);
  ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "\n");
  chart_border();
  for (int r = 0; r < chart_rows; ++r) {
    chart_label(r);
    for (uint32_t i = 0; i < ffe_taps; ++i) {
      const int t = taps.tap[i];
      // Text can only be written row by row, so each row goes through all taps and shows those
      // that fall in it. Both number forms and the blank are three characters wide, which keeps
      // the columns straight.
      if (tap_row(t) != r)
        ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "   ");
      else if (t < 0)
        ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "-%-2d", -t);
      else
        ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "%-2d ", t);
      if (i + 1 < ffe_taps) ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "........");
    }
    ZERUD_PRINTF("vega_rx_dsp_ffe_taps_query_dump", "\n");
  }
  chart_border();
  return rc;
}

int vega_rx_dsp_set_mu(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t group, uint32_t mu) {
  VEGA_INTF_GUARD(intf, -1);
  // Group 3 has no register and is turned down like a number past the table.
  if (group >= 16 || mu_groups[group].reg == 0) return -1;
  const MuGroup &g = mu_groups[group];
  vega_reg_channel_rmw(die, rebased(channel, intf), g.reg, (mu & 0xffffu) << g.shift, g.mask);
  return 0;
}

// Sets the steps of groups 4 to 14 to zero; groups 0 to 2 and 15 keep theirs. The earlier steps
// are not saved, so undoing a freeze means setting each group again with vega_rx_dsp_set_mu.
int vega_rx_dsp_freeze(uint32_t die, uint32_t channel, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  int rc = 0;
  for (uint32_t g = freeze_first; g <= freeze_last; ++g) rc |= vega_rx_dsp_set_mu(die, channel, intf, g, 0);
  return rc;
}

}  // extern "C"

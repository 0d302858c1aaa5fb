// FEC and PCS statistics of a lane: the lane serving a channel, snapshots, the counters record, idle monitor,
// invalid counts, symbol error histogram, BIP counters, FEC capture and the prints.
#include <string.h>

#include <initializer_list>

#include "core/internal.h"
#include "vega/vega_fpcs.h"
#include "vega/vega_identity.h"
#include "vega/vega_mcu.h"

namespace VEGA_NS {
namespace {

// Block registers (reset, bypass, snapshot, idle pairs) are named at their ingress copy, the egress copy 0x5000
// higher; bit 11 of the bypass register latches the block counters. Lane registers are rebased by channel.
constexpr uint32_t egress_offset = 0x5000;
// Compared with the whole control word before any bit of it is tested. The value has bits 7 and 11
// set, so the later bit tests could otherwise take such a lane for one with its monitor running.
constexpr uint32_t idle_off = 0xbada;
// Lanes per direction, and the bound for the bit tables. Lane numbers from lane_of can be higher,
// because they come from a 4-bit field and may then have 2 or 4 added.
constexpr uint32_t lanes = 8;
// Lane number reported as in reset by vega_fpcs_fec_stats_query. It is past the last lane, so
// lane_mask gives 0 for it and the reset register alone could not show it.
constexpr uint32_t lane_absent_reset = 15;
constexpr uint32_t block_latch = 0x0800;
// Indexes for vega_ireg_read and vega_ireg_write, not channel registers. The two capture blocks
// adjoin: 0x90 plus 22 words is 0xa6, where the ingress block starts.
constexpr uint32_t capture_egress = 0x90;
constexpr uint32_t capture_ingress = 0xa6;
constexpr uint32_t capture_words = 22;
// Values of the 4-bit mode field in bits 8 to 11 of a lane's source word. The prints compare modes
// by order, so a state below 3 counts as having no symbol error bins.
constexpr uint32_t state_rs528 = 3;
constexpr uint32_t state_rs544 = 4;
constexpr uint32_t rs528_last_bin = 7;
constexpr uint32_t older_idle_pair_select_bit = 9;  // of the block's pair register

// Both titles go through a %28s field. This one is exactly 28 characters and the egress one 27, so
// the right-hand border of the table heads lines up; a longer title would push it out.
const char *const ingress_title = "Ingress (Line RX to Host TX)";
const char *const egress_title = "Egress (Host RX to Line TX)";

// Rev B dies are the ones read for symbol error bins, invalid counts and block codewords.
// Elsewhere those values are reported as 0.
bool zidov(uint32_t die) { return vega_hw_rev(die) == VEGA_CHIP_ID_REV_B; }
uint32_t block(uint32_t reg, bool ingress) { return ingress ? reg : reg + egress_offset; }
// Lane registers of the direction: lane n for ingress, n + 8 for egress.
uint32_t lane_channel(uint32_t lane, bool ingress) { return ingress ? lane : lane + 8; }

// The lane's bit in a block register; lanes without one (8 and above) have none.
uint32_t lane_mask(uint32_t lane, bool ingress) {
  // Must come before the table lookup, since lane_of can return numbers past the tables. A zero
  // mask makes the bypass and reset tests false and turns a snapshot into writing the register
  // back with no strobe.
  if (lane >= lanes) return 0;
  // The tables give a bit position for each lane, so lane n is not necessarily bit n. A table
  // entry of 5 gives the mask 0x20.
  return 1u << (ingress ? order[lane] : g_vega_egress_order[lane]);
}

// Joins two 16-bit registers, reading the high word first: 0x0001 and 0x0002 give 0x00010002. The
// separate statement for the high word fixes the order, which the operands of a single |
// expression would not.
uint32_t read32(uint32_t die, uint32_t ch, uint32_t lo, uint32_t hi) {
  const uint32_t h = vega_reg_channel_read(die, ch, hi);
  return h << 16 | vega_reg_channel_read(die, ch, lo);
}
// The symbol error bins and the pair counters read the low word first.
uint32_t read32_low_first(uint32_t die, uint32_t ch, uint32_t lo, uint32_t hi) {
  // Kept as its own statement so that the low word is certain to be read before the high one.
  const uint32_t l = vega_reg_channel_read(die, ch, lo);
  return static_cast<uint32_t>(vega_reg_channel_read(die, ch, hi)) << 16 | l;
}

// Result of lane_of. The lane can be 8 or more, so it has to pass through lane_mask or a similar
// bound before it indexes anything. The pair flag describes the lane named in the source word,
// before any shift to a slave lane.
struct LaneOf {
  uint32_t lane;
  bool pair;
  uint16_t source;
};

// The FEC/PCS lane serving a channel.
LaneOf lane_of(uint32_t die, uint32_t channel, bool ingress) {
  LaneOf r{};
  // The source register is indexed by channel, but its low four bits name a lane. The status and
  // configuration reads below therefore use that lane and not the channel.
  r.source = vega_reg_read(die, (ingress ? reg::ingress_source : reg::egress_source) + channel);
  const uint32_t m = r.source & 0xfu;
  const uint16_t w = vega_reg_read(die, (ingress ? reg::ingress_status : reg::egress_status) + m);
  r.pair = (vega_reg_channel_read(die, lane_channel(m, ingress), reg::fec_config) & 0x3000u) == 0x3000u;
  r.lane = m;
  const bool muxed = (w >> 12) & 3u, slave = ((w >> 8) & 3u) == 1;
  // A muxed slave is served by a lane further up, 2 on for a pair and 4 on otherwise. With source
  // nibble 1 and status 0x1100, both fields read 1, so the lane becomes 5, or 3 when the pair bits
  // are set.
  if (muxed && slave) r.lane = m + (r.pair ? 2 : 4);
  return r;
}

// Set and clear bit 11 of the direction's bypass register.
void pulse_block_latch(uint32_t die, bool ingress) {
  // The bypass bits of the lanes share this register with the latch bit. Masked updates leave them
  // as they are, where a plain write would change which lanes are bypassed.
  const uint32_t a = block(reg::fec_bypass, ingress);
  vega_reg_rmw(die, a, block_latch, block_latch);
  vega_reg_rmw(die, a, 0, block_latch);
}

// Strobes all sixteen snapshot bits and then the block latch, without looking at which lanes use
// block counters. It takes no lock itself; the two table dumps call it while they hold the die
// lock.
void latch_direction(uint32_t die, bool ingress) {
  vega_reg_write(die, block(reg::fec_snapshot, ingress), 0xffff);
  vega_reg_write(die, block(reg::fec_snapshot, ingress), 0);
  pulse_block_latch(die, ingress);
}

const char *yes_dots(bool v) { return v ? "yes" : ".."; }

// The table heads carry the direction's title; each is one print.
void print_stats_head(const char *name, const char *title) {
  // This is not a template, so both branches are compiled in either build and both must stay
  // valid. The columns here have to match those in stats_row and in the table foot.
  if constexpr (older_build) {
    ZERUD_PRINTF(name,
                 "  ----+-----+-------+--------+-----------+-----------+-------------+------+\n"
                 "      | %28s                                      |\n"
                 "  Ch# | on  | align | mode   | codewords | corrected | uncorrected | ierr |\n"
                 "  ----+-----+-------+--------+-----------+-----------+-------------+------+\n",
                 title);
  } else {
    ZERUD_PRINTF(name,
                 "  ----+-----+-------+--------+------+-----------+-----------+-------------+------+\n"
                 "      | %28s                                             |\n"
                 "  Ch# | on  | align | mode   | bins | codewords | corrected | uncorrected | ierr |\n"
                 "  ----+-----+-------+--------+------+-----------+-----------+-------------+------+\n",
                 title);
  }
}

// The eight channel columns are written out in the text, so this head and symbol_foot must change
// together with the lanes constant that drives the loops in stats_pass.
void print_symbol_head(const char *name, const char *title) {
  if constexpr (older_build) {
    ZERUD_PRINTF(name,
                 "  ----+-----------+-----------+-----------+-----------+-----------+-----------+-----------+---------"
                 "--+\n      | %28s RS-FEC Symbol Error per Frame                                    |\n  Bin |   "
                 "Ch 0    |  Ch 1     |  Ch 2     |   Ch 3    |   Ch 4    |   Ch 5    |  Ch 6     |  Ch 7     |\n  --"
                 "--+-----------+-----------+-----------+-----------+-----------+-----------+-----------+-----------+\n",
                 title);
  } else {
    ZERUD_PRINTF(name,
                 "  ----+-----------+-----------+-----------+-----------+-----------+-----------+-----------+---------"
                 "--+\n      | %28s RS-FEC Symbol Errors per Code Word                               |\n  Bin |   "
                 "Ch 0    |  Ch 1     |  Ch 2     |   Ch 3    |   Ch 4    |   Ch 5    |  Ch 6     |  Ch 7     |\n  --"
                 "--+-----------+-----------+-----------+-----------+-----------+-----------+-----------+-----------+\n",
                 title);
  }
}

constexpr const char *older_stats_foot = "  ----+-----+-------+--------+-----------+-----------+-------------+------+\n\n";
constexpr const char *current_stats_foot =
    "  ----+-----+-------+--------+------+-----------+-----------+-------------+------+\n\n";
// The terminology under the statistics table; the current table adds the bins line.
constexpr const char *stats_terminology_head =
    "\nTerminology:\n  Ch#         = The physical channel number\n"
    "  on          = The FEC/PCS is active (not bypassed)\n"
    "  align       = The FEC/PCS lane has detected valid alignment markers\n";
constexpr const char *stats_terminology_bins =
    per_build("  bins        = The FEC/PCS lane has bin/histogram mode enable\n", "");
constexpr const char *stats_terminology_tail =
    "  fcode       = The FEC/PCS is operating in Firecode mode\n"
    "  codewords   = The number of FEC codewords in the last sample window\n"
    "  corrected   = The number of corrected codewords in the last sample window\n"
    "  uncorrected = The number of uncorrected codewords in the last sample window\n"
    "  ierr        = The number of non-idle frames detected by the idle monitor\n"
    "                (ignore if not using the idle generator)\n\n";
// The older table has no bins column.
constexpr const char *stats_foot = per_build(current_stats_foot, older_stats_foot);
const char *const symbol_foot =
    "  ----+-----------+-----------+-----------+-----------+-----------+-----------+-----------+-----------+\n\n";

void stats_row(const char *name, uint32_t c, const vega_fpcs_fec_stats_t &s) {
  // One column covers two flags: a channel shows "yes" when it is neither bypassed nor in reset.
  // Lane 15 is flagged as in reset by the query, so it shows dots.
  const char *on = s.in_bypass || s.in_reset ? ".." : "yes";
  if constexpr (older_build) {
    ZERUD_PRINTF(name, "  %3d | %3s | %5s | %6s |%10u |%10u | %11u |%5u |\n", c, on, yes_dots(s.aligned),
                 vega_dbg_translate_fec_state(s.mode), s.codewords, s.corrected, s.uncorrected, s.idle_err);
  } else {
    ZERUD_PRINTF(name, "  %3d | %3s | %5s | %6s | %4s |%10u |%10u | %11u |%5u |\n", c, on, yes_dots(s.aligned),
                 vega_dbg_translate_fec_state(s.mode), yes_dots(s.symbol_hist_on), s.codewords, s.corrected,
                 s.uncorrected, s.idle_err);
  }
}

// One direction of the statistics table: the counters of every lane, then their symbol error bins. RS528 corrects
// at most 7 symbols a codeword, so its bins past 7 and every bin of a non-RS state print "-".
void stats_pass(const char *name, uint32_t die, bool ingress) {
  const uint32_t intf = ingress ? VEGA_INTF_LRX : VEGA_INTF_HRX;
  const char *title = ingress ? ingress_title : egress_title;
  vega_fpcs_fec_stats_t st[lanes] = {};
  // All records are read before anything is printed. They are kept because the second table needs
  // each lane's mode and bins again, and this way both tables show the same reading.
  for (uint32_t c = 0; c < lanes; ++c) vega_fpcs_fec_stats_query(die, c, intf, &st[c]);
  print_stats_head(name, title);
  for (uint32_t c = 0; c < lanes; ++c) stats_row(name, c, st[c]);
  ZERUD_PRINTF(name, "%s", stats_foot);
  print_symbol_head(name, title);
  // Bins are numbered from 1 and the array from 0, so bin 1 is symbol_err[0] and bin 15 is
  // symbol_err[14].
  for (uint32_t b = 1; b <= 15; ++b) {
    ZERUD_PRINTF(name, "  %3d |", b);
    for (uint32_t c = 0; c < lanes; ++c) {
      const uint32_t m = st[c].mode;
      // In mode 3, bin 7 prints symbol_err[6] and bin 8 prints "-". In mode 4 all 15 bins print as
      // numbers.
      if (m < state_rs528 || (m == state_rs528 && b > rs528_last_bin)) ZERUD_PRINTF(name, "%10s |", "-");
      else ZERUD_PRINTF(name, "%10u |", st[c].symbol_err[b - 1]);
    }
    ZERUD_PRINTF(name, "\n");
  }
  ZERUD_PRINTF(name, "%s", symbol_foot);
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// Strobes the snapshot bits of the lane behind one channel, or of both lanes of a pair, and leaves
// the other bits of the direction as they were read.
int vega_fpcs_stats_snapshot(uint32_t die, uint32_t channel, uint32_t intf) {
  const bool ingress = vega_is_ingress(intf);
  const LaneOf l = lane_of(die, channel, ingress);
  uint32_t mask;
  if (l.pair) {
    // Either lane of a pair leads to the same two adjacent bits, found from the even lane. For
    // egress lane 5 the even lane is 4 and the mask is 3 << 4, or 0x30. An even lane of 8 or more
    // gives no bits.
    const uint32_t even = l.lane & ~1u;
    mask = even >= lanes ? 0 : 3u << (ingress ? order[even] : even);
  } else {
    mask = lane_mask(l.lane, ingress);
  }
  const uint32_t snap = block(reg::fec_snapshot, ingress);
  const uint16_t v = vega_reg_read(die, snap);
  // Raising and then clearing the bits makes the strobe. Both writes start from the value read
  // above, so the lane's bits end low even if they were already set.
  vega_reg_write(die, snap, v | mask);
  vega_reg_write(die, snap, v & ~mask);
  // Bit 10 marks a lane that counts in the block counters, the same bit that
  // vega_fpcs_fec_stats_query uses to choose them. Such a lane also needs the latch in the bypass
  // register.
  if (bit(vega_reg_channel_read(die, lane_channel(l.lane, ingress), reg::fec_control), 10))
    pulse_block_latch(die, ingress);
  return 0;
}

// The stats query does not strobe anything itself, so a caller that wants fresh counters takes a
// snapshot first and queries afterwards.
int vega_fpcs_stats_snapshot_all(uint32_t die, uint32_t intf) {
  latch_direction(die, vega_is_ingress(intf));
  return 0;
}

// The tests run in priority order: the off value, pair mode, control bit 11, then control bit 7.
// The first that matches decides, and a lane matching none is reported as disabled.
bool vega_fpcs_idle_monitor_is_enabled(uint32_t die, uint32_t lane, uint32_t intf) {
  const uint32_t ch = vega_channel_rebase_to_ingress(lane, static_cast<vega_intf_t>(intf));
  const uint16_t a = vega_reg_channel_read(die, ch, reg::fec_control);
  const uint16_t b = vega_reg_channel_read(die, ch, reg::fec_config);
  if (a == idle_off) return false;
  // In pair mode the enable sits in the direction's block register, where either of bits 8 and 9
  // is enough. The answer does not depend on which lane was asked for.
  if ((b & 0x3000u) == 0x3000u)
    return (vega_reg_read(die, block(reg::fec_idle_pair_enable, vega_is_ingress(intf))) & 0x300u) != 0;
  if (bit(a, 11)) return bit(vega_reg_channel_read(die, ch, reg::fec_align_select), 15);
  if (bit(a, 7)) return (a & 0x3000u) != 0;
  return false;
}

// Picks the counter by chip revision and lane mode. Rev B gives a 32-bit count from either the
// block's pair registers or the lane. Other revisions use the mux type in the status word to
// choose a single register.
uint32_t vega_fpcs_idle_monitor_error_count(uint32_t die, uint32_t lane, uint32_t intf) {
  DieLock lock(die);
  const bool ingress = vega_is_ingress(intf);
  const uint32_t ch = vega_channel_rebase_to_ingress(lane, static_cast<vega_intf_t>(intf));
  // The ingress register names serve both directions here, because the rebased channel already
  // carries the direction.
  const uint16_t w = vega_reg_channel_read(die, ch, reg::ingress_status);
  const uint16_t s = older_build ? 0 : vega_reg_channel_read(die, ch, reg::ingress_source);
  uint32_t count = 0;
  if (zidov(die)) {
    const uint16_t cfg = vega_reg_channel_read(die, ch, reg::fec_config);
    if ((cfg & 0x3000u) == 0x3000u) {
      // Which position of the pair counts follows the master lane of the source word; the older firmware names
      // it in bit 9 of the block's pair register.
      const bool other =
          older_build ? bit(vega_reg_read(die, block(reg::fec_idle_pair_enable, ingress)), older_idle_pair_select_bit)
                      : (s & 0xfu) == (ingress ? 3u : 5u);
      // A pair counter is two consecutive block registers, low word at the chosen address and high
      // word right after it. The low word is read first, as in read32_low_first.
      const uint32_t lo = block(other ? reg::fec_idle_pair_b : reg::fec_idle_pair_a, ingress);
      const uint32_t l = vega_reg_read(die, lo);
      count = static_cast<uint32_t>(vega_reg_read(die, lo + 1)) << 16 | l;
    } else {
      count = read32_low_first(die, ch, reg::fec_idle_lane_b, reg::fec_idle_lane_b + 1);
    }
  } else {
    // Type 1 reads the counter shared by the block and type 0 the lane's own. Types 2 and 3 read
    // neither, so the count stays 0.
    const uint32_t type = (w >> 12) & 3u;
    if (type == 1) count = vega_reg_read(die, block(reg::fec_idle_block_a, ingress));
    else if (type == 0) count = vega_reg_channel_read(die, ch, reg::fec_idle_lane);
  }
  lock.release();
  return count;
}

// Common body of the two invalid counters, which differ only in the register. Dies other than rev
// B give 0 without the register being read.
static uint16_t invalid_count(uint32_t die, uint32_t lane, uint32_t intf, uint32_t reg) {
  DieLock lock(die);
  const uint32_t ch = vega_channel_rebase_to_ingress(lane, static_cast<vega_intf_t>(intf));
  const uint16_t v = zidov(die) ? vega_reg_channel_read(die, ch, reg) : 0;
  lock.release();
  return v;
}

uint16_t vega_fpcs_invalid_sh_count(uint32_t die, uint32_t lane, uint32_t intf) {
  return invalid_count(die, lane, intf, reg::fec_invalid_sh);
}

uint16_t vega_fpcs_invalid_bt_count(uint32_t die, uint32_t lane, uint32_t intf) {
  return invalid_count(die, lane, intf, reg::fec_invalid_bt);
}

int vega_fpcs_symbol_error_histogram_query(uint32_t die, uint32_t lane, uint32_t intf, uint8_t upper,
                                           uint32_t bins[15]) {
  // The caller's array must hold 15 entries. Clearing it first means that bins which are not read,
  // such as the upper seven when upper is 0, come back as zero.
  memset(bins, 0, 15 * sizeof(uint32_t));
  DieLock lock(die);
  const uint32_t ch = vega_channel_rebase_to_ingress(lane, static_cast<vega_intf_t>(intf));
  if (zidov(die))
    for (uint32_t i = 0; i < 8; ++i)
      bins[i] = read32_low_first(die, ch, reg::fec_bins + 2 * i, reg::fec_bins + 2 * i + 1);
  if (upper) {
    // The upper bins are reached through an index and a data register, two words to a bin. The
    // last pass, i = 6, selects words 12 and 13 for bins[14]. Each data read must follow its own
    // index write, since another index write in between would select a different word.
    for (uint32_t i = 0; i < 7; ++i) {
      vega_reg_channel_write(die, ch, reg::fec_bin_index, 2 * i);
      const uint32_t lo = vega_reg_channel_read(die, ch, reg::fec_bin_data);
      vega_reg_channel_write(die, ch, reg::fec_bin_index, 2 * i + 1);
      const uint32_t hi = vega_reg_channel_read(die, ch, reg::fec_bin_data);
      bins[8 + i] = (hi << 16) + lo;
    }
  }
  lock.release();
  return 0;
}

// Fills the record from the lane that lane_of finds for the channel, so the lane read may differ
// from the channel number. Registers are read as they stand, with no snapshot taken here.
int vega_fpcs_fec_stats_query(uint32_t die, uint32_t channel, uint32_t intf, vega_fpcs_fec_stats_t *stats) {
  const bool ingress = vega_is_ingress(intf);
  const LaneOf l = lane_of(die, channel, ingress);
  const uint32_t k = l.lane, ch = lane_channel(k, ingress);
  // The same bit selects where the idle monitor enable is looked up. Here it decides which
  // register reports alignment: bit 0 of one or bit 15 of the other.
  const bool alt = bit(vega_reg_channel_read(die, ch, reg::fec_align_select), 15);
  stats->aligned = alt ? bit(vega_reg_channel_read(die, ch, reg::fec_aligned_1g25), 0)
                       : bit(vega_reg_channel_read(die, ch, reg::fec_server0), 15);
  const uint16_t reset = vega_reg_read(die, block(reg::fec_reset, ingress));
  const uint16_t bypass = vega_reg_read(die, block(reg::fec_bypass, ingress));
  const uint32_t mask = lane_mask(k, ingress);
  stats->in_bypass = (bypass & mask) != 0;
  stats->in_reset = (reset & mask) != 0 || k == lane_absent_reset;
  // These helpers rebase the lane themselves, so they are given the plain lane and the interface,
  // not the already shifted ch.
  stats->idle_on = vega_fpcs_idle_monitor_is_enabled(die, k, intf);
  stats->idle_err = vega_fpcs_idle_monitor_error_count(die, k, intf);
  stats->invalid_sh = vega_fpcs_invalid_sh_count(die, k, intf);
  stats->invalid_bt = vega_fpcs_invalid_bt_count(die, k, intf);
  stats->fec_block_counters = bit(vega_reg_channel_read(die, ch, reg::fec_control), 10);
  // The mode comes from the source word of the serving lane, not that of the channel. A word of
  // 0x0405 gives mode 4, the RS544 state.
  stats->mode = (vega_reg_read(die, (ingress ? reg::ingress_source : reg::egress_source) + k) >> 8) & 0xfu;
  if (zidov(die)) {
    const uint16_t cfg = vega_reg_channel_read(die, ch, reg::fec_config);
    stats->cfg_bit4 = bit(cfg, 4);
    stats->symbol_hist_on = bit(cfg, 9);
    // The upper seven bins are requested when the histogram is on and the mode is RS544. In other
    // cases they stay zero, which is why the table prints "-" for them in RS528.
    vega_fpcs_symbol_error_histogram_query(die, k, intf, stats->symbol_hist_on && stats->mode == state_rs544,
                                           stats->symbol_err);
  } else {
    stats->cfg_bit4 = 0;
    stats->symbol_hist_on = 0;
    memset(stats->symbol_err, 0, sizeof(stats->symbol_err));
  }
  // Block counters come in two parts, a and b, that are added together. The sums are 32-bit and
  // wrap on overflow. The codeword counter is read on rev B and is 0 on other dies.
  if (stats->fec_block_counters) {
    stats->codewords = zidov(die) ? read32(die, ch, reg::fec_block_codewords_a, reg::fec_block_codewords_a + 1) +
                                        read32(die, ch, reg::fec_block_codewords_b, reg::fec_block_codewords_b + 1)
                                  : 0;
    stats->corrected = read32(die, ch, reg::fec_block_corrected_a, reg::fec_block_corrected_a + 1) +
                       read32(die, ch, reg::fec_block_corrected_b, reg::fec_block_corrected_b + 1);
    stats->uncorrected = read32(die, ch, reg::fec_block_uncorrected_a, reg::fec_block_uncorrected_a + 1) +
                         read32(die, ch, reg::fec_block_uncorrected_b, reg::fec_block_uncorrected_b + 1);
  } else {
    stats->codewords = read32(die, ch, reg::fec_codewords, reg::fec_codewords + 1);
    stats->corrected = read32(die, ch, reg::fec_corrected, reg::fec_corrected + 1);
    stats->uncorrected = read32(die, ch, reg::fec_uncorrected, reg::fec_uncorrected + 1);
    if (l.pair) {
      // The partner is the other lane of the even and odd pair: lane 2 goes with 3 and lane 3 with
      // 2. Its counts are added so that either lane of the pair gives the total for both.
      const uint32_t other = lane_channel((k & 1u) ? k - 1 : k + 1, ingress);
      stats->codewords += read32(die, other, reg::fec_codewords, reg::fec_codewords + 1);
      stats->corrected += read32(die, other, reg::fec_corrected, reg::fec_corrected + 1);
      stats->uncorrected += read32(die, other, reg::fec_uncorrected, reg::fec_uncorrected + 1);
    }
  }
  return 0;
}

// Reads five consecutive lane registers. If the lock is not obtained, bip is left unwritten and
// the result is -1; if the release fails, bip is filled but the result is still -1.
int vega_fpcs_bip_counters_query(uint32_t die, uint32_t channel, uint32_t intf, uint16_t bip[5]) {
  const uint32_t ch = vega_channel_rebase_to_ingress(channel, static_cast<vega_intf_t>(intf));
  DieLock lock(die);
  if (!lock.held()) return -1;
  for (uint32_t i = 0; i < 5; ++i) bip[i] = vega_reg_channel_read(die, ch, reg::fec_bip + i);
  return lock.release() ? -1 : 0;
}

int vega_fpcs_fec_capture_snapshot_cfg(uint32_t die, const uint8_t v[2]) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t w = vega_ireg_read(die, capture_egress);
  // The low 24 bits are kept and the top byte is rebuilt, so bits 28 to 30 become 0. With v = {1,
  // 5} the top byte is 0x85. A non-zero v[0] counts as 1, and v[1] is cut to four bits.
  vega_ireg_write(die, capture_egress,
                  (w & 0x00ffffffu) | static_cast<uint32_t>(v[0] ? 1u : 0u) << 31 | (v[1] & 0xfu) << 24);
  return lock.release() ? -1 : 0;
}

int vega_fpcs_fec_capture_snapshot_query(uint32_t die, uint8_t v[2]) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t w = vega_ireg_read(die, capture_egress);
  v[0] = bit(w, 31);
  v[1] = (w >> 24) & 0xfu;
  return lock.release() ? -1 : 0;
}

int vega_fpcs_fec_capture_ctrl_cfg(uint32_t die, uint32_t intf, const uint8_t v[2]) {
  const uint32_t n = vega_is_ingress(intf) ? capture_ingress : capture_egress;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t w = vega_ireg_read(die, n) & ~0x00c00000u;
  // The two flags replace bits 23 and 22, and {1, 0} adds 0x00800000. Both must be 0 or 1, because
  // they are shifted in without a mask: a 2 in v[1] would land on bit 23.
  vega_ireg_write(die, n, w | static_cast<uint32_t>(v[0]) << 23 | static_cast<uint32_t>(v[1]) << 22);
  return lock.release() ? -1 : 0;
}

int vega_fpcs_fec_capture_ctrl_query(uint32_t die, uint32_t intf, uint8_t v[2]) {
  const uint32_t n = vega_is_ingress(intf) ? capture_ingress : capture_egress;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t w = vega_ireg_read(die, n);
  // The release is checked before the results are stored, so v is untouched on every failure. The
  // snapshot query above differs, having already filled v when its release fails.
  if (lock.release()) return -1;
  v[0] = bit(w, 23);
  v[1] = bit(w, 22);
  return 0;
}

int vega_fpcs_fec_capture_stats_query(uint32_t die, uint32_t intf, vega_fpcs_fec_capture_stats_t *s) {
  const uint32_t n = vega_is_ingress(intf) ? capture_ingress : capture_egress;
  // Set before the lock is tried, so these two fields are written even when the call returns -1
  // for want of the lock.
  s->status_code = 0;
  s->status_valid = 1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  uint32_t w[capture_words];
  // The whole block is copied first and decoded from the copy, so each register is read once. For
  // ingress that is 0xa6 to 0xbb.
  for (uint32_t i = 0; i < capture_words; ++i) w[i] = vega_ireg_read(die, n + i);
  // Word 0 packs several fields. A value of 0x125 gives mode 5, field 2, bit 7 clear and bit 8
  // set.
  s->ctrl_mode = w[0] & 7u;
  s->ctrl_field = (w[0] >> 4) & 7u;
  s->ctrl_bit7 = bit(w[0], 7);
  s->ctrl_bit8 = bit(w[0], 8);
  s->ctrl_bit9 = bit(w[0], 9);
  s->ctrl_bit10 = bit(w[0], 10);
  s->count_1 = w[1];
  s->count_2 = w[2];
  s->count_3 = w[3];
  for (uint32_t i = 0; i < 5; ++i) s->words_4_8[i] = w[4 + i];
  for (uint32_t i = 0; i < 10; ++i) s->words_9_18[i] = w[9 + i];
  s->word_19_lo = w[19] & 0xffffu;
  s->word_19_hi = w[19] >> 16;
  s->word_20 = w[20];
  s->word_21_lo = w[21] & 0xffffu;
  s->word_21_hi = w[21] >> 16;
  return lock.release() ? -1 : 0;
}

int vega_fpcs_idle_monitor_enable(uint32_t, uint32_t, uint32_t, bool) { return -1; }

// Prints a record the caller has already filled and reads no counters itself. The die, channel and
// interface serve as labels in the heading.
int vega_fpcs_fec_stats_dump(uint32_t die, uint32_t channel, uint32_t intf, const vega_fpcs_fec_stats_t *s) {
  static const char name[] = "vega_fpcs_fec_stats_dump";
  const auto yn = [](uint8_t v) { return v ? "yes" : "no"; };
  ZERUD_PRINTF(name, "\n%s FEC Statistics (die=0x%x, ch=%d)\n", vega_is_ingress(intf) ? ingress_title : egress_title,
               die, channel);
  ZERUD_PRINTF(name, "-----------------------------------\n");
  if constexpr (older_build) {
    // The older record view: no idle monitor flag, histogram flag, invalid counts or bins.
    ZERUD_PRINTF(name,
                 "  in_bypass   = %s\n  in_reset    = %s\n  aligned     = %s\n  mode        = %s\n"
                 "  codewords   = %u\n  corrected   = %u\n  uncorrected = %u\n  idle_err    = %u\n\n",
                 yn(s->in_bypass), yn(s->in_reset), yn(s->aligned), vega_dbg_translate_fec_state(s->mode), s->codewords,
                 s->corrected, s->uncorrected, s->idle_err);
    return 0;
  } else {
    ZERUD_PRINTF(name,
                 "  in_bypass           = %s\n  in_reset            = %s\n  aligned             = %s\n"
                 "  idle_on             = %s\n  symbol_hist_on      = %s\n  mode                = %s\n"
                 "  codewords           = %u\n  corrected           = %u\n  uncorrected         = %u\n"
                 "  idle_err            = %u\n  invalid sync header = %u\n  invalid block type  = %u\n",
                 yn(s->in_bypass), yn(s->in_reset), yn(s->aligned), yn(s->idle_on), yn(s->symbol_hist_on),
                 vega_dbg_translate_fec_state(s->mode), s->codewords, s->corrected, s->uncorrected, s->idle_err,
                 s->invalid_sh, s->invalid_bt);
    // The index printed is the array position, one lower than the bin number in the table:
    // symbol_err[0] is bin 1.
    for (int i = 0; i < 15; ++i) ZERUD_PRINTF(name, "  symbol_err[%d] = %u\n", i, s->symbol_err[i]);
    return 0;
  }
}

int vega_fpcs_fec_stats_query_dump(uint32_t die) {
  static const char name[] = "vega_fpcs_fec_stats_query_dump";
  {
    // Both blocks' counters are snapshot together under the die lock, so no other operation on the die sees a
    // half-strobed block; without the lock the table shows the last snapshot.
    DieLock lock(die);
    if (lock.held()) {
      // Both latches finish inside this scope, and the lock is dropped at its end, before the
      // printing. The helpers called from stats_pass take the lock again where they need it.
      latch_direction(die, true);
      latch_direction(die, false);
    }
  }
  ZERUD_PRINTF(name, "FEC Statistics (die=0x%x)\n", die);
  for (const bool ingress : {true, false}) stats_pass(name, die, ingress);
  ZERUD_PRINTF(name, "%s%s%s", stats_terminology_head, stats_terminology_bins, stats_terminology_tail);
  return 0;
}

int vega_fpcs_bip_counters_query_dump(uint32_t die) {
  static const char name[] = "vega_fpcs_bip_counters_query_dump";
  DieLock lock(die);
  if (!lock.held()) return -1;
  ZERUD_PRINTF(name, "\nPCS BIP Counters (die=%x)\n", die);
  ZERUD_PRINTF(name,
               " Ch# | Ingress                          | Egress\n     | BIP0 | BIP1 | BIP2 | BIP3 | BIP4 | BIP0 | "
               "BIP1 | BIP2 | BIP3 | BIP4\n-----+------+------+------+------+------+------+------+------+------+-------"
               "\n");
  // The counters must be latched before the loop reads them. The lock stays held from here through
  // the last row, and the per-channel queries take it again inside.
  latch_direction(die, true);
  latch_direction(die, false);
  for (uint32_t c = 0; c < lanes; ++c) {
    ZERUD_PRINTF(name, " %3d ", c);
    // Starting from zero means that a query which fails prints zeros for its channel, not leftover
    // stack contents.
    uint16_t in[5] = {}, eg[5] = {};
    vega_fpcs_bip_counters_query(die, c, VEGA_INTF_LRX, in);
    vega_fpcs_bip_counters_query(die, c, VEGA_INTF_HRX, eg);
    for (uint16_t v : in) ZERUD_PRINTF(name, "| %4u ", v);
    for (uint16_t v : eg) ZERUD_PRINTF(name, "| %4u ", v);
    ZERUD_PRINTF(name, "\n");
  }
  ZERUD_PRINTF(name, "-----+------+------+------+------+------+------+------+------+------+-------\n");
  return lock.release() ? -1 : 0;
}

int vega_fpcs_idle_monitor_status_query_dump(uint32_t die) {
  static const char name[] = "vega_fpcs_idle_monitor_status_query_dump";
  ZERUD_PRINTF(name,
               "Idle Monitor Status (die=0x%x)\n================================\n          | Ingress  | Egress\n"
               "----------+----+-----+----+-----\n  Channel | EN | CNT | EN | CNT\n----------+----+-----+----+-----\n",
               die);
  for (uint32_t lane = 0; lane < lanes; ++lane) {
    const bool eg = vega_fpcs_idle_monitor_is_enabled(die, lane, VEGA_INTF_HRX);
    const bool in = vega_fpcs_idle_monitor_is_enabled(die, lane, VEGA_INTF_LRX);
    // The counter is read when the monitor is enabled. A disabled monitor shows 0 beside "no",
    // whatever its registers hold. Counts in this table are hexadecimal, unlike the decimal ones
    // in the statistics table.
    const uint32_t in_count = in ? vega_fpcs_idle_monitor_error_count(die, lane, VEGA_INTF_LRX) : 0;
    const uint32_t eg_count = eg ? vega_fpcs_idle_monitor_error_count(die, lane, VEGA_INTF_HRX) : 0;
    ZERUD_PRINTF(name, "  %7d |%4s|%5x|%4s|%5x\n", lane, in ? "yes" : "no", in_count, eg ? "yes" : "no", eg_count);
  }
  return 0;
}

}  // extern "C"

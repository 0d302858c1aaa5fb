// FEC/PCS blocks of the simulated die, both directions: per FEC lane its state from the interfaces in service,
// RS-FEC traffic on the virtual clock (codewords at the lane's payload rate, symbol errors binomial at the link
// partner's SNR), the sample windows the snapshot registers latch, the FEC block counters, alignment with its
// latched interrupts, and the counters tests set. Ingress lane k is fed by LRX channel k, egress lane k by HRX
// channel k; the lane's FEC state is bits 8-11 of the direction's source word k.
#include <math.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {

namespace {

constexpr uint32_t dirs = 2;  // 0 ingress, 1 egress
constexpr uint32_t lanes_per_dir = 8;
constexpr uint32_t egress_offset = 0x5000;
constexpr uint32_t block_base[dirs] = {reg::fec_reset, reg::fec_reset + egress_offset};
constexpr uint32_t block_last[dirs] = {::vega_regmap::block::line_fec.last, ::vega_regmap::block::host_fec.last};
constexpr uint32_t source_word[dirs] = {reg::ingress_source, reg::egress_source};
constexpr uint32_t rx_side[dirs] = {1, 4};  // LRX, HRX
constexpr uint8_t ingress_order[lanes_per_dir] = {6, 7, 4, 5, 2, 3, 0, 1};

// Block registers by their ingress address (the egress copy is 0x5000 higher).
namespace breg {
constexpr uint32_t reset = reg::fec_reset;
constexpr uint32_t bypass = reg::fec_bypass;  // bit 11: latch the FEC block counters
constexpr uint32_t align_latched = reg::fec_align_latched;
constexpr uint32_t lane_up = reg::fec_lane_up;
constexpr uint32_t snapshot = reg::fec_snapshot;
}  // namespace breg
constexpr uint16_t block_latch_bit = 0x0800;

// Lane registers by their base address (lane k: channel k ingress, k + 8 egress).
namespace lreg {
constexpr uint32_t server0 = reg::fec_server0;  // bits 0-4 ID, 5 BKL, 6 AML; 8-14 server lane 1; 15 aligned
constexpr uint32_t server2 = reg::fec_server2;
constexpr uint32_t server4 = reg::fec_server4;
constexpr uint32_t bip = reg::fec_bip;  // five words
// Pairs: corrected 2d/31, uncorrected 2f/33, codewords 35/37.
constexpr uint32_t block_corrected = reg::fec_block_corrected_a;
constexpr uint32_t control = reg::fec_control;
constexpr uint32_t config = reg::fec_config;
constexpr uint32_t codewords = reg::fec_codewords;  // then corrected, uncorrected, bins 1-8 (low, high each)
constexpr uint32_t bins = reg::fec_bins;
constexpr uint32_t idle_a = reg::fec_idle_lane;
constexpr uint32_t status = reg::fec_status;  // bit 0 lane up, bits 4-5 tail errors; the rest write 1 to clear
constexpr uint32_t align_1g25 = reg::fec_aligned_1g25;
constexpr uint32_t invalid_sh = reg::fec_invalid_sh;
constexpr uint32_t invalid_bt = reg::fec_invalid_bt;
constexpr uint32_t bin_index = reg::fec_bin_index;
constexpr uint32_t bin_data = reg::fec_bin_data;
constexpr uint32_t idle_b = reg::fec_idle_lane_b;  // low, high
}  // namespace lreg
constexpr uint16_t control_default = 0xbada;  // idle monitor not enabled
constexpr uint16_t server_unused = 31;
constexpr uint16_t config_pair = 0x3000, config_histogram = 0x0200, control_block = 0x0400;

constexpr uint32_t rs528 = 3, rs544 = 4;
constexpr uint32_t upper_bins = 7;  // bins 9-15 behind the index/data pair

struct LaneKey {
  uint32_t dir;
  uint32_t lane;
  uint32_t base;
};

// Final address -> (direction, lane, base register), for the lane registers with behaviour.
std::unordered_map<uint32_t, LaneKey> build_lane_map() {
  constexpr uint32_t bases[] = {lreg::server0, lreg::server2,  lreg::server4,    lreg::control, lreg::status,
                                lreg::align_1g25, lreg::bin_index, lreg::bin_data};
  std::unordered_map<uint32_t, LaneKey> m;
  for (uint32_t dir = 0; dir < dirs; ++dir)
    for (uint32_t k = 0; k < lanes_per_dir; ++k)
      for (uint32_t base : bases) m[hostos_retimer_chip_address(dir ? k + 8 : k, base)] = LaneKey{dir, k, base};
  return m;
}
const std::unordered_map<uint32_t, LaneKey> &lane_map() {
  static const std::unordered_map<uint32_t, LaneKey> m = build_lane_map();
  return m;
}

uint32_t fec_lane_addr(uint32_t dir, uint32_t k, uint32_t base) {
  return hostos_retimer_chip_address(dir ? k + 8 : k, base);
}
uint32_t block_addr(uint32_t dir, uint32_t reg) { return reg + (dir ? egress_offset : 0); }
uint32_t bit_of(uint32_t dir, uint32_t k) { return dir ? k : ingress_order[k]; }

bool rev_b(const Die &d) {
  return (static_cast<uint32_t>(d.get(reg::chip_id_hi)) << 16 | d.get(reg::chip_id_lo)) == 0x76500210u;
}

}  // namespace

struct FecModel {
  struct Lane {
    uint64_t window_ns = 0;  // start of the lane counters' sample window
    uint64_t block_ns = 0;   // start of the FEC block counters' window
    std::array<uint32_t, upper_bins> upper{};
    uint32_t burst_snr_mdb = 0;
    double burst_fraction = 0.0;
    bool aligned = false;  // as last seen
  };
  std::array<std::array<Lane, lanes_per_dir>, dirs> lane{};
};

namespace {

FecModel &fec(Die &d) {
  if (!d.fec) d.fec = std::make_shared<FecModel>();
  return *d.fec;
}

uint32_t fec_state(const Die &d, uint32_t dir, uint32_t k) { return (d.get(source_word[dir] + k) >> 8) & 0xfu; }

// Probability that a 10-bit RS symbol is in error on a PAM4 link at s dB: each of its five PAM4 symbols is
// wrong with 1.5 Q(10^(s/20) / sqrt 5).
double symbol_error(uint32_t snr_mdb) {
  const double x = pow(10.0, snr_mdb / 20000.0) / sqrt(5.0);
  const double q = 0.5 * erfc(x / sqrt(2.0));
  return 1.0 - pow(1.0 - 1.5 * q, 5.0);
}

// P(i errored symbols in a codeword of n symbols), i = 0..16, and P(more than t).
struct Spread {
  std::array<double, 17> p{};
  double above_t = 0.0;
};
Spread binomial(uint32_t n, uint32_t t, double e) {
  Spread s;
  if (e <= 0.0) {
    s.p[0] = 1.0;
    return s;
  }
  // Logarithms keep the small tails exact enough at any SNR.
  const double le = log(e), lq = log1p(-e);
  auto term = [&](uint32_t i) {
    return exp(lgamma(n + 1.0) - lgamma(i + 1.0) - lgamma(n - i + 1.0) + i * le + (n - i) * lq);
  };
  for (uint32_t i = 0; i < s.p.size(); ++i) s.p[i] = term(i);
  for (uint32_t i = t + 1; i <= n; ++i) {
    const double v = term(i);
    s.above_t += v;
    if (v < s.above_t * 1e-17) break;
  }
  return s;
}

struct Window {
  uint64_t codewords = 0;
  uint64_t corrected = 0;
  uint64_t uncorrected = 0;
  std::array<uint64_t, 15> bins{};  // 1-15
};

uint32_t sat32(uint64_t v) { return v > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(v); }

// RS codewords per second of a lane, 0 when it carries none; n and t of its code.
double codeword_rate(Die &d, uint32_t dir, uint32_t k, const LaneView &v, uint32_t &n, uint32_t &t) {
  const uint32_t st = fec_state(d, dir, k);
  if (!v.ready || (st != rs528 && st != rs544)) return 0.0;
  n = st == rs544 ? 544 : 528;
  t = st == rs544 ? 15 : 7;
  const double bps = lane_data_rate(d, rx_side[dir], k) * 1000.0 * (v.nrz ? 1.0 : 2.0);
  return bps / (10.0 * n);
}

// What arrived on lane k between from_ns and now_ns. Every figure is the expected value rounded down.
Window traffic(Die &d, uint32_t dir, uint32_t k, uint64_t from_ns, uint64_t now_ns) {
  Window w;
  const LaneView v = lane_view(d, rx_side[dir], k, now_ns);
  uint32_t n = 0, t = 0;
  if (codeword_rate(d, dir, k, v, n, t) <= 0.0) return w;
  const uint64_t start = std::max(from_ns, v.ready_since_ns);
  if (now_ns <= start) return w;
  const uint64_t bits_per_s = static_cast<uint64_t>(lane_data_rate(d, rx_side[dir], k)) * 1000u * (v.nrz ? 1u : 2u);
  // Whole codewords of the window: rate x time / (10 n) in integers (the product needs 128 bits).
  const unsigned __int128 num = static_cast<unsigned __int128>(bits_per_s) * (now_ns - start);
  const unsigned __int128 den = static_cast<unsigned __int128>(1000000000u) * 10u * n;
  w.codewords = static_cast<uint64_t>(num / den);
  const FecModel::Lane &l = fec(d).lane[dir][k];
  const Spread a = binomial(n, t, symbol_error(v.snr_mdb));
  Spread mix = a;
  if (l.burst_fraction > 0.0) {
    const Spread b = binomial(n, t, symbol_error(l.burst_snr_mdb));
    const double f = l.burst_fraction;
    for (size_t i = 0; i < mix.p.size(); ++i) mix.p[i] = (1.0 - f) * a.p[i] + f * b.p[i];
    mix.above_t = (1.0 - f) * a.above_t + f * b.above_t;
  }
  const double c = static_cast<double>(w.codewords);
  double corrected = 0.0;
  for (uint32_t i = 1; i <= t; ++i) corrected += mix.p[i];
  w.corrected = static_cast<uint64_t>(floor(c * corrected));
  w.uncorrected = static_cast<uint64_t>(floor(c * mix.above_t));
  for (uint32_t i = 1; i <= 15; ++i) w.bins[i - 1] = static_cast<uint64_t>(floor(c * mix.p[i]));
  return w;
}

void put32(Die &d, uint32_t lo_addr, uint32_t hi_addr, uint32_t v) {
  d.set(lo_addr, static_cast<uint16_t>(v & 0xffffu));
  d.set(hi_addr, static_cast<uint16_t>(v >> 16));
}

uint16_t lane_control(const Die &d, uint32_t dir, uint32_t k) {
  const uint32_t a = fec_lane_addr(dir, k, lreg::control);
  return d.regs.count(a) ? d.get(a) : control_default;
}

// The snapshot of one lane: the lane counters take the window since the previous one.
void latch_lane(Die &d, uint32_t dir, uint32_t k, uint64_t now) {
  FecModel::Lane &l = fec(d).lane[dir][k];
  const Window w = traffic(d, dir, k, l.window_ns, now);
  l.window_ns = now;
  put32(d, fec_lane_addr(dir, k, lreg::codewords), fec_lane_addr(dir, k, lreg::codewords + 1), sat32(w.codewords));
  put32(d, fec_lane_addr(dir, k, lreg::codewords + 2), fec_lane_addr(dir, k, lreg::codewords + 3), sat32(w.corrected));
  put32(d, fec_lane_addr(dir, k, lreg::codewords + 4), fec_lane_addr(dir, k, lreg::codewords + 5),
        sat32(w.uncorrected));
  // The histogram counts only while it is on, and only revision B has it.
  const bool hist = rev_b(d) && (d.get(fec_lane_addr(dir, k, lreg::config)) & config_histogram);
  for (uint32_t i = 0; i < 8; ++i)
    put32(d, fec_lane_addr(dir, k, lreg::bins + 2 * i), fec_lane_addr(dir, k, lreg::bins + 2 * i + 1),
          hist ? sat32(w.bins[i]) : 0u);
  for (uint32_t i = 0; i < upper_bins; ++i) l.upper[i] = hist ? sat32(w.bins[8 + i]) : 0u;
}

// The bit-11 pulse: lanes whose counters come from the FEC block take the window since the previous pulse, the
// count split over the two register pairs (the first takes the odd one).
void latch_blocks(Die &d, uint32_t dir, uint64_t now) {
  const bool b = rev_b(d);
  for (uint32_t k = 0; k < lanes_per_dir; ++k) {
    FecModel::Lane &l = fec(d).lane[dir][k];
    if (!(lane_control(d, dir, k) & control_block)) {
      l.block_ns = now;
      continue;
    }
    const Window w = traffic(d, dir, k, l.block_ns, now);
    l.block_ns = now;
    const struct {
      uint64_t count;
      uint32_t first, second;
    } pairs[] = {{w.corrected, lreg::block_corrected, lreg::block_corrected + 4},
                 {w.uncorrected, lreg::block_corrected + 2, lreg::block_corrected + 6},
                 {b ? w.codewords : 0, lreg::block_corrected + 8, lreg::block_corrected + 10}};
    for (const auto &p : pairs) {
      put32(d, fec_lane_addr(dir, k, p.first), fec_lane_addr(dir, k, p.first + 1), sat32((p.count + 1) / 2));
      put32(d, fec_lane_addr(dir, k, p.second), fec_lane_addr(dir, k, p.second + 1), sat32(p.count / 2));
    }
  }
}

bool lane_aligned(Die &d, uint32_t dir, uint32_t k, uint64_t now) { return lane_view(d, rx_side[dir], k, now).ready; }

// Uncorrectable codewords arrive (at least one a second expected): the tail-error bits.
bool tail_errors(Die &d, uint32_t dir, uint32_t k, uint64_t now) {
  const LaneView v = lane_view(d, rx_side[dir], k, now);
  uint32_t n = 0, t = 0;
  const double rate = codeword_rate(d, dir, k, v, n, t);
  if (rate <= 0.0) return false;
  const FecModel::Lane &l = fec(d).lane[dir][k];
  double above = binomial(n, t, symbol_error(v.snr_mdb)).above_t;
  if (l.burst_fraction > 0.0)
    above = (1.0 - l.burst_fraction) * above + l.burst_fraction * binomial(n, t, symbol_error(l.burst_snr_mdb)).above_t;
  return rate * above >= 1.0;
}

// Alignment changes since the last look latch their interrupt bits: gained at the lane's bit, lost 8 above.
void fec_advance(Die &d, uint64_t now) {
  FecModel &m = fec(d);
  for (uint32_t dir = 0; dir < dirs; ++dir)
    for (uint32_t k = 0; k < lanes_per_dir; ++k) {
      const bool a = lane_aligned(d, dir, k, now);
      FecModel::Lane &l = m.lane[dir][k];
      if (a == l.aligned) continue;
      l.aligned = a;
      const uint32_t addr = block_addr(dir, breg::align_latched);
      d.set(addr, static_cast<uint16_t>(d.get(addr) | 1u << (bit_of(dir, k) + (a ? 0 : 8))));
    }
}

uint16_t lane_bits(Die &d, uint32_t dir, uint64_t now, bool (*test)(Die &, uint32_t, uint32_t, uint64_t)) {
  uint16_t v = 0;
  for (uint32_t k = 0; k < lanes_per_dir; ++k)
    if (test(d, dir, k, now)) v = static_cast<uint16_t>(v | 1u << bit_of(dir, k));
  return v;
}
bool in_reset(Die &d, uint32_t dir, uint32_t k, uint64_t now) { return !lane_view(d, rx_side[dir], k, now).in_service; }
bool bypassed(Die &d, uint32_t dir, uint32_t k, uint64_t now) {
  return lane_view(d, rx_side[dir], k, now).in_service && fec_state(d, dir, k) == 0;
}

uint16_t with_bits(uint16_t stored, uint16_t mask, bool on) {
  return static_cast<uint16_t>((stored & ~mask) | (on ? mask : 0u));
}

uint16_t lane_read(Die &d, const LaneKey &key, uint32_t addr, uint64_t now) {
  const bool written = d.regs.count(addr) != 0;
  const uint16_t stored = d.get(addr);
  const bool a = lane_aligned(d, key.dir, key.lane, now);
  switch (key.base) {
    case lreg::server0: {
      // Unset: server lane 0 is the lane itself while aligned, server lane 1 unused.
      const uint16_t dflt = static_cast<uint16_t>(server_unused << 8 | (a ? (key.lane | 0x60u) : server_unused));
      return with_bits(written ? stored : dflt, 0x8000, a);
    }
    case lreg::server2: return written ? stored : static_cast<uint16_t>(server_unused << 8 | server_unused);
    case lreg::server4: return written ? stored : server_unused;
    case lreg::control: return written ? stored : control_default;
    case lreg::status: {
      uint16_t v = stored;
      if (a) v |= 1u;
      if (tail_errors(d, key.dir, key.lane, now)) v |= 0x30u;
      return v;
    }
    case lreg::align_1g25: return with_bits(stored, 0x1, a);
    case lreg::bin_data: {
      const uint16_t i = d.get(fec_lane_addr(key.dir, key.lane, lreg::bin_index));
      if (i >= 2 * upper_bins) return 0;
      const uint32_t bin = fec(d).lane[key.dir][key.lane].upper[i / 2];
      return static_cast<uint16_t>((i & 1u) ? bin >> 16 : bin & 0xffffu);
    }
    default: return stored;
  }
}

void lane_write(Die &d, const LaneKey &key, uint32_t addr, uint16_t v) {
  if (key.base == lreg::status) {
    d.set(addr, static_cast<uint16_t>(d.get(addr) & ~v));
    return;
  }
  if (key.base == lreg::bin_data) return;
  d.set(addr, v);
}

uint16_t fec_read(Die &d, uint32_t addr, uint64_t now) {
  fec_advance(d, now);
  const auto it = lane_map().find(addr);
  if (it != lane_map().end()) return lane_read(d, it->second, addr, now);
  const uint32_t dir = addr >= block_base[1] ? 1 : 0;
  const uint32_t reg = addr - (dir ? egress_offset : 0);
  const uint16_t stored = d.get(addr);
  switch (reg) {
    case breg::reset: return static_cast<uint16_t>((stored & 0xff00u) | lane_bits(d, dir, now, in_reset));
    case breg::bypass: return static_cast<uint16_t>((stored & 0xff00u) | lane_bits(d, dir, now, bypassed));
    case breg::lane_up: return static_cast<uint16_t>(stored | lane_bits(d, dir, now, lane_aligned));
    default: return stored;
  }
}

void fec_write(Die &d, uint32_t addr, uint16_t v, uint64_t now) {
  fec_advance(d, now);
  const auto it = lane_map().find(addr);
  if (it != lane_map().end()) {
    lane_write(d, it->second, addr, v);
    return;
  }
  const uint32_t dir = addr >= block_base[1] ? 1 : 0;
  const uint32_t reg = addr - (dir ? egress_offset : 0);
  const uint16_t old = d.get(addr);
  switch (reg) {
    case breg::align_latched: d.set(addr, static_cast<uint16_t>(old & ~v)); return;
    case breg::snapshot: {
      // A lane's bit going from 0 to 1 latches it.
      const uint16_t rising = static_cast<uint16_t>(v & ~old);
      for (uint32_t k = 0; k < lanes_per_dir; ++k)
        if ((rising >> bit_of(dir, k)) & 1u) latch_lane(d, dir, k, now);
      break;
    }
    case breg::bypass:
      if ((v & block_latch_bit) && !(old & block_latch_bit)) latch_blocks(d, dir, now);
      break;
    default: break;
  }
  d.set(addr, v);
}

// Per-channel FEC state words (0x1ee07a + c ingress, 0x1ee08a + c egress): while bits 0-7 are unwritten the
// firmware shows its FEC state machines, RX 0xA and TX 7 once the channel's receive lane is ready.
constexpr uint32_t state_word[dirs] = {reg::ingress_status, reg::egress_status};
constexpr uint16_t fsm_ready = 0xA7;
uint16_t state_read(Die &d, uint32_t addr, uint64_t now) {
  const uint32_t dir = addr >= state_word[1] ? 1 : 0;
  const uint16_t stored = d.get(addr);
  if (stored & 0xffu) return stored;
  const bool ready = lane_view(d, rx_side[dir], addr - state_word[dir], now).ready;
  return static_cast<uint16_t>(stored | (ready ? fsm_ready : 0u));
}
void state_write(Die &d, uint32_t addr, uint16_t v, uint64_t) { d.set(addr, v); }
ModuleRegistrar ingress_state_module({state_word[0], state_word[0] + 7, state_read, state_write});
ModuleRegistrar egress_state_module({state_word[1], state_word[1] + 7, state_read, state_write});

ModuleRegistrar ingress_module({block_base[0], block_last[0], fec_read, fec_write});
ModuleRegistrar egress_module({block_base[1], block_last[1], fec_read, fec_write});

bool lane_ok(uint32_t dir, uint32_t lane) { return dir < dirs && lane < lanes_per_dir; }

}  // namespace
}  // namespace retimer

using namespace retimer;

extern "C" {

int hostos_retimer_fec_burst(uint32_t die, uint32_t side, uint32_t lane, uint32_t snr_mdb, double fraction) {
  const uint32_t dir = side == 1 ? 0 : side == 4 ? 1 : dirs;
  if (!lane_ok(dir, lane) || !(fraction >= 0.0 && fraction <= 1.0)) return -1;
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    FecModel::Lane &l = fec(d).lane[dir][lane];
    l.burst_snr_mdb = snr_mdb;
    l.burst_fraction = fraction;
    rc = 0;
  });
  return rc;
}

int hostos_retimer_fec_counts(uint32_t die, uint32_t direction, uint32_t lane, uint32_t idle, uint16_t invalid_sh,
                              uint16_t invalid_bt, const uint16_t bip[5]) {
  if (!lane_ok(direction, lane)) return -1;
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    const bool b = rev_b(d);
    d.set(fec_lane_addr(direction, lane, lreg::idle_a), static_cast<uint16_t>(idle > 0xffffu ? 0xffffu : idle));
    if (b) {
      put32(d, fec_lane_addr(direction, lane, lreg::idle_b), fec_lane_addr(direction, lane, lreg::idle_b + 1), idle);
      d.set(fec_lane_addr(direction, lane, lreg::invalid_sh), invalid_sh);
      d.set(fec_lane_addr(direction, lane, lreg::invalid_bt), invalid_bt);
    }
    for (uint32_t i = 0; bip && i < 5; ++i) d.set(fec_lane_addr(direction, lane, lreg::bip + i), bip[i]);
    rc = 0;
  });
  return rc;
}

int hostos_retimer_fec_lane_cfg(uint32_t die, uint32_t direction, uint32_t lane, int pair, int histogram,
                                int block_counters) {
  if (!lane_ok(direction, lane)) return -1;
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    const uint32_t cfg = fec_lane_addr(direction, lane, lreg::config);
    uint16_t v = d.get(cfg);
    v = with_bits(v, config_pair, pair != 0);
    v = with_bits(v, config_histogram, histogram != 0);
    d.set(cfg, v);
    d.set(fec_lane_addr(direction, lane, lreg::control),
          with_bits(lane_control(d, direction, lane), control_block, block_counters != 0));
    rc = 0;
  });
  return rc;
}

}  // extern "C"

// PRBS streams on the simulated lanes: LFSR generators of the nine patterns, what a receive lane's checker gets
// from its link partner (a pattern the partner sends, or the die's own generator looped back), the checker's
// pattern detection over a short window of received bits, and its counters computed on the virtual clock.
#include <math.h>

#include <array>
#include <vector>

#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {

namespace {

constexpr uint32_t patterns = 9;
// Delays of the feedback taps: the polynomial's terms above x^0 (b[j] = XOR of b[j - e]).
struct Poly {
  uint32_t degree;
  std::array<uint32_t, 4> taps;
  uint32_t tap_count;
};
constexpr Poly polys[patterns] = {
    {7, {7, 6, 0, 0}, 2},     {9, {9, 4, 0, 0}, 2},   {9, {9, 5, 0, 0}, 2},   {11, {11, 9, 0, 0}, 2},
    {13, {13, 12, 2, 1}, 4},  {15, {15, 14, 0, 0}, 2}, {23, {23, 18, 0, 0}, 2}, {31, {31, 28, 0, 0}, 2},
    {58, {58, 39, 0, 0}, 2},
};
// Checker hardware codes of the patterns it can check (0: none).
constexpr uint8_t checker_code[patterns] = {1, 0, 2, 3, 4, 5, 6, 7, 0};
// Generator hardware code -> pattern.
constexpr uint8_t gen_pattern[patterns] = {7, 0, 2, 1, 3, 4, 5, 6, 8};
constexpr uint32_t detect_window = 200;

// The first n bits of a pattern from the all-ones seed.
std::vector<uint8_t> lfsr_bits(uint32_t pattern, bool inverted, size_t n) {
  const Poly &p = polys[pattern];
  std::vector<uint8_t> b(n + p.degree, 1);
  for (size_t j = p.degree; j < b.size(); ++j) {
    uint8_t v = 0;
    for (uint32_t t = 0; t < p.tap_count; ++t) v ^= b[j - p.taps[t]];
    b[j] = v;
  }
  std::vector<uint8_t> out(b.begin() + p.degree, b.end());
  if (inverted)
    for (uint8_t &v : out) v ^= 1;
  return out;
}

struct Found {
  uint8_t code = 0;  // checker hardware code, 0 none
  bool inverted = false;
};
// The checker's detection: the checkable pattern whose recurrence the window satisfies, and whether every
// check came out 1 (an odd number of terms: the complement of the pattern).
Found detect(const std::vector<uint8_t> &bits) {
  Found f;
  for (uint32_t pat = 0; pat < patterns; ++pat) {
    if (!checker_code[pat]) continue;
    const Poly &p = polys[pat];
    if (bits.size() <= p.degree + 16) continue;
    int constant = -1;
    bool holds = true;
    for (size_t j = p.degree; j < bits.size() && holds; ++j) {
      uint8_t v = bits[j];
      for (uint32_t t = 0; t < p.tap_count; ++t) v ^= bits[j - p.taps[t]];
      if (constant < 0) constant = v;
      holds = v == constant;
    }
    if (holds) {
      f.code = checker_code[pat];
      f.inverted = constant == 1;
      return f;
    }
  }
  return f;
}

// Checker registers (base addresses; LRX lane c with channel c, HRX with c + 8).
constexpr uint32_t chk_arm = reg::lrx_mode;  // bit 4 armed
constexpr uint32_t chk_control = reg::lrx_prbs_control;
constexpr uint32_t chk_pattern = reg::lrx_prbs_pattern;
constexpr uint32_t chk_errors_lo = reg::lrx_prbs_errors_lo;
constexpr uint32_t chk_errors_hi = reg::lrx_prbs_errors_hi;
constexpr uint32_t chk_bits = reg::lrx_prbs_bits;
constexpr uint32_t chk_status = reg::lrx_prbs_status;
constexpr uint32_t chk_last = chk_status;
// Generator registers (HTX lane c with channel c, LTX with c + 8).
constexpr uint32_t gen_path = reg::htx_prbs_path;  // bit 3 generator on, bit 6 injection on
constexpr uint32_t gen_control = reg::htx_prbs_control;
constexpr uint32_t inject_control = reg::htx_inject_control;  // bit 15 run, bits 0-2 the rate
constexpr uint16_t ctl_latch = 0x40, ctl_select_lsb = 0x20, ctl_run = 0x10, ctl_combined = 0x80;
constexpr uint64_t counter_full = 0xffffffffffffull;
constexpr uint32_t errors_full = 0xffffffffu;
constexpr uint32_t inject_base_log2 = 20;  // one injected error per 2^(20 + rate) counted bits

}  // namespace

struct PrbsModel {
  struct Stream {
    enum class Kind { none, silent, pattern, loopback } kind = Kind::none;  // none: never set
    uint32_t pattern = 0;
    bool inverted = false;
    uint32_t tx_side = 0, tx_channel = 0;
    uint64_t since_ns = 0;
  };
  struct Checker {
    uint64_t start_ns = 0;  // last restart
    uint64_t counted = 0;   // 48-bit counter latched
    uint32_t errors[2] = {0, 0};
  };
  std::array<std::array<Stream, 8>, 2> stream{};  // [LRX, HRX][channel]
  std::array<std::array<Checker, 8>, 2> checker{};
};

namespace {

PrbsModel &prbs(Die &d) {
  if (!d.prbs) d.prbs = std::make_shared<PrbsModel>();
  return *d.prbs;
}

int rx_index(uint32_t side) { return side == side_lrx ? 0 : side == side_hrx ? 1 : -1; }
uint32_t rx_channel(uint32_t side, uint32_t c) { return side == side_hrx ? c + 8 : c; }
uint32_t tx_channel(uint32_t side, uint32_t c) { return side == side_ltx ? c + 8 : c; }

struct Received {
  bool present = false;
  uint32_t pattern = 0;
  bool inverted = false;
  bool prbs = false;  // a PRBS pattern (a fixed-pattern generator is not)
  bool looped = false;
  uint32_t inject_rate = 0;
  bool injecting = false;
};

// What the checker of (side, c) receives now.
Received received(Die &d, uint32_t side, uint32_t c) {
  Received r;
  const PrbsModel::Stream &s = prbs(d).stream[static_cast<size_t>(rx_index(side))][c];
  if (s.kind == PrbsModel::Stream::Kind::pattern) {
    r.present = r.prbs = true;
    r.pattern = s.pattern;
    r.inverted = s.inverted;
  } else if (s.kind == PrbsModel::Stream::Kind::loopback) {
    const uint32_t ch = tx_channel(s.tx_side, s.tx_channel);
    const uint16_t path = d.get(hostos_retimer_chip_address(ch, gen_path));
    const uint16_t ctl = d.get(hostos_retimer_chip_address(ch, gen_control));
    const uint16_t inj = d.get(hostos_retimer_chip_address(ch, inject_control));
    r.looped = true;
    r.present = (path & 0x8u) && (ctl & 0x8000u);
    const uint32_t code = ctl & 0xfu;
    r.prbs = r.present && ((ctl >> 8) & 7u) != 1 && code < patterns;
    r.pattern = code < patterns ? gen_pattern[code] : 0;
    r.injecting = r.present && (inj & 0x8000u) && (path & 0x40u);
    r.inject_rate = inj & 7u;
  }
  return r;
}

// Bit error ratio of the link into (side, c): PAM4 with Gray mapping 0.75 Q(10^(s/20) / sqrt 5), NRZ
// Q(10^(s/20)); a looped-back generator crosses no noisy link.
double link_ber(const LaneView &v, const Received &r) {
  if (r.looped) return 0.0;
  const double a = pow(10.0, v.snr_mdb / 20000.0);
  const double q = v.nrz ? 0.5 * erfc(a / sqrt(2.0)) : 0.5 * erfc(a / sqrt(5.0) / sqrt(2.0));
  return v.nrz ? q : 0.75 * q;
}

struct Live {
  bool running = false;
  Found found;
  bool locked = false;
};

Live live(Die &d, uint32_t side, uint32_t c, uint64_t now) {
  Live l;
  const uint32_t ch = rx_channel(side, c);
  const LaneView v = lane_view(d, side, c, now);
  const uint16_t ctl = d.get(hostos_retimer_chip_address(ch, chk_control));
  l.running = v.ready && (ctl & ctl_run) && (d.get(hostos_retimer_chip_address(ch, chk_arm)) & 0x10u);
  const Received r = received(d, side, c);
  if (!v.signal_detect || !r.present || !r.prbs) return l;
  l.found = detect(lfsr_bits(r.pattern, r.inverted, detect_window));
  const uint32_t want = d.get(hostos_retimer_chip_address(ch, chk_pattern)) & 7u;
  l.locked = l.running && l.found.code && l.found.code == want;
  return l;
}

// The latch: counts since the checker's restart while it runs and is locked.
void latch(Die &d, uint32_t side, uint32_t c, uint64_t now) {
  PrbsModel::Checker &k = prbs(d).checker[static_cast<size_t>(rx_index(side))][c];
  const Live l = live(d, side, c, now);
  k.counted = 0;
  k.errors[0] = k.errors[1] = 0;
  if (!l.locked) return;
  const LaneView v = lane_view(d, side, c, now);
  const Received r = received(d, side, c);
  const PrbsModel::Stream &s = prbs(d).stream[static_cast<size_t>(rx_index(side))][c];
  uint64_t from = k.start_ns;
  if (v.ready_since_ns > from) from = v.ready_since_ns;
  if (s.since_ns > from) from = s.since_ns;
  if (now <= from) return;
  const uint64_t bps = static_cast<uint64_t>(lane_data_rate(d, side, c)) * 1000u * (v.nrz ? 1u : 2u);
  const unsigned __int128 bits = static_cast<unsigned __int128>(bps) * (now - from) / 1000000000u;
  const unsigned __int128 n = bits / 128u;
  k.counted = n > counter_full ? counter_full : static_cast<uint64_t>(n);
  const bool combined = d.get(hostos_retimer_chip_address(rx_channel(side, c), chk_control)) & ctl_combined;
  const double ber = link_ber(v, r);
  const uint64_t counted_bits = k.counted * 128u;
  const uint64_t injected = r.injecting ? counted_bits >> (inject_base_log2 + r.inject_rate) : 0;
  auto cap = [](double e) { return e >= static_cast<double>(errors_full) ? errors_full : static_cast<uint32_t>(e); };
  if (combined) {
    k.errors[0] = cap(floor(static_cast<double>(counted_bits) * ber) + static_cast<double>(injected));
  } else {
    const double half = floor(static_cast<double>(k.counted * 64u) * ber);
    k.errors[0] = cap(half + static_cast<double>((injected + 1) / 2));
    k.errors[1] = cap(half + static_cast<double>(injected / 2));
  }
}

struct Key {
  uint32_t side;
  uint32_t channel;
  uint32_t first;
};
std::vector<Key> build_keys() {
  std::vector<Key> k;
  for (uint32_t side : {side_lrx, side_hrx})
    for (uint32_t c = 0; c < 8; ++c)
      k.push_back(Key{side, c, hostos_retimer_chip_address(rx_channel(side, c), chk_control)});
  return k;
}
const std::vector<Key> &keys() {
  static const std::vector<Key> k = build_keys();
  return k;
}
const Key *key_of(uint32_t addr) {
  for (const Key &k : keys())
    if (addr >= k.first && addr <= k.first + (chk_last - chk_control)) return &k;
  return nullptr;
}

uint16_t checker_read(Die &d, uint32_t addr, uint64_t now) {
  const Key *k = key_of(addr);
  const uint16_t stored = d.get(addr);
  if (!k) return stored;
  const uint32_t reg = chk_control + (addr - k->first);
  // Until a test gives the partner a stream, the checker's words are plain registers.
  if (prbs(d).stream[static_cast<size_t>(rx_index(k->side))][k->channel].kind == PrbsModel::Stream::Kind::none)
    return stored;
  const PrbsModel::Checker &c = prbs(d).checker[static_cast<size_t>(rx_index(k->side))][k->channel];
  const bool lsb = d.get(k->first) & ctl_select_lsb;
  switch (reg) {
    case chk_status: {
      const Live l = live(d, k->side, k->channel, now);
      return static_cast<uint16_t>((l.locked ? 0x8000u : 0u) | (l.found.inverted ? 0x8u : 0u) | l.found.code);
    }
    case chk_errors_lo: return static_cast<uint16_t>(c.errors[lsb ? 1 : 0] & 0xffffu);
    case chk_errors_hi: return static_cast<uint16_t>(c.errors[lsb ? 1 : 0] >> 16);
    case chk_bits: return static_cast<uint16_t>(c.counted & 0xffffu);
    case chk_bits + 1: return static_cast<uint16_t>((c.counted >> 16) & 0xffffu);
    case chk_bits + 2: return static_cast<uint16_t>((c.counted >> 32) & 0xffffu);
    default: return stored;
  }
}

void checker_write(Die &d, uint32_t addr, uint16_t v, uint64_t now) {
  const Key *k = key_of(addr);
  if (k && addr == k->first) {
    const uint16_t old = d.get(addr);
    PrbsModel::Checker &c = prbs(d).checker[static_cast<size_t>(rx_index(k->side))][k->channel];
    if ((v & ctl_run) && !(old & ctl_run)) c = PrbsModel::Checker{now, 0, {0, 0}};
    d.set(addr, v);
    if ((v & ctl_latch) && !(old & ctl_latch)) latch(d, k->side, k->channel, now);
    return;
  }
  d.set(addr, v);
}

bool prbs_registered = [] {
  for (const Key &k : keys())
    modules().push_back(Module{k.first, k.first + (chk_last - chk_control), checker_read, checker_write});
  return true;
}();

}  // namespace
}  // namespace retimer

using namespace retimer;

extern "C" {

int hostos_retimer_partner_prbs(uint32_t die, uint32_t side, uint32_t channel, uint32_t pattern, int inverted) {
  const int s = rx_index(side);
  if (s < 0 || channel > 7 || (pattern >= patterns && pattern != HOSTOS_RETIMER_PRBS_NONE)) return -1;
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t now) {
    PrbsModel::Stream &st = prbs(d).stream[static_cast<size_t>(s)][channel];
    st = PrbsModel::Stream{};
    st.kind = PrbsModel::Stream::Kind::silent;
    if (pattern != HOSTOS_RETIMER_PRBS_NONE) {
      st.kind = PrbsModel::Stream::Kind::pattern;
      st.pattern = pattern;
      st.inverted = inverted != 0;
    }
    st.since_ns = now;
    rc = 0;
  });
  return rc;
}

}  // extern "C"

namespace retimer {

// The PRBS side of a looped-back partner (the signal side is in retimer_signal.cpp).
int prbs_partner_loopback(uint32_t die, uint32_t side, uint32_t channel, uint32_t tx_side, uint32_t tx_channel) {
  const int s = rx_index(side);
  if (s < 0 || channel > 7 || (tx_side != side_ltx && tx_side != side_htx) || tx_channel > 7) return -1;
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t now) {
    PrbsModel::Stream &st = prbs(d).stream[static_cast<size_t>(s)][channel];
    st = PrbsModel::Stream{};
    st.kind = PrbsModel::Stream::Kind::loopback;
    st.tx_side = tx_side;
    st.tx_channel = tx_channel;
    st.since_ns = now;
    rc = 0;
  });
  return rc;
}

}  // namespace retimer

extern "C" {

int hostos_retimer_prbs_bits(uint32_t pattern, int inverted, uint8_t *bits, size_t n) {
  if (pattern >= patterns || (!bits && n)) return -1;
  const std::vector<uint8_t> b = lfsr_bits(pattern, inverted != 0, n);
  for (size_t i = 0; i < n; ++i) bits[i] = b[i];
  return 0;
}

}  // extern "C"

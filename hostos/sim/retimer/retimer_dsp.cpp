// Simulated receive DSP: MSE and the firmware's SNR word from the link partner's SNR, the FFE taps, the
// histogram blocks with their PAM4 model, and request 0x22 that runs a capture for the firmware's info record.
#include <math.h>

#include <algorithm>

#include "hostos/sim/retimer/retimer_signal.h"

namespace retimer {
namespace {

constexpr uint32_t bins = 160;
// Twenty bits, which is what the two data registers of a histogram block can carry: 16 in the
// first and 4 in the second.
constexpr uint32_t bin_max = 0xfffff;
constexpr uint32_t ireg_snr_first = 32, ireg_snr_last = 47;
// The line side's lanes in the chip's reverse pair wiring.
constexpr const uint8_t (&pair_order)[8] = ::vega_regmap::wiring::order;
constexpr int8_t default_taps[10] = {1, -3, 8, 50, -12, 4, -2, 1, 0, 0};

// The lane's register copy: line lanes at channel c, host lanes at c + 8.
uint32_t lane_addr(uint32_t side, uint32_t c, uint32_t base) {
  return hostos_retimer_chip_address(c + (side == side_hrx ? 8 : 0), base);
}

// Takes SNR in thousandths of a dB and rounds 10^((37.1 - dB) / 10) to the nearest integer,
// clamped to 10 bits. 20000 gives 10^1.71 = 51.3, so 51; SNRs of 7000 and below saturate at 1023.
uint32_t mse_of(uint32_t snr_mdb) {
  const double v = pow(10.0, (37.1 - snr_mdb / 1000.0) / 10.0);
  return static_cast<uint32_t>(std::min(1023.0, std::max(0.0, floor(v + 0.5))));
}

// ---- MSE latch and FFE taps ----
enum class DspKind { mse, ffe_value };
struct DspReg {
  DspKind kind;
  uint32_t side;
  uint32_t lane;
};
std::map<uint32_t, DspReg> build_dsp_map() {
  std::map<uint32_t, DspReg> m;
  for (uint32_t side : {side_lrx, side_hrx})
    for (uint32_t c = 0; c < 8; ++c) {
      m[lane_addr(side, c, reg::lrx_mse)] = DspReg{DspKind::mse, side, c};
      m[lane_addr(side, c, reg::lrx_ffe_value)] = DspReg{DspKind::ffe_value, side, c};
    }
  return m;
}
// Built on first call, so the registration below can use it during static initialisation whatever
// the order of the other globals.
const std::map<uint32_t, DspReg> &dsp_map() {
  static const std::map<uint32_t, DspReg> m = build_dsp_map();
  return m;
}

uint16_t dsp_read(Die &d, uint32_t addr, uint64_t now) {
  const DspReg &r = dsp_map().at(addr);
  if (r.kind == DspKind::mse) {
    // Bit 3 of the monitor config is the latch. Without it, or while the lane is not ready, the
    // read returns the last stored register value instead of a computed MSE.
    const bool latched = (d.get(lane_addr(r.side, r.lane, reg::lrx_monitor_config)) >> 3) & 1u;
    if (!latched || !lane_view(d, r.side, r.lane, now).ready) return d.get(addr);
    return static_cast<uint16_t>(mse_of(partner_snr_mdb(d, r.side, r.lane)));
  }
  const uint16_t select = d.get(lane_addr(r.side, r.lane, reg::lrx_ffe_select));
  // The select register holds the tap index in bits 0-3 and the subchannel in bits 4-8. Indexes 10
  // to 15 have no tap and read 0.
  const uint32_t index = select & 0xfu, subch = (select >> 4) & 0x1fu;
  if (index >= 10) return 0;
  const Signal &s = signal_of(d);
  // This key packing must match the one in hostos_retimer_ffe_taps; a subchannel with no override
  // falls back to default_taps.
  const auto it = s.taps.find(r.side << 16 | r.lane << 8 | subch);
  const int8_t tap = it == s.taps.end() ? default_taps[index] : it->second[index];
  // The tap is returned as 7-bit two's complement: -12 is 0xF4 as a byte and reads as 0x74. Values
  // outside -64 to 63 would alias.
  return static_cast<uint16_t>(static_cast<uint8_t>(tap) & 0x7fu);
}
void dsp_write(Die &d, uint32_t addr, uint16_t v, uint64_t) { d.set(addr, v); }

bool dsp_registered = [] {
  register_addresses(dsp_map(), dsp_read, dsp_write);
  return true;
}();

// The firmware's SNR words: s | MSE << 20 while the DSP is ready.
bool snr_word(Die &d, uint32_t addr, uint32_t &word) {
  if (d.older) return false;  // the older firmware keeps no SNR words: its registers 26-33 are triggers
  if (!d.signal && !app_running(d)) return false;
  if (d.signal && !d.signal->fw_snr) return false;
  if (!app_running(d)) return false;
  const auto ptr = d.mem.find(HOSTOS_RETIMER_INFO_BASE + d.get(reg::fw_info_offset) + 16);
  if (ptr == d.mem.end() || ptr->second == 0 || addr < ptr->second) return false;
  // The info record's pointer at +16 is the base of an array of 32-bit words. Words 32-39 are line
  // lanes 0-7 and 40-47 host lanes 0-7, so pointer + 164 is word 41, host lane 1.
  const uint32_t n = (addr - ptr->second) / 4;
  if ((addr - ptr->second) % 4 || n < ireg_snr_first || n > ireg_snr_last) return false;
  const uint32_t side = n < 40 ? side_lrx : side_hrx, c = n & 7u;
  if (!lane_view(d, side, c, hostos_clock_mono_ns()).dsp_ready) {
    // All ones marks a lane whose DSP is not ready.
    word = 0xFFFFFFFFu;
    return true;
  }
  const uint32_t s = partner_snr_mdb(d, side, c);
  // The SNR fills bits 0-19 and the 10-bit MSE starts at bit 20: 20000 (0x4E20) with MSE 51 (0x33)
  // gives 0x03304E20.
  word = (s & 0xfffffu) | mse_of(s) << 20;
  return true;
}
bool snr_view_registered = [] {
  memory_views().push_back(snr_word);
  return true;
}();

// ---- The PAM4 histogram model ----
double normal_cdf(double x) { return 0.5 * erfc(-x / sqrt(2.0)); }

// Fills out with 160 bin counts for four equally likely levels at -3, -1, 1 and 3 with Gaussian
// noise. Each bin is 1/16 wide and together they span -5 to 5, so the bin starting at level -3 is
// number 32. Tails beyond the span are dropped, so the counts can add up to less than samples.
void hist_model(uint32_t snr_mdb, uint32_t offset, uint32_t samples, uint32_t *out) {
  // 5 is the mean power of the four levels, (9 + 1 + 1 + 9) / 4. At 20000 the ratio is 100 and
  // sigma is sqrt(0.05), about 0.224; an offset of 8 doubles it.
  const double sigma = sqrt(5.0 / pow(10.0, snr_mdb / 10000.0)) * (1.0 + offset / 8.0);
  double prob[bins];
  double peak = 0;
  for (uint32_t i = 0; i < bins; ++i) {
    const double lo = -5.0 + i / 16.0, hi = lo + 1.0 / 16.0;
    double p = 0;
    for (double level : {-3.0, -1.0, 1.0, 3.0}) p += normal_cdf((hi - level) / sigma) - normal_cdf((lo - level) / sigma);
    prob[i] = p / 4.0;
    peak = std::max(peak, prob[i] * samples);
  }
  // When the tallest bin would overflow 20 bits, all bins shrink by the same factor, which keeps
  // the shape instead of flattening the peaks.
  const double scale = peak > bin_max ? bin_max / peak : 1.0;
  for (uint32_t i = 0; i < bins; ++i)
    out[i] = std::min<uint32_t>(bin_max, static_cast<uint32_t>(floor(prob[i] * samples * scale + 0.5)));
}

// Circular distance of the lane's position field from its own position (0).
uint32_t position_offset(Die &d, uint32_t side, uint32_t lane) {
  const uint32_t p = d.get(lane_addr(side, lane, reg::lrx_position)) & 0x7fu;
  return std::min(p, 128u - p);
}

void capture(Die &d, uint32_t side, uint32_t lane, uint32_t *out) {
  hist_model(partner_snr_mdb(d, side, lane), position_offset(d, side, lane), signal_of(d).hist_samples, out);
}

constexpr uint32_t line_block = reg::line_histogram, host_block = reg::host_histogram;

uint16_t block_read(Die &d, uint32_t addr, uint64_t now) {
  const bool host = addr >= host_block;
  const uint32_t base = host ? host_block : line_block;
  const Signal &s = signal_of(d);
  const Signal::Hist &h = s.hist[host ? 1 : 0];
  // The bins are already filled when the capture starts; done only models the delay, by comparing
  // elapsed time with hist_done_us. UINT32_MAX means the capture never completes.
  const bool done = h.started && s.hist_done_us != UINT32_MAX &&
                    now - h.started_ns >= static_cast<uint64_t>(s.hist_done_us) * 1000u;
  const uint32_t index = d.get(base) & 0xffu;
  const uint32_t bin = done && index < bins ? h.bins[index] : 0;
  switch (addr - base) {
    case 1: return static_cast<uint16_t>(bin);
    // Bits 16-19 of the bin go in the low four bits and the done flag in bit 4. A bin index of 160
    // or more reads as count 0 but still shows done.
    case 2: return static_cast<uint16_t>((bin >> 16) | (done ? 0x10u : 0u));
    default: return d.get(addr);
  }
}

void block_write(Die &d, uint32_t addr, uint16_t v, uint64_t now) {
  const bool host = addr >= host_block;
  if (addr == (host ? host_block : line_block)) {
    // The old value must be read before the d.set below, or the edge would be lost. Writing 0x1A00
    // then 0x0A00 captures select 2; later writes with bit 12 still clear only change the bin
    // index in the low byte.
    const uint16_t old = d.get(addr);
    // The falling edge of the start bit while capture is enabled starts a capture of the selected lane.
    if ((old & 0x1000u) && !(v & 0x1000u) && (v & 0x800u)) {
      const uint32_t select = (v >> 8) & 7u;
      Signal::Hist &h = signal_of(d).hist[host ? 1 : 0];
      // Line selects go through the pair wiring to find the lane, while host selects are the lane
      // number itself.
      capture(d, host ? side_hrx : side_lrx, host ? select : pair_order[select], h.bins.data());
      h.started = true;
      h.started_ns = now;
    }
  }
  d.set(addr, v);
}
ModuleRegistrar line_hist({line_block, line_block + 2, block_read, block_write});
ModuleRegistrar host_hist({host_block, host_block + 2, block_read, block_write});

// 0x22 [id, arg]: a capture for the firmware's info record.
void info_request(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload) {
  if (d.older) return older_info_request(d, req, status, payload);
  if (req.size() < 3) return;
  const uint32_t id = req[1], arg = req[2];
  // The top byte of arg picks the side, with any value other than side_lrx meaning host, and the
  // low 16 bits are the lane, used without the pair wiring.
  const uint32_t side = (arg >> 24) == side_lrx ? side_lrx : side_hrx, lane = arg & 0xffffu;
  // Every early return leaves status and the record as they were; status becomes 1 only after the
  // whole record is stored.
  if (lane > 7 || !lane_view(d, side, lane, hostos_clock_mono_ns()).ready) return;
  const auto at = d.mem.find(HOSTOS_RETIMER_INFO_BASE + d.get(reg::fw_info_offset) + 8);
  if (at == d.mem.end()) return;
  uint32_t hist[bins];
  capture(d, side, lane, hist);
  const Signal &s = signal_of(d);
  const uint32_t base = at->second;
  // The record is length, id, arg, then the bins from +12. An injected fault replaces only these
  // three header words; the bins are still those of the real capture.
  mcu_store(d, base, s.info_fault ? s.fault_len : bins);
  mcu_store(d, base + 4, s.info_fault ? s.fault_id : id);
  mcu_store(d, base + 8, s.info_fault ? s.fault_arg : arg);
  for (uint32_t i = 0; i < bins; ++i) mcu_store(d, base + 12 + 4 * i, hist[i]);
  status = 1;
}
HandlerRegistrar info_handler(0x22, info_request);

}  // namespace
}  // namespace retimer

using namespace retimer;

extern "C" {

void hostos_retimer_fw_snr(uint32_t die, int on) {
  with_die(die, [&](Die &d, uint64_t) { signal_of(d).fw_snr = on != 0; });
}

int hostos_retimer_ffe_taps(uint32_t die, uint32_t side, uint32_t channel, uint32_t subch, const int8_t taps[10]) {
  if ((side != side_lrx && side != side_hrx) || channel > 7 || subch > 31 || !taps) return -1;
  // Stays -1 unless with_die runs the callback.
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    auto &t = signal_of(d).taps[side << 16 | channel << 8 | subch];
    std::copy(taps, taps + 10, t.begin());
    rc = 0;
  });
  return rc;
}

int hostos_retimer_eye_offsets(uint32_t die, uint32_t side, uint32_t channel, uint8_t a, uint8_t b) {
  if ((side != side_lrx && side != side_hrx) || channel > 7) return -1;
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    // Each side has its own eye register at the plain channel, so lane_addr's + 8 does not apply.
    // a is the high byte and b the low: 0x12 and 0x34 store 0x1234.
    d.set(hostos_retimer_chip_address(channel, side == side_lrx ? reg::lrx_eye : reg::hrx_eye),
          static_cast<uint16_t>(a << 8 | b));
    rc = 0;
  });
  return rc;
}

// Takes effect at the next capture; bins already captured keep their counts.
void hostos_retimer_hist_samples(uint32_t die, uint32_t n) {
  with_die(die, [&](Die &d, uint64_t) { signal_of(d).hist_samples = n; });
}

// Checked at each read, so it also changes when a capture already started reports done.
void hostos_retimer_hist_done_us(uint32_t die, uint32_t us) {
  with_die(die, [&](Die &d, uint64_t) { signal_of(d).hist_done_us = us; });
}

void hostos_retimer_info_fault(uint32_t die, uint32_t len, uint32_t id, uint32_t arg) {
  with_die(die, [&](Die &d, uint64_t) {
    Signal &s = signal_of(d);
    // A len of UINT32_MAX switches the fault off; any other value keeps it on for every later
    // request until it is changed.
    s.info_fault = len != UINT32_MAX;
    s.fault_len = len;
    s.fault_id = id;
    s.fault_arg = arg;
  });
}

void hostos_retimer_hist_model(uint32_t snr_mdb, uint32_t offset, uint32_t samples, uint32_t out[160]) {
  if (out) hist_model(snr_mdb, offset, samples, out);
}

}  // extern "C"

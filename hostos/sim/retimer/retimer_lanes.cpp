// Lanes of the simulated die: per side and channel, a state computed from the platform clock once an interface
// brought the lane into service (PLL lock, signal detect against the link partner, DSP ready, link ready), the
// registers that show it, the forced DSP relock and the link partners. Final register addresses are decoded
// with the register catalogue's block table and the chip's channel wiring.
#include <algorithm>
#include <array>

#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {

namespace {

// ---- The chip's block table (the register catalogue's channel blocks) and channel wiring ----
using Block = ::vega_regmap::ChannelBlock;
using ::vega_regmap::Pairs;
// Inside the wired range the lanes are wired in reverse pair order (blocks 12 and 17 reverse whole).
namespace wiring = ::vega_regmap::wiring;

const Block *block_of(uint32_t addr) {
  for (const Block &b : ::vega_regmap::channel_blocks)
    if (addr >= b.first && addr <= b.last) return &b;
  return nullptr;
}

// The final address of (channel, register) on the chip.
uint32_t chip_address(uint32_t ch, uint32_t addr) {
  // A register outside the block table comes back unchanged, whatever the channel.
  const Block *b = block_of(addr);
  if (!b) return addr;
  // Channel 255 selects the block's default instance and skips the lane wiring.
  if (ch == 255) return addr + b->default_instance * b->stride;
  uint32_t lane = ch, base = addr;
  // Channels from 8 up address the block's second copy: channel 10 is lane 2 of it. The copy
  // offset can be negative, hence the signed 64-bit sum, and the wiring order below is not applied
  // here.
  if (ch >= 8) {
    lane = ch - 8;
    base = static_cast<uint32_t>(static_cast<int64_t>(addr) + b->copy_offset);
  } else if (b->instances >= 2 && addr >= wiring::first && addr <= wiring::last) {
    // Block 12 reverses four lanes (channel 1 becomes lane 2) and block 17 reverses eight (channel
    // 2 becomes lane 5); the others take their lane from the order table.
    lane = b->id == 12 ? 3u - ch : b->id == 17 ? 7u - ch : wiring::order[ch];
  }
  // Both lanes of a pair share one address: lanes 4 and 5 each give base + 4 * pair_distance.
  if (b->pairs == Pairs::shared) return base + (lane & ~1u) * wiring::pair_distance;
  // The odd lane sits one stride above its pair's base, so lane 5 gives base + 4 * pair_distance +
  // stride.
  if (b->pairs == Pairs::interleaved)
    return base + (lane & ~1u) * wiring::pair_distance + (lane & 1u) * b->stride;
  return base + lane * b->stride;
}

// ---- Lane state ----

int side_index(uint32_t side) {
  // The result indexes the first dimension of Lanes::lane and Lanes::partner. An unknown side
  // gives -1, which callers must reject before casting to size_t.
  switch (side) {
    case side_lrx: return 0;
    case side_ltx: return 1;
    case side_hrx: return 2;
    case side_htx: return 3;
    default: return -1;
  }
}

// What a register shows of a lane.
enum class Kind { pll_gate, pll_lock, lock_detect, dsp_ready, relock, signal_detect, tx_ready };

struct LaneReg {
  uint32_t side;
  uint32_t base;
  Kind kind;
};
// Bases are the addresses before channel decoding; build_address_map expands each row over the
// eight channels. Transmit sides have no DSP, relock or signal rows, and show tx_ready instead.
constexpr LaneReg lane_regs[] = {
    {side_hrx, reg::hrx_pll_gate, Kind::pll_gate},
    {side_hrx, reg::hrx_pll_lock, Kind::pll_lock},
    {side_hrx, reg::hrx_pll_lock_detect, Kind::lock_detect},
    {side_hrx, reg::hrx_dsp_status, Kind::dsp_ready},
    {side_hrx, reg::hrx_relock, Kind::relock},
    {side_hrx, reg::hrx_signal, Kind::signal_detect},
    {side_lrx, reg::lrx_pll_gate, Kind::pll_gate},
    {side_lrx, reg::lrx_pll_lock, Kind::pll_lock},
    {side_lrx, reg::lrx_pll_lock_detect, Kind::lock_detect},
    {side_lrx, reg::lrx_dsp_status, Kind::dsp_ready},
    {side_lrx, reg::lrx_relock, Kind::relock},
    {side_lrx, reg::lrx_signal, Kind::signal_detect},
    {side_htx, reg::htx_pll_gate, Kind::pll_gate},
    {side_htx, reg::htx_pll_lock, Kind::pll_lock},
    {side_htx, reg::htx_pll_lock_detect, Kind::lock_detect},
    {side_htx, reg::htx_word, Kind::tx_ready},
    {side_ltx, reg::ltx_pll_gate, Kind::pll_gate},
    {side_ltx, reg::ltx_pll_lock, Kind::pll_lock},
    {side_ltx, reg::ltx_pll_lock_detect, Kind::lock_detect},
    {side_ltx, reg::ltx_word, Kind::tx_ready},
};
// The mode register whose bit 10 gives a receive lane's signalling (1 NRZ).
constexpr uint32_t hrx_mode_reg = reg::hrx_mode, lrx_mode_reg = reg::lrx_mode;

// The pointer refers into the constant lane_regs table, so it stays valid for the life of the
// program.
struct LaneReg2 {
  const LaneReg *reg;
  uint32_t ch;
};

// Keys are decoded chip addresses, so a register access finds its side, kind and channel in one
// lookup. If two rows decoded to the same address, the later one would win.
std::map<uint32_t, LaneReg2> build_address_map() {
  std::map<uint32_t, LaneReg2> m;
  for (const LaneReg &r : lane_regs)
    for (uint32_t ch = 0; ch < 8; ++ch) m[chip_address(ch, r.base)] = LaneReg2{&r, ch};
  return m;
}
// Built on first use, because lanes_registered below already needs the map during static
// initialisation.
const std::map<uint32_t, LaneReg2> &address_map() {
  static const std::map<uint32_t, LaneReg2> m = build_address_map();
  return m;
}

}  // namespace

// Holds just time stamps and settings. Lock, signal and ready flags are not stored; lane_view
// derives them from the time it is given.
struct Lanes {
  struct Lane {
    bool in_service = false;
    uint64_t start_ns = 0;
    bool forced = false;  // relock bit set
    // Times of the last setting and the last clearing of the relock bit; a release time of 0 means
    // no release since the lane started.
    uint64_t force_ns = 0;
    uint64_t release_ns = 0;
  };
  struct Partner {
    bool configured = false;  // unconfigured: present, with the lane's signalling
    hostos_retimer_partner_cfg cfg{};
    // Signal detect cannot begin before this time; 0 adds no delay.
    uint64_t since_ns = 0;
  };
  // Both arrays are indexed by side_index first, then by channel 0 to 7.
  std::array<std::array<Lane, 8>, 4> lane{};
  std::array<std::array<Partner, 8>, 4> partner{};
  uint32_t pll_ms = HOSTOS_RETIMER_LANE_PLL_MS;
  uint32_t dsp_ms = HOSTOS_RETIMER_LANE_DSP_MS;
  uint32_t ready_ms = HOSTOS_RETIMER_LANE_READY_MS;
  uint32_t relock_drop_us = HOSTOS_RETIMER_RELOCK_DROP_US;
};

namespace {

// The state is created on first use with the default timings. lane_view tests d.lanes itself, so
// viewing a die with no lane state does not create it.
Lanes &lanes(Die &d) {
  if (!d.lanes) d.lanes = std::make_shared<Lanes>();
  return *d.lanes;
}

// Meant for receive sides: a side other than side_hrx reads the line receive mode register.
bool lane_nrz(Die &d, uint32_t side, uint32_t ch) {
  return (d.get(chip_address(ch, side == side_hrx ? hrx_mode_reg : lrx_mode_reg)) >> 10) & 1u;
}

uint16_t with_bits(uint16_t stored, uint16_t mask, bool on) {
  return static_cast<uint16_t>((stored & ~mask) | (on ? mask : 0u));
}

// Computed bits are laid over the stored word, so whatever was written to those positions is
// hidden on reading while the other bits read back as stored.
uint16_t lane_reg_read(Die &d, uint32_t addr, uint64_t now) {
  const auto it = address_map().find(addr);
  const uint16_t stored = d.get(addr);
  if (it == address_map().end()) return stored;
  const LaneReg &r = *it->second.reg;
  const LaneView v = lane_view(d, r.side, it->second.ch, now);
  switch (r.kind) {
    case Kind::pll_gate: return with_bits(stored, 0x8, v.in_service);
    case Kind::pll_lock: return with_bits(stored, 0x7, v.pll_locked);
    case Kind::lock_detect: return with_bits(stored, 0xf, v.pll_locked);
    case Kind::dsp_ready: return with_bits(stored, 0x2, v.dsp_ready);
    case Kind::relock: return stored;
    case Kind::signal_detect: return with_bits(stored, 0x8, v.signal_detect);
    // With a stored word of 0, a ready lane reads 0x8a00. The second mask covers two bits, so the
    // remaining bits of that field keep their stored values.
    case Kind::tx_ready: return with_bits(with_bits(stored, 0x8000, v.ready), 0x0a00, v.ready);  // PMD state 0xA
  }
  return stored;
}

void lane_reg_write(Die &d, uint32_t addr, uint16_t v, uint64_t now) {
  const auto it = address_map().find(addr);
  if (it != address_map().end() && it->second.reg->kind == Kind::relock) {
    Lanes::Lane &l = lanes(d).lane[static_cast<size_t>(side_index(it->second.reg->side))][it->second.ch];
    const bool force = (v >> 4) & 1u;
    // Only a change of the bit is stamped, so writing the same value again neither restarts the
    // drop delay nor the recovery.
    if (force && !l.forced) l.force_ns = now;
    if (!force && l.forced) l.release_ns = now;
    l.forced = force;
  }
  d.set(addr, v);
}

bool lanes_registered = [] {
  for (const auto &e : address_map()) modules().push_back(Module{e.first, e.first, lane_reg_read, lane_reg_write});
  return true;
}();

}  // namespace

// Starting replaces the whole lane record, which forgets earlier relock times, and the PLL wait
// counts from now. Partner settings are kept.
void lane_start(Die &d, uint32_t side, uint32_t ch, uint64_t now_ns) {
  const int s = side_index(side);
  if (s < 0 || ch > 7) return;
  Lanes::Lane &l = lanes(d).lane[static_cast<size_t>(s)][ch];
  l = Lanes::Lane{};
  l.in_service = true;
  l.start_ns = now_ns;
}

void lane_stop(Die &d, uint32_t side, uint32_t ch) {
  const int s = side_index(side);
  if (s < 0 || ch > 7) return;
  lanes(d).lane[static_cast<size_t>(s)][ch] = Lanes::Lane{};
}

// Walks the bring-up stages in order and returns at the first one not reached, leaving later
// fields at their defaults. With PLL 10 ms, DSP 20 ms and ready 5 ms, a receive lane started at 0
// has signal at 10 ms, DSP ready at 30 ms and link ready at 35 ms.
LaneView lane_view(Die &d, uint32_t side, uint32_t ch, uint64_t now) {
  LaneView v;
  const int s = side_index(side);
  if (s < 0 || ch > 7 || !d.lanes) return v;
  const Lanes &ls = *d.lanes;
  const Lanes::Lane &l = ls.lane[static_cast<size_t>(s)][ch];
  if (!l.in_service) return v;
  v.in_service = true;
  const uint64_t pll_at = l.start_ns + ls.pll_ms * ns_per_ms;
  if (now < pll_at) return v;
  v.pll_locked = true;
  // A transmit lane depends on no partner: it is ready once the ready time has passed after PLL
  // lock.
  if (side == side_ltx || side == side_htx) {
    v.ready_since_ns = pll_at + ls.ready_ms * ns_per_ms;
    v.ready = now >= v.ready_since_ns;
    return v;
  }
  const Lanes::Partner &p = ls.partner[static_cast<size_t>(s)][ch];
  // A configured partner that is absent or uses the other signalling gives no signal; an
  // unconfigured one skips this test because it follows the lane.
  if (p.configured && (!p.cfg.present || (p.cfg.nrz != 0) != lane_nrz(d, side, ch))) return v;
  if (partner_silent(d, side, ch)) return v;
  uint64_t sig_from = std::max(pll_at, p.configured ? p.since_ns : 0);
  // A release restarts the DSP and ready waits, even if the bit was cleared before the signal
  // dropped. With the timings above, a release at 100 ms gives DSP ready at 120 ms and link ready
  // at 125 ms.
  if (!l.forced && l.release_ns > sig_from) sig_from = l.release_ns;
  // The signal outlives the start of a forced relock by relock_drop_us; UINT32_MAX means it does
  // not drop while the bit is held. The product is widened to 64 bits so that long delays do not
  // overflow.
  const bool dropped = l.forced && ls.relock_drop_us != UINT32_MAX &&
                       now >= l.force_ns + static_cast<uint64_t>(ls.relock_drop_us) * ns_per_us;
  if (now < sig_from || dropped) return v;
  v.signal_detect = true;
  v.nrz = lane_nrz(d, side, ch);
  v.snr_mdb = p.configured ? p.cfg.snr_mdb : HOSTOS_RETIMER_PARTNER_SNR_MDB;
  const uint64_t dsp_at = sig_from + ls.dsp_ms * ns_per_ms;
  v.dsp_ready = now >= dsp_at;
  v.ready_since_ns = dsp_at + ls.ready_ms * ns_per_ms;
  v.ready = now >= v.ready_since_ns;
  return v;
}

// Describes the partner whatever state the lane is in: 0 for a transmit side, a bad channel or an
// absent partner, and the default figure when none is configured.
uint32_t partner_snr_mdb(Die &d, uint32_t side, uint32_t ch) {
  const int s = side_index(side);
  if ((side != side_lrx && side != side_hrx) || s < 0 || ch > 7) return 0;
  const Lanes::Partner &p = lanes(d).partner[static_cast<size_t>(s)][ch];
  if (!p.configured) return HOSTOS_RETIMER_PARTNER_SNR_MDB;
  return p.cfg.present ? p.cfg.snr_mdb : 0;
}

}  // namespace retimer

using namespace retimer;

extern "C" {

uint32_t hostos_retimer_chip_address(uint32_t channel, uint32_t addr) { return chip_address(channel, addr); }

// Passing a null cfg goes back to the default partner. The result stays -1 unless the callback
// runs.
int hostos_retimer_partner(uint32_t die, uint32_t side, uint32_t channel, const hostos_retimer_partner_cfg *cfg) {
  const int s = side_index(side);
  if ((side != side_lrx && side != side_hrx) || s < 0 || channel > 7) return -1;
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t now) {
    Lanes::Partner &p = lanes(d).partner[static_cast<size_t>(s)][channel];
    // Both old values must be read before p is overwritten. Changing only the SNR leaves since_ns
    // alone, so an established signal stays up.
    const bool was_present = !p.configured || p.cfg.present;
    const bool was_nrz = p.configured && p.cfg.nrz;
    // A partner arriving or changing its signalling starts signal detect afresh; the default one is always there.
    if (!cfg) p.since_ns = 0;
    else if (cfg->present && (!was_present || (cfg->nrz != 0) != was_nrz || !p.configured)) p.since_ns = now;
    p.configured = cfg != nullptr;
    if (cfg) p.cfg = *cfg;
    rc = 0;
  });
  return rc;
}

// Lanes already in service are affected at once, because lane_view recomputes every stage from the
// start time; a shorter time can make a waiting lane ready immediately.
void hostos_retimer_lane_timing(uint32_t die, uint32_t pll_ms, uint32_t dsp_ms, uint32_t ready_ms) {
  with_die(die, [&](Die &d, uint64_t) {
    Lanes &l = lanes(d);
    l.pll_ms = pll_ms;
    l.dsp_ms = dsp_ms;
    l.ready_ms = ready_ms;
  });
}

int hostos_retimer_lane_state(uint32_t die, uint32_t side, uint32_t channel, hostos_retimer_lane *out) {
  const int s = side_index(side);
  if (s < 0 || channel > 7 || !out) return -1;
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t now) {
    const LaneView v = lane_view(d, side, channel, now);
    // The partner is read separately from the view, so its fields are filled in even for a lane
    // out of service.
    const Lanes::Partner &p = lanes(d).partner[static_cast<size_t>(s)][channel];
    *out = hostos_retimer_lane{};
    out->in_service = v.in_service;
    out->pll_locked = v.pll_locked;
    out->signal_detect = v.signal_detect;
    out->dsp_ready = v.dsp_ready;
    out->ready = v.ready;
    const bool rx = side == side_lrx || side == side_hrx;
    out->partner_present = rx && (!p.configured || p.cfg.present);
    // An unconfigured partner reports 0 here, although lane_view treats it as matching the lane's
    // signalling.
    out->partner_nrz = rx && p.configured && p.cfg.nrz;
    out->partner_inverted = rx && p.configured && p.cfg.inverted;
    // This is the partner's configured figure, not tied to signal detect as the view's value is.
    out->snr_mdb = !rx ? 0 : p.configured ? p.cfg.snr_mdb : HOSTOS_RETIMER_PARTNER_SNR_MDB;
    rc = 0;
  });
  return rc;
}

// Takes effect on a relock already in progress too, since the drop is worked out at each view.
void hostos_retimer_relock_drop_us(uint32_t die, uint32_t us) {
  with_die(die, [&](Die &d, uint64_t) { lanes(d).relock_drop_us = us; });
}

}  // extern "C"

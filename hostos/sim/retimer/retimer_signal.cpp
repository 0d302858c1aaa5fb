// Simulated signal path, transmit and negotiation: the 7-tap FIR access, the 3-tap LUT, requests 0x1a, 0x2c and
// 0x3c (CTLE), and AN-LT against a link partner with its Clause 73 base page and next pages (0x3e-0x44).
#include <algorithm>

#include "hostos/sim/retimer/retimer_signal.h"

namespace retimer {

// Per-die Signal state joins three entry routes: register accesses, firmware requests and the
// extern "C" test controls. Two address maps send lane registers to tx_read/tx_write and
// an_read/an_write, while the request handlers parse word vectors and set status to 1 on
// acceptance. The controls install partners, tables and timings through with_die. AN-LT progress
// is not stepped or stored: an_view works it out on each read from the partner's start time, the
// held local parameters and the partner's page. signal_of creates the Signal on first use, so
// callers need no setup.
Signal &signal_of(Die &d) {
  if (!d.signal) d.signal = std::make_shared<Signal>();
  return *d.signal;
}

// Reads the loopback table without creating a Signal, so a die that has none is reported as not
// silent. Side 4 uses the upper half: side 4, channel 2 looks at loopback[10], and if that holds
// 3, bit 0 of TX lane 3's squelch register decides. An entry of -1 means no loopback and gives
// false.
bool partner_silent(Die &d, uint32_t side, uint32_t ch) {
  if (!d.signal || ch > 7 || (side != 1 && side != 4)) return false;
  const int tx = d.signal->loopback[ch + (side == 4 ? 8 : 0)];
  return tx >= 0 && (d.get(hostos_retimer_chip_address(static_cast<uint32_t>(tx), reg::htx_squelch)) & 1u);
}

namespace {

constexpr uint32_t line = 0, host = 1;

// ---- TX lanes ----
enum class TxKind { coeff_access, coeff_read, lut_data };
struct TxReg {
  TxKind kind;
  uint32_t lane;  // 0-15
  // Chip address of the same lane's LUT index register. It is filled for lut_data entries and 0
  // for the other kinds, which do not use it.
  uint32_t lut_addr;
};
std::map<uint32_t, TxReg> build_tx_map() {
  std::map<uint32_t, TxReg> m;
  for (uint32_t c = 0; c < 16; ++c) {
    const uint32_t lut_addr = hostos_retimer_chip_address(c, reg::htx_lut_addr);
    m[hostos_retimer_chip_address(c, reg::htx_coeff_access)] = TxReg{TxKind::coeff_access, c, 0};
    m[hostos_retimer_chip_address(c, reg::htx_coeff_read)] = TxReg{TxKind::coeff_read, c, 0};
    m[hostos_retimer_chip_address(c, reg::htx_lut_data)] = TxReg{TxKind::lut_data, c, lut_addr};
  }
  return m;
}
// Built on the first call, so the static initializer that registers the addresses can use it. The
// access functions look up with at(), which throws for an address outside the map.
const std::map<uint32_t, TxReg> &tx_map() {
  static const std::map<uint32_t, TxReg> m = build_tx_map();
  return m;
}

// The indirect registers are resolved here at read time: coefficient reads follow the index chosen
// by the last tx_write, and LUT reads follow whatever the lane's index register holds now. The
// 0x7f mask keeps that index inside the 128 entries.
uint16_t tx_read(Die &d, uint32_t addr, uint64_t) {
  const TxReg &r = tx_map().at(addr);
  Signal &s = signal_of(d);
  switch (r.kind) {
    case TxKind::coeff_read: return s.coeff[r.lane][s.coeff_select[r.lane]] & 0x1ffu;
    case TxKind::lut_data: return s.lut[r.lane][d.get(r.lut_addr) & 0x7fu];
    case TxKind::coeff_access: break;
  }
  return d.get(addr);
}

// A coefficient access word holds the store bit at 15, the index at 12-14 and a 9-bit value at the
// bottom. For example 0xA005 stores 5 in coefficient 2 and selects it, while 0x2000 only selects
// coefficient 2 for the next read.
void tx_write(Die &d, uint32_t addr, uint16_t v, uint64_t) {
  const TxReg &r = tx_map().at(addr);
  if (r.kind == TxKind::coeff_access) {
    Signal &s = signal_of(d);
    const uint32_t index = (v >> 12) & 7u;
    // The read-back shows the coefficient of the index written last, with or without the store bit.
    if (v & 0x8000u) s.coeff[r.lane][index] = v & 0x1ffu;
    s.coeff_select[r.lane] = static_cast<uint8_t>(index);
  }
  // The raw word is kept for each kind, which is what a read of the coefficient access register
  // returns.
  d.set(addr, v);
}

// The initializer of this variable performs the registration during static initialization; its
// value carries no information.
bool tx_registered = [] {
  register_addresses(tx_map(), tx_read, tx_write);
  return true;
}();

// Lane of a request word: bits 24-31 the interface code, bits 16-23 the channel.
uint32_t tx_lane(uint32_t word) {
  const uint32_t intf = word >> 24, ch = (word >> 16) & 0xffu;
  // The channel is reduced to three bits, then the LTX and HRX codes move to the upper eight
  // lanes. LTX channel 3 becomes lane 11.
  return (ch & 7u) + ((intf == side_ltx || intf == side_hrx) ? 8u : 0u);
}

// Acknowledges a request that has at least one word after the header, and changes no signal state.
void tx_apply(Die &, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  status = req.size() >= 2 ? 1 : 0;
}
HandlerRegistrar tx_apply_handler(0x1a, tx_apply);

// Seven 16-bit coefficients arrive packed behind the lane. The first is the low half of word 1,
// whose high half selects the lane; then each word carries two, low half first. So k = 1 and 2
// come from word 2, and k = 5 and 6 from word 4, which is why five words are required. They go to
// fw_coeff, apart from the register-written coeff.
void coeffs(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  if (req.size() < 5) return;
  auto &c = signal_of(d).fw_coeff[tx_lane(req[1])];
  c[0] = static_cast<uint16_t>(req[1]);
  for (uint32_t k = 1; k < 7; ++k) c[k] = static_cast<uint16_t>(req[1 + (k + 1) / 2] >> (k % 2 ? 0 : 16));
  status = 1;
}
HandlerRegistrar coeffs_handler(0x2c, coeffs);

constexpr uint32_t ctle_reg = reg::lrx_ctle;
// The request has a variable middle part of n words, with n in the low half of word 1. With n = 2
// the flag is word 4, channels 4-7 are in word 5, channels 0-3 in word 6, and the length must be
// exactly 7. Any other length returns before state or status is touched.
void ctle(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  if (req.size() < 2) return;
  const uint32_t n = req[1] & 0xffffu, intf = req[1] >> 24;
  if (req.size() != n + 5) return;
  Signal &s = signal_of(d);
  s.ctle_flag = static_cast<uint8_t>(req[2 + n]);
  for (uint32_t k = 0; k < 4; ++k) {
    // Each word carries four channels, one per byte starting at the lowest, and six bits of each
    // byte are kept. The upper four channels come first in the request.
    s.ctle[4 + k] = (req[3 + n] >> (8 * k)) & 0x3fu;
    s.ctle[k] = (req[4 + n] >> (8 * k)) & 0x3fu;
  }
  s.ctle_seen = true;
  // Only receive interfaces have CTLE registers to update. For another interface code the request
  // is still recorded and accepted.
  if (intf == side_lrx || intf == side_hrx)
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t a = hostos_retimer_chip_address(k + (intf == side_hrx ? 8 : 0), ctle_reg);
      // Replaces the low six bits and keeps the rest of the register as it was.
      d.set(a, static_cast<uint16_t>((d.get(a) & ~0x3fu) | s.ctle[k]));
    }
  status = 1;
}
HandlerRegistrar ctle_handler(0x3c, ctle);

// ---- AN and LT ----
// Rules slot -> Clause 73 technology bit (A-number), or -1 where the slot has none (consortium technologies).
constexpr int slot_bit[11] = {2, 10, 3, 4, 13, -1, 14, 7, 8, 15, -1};
// Resolution order, highest first: slot and the resolved-technology code it gives.
struct Rank {
  uint32_t slot;
  uint32_t code;
};
// Array position sets the priority, not the code value: with slots 6 and 8 in common the result is
// code 7, and slot 3 (code 4) beats slot 2 (code 5). Slots 4 and 5 share code 6.
constexpr Rank ranks[] = {{10, 11}, {9, 10}, {6, 7}, {8, 9}, {7, 8}, {4, 6}, {5, 6}, {3, 4}, {2, 5}, {1, 2}, {0, 1}};
// Must name the same slots that have -1 in slot_bit. A base page cannot carry them, so an_view
// adds them from the partner's abilities.
constexpr uint32_t non_ieee_slots = 1u << 5 | 1u << 10;

// Firmware state-machine states the model moves through.
constexpr uint32_t an_ability_detect = 5, an_good = 14, an_restart = 18;
constexpr uint32_t lt_idle = 0, lt_cmd_send = 1, lt_failed = 10, lt_complete = 11;

constexpr uint32_t tech_bit0 = 21;  // D21 = A0
constexpr uint32_t fec_bit0 = 44;

// Packs the abilities into the 48-bit base page, with the technology field starting at bit 21 and
// the FEC field at bit 44. Slot 0 maps to A2 and so sets bit 23. Slots without a Clause 73 bit are
// dropped here.
uint64_t build_page(const hostos_retimer_an_abilities &a) {
  uint64_t p = 1;  // selector 00001: IEEE 802.3
  p |= static_cast<uint64_t>(a.pause_c0 ? 1 : 0) << 10 | static_cast<uint64_t>(a.pause_c1 ? 1 : 0) << 11;
  p |= static_cast<uint64_t>(a.remote_fault ? 1 : 0) << 13;
  // next_pages is a count, but the base page has a single bit for it, so every nonzero count sets
  // the same bit.
  p |= static_cast<uint64_t>(a.next_pages ? 1 : 0) << 15;
  p |= static_cast<uint64_t>(a.nonce & 0x1fu) << 16;
  for (uint32_t i = 0; i < 11; ++i)
    if (((a.slots >> i) & 1u) && slot_bit[i] >= 0) p |= uint64_t{1} << (tech_bit0 + static_cast<uint32_t>(slot_bit[i]));
  p |= static_cast<uint64_t>(a.fec & 0xfu) << fec_bit0;
  return p;
}

// Reverse of the technology part of build_page. Slots 5 and 10 can never appear in the result,
// since they have no bit in the page.
uint32_t page_slots(uint64_t page) {
  uint32_t slots = 0;
  for (uint32_t i = 0; i < 11; ++i)
    if (slot_bit[i] >= 0 && ((page >> (tech_bit0 + static_cast<uint32_t>(slot_bit[i]))) & 1u)) slots |= 1u << i;
  return slots;
}

enum class AnKind { an_status, lt_status, lt_state, an_state, rx_page, tx_page };
struct AnReg {
  AnKind kind;
  uint32_t side;  // line, host
  uint32_t lane;
  uint32_t word;  // page words: 0 low, 1 middle, 2 high
};
// Gives each side, lane and page word its own entry. Words of a page sit at consecutive register
// addresses, and the stored word number later tells an_read which 16 bits to return.
std::map<uint32_t, AnReg> build_an_map() {
  struct Base {
    AnKind kind;
    uint32_t line_addr, host_addr, words;
  };
  namespace sides = ::vega_regmap::side;
  const Base bases[] = {{AnKind::an_status, sides::an_status.line, sides::an_status.host, 1},
                        {AnKind::lt_status, sides::lt_status.line, sides::lt_status.host, 1},
                        {AnKind::lt_state, sides::lt_state.line, sides::lt_state.host, 1},
                        {AnKind::an_state, sides::an_state.line, sides::an_state.host, 1},
                        {AnKind::rx_page, sides::rx_page.line, sides::rx_page.host, reg::line_rx_page_count},
                        {AnKind::tx_page, sides::tx_page.line, sides::tx_page.host, reg::line_tx_page_count}};
  std::map<uint32_t, AnReg> m;
  for (const Base &b : bases)
    for (uint32_t side : {line, host})
      for (uint32_t lane = 0; lane < 8; ++lane)
        for (uint32_t w = 0; w < b.words; ++w)
          m[hostos_retimer_chip_address(lane, (side == line ? b.line_addr : b.host_addr) + w)] =
              AnReg{b.kind, side, lane, w};
  return m;
}
const std::map<uint32_t, AnReg> &an_map() {
  static const std::map<uint32_t, AnReg> m = build_an_map();
  return m;
}

struct AnView {
  bool done = false;      // AN finished
  bool lt_done = false;   // LT finished
  uint32_t code = 0;      // resolved technology, 0 none
  uint32_t fec = 0;
};

// Derives the whole negotiation result from the current time, so a read changes nothing and
// repeated reads agree. If no AN parameters are held, or they are not enabled, the local set stays
// empty and AN finishes without a technology.
AnView an_view(Die &d, const Signal::AnPartner &p, uint32_t side, uint32_t lane, uint64_t now) {
  AnView v;
  HeldAn held;
  uint32_t local = 0;
  bool local_rs528 = false;
  if (held_an(d, side == line, lane, held) && held.enable)
    for (uint32_t i = 0; i < 11; ++i) {
      // Bit 24 of a held word offers the slot. Bit 9 is collected separately and counts even when
      // the slot itself is not offered.
      if ((held.tech[i] >> 24) & 1u) local |= 1u << i;
      if ((held.tech[i] >> 9) & 1u) local_rs528 = true;
    }
  const Signal &s = signal_of(d);
  const uint64_t page = p.raw ? p.page : build_page(p.abilities);
  // A raw page is taken literally, so the slots it cannot express are added only for a partner
  // described by abilities.
  const uint32_t partner = page_slots(page) | (p.raw ? 0u : (p.abilities.slots & non_ieee_slots));
  const uint32_t common = local & partner;
  for (const Rank &r : ranks)
    if ((common >> r.slot) & 1u) {
      v.code = r.code;
      break;
    }
  const bool partner_rs528 = (page >> (fec_bit0 + 2)) & 1u;  // F2
  // The resolved code picks the FEC. Codes 2 and 3 get FEC 1 only when at least one side asks for
  // RS-528; the other listed codes do not depend on a request, and the remaining ones leave 0.
  if (v.code == 6 || v.code == 7 || v.code == 10 || v.code == 11)
    v.fec = 2;
  else if (v.code == 8 || v.code == 9 || ((v.code == 2 || v.code == 3) && (local_rs528 || partner_rs528)))
    v.fec = 1;
  // Widened to 64 bits before multiplying, because more than 4294 ms in nanoseconds no longer fits
  // in 32 bits. With an_ms 100 and lt_ms 50, AN ends 100 ms after the start and LT at 150 ms.
  const uint64_t an_at = p.since_ns + static_cast<uint64_t>(s.an_ms) * 1000000u;
  v.done = now >= an_at;
  // Training cannot finish without a resolved technology, however much time passes.
  v.lt_done = v.done && v.code && now >= an_at + static_cast<uint64_t>(s.lt_ms) * 1000000u;
  return v;
}

uint16_t an_read(Die &d, uint32_t addr, uint64_t now) {
  const AnReg &r = an_map().at(addr);
  const Signal::AnPartner &p = signal_of(d).an[r.side][r.lane];
  // Without a partner these addresses behave as plain registers; with one, their values are
  // computed and the stored words are hidden.
  if (!p.present) return d.get(addr);
  const uint64_t page = p.raw ? p.page : build_page(p.abilities);
  const AnView v = an_view(d, p, r.side, r.lane, now);
  switch (r.kind) {
    case AnKind::rx_page:
    case AnKind::tx_page: return static_cast<uint16_t>(page >> (16 * r.word));
    case AnKind::an_state:
      // The state stays at ability detect until the AN time is up, then goes to good or restart
      // depending on whether a common technology was found.
      return static_cast<uint16_t>(!v.done ? an_ability_detect : v.code ? an_good
                                                                                     : an_restart);
    case AnKind::lt_state:
      // The failure flag is looked at only after the LT time has passed, so a lane set to fail
      // still shows training in progress first.
      return static_cast<uint16_t>(!v.done || !v.code ? lt_idle
                                   : !v.lt_done       ? lt_cmd_send
                                   : p.lt_fail        ? lt_failed
                                                      : lt_complete);
    case AnKind::lt_status: {
      uint16_t w = 0;
      if (v.done && v.code) w |= 0x8000;
      if (v.lt_done) w |= p.lt_fail ? 0x4000 : 0x2000;
      return w;
    }
    case AnKind::an_status: {
      // Status is 0 while AN runs, 4 if it ended with nothing in common, 1 while training runs or
      // after it failed, and 3 once trained. For code 7, FEC 2 and status 3 the word is 0x2000 +
      // 0x0C00 + 0x01C0 + 0x0020 = 0x2DE0.
      const uint32_t status = !v.done ? 0 : !v.code ? 4 : !v.lt_done || p.lt_fail ? 1 : 3;
      return static_cast<uint16_t>(1u << 13 | status << 10 | (v.done ? v.code << 6 | v.fec << 4 : 0u));
    }
  }
  return d.get(addr);
}

void an_write(Die &d, uint32_t addr, uint16_t v, uint64_t) { d.set(addr, v); }

bool an_registered = [] {
  register_addresses(an_map(), an_read, an_write);
  return true;
}();

// Gives the first index of Signal::an. TX sides yield -1, since partners are kept per receive
// side.
int an_side(uint32_t side) { return side == side_lrx ? 0 : side == side_hrx ? 1 : -1; }

// Runs fn on the AN partner of (side 1 or 4, lane 0-7) under the model lock. 0, or -1 for a bad side or lane.
template <typename Fn>
int on_partner(uint32_t die, uint32_t side, uint32_t lane, Fn fn) {
  const int s = an_side(side);
  if (s < 0 || lane > 7) return -1;
  // Becomes 0 only inside the callback, so the caller sees success only if fn really ran.
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t now) {
    fn(signal_of(d).an[static_cast<size_t>(s)][lane], now);
    rc = 0;
  });
  return rc;
}
// Unlike an_side, this accepts either direction of an interface and treats any code that is not
// LRX or LTX as host.
uint32_t an_side_of_intf(uint32_t intf) { return intf == side_lrx || intf == side_ltx ? line : host; }

void an_hold(Die &, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  status = req.size() >= 2 ? 1 : 0;
}
HandlerRegistrar an_params_handler(0x3e, an_hold);
HandlerRegistrar an_shut_handler(0x40, an_hold);

// A missing partner is a valid answer of zero pages, not a failure. The cap of 8 matches the one
// in lp_page, so an index below the reported count is accepted there.
void lp_pages(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload) {
  if (req.size() < 2) return;
  const Signal::AnPartner &p = signal_of(d).an[an_side_of_intf(req[1] >> 16)][req[1] & 7u];
  payload.push_back(p.present ? std::min<uint32_t>(p.abilities.next_pages, 8) : 0);
  status = 1;
}
HandlerRegistrar lp_pages_handler(0x42, lp_pages);

void lp_page(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload) {
  if (req.size() < 2) return;
  // The interface code must be masked here because the top byte carries the page index.
  const Signal::AnPartner &p = signal_of(d).an[an_side_of_intf((req[1] >> 16) & 0xffu)][req[1] & 7u];
  const uint32_t index = req[1] >> 24;
  // Leaves status and payload untouched for an index past the end: with two pages, indexes 0 and 1
  // are answered and 2 is not.
  if (!p.present || index >= std::min<uint32_t>(p.abilities.next_pages, 8)) return;
  payload.push_back(p.abilities.next_page[index][1]);
  payload.push_back(p.abilities.next_page[index][0]);
  status = 1;
}
HandlerRegistrar lp_page_handler(0x44, lp_page);

}  // namespace
}  // namespace retimer

using namespace retimer;

extern "C" {

// Replaces the whole partner, which also clears a raw page and the LT failure flag and restarts
// the AN clock. Call hostos_retimer_lt_fail after this, not before. Null abilities remove the
// partner.
int hostos_retimer_partner_an(uint32_t die, uint32_t side, uint32_t lane, const hostos_retimer_an_abilities *abilities) {
  return on_partner(die, side, lane, [&](Signal::AnPartner &p, uint64_t now) {
    p = Signal::AnPartner{};
    if (abilities) {
      p.present = true;
      p.abilities = *abilities;
      p.since_ns = now;
    }
  });
}

int hostos_retimer_partner_an_page(uint32_t die, uint32_t side, uint32_t lane, uint64_t page48) {
  return on_partner(die, side, lane, [&](Signal::AnPartner &p, uint64_t now) {
    // The clock starts only for a new partner. Changing the page of an existing one keeps its
    // elapsed time, its next pages and its failure flag.
    if (!p.present) p.since_ns = now;
    p.present = true;
    p.raw = true;
    p.page = page48 & 0xffffffffffffull;
  });
}

int hostos_retimer_lt_fail(uint32_t die, uint32_t side, uint32_t lane, int on) {
  return on_partner(die, side, lane, [&](Signal::AnPartner &p, uint64_t) { p.lt_fail = on != 0; });
}

// Also affects negotiations already under way, because an_view adds these times to the stored
// start on each read.
void hostos_retimer_an_timing(uint32_t die, uint32_t an_ms, uint32_t lt_ms) {
  with_die(die, [&](Die &d, uint64_t) {
    signal_of(d).an_ms = an_ms;
    signal_of(d).lt_ms = lt_ms;
  });
}

// Loads the table that LUT data reads return. The caller must supply 128 bytes, which are copied;
// LTX channels land in lanes 8-15.
int hostos_retimer_lut3(uint32_t die, uint32_t side, uint32_t channel, const uint8_t entries[128]) {
  if ((side != side_htx && side != side_ltx) || channel > 7 || !entries) return -1;
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    auto &lut = signal_of(d).lut[channel + (side == side_ltx ? 8 : 0)];
    std::copy(entries, entries + 128, lut.begin());
    rc = 0;
  });
  return rc;
}

// Looping LTX channel 5 back into HRX channel 2 stores 13 in loopback[10]. A tx_side of 0 stores
// -1, and tx_channel is then ignored.
int hostos_retimer_partner_loopback(uint32_t die, uint32_t rx_side, uint32_t rx_channel, uint32_t tx_side,
                                    uint32_t tx_channel) {
  if ((rx_side != side_lrx && rx_side != side_hrx) || rx_channel > 7) return -1;
  if (tx_side != 0 && ((tx_side != side_htx && tx_side != side_ltx) || tx_channel > 7)) return -1;
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    signal_of(d).loopback[rx_channel + (rx_side == side_hrx ? 8 : 0)] =
        tx_side == 0 ? -1 : static_cast<int>(tx_channel + (tx_side == side_ltx ? 8 : 0));
    rc = 0;
  });
  // The looped-back lane also carries the TX lane's PRBS stream.
  if (rc == 0 && tx_side != 0) rc = retimer::prbs_partner_loopback(die, rx_side, rx_channel, tx_side, tx_channel);
  return rc;
}

// Reports the last accepted 0x3c request, or -1 before the first one. Either output pointer may be
// null if the caller does not need it.
int hostos_retimer_ctle_request(uint32_t die, uint8_t *flag, uint8_t ctle[8]) {
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t) {
    const Signal &s = signal_of(d);
    if (!s.ctle_seen) return;
    if (flag) *flag = s.ctle_flag;
    if (ctle) std::copy(s.ctle.begin(), s.ctle.end(), ctle);
    rc = 0;
  });
  return rc;
}

}  // extern "C"

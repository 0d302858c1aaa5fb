// Interfaces in the simulated firmware: init (0x1e), enter operational state (0x20) read with the firmware's own
// reading of the layout into the rules it holds, the rules query (0x26) answered from them, the interface slots
// (0x28), the state-machine words (0x2a), and the per-channel words that follow the interface.
#include <algorithm>
#include <array>

#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {

namespace {

// Closes request 0x20 and the reply to 0x26. Together with the length check it catches a host that
// lays out the message for another level.
constexpr uint32_t check_word = 0xC001C0DE;
constexpr uint32_t constant_word = 0x17;
constexpr uint32_t all_interfaces = 0xffffffffu;
constexpr uint32_t lrx_word = reg::lrx_word;  // + c
constexpr uint32_t hrx_word = reg::hrx_word;  // + c
constexpr uint32_t ltx_datapath = reg::ltx_datapath;
constexpr uint32_t htx_datapath = reg::htx_datapath;
// Swaps lanes in pairs and is its own inverse (0 goes to 6 and 6 to 0), so one table converts in
// both directions.
constexpr uint8_t ingress_order[8] = {6, 7, 4, 5, 2, 3, 0, 1};
// In-service bitmaps of HRX, HTX, LRX, LTX.
constexpr uint32_t in_service[4] = {reg::in_service_hrx, reg::in_service_htx, reg::in_service_lrx, reg::in_service_ltx};
// Side codes in the order of in_service and bitmap_of; all three are walked with one index and
// must be reordered together.
constexpr uint32_t side_of_bitmap[4] = {4, 8, 1, 2};
constexpr uint32_t pmd_ready = 9, pmd_training = 1;

// The number of technology words in each autonegotiation block. It sets the message length, the
// reader and the writer alike, so a new level is added here once.
uint32_t techs_at(uint32_t level) { return level <= 3 ? 8 : level <= 5 ? 9 : level <= 8 ? 10 : 11; }

// The older firmware knows one layout: this one at level 2, or at level 3 with the hitless-mux timer word, which
// it keeps only on revision B with level bits 12-15 at 3 or more. Its constant word is 3.
constexpr uint32_t older_constant_word = 3;
uint32_t layout_level(const Die &d) {
  if (!d.older) return level_of(d);
  const bool rev_b = (static_cast<uint32_t>(d.get(reg::chip_id_hi)) << 16 | d.get(reg::chip_id_lo)) == 0x76500210u;
  // The level depends on registers read at each call, so it is worked out anew for every request.
  return rev_b && ((d.get(reg::fw_status) >> 12) & 0xfu) >= 3 ? 3 : 2;
}
uint32_t constant_of(const Die &d) { return d.older ? older_constant_word : constant_word; }

// The firmware's view of the message length at its level (header and check word included).
uint32_t request_words(uint32_t level) {
  // Has to agree word for word with read_request, or good messages are refused or fields shift.
  // The fixed 16 are header, constant, interface, five general words and eight crossbar words.
  // Level 2 gives 16 + 2 + 2 + 40 + 1 + 2 + 1 = 64; level 3 adds the timer word for 65; level 21
  // gives 16 + 10 + 6 + 74 + 4 + 2 + 1 = 113.
  const uint32_t anlt = 3 + techs_at(level) + 1 + 8 + (level >= 15 ? 1 : 0) + (level >= 21 ? 13 : 0);
  const uint32_t rx = 1 + (level >= 19 ? 2 : 0) + (level >= 20 ? 2 : 0);
  const uint32_t tx = 1 + (level >= 20 ? 2 : 0);
  return 16 + 2 * rx + 2 * tx + 2 * anlt + (level <= 9 ? 1 : 0) + (level >= 3 && level <= 9 ? 1 : 0) +
         (level >= 14 ? 4 : 0) + 2 + 1;
}

struct RxHeld {
  uint32_t invert, fec_mode, ppm, fec_type, aux, afe_trim;
  bool ac_bypass, vga, gray;
  std::array<uint32_t, 8> afe;
  std::array<uint32_t, 4> ext;
};
struct TxHeld {
  uint32_t aux, fec_mode, fec_type;
  std::array<uint32_t, 4> ext;
};
// Fields that the sender's level does not have stay zero, because read_request starts from a
// zeroed Held.
struct AnltHeld {
  uint32_t an_retry, an_mode;
  bool an_enable, probe, restart, split;
  uint32_t master, budget, ext_time;
  std::array<uint32_t, 13> an_ext;
  std::array<uint32_t, 11> tech;  // capability bits as sent
  uint32_t tr_retry, clk_src, algorithm;
  bool tr_enable, tune_term, ctle_tune, ext_en, ctle_cache, honor, fir_scan;
  std::array<uint32_t, 8> snr;
  uint32_t duty;
};
// The rules of one interface as last entered, unpacked so that the reply can be built from them
// and the lanes looked up. The level is kept because it decides which fields the request really
// carried.
struct Held {
  uint32_t level;
  uint32_t mode, vddr;
  bool demap;
  uint32_t ref_clk, rate;
  uint8_t lrx, ltx, hrx, htx;
  std::array<std::array<uint8_t, 8>, 4> xbar;  // htx, ltx, htx_lpbk, ltx_lpbk
  RxHeld rx[2];                                 // hrx, lrx
  TxHeld tx[2];                                 // htx, ltx
  AnltHeld anlt[2];                             // host, line
  // Filled only up to level 9; above that these stay zero and the mux mode comes from
  // held_hmux_mode.
  uint32_t hmux_mode, hmux_position, hmux_pattern;
  bool hmux_broadcast;
  uint32_t lf_timeout;
  bool timer_enable, timer_squelch, timer_interrupt;
  std::array<uint32_t, 4> qc;
  uint32_t adv[2];
};

// Reads the request in order.
struct In {
  const std::vector<uint32_t> &w;
  size_t n;
  // Yields 0 past the end. enter_request checks the exact length first, so a request that gets
  // through never relies on this.
  uint32_t next() { return n < w.size() ? w[n++] : 0u; }
};
// Builds the reply in order.
struct Out {
  std::vector<uint32_t> &w;
  void put(uint32_t v) { w.push_back(v); }
};

bool on(uint32_t w, unsigned b) { return (w >> b) & 1u; }

// Takes one word, plus two from level 19 and two more from level 20. The cursor is shared with the
// next block, so reading one word too many or too few shifts everything behind it.
void read_rx(In &in, uint32_t level, RxHeld &rx) {
  const uint32_t w = in.next();
  rx.invert = w & 0xffu;
  rx.fec_mode = (w >> 8) & 0xfu;
  rx.ppm = (w >> 12) & 0xfu;
  rx.fec_type = (w >> 16) & 0xfu;
  rx.aux = (w >> 20) & 0xfu;
  rx.afe_trim = (w >> 24) & 0x1fu;
  rx.ac_bypass = on(w, 29);
  rx.vga = on(w, 30);
  rx.gray = on(w, 31);
  if (level >= 19) {
    // The word for entries 4-7 comes first, then the one for 0-3, with the lowest entry in the
    // lowest byte: 0x07060504 as the first word sets afe[4] to 4 and afe[7] to 7.
    const uint32_t hi = in.next(), lo = in.next();
    for (int k = 0; k < 4; ++k) {
      rx.afe[4 + k] = (hi >> (8 * k)) & 0xffu;
      rx.afe[k] = (lo >> (8 * k)) & 0xffu;
    }
  }
  // Two 16-bit values per word, upper half first: 0x00010002 gives ext[0] = 1 and ext[1] = 2.
  if (level >= 20)
    for (int i = 0; i < 4; i += 2) {
      const uint32_t e = in.next();
      rx.ext[i] = e >> 16;
      rx.ext[i + 1] = e & 0xffffu;
    }
}

void write_rx(Out &out, uint32_t level, const RxHeld &rx) {
  // The reply moves the aux bits up to where the request carried the AFE trim.
  out.put(rx.invert | rx.fec_mode << 8 | rx.ppm << 12 | rx.fec_type << 16 | rx.aux << 24 |
          static_cast<uint32_t>(rx.ac_bypass) << 29 | static_cast<uint32_t>(rx.vga) << 30 |
          static_cast<uint32_t>(rx.gray) << 31);
  if (level >= 19) {
    uint32_t hi = 0, lo = 0;
    for (int k = 0; k < 4; ++k) {
      // Only five bits of each entry go back, though the request stored eight: a held 0x25 is
      // answered as 0x05.
      hi |= (rx.afe[4 + k] & 0x1fu) << (8 * k);
      lo |= (rx.afe[k] & 0x1fu) << (8 * k);
    }
    out.put(hi);
    out.put(lo);
  }
  if (level >= 20) {
    out.put(rx.ext[0] << 16 | rx.ext[1]);
    out.put(rx.ext[2] << 16 | rx.ext[3]);
  }
}

void read_tx(In &in, uint32_t level, TxHeld &tx) {
  const uint32_t w = in.next();
  // The aux bits sit at both ends of the word, around the FEC fields: 0xAB0203CD gives aux 0xABCD,
  // FEC mode 3 and FEC type 2. write_tx splits them again and returns the same word.
  tx.aux = (w & 0xffu) | (w >> 24) << 8;
  tx.fec_mode = (w >> 8) & 0xffu;
  tx.fec_type = (w >> 16) & 0xffu;
  if (level >= 20)
    for (int i = 0; i < 4; i += 2) {
      const uint32_t e = in.next();
      tx.ext[i] = e >> 16;
      tx.ext[i + 1] = e & 0xffffu;
    }
}

void write_tx(Out &out, uint32_t level, const TxHeld &tx) {
  out.put((tx.aux & 0xffu) | tx.fec_mode << 8 | tx.fec_type << 16 | (tx.aux >> 8) << 24);
  if (level >= 20) {
    out.put(tx.ext[0] << 16 | tx.ext[1]);
    out.put(tx.ext[2] << 16 | tx.ext[3]);
  }
}

// Unpacks one block in message order: control, master lane, budget, extension words from level 21,
// technologies, training control, eight SNR words, and the duty word from level 15. write_anlt
// mirrors it, so both must change together.
void read_anlt(In &in, uint32_t level, AnltHeld &a) {
  uint32_t w = in.next();
  a.an_retry = w & 0xffffu;
  a.an_mode = (w >> 16) & 0xfu;
  a.an_enable = on(w, 24);
  // Bits that a level does not know are read as off, even if the host set them.
  a.probe = level >= 4 && on(w, 25);
  a.restart = level >= 4 && on(w, 26);
  a.split = level >= 13 && on(w, 27);
  a.master = in.next();
  w = in.next();
  a.budget = w >> 16;
  a.ext_time = level >= 9 ? (w & 0xffffu) : 0;
  if (level >= 21)
    for (uint32_t &e : a.an_ext) e = in.next();
  // Keeps bits 1-2 of the three lower bytes and bit 24; anything else the host sent is dropped and
  // does not come back in the reply.
  for (uint32_t i = 0; i < techs_at(level); ++i) a.tech[i] = in.next() & 0x01060606u;
  w = in.next();
  a.tr_retry = w & 0xffffu;
  a.tr_enable = on(w, 24);
  a.tune_term = on(w, 25);
  a.ctle_tune = on(w, 26);
  a.ext_en = on(w, 27);
  // Bits 16-23 change meaning at level 8: below it they hold the clock source, from it on the
  // algorithm, with the clock source cut to bit 28. Mixing up the two layouts would turn a clock
  // choice into an algorithm.
  if (level < 8) {
    a.clk_src = (w >> 16) & 0xffu;
  } else {
    a.algorithm = (w >> 16) & 0xffu;
    a.clk_src = (w >> 28) & 1u;
    a.ctle_cache = on(w, 29);
    a.honor = on(w, 30);
    a.fir_scan = level >= 23 && on(w, 31);
  }
  for (uint32_t &s : a.snr) s = in.next() & 0xffffu;
  if (level >= 15) a.duty = in.next() & 0xffffu;
}

void write_anlt(Out &out, uint32_t level, const AnltHeld &a) {
  uint32_t w = a.an_retry | a.an_mode << 16 | static_cast<uint32_t>(a.an_enable) << 24;
  // The level tests are repeated here because the reply is laid out for the level given by the
  // caller, which need not be the one the rules were read at.
  if (level >= 4) w |= static_cast<uint32_t>(a.probe) << 25 | static_cast<uint32_t>(a.restart) << 26;
  if (level >= 13) w |= static_cast<uint32_t>(a.split) << 27;
  out.put(w);
  out.put(a.master);
  out.put(a.budget << 16 | (level >= 9 ? a.ext_time : 0u));
  if (level >= 21)
    for (uint32_t e : a.an_ext) out.put(e);
  for (uint32_t i = 0; i < techs_at(level); ++i) out.put(a.tech[i]);
  w = a.tr_retry | static_cast<uint32_t>(a.tr_enable) << 24 | static_cast<uint32_t>(a.tune_term) << 25 |
      static_cast<uint32_t>(a.ctle_tune) << 26 | static_cast<uint32_t>(a.ext_en) << 27;
  if (level < 8)
    w |= (a.clk_src & 0xffu) << 16;
  else
    w |= a.algorithm << 16 | (a.clk_src & 1u) << 28 | static_cast<uint32_t>(a.ctle_cache) << 29 |
         static_cast<uint32_t>(a.honor) << 30 | static_cast<uint32_t>(level >= 23 && a.fir_scan) << 31;
  out.put(w);
  for (uint32_t s : a.snr) out.put(s);
  if (level >= 15) out.put(a.duty);
}

// Each group takes two words, lanes 4-7 first, one byte per lane with the lowest lane in the
// lowest byte. A second word of 0x03020100 connects lanes 0-3 to sources 0-3.
void read_xbar(In &in, Held &h) {
  for (auto &group : h.xbar) {
    const uint32_t hi = in.next(), lo = in.next();
    for (int k = 0; k < 4; ++k) {
      group[4 + static_cast<size_t>(k)] = static_cast<uint8_t>(hi >> (8 * k));
      group[static_cast<size_t>(k)] = static_cast<uint8_t>(lo >> (8 * k));
    }
  }
}

void write_xbar(Out &out, const Held &h) {
  for (const auto &group : h.xbar) {
    uint32_t hi = 0, lo = 0;
    for (int k = 0; k < 4; ++k) {
      hi |= static_cast<uint32_t>(group[4 + static_cast<size_t>(k)]) << (8 * k);
      lo |= static_cast<uint32_t>(group[static_cast<size_t>(k)]) << (8 * k);
    }
    out.put(hi);
    out.put(lo);
  }
}

// Request 0x20 from word 3 on (after header, constant and interface).
Held read_request(const std::vector<uint32_t> &req, uint32_t level) {
  // Zeroing everything first gives fields absent at this level a defined value.
  Held h{};
  h.level = level;
  In in{req, 3};
  uint32_t w = in.next();
  h.mode = w & 0xffu;
  h.vddr = (w >> 24) & 0xfu;
  h.demap = on(w, 31);
  h.ref_clk = in.next();
  h.rate = in.next();
  w = in.next();
  h.lrx = static_cast<uint8_t>(w);
  h.ltx = static_cast<uint8_t>(w >> 16);
  w = in.next();
  h.hrx = static_cast<uint8_t>(w);
  h.htx = static_cast<uint8_t>(w >> 16);
  read_xbar(in, h);
  for (RxHeld &rx : h.rx) read_rx(in, level, rx);
  for (TxHeld &tx : h.tx) read_tx(in, level, tx);
  for (AnltHeld &a : h.anlt) read_anlt(in, level, a);
  // The statements follow the message order, and each level test must match its term in
  // request_words.
  if (level <= 9) {
    w = in.next();
    h.hmux_mode = w >> 24;
    h.hmux_position = (w >> 16) & 0xffu;
    h.hmux_broadcast = on(w, 9);
    h.hmux_pattern = w & 0xffu;
    if (level >= 3) {
      w = in.next();
      h.lf_timeout = w & 0xffu;
      h.timer_enable = on(w, 8);
      h.timer_squelch = on(w, 9);
      h.timer_interrupt = on(w, 16);
    }
  }
  if (level >= 14)
    for (uint32_t &q : h.qc) q = in.next();
  // Read at every level, whereas write_reply sends these two words only from level 5.
  h.adv[0] = in.next();
  h.adv[1] = in.next();
  return h;
}

// The reply follows the request's order but starts at the interface number, without the constant
// word, and leaves out the four quality-check words.
void write_reply(Out &out, uint32_t hrx, uint32_t level, const Held &h) {
  out.put(hrx);
  out.put(h.mode | h.vddr << 24 | static_cast<uint32_t>(h.demap) << 31);
  out.put(h.ref_clk);
  out.put(h.rate);
  out.put(h.lrx | static_cast<uint32_t>(h.ltx) << 16);
  out.put(h.hrx | static_cast<uint32_t>(h.htx) << 16);
  write_xbar(out, h);
  for (const RxHeld &rx : h.rx) write_rx(out, level, rx);
  for (const TxHeld &tx : h.tx) write_tx(out, level, tx);
  for (const AnltHeld &a : h.anlt) write_anlt(out, level, a);
  if (level <= 9) {
    out.put(h.hmux_mode << 24 | h.hmux_position << 16 | static_cast<uint32_t>(h.hmux_broadcast) << 9 | h.hmux_pattern);
    if (level >= 3)
      out.put(h.lf_timeout | static_cast<uint32_t>(h.timer_enable) << 8 | static_cast<uint32_t>(h.timer_squelch) << 9 |
              static_cast<uint32_t>(h.timer_interrupt) << 16);
  }
  if (level >= 5) {
    out.put(h.adv[0]);
    out.put(h.adv[1]);
  }
  out.put(check_word);
}

}  // namespace

// An interface has an entry from a successful request 0x20 until request 0x1e removes it; the
// presence of the entry is what "held" means throughout.
struct FwInterfaces {
  std::map<uint32_t, Held> held;  // by HRX interface
  std::array<uint32_t, HOSTOS_RETIMER_FSM_WORDS> fsm{};
  // Once true, the stored words answer request 0x2a in place of the live ones. Nothing here sets
  // it back.
  bool fsm_set = false;
};

namespace {

FwInterfaces &interfaces(Die &d) {
  if (!d.fw_interfaces) d.fw_interfaces = std::make_shared<FwInterfaces>();
  return *d.fw_interfaces;
}

// The index order is HRX, HTX, LRX, LTX, as in in_service and side_of_bitmap.
uint8_t bitmap_of(const Held &h, size_t i) {
  const uint8_t maps[4] = {h.hrx, h.htx, h.lrx, h.ltx};
  return maps[i];
}

// Every lane in the four bitmaps must be ready, so one lagging lane holds back the whole
// interface. With all bitmaps empty the answer is true.
bool interface_ready(Die &d, const Held &h, uint64_t now) {
  for (size_t i = 0; i < 4; ++i)
    for (uint32_t c = 0; c < 8; ++c)
      if (((bitmap_of(h, i) >> c) & 1u) && !lane_view(d, side_of_bitmap[i], c, now).ready) return false;
  return true;
}

// The FEC code that source_word places from bit 8 up. Without FEC, operational modes 10 to 12 give
// 1 and the others 0; with FEC the type is shifted by 2, so type 1 gives 3.
uint32_t fec_state(uint32_t op_mode, const RxHeld &rx) {
  constexpr uint32_t fec_bypass = 0, pcs_first = 10, pcs_last = 12;
  if (rx.fec_mode == fec_bypass) return op_mode >= pcs_first && op_mode <= pcs_last ? 1 : 0;
  return rx.fec_type + 2;  // Firecode 2, RS528 3, RS544 4
}

// Undoes an entered interface and does nothing if none is held. Only lanes in its own bitmaps are
// touched, so other interfaces on the die keep running.
void reset_interface(Die &d, uint32_t hrx) {
  FwInterfaces &fi = interfaces(d);
  const auto it = fi.held.find(hrx);
  if (it == fi.held.end()) return;
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t map = bitmap_of(it->second, i);
    // Clears just this interface's bits; the register covers the lanes of all interfaces.
    d.set(in_service[i], static_cast<uint16_t>(d.get(in_service[i]) & ~map));
    for (uint32_t c = 0; c < 8; ++c)
      if ((map >> c) & 1u) lane_stop(d, side_of_bitmap[i], c);
  }
  for (uint32_t c = 0; c < 8; ++c) {
    if ((it->second.hrx >> c) & 1u) d.set(hrx_word + c, 0);
    if ((it->second.lrx >> c) & 1u) d.set(lrx_word + c, 0);
  }
  // Must come last, as the loops above still read the bitmaps through this entry.
  fi.held.erase(it);
}

// The lane map of one direction as the firmware reports it in the source words: for each receive lane of the
// interface, the receive lane that heads its datapath (bits 0-3) and the lane of the other side that carries it
// (bits 4-7). Receive lanes share a transmit lane when the rules give fewer transmit lanes (a gearbox), the first
// of each group heading it; the carrying lane is the transmit lane whose crossbar source is the head, else the
// transmit lane of the same rank.
struct LaneMap {
  std::array<uint8_t, 8> head{}, carrier{};
};

// Works on ranks, not lane numbers: both bitmaps are first turned into ascending lane lists of n
// receive and m transmit lanes. Entries for lanes outside rx stay 0, so callers look up only lanes
// that are in the bitmap.
LaneMap lane_map(uint8_t rx, uint8_t tx, const std::array<uint8_t, 8> &tx_source) {
  std::array<uint8_t, 8> rx_lanes{}, tx_lanes{};
  uint32_t n = 0, m = 0;
  for (uint8_t c = 0; c < 8; ++c) {
    if ((rx >> c) & 1u) rx_lanes[n++] = c;
    if ((tx >> c) & 1u) tx_lanes[m++] = c;
  }
  LaneMap map;
  // Four receive lanes on two transmit lanes give groups of two; equal counts, or more transmit
  // lanes, give 1.
  const uint32_t per = m > 0 && n > m ? n / m : 1;  // receive lanes per transmit lane
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t group = k / per;
    const uint8_t head = rx_lanes[group * per];
    // With n = 4 and m = 2, ranks 0-3 fall into groups 0, 0, 1, 1 and use transmit ranks 0, 0, 1,
    // 1. With n = 3 and m = 2 a group could be 2, so min holds it at the last lane. With n = 2 and
    // m = 4 the step is 2, and rank 1 uses transmit rank 2. With no transmit lanes the head stands
    // in.
    uint8_t carrier = m == 0 ? head : tx_lanes[n > m ? std::min(group, m - 1) : k * (m / n)];
    // The crossbar overrides the choice by rank; if several transmit lanes take the head as
    // source, the lowest one wins.
    for (uint32_t j = 0; j < m; ++j)
      if (tx_source[tx_lanes[j]] == head) {
        carrier = tx_lanes[j];
        break;
      }
    map.head[rx_lanes[k]] = head;
    map.carrier[rx_lanes[k]] = carrier;
  }
  return map;
}

// Head 0, carrier 2 and FEC code 4 give 0x420.
uint16_t source_word(const LaneMap &map, uint32_t c, uint32_t fec) {
  return static_cast<uint16_t>((map.head[c] & 0xfu) | (map.carrier[c] & 0xfu) << 4 | fec << 8);
}

// Turns the held rules into the registers a host can see, then starts the lanes. Receive lanes get
// a channel word and a source word; transmit lanes get their crossbar source in the datapath
// register.
void apply_interface(Die &d, uint32_t hrx, const Held &h, uint64_t now) {
  // Up to level 9 the message itself carries the mux mode. Above that it comes from request 0x2e,
  // which must therefore precede 0x20: rules sent later do not update the channel words written
  // here.
  const uint32_t hmux_mode = h.level <= 9 ? h.hmux_mode : held_hmux_mode(d, hrx);
  // Egress runs from HRX to LTX and ingress from LRX to HTX, so each uses the crossbar group of
  // its transmit side.
  const LaneMap egress = lane_map(h.hrx, h.ltx, h.xbar[1]), ingress = lane_map(h.lrx, h.htx, h.xbar[0]);
  for (uint32_t c = 0; c < 8; ++c) {
    if ((h.hrx >> c) & 1u) {
      // Operational mode in bits 2-5 and bit 1 for an active mux: mode 5 with a mux gives 0x16.
      d.set(hrx_word + c, static_cast<uint16_t>((h.mode & 0xfu) << 2 | (hmux_mode ? 2u : 0u)));
      d.set(reg::egress_source + c, source_word(egress, c, fec_state(h.mode, h.rx[0])));
    }
    if ((h.lrx >> c) & 1u) {
      d.set(lrx_word + c, static_cast<uint16_t>((h.mode & 0xfu) << 2));
      d.set(reg::ingress_source + c, source_word(ingress, c, fec_state(h.mode, h.rx[1])));
    }
    if ((h.ltx >> c) & 1u) {
      const uint32_t a = ltx_datapath + c;
      // The source goes to bits 1-4; the other bits of the register are kept.
      d.set(a, static_cast<uint16_t>((d.get(a) & ~0x1eu) | (h.xbar[1][c] & 0xfu) << 1));
    }
    if ((h.htx >> c) & 1u) {
      // The datapath registers count HTX lanes in the ingress order, and so do their sources.
      const uint32_t a = htx_datapath + ingress_order[c];
      // For HTX lane 0 fed from lane 1 the register is htx_datapath + 6 and the source is written
      // as 7. A source of 8 or more is outside the table and passes through unconverted.
      const uint32_t src = h.xbar[0][c] < 8 ? ingress_order[h.xbar[0][c]] : h.xbar[0][c];
      d.set(a, static_cast<uint16_t>((d.get(a) & ~0x1eu) | (src & 0xfu) << 1));
    }
  }
  for (size_t i = 0; i < 4; ++i)
    for (uint32_t c = 0; c < 8; ++c)
      if ((bitmap_of(h, i) >> c) & 1u) lane_start(d, side_of_bitmap[i], c, now);
}

// Slot i: the two words of reply 0x29.
std::array<uint32_t, 2> slot_words(Die &d, uint32_t i, uint64_t now) {
  const FwInterfaces &fi = interfaces(d);
  const auto it = fi.held.find(i);
  // A free slot reads 0xff in the first word and 0 in the second.
  if (it == fi.held.end()) return {0xffu, 0};
  const Held &h = it->second;
  // Interface number from bit 0, ready in bit 8, operational mode in bits 16-23, and bit 31 for a
  // slot in use: interface 2, ready, in mode 5 gives 0x80050102.
  const uint32_t a = i | static_cast<uint32_t>(interface_ready(d, h, now)) << 8 | (h.mode & 0xffu) << 16 | 1u << 31;
  const uint32_t b = h.htx | static_cast<uint32_t>(h.lrx) << 8 | static_cast<uint32_t>(h.ltx) << 16 |
                     static_cast<uint32_t>(h.hrx) << 24;
  return {a, b};
}

// Handlers take the clock reading of the request's completion from the model's clock.
uint64_t now_ns() { return hostos_clock_mono_ns(); }

// Resetting an interface that holds nothing still succeeds, so a host may send this before its
// first 0x20. A number above 7 is refused unless it is the all-interfaces value.
void init_request(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  if (req.size() != 2) return;
  if (req[1] == all_interfaces) {
    for (uint32_t i = 0; i < 8; ++i) reset_interface(d, i);
  } else if (req[1] <= 7) {
    reset_interface(d, req[1]);
  } else {
    return;
  }
  status = 1;
}
HandlerRegistrar init_handler(0x1e, init_request);

void enter_request(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  const uint32_t level = layout_level(d);
  // The length test comes first because the other tests index into the request, and read_request
  // cannot report an error. All checking is done before any state changes, so a refused message
  // leaves the interface as it was.
  if (req.size() != request_words(level) || req.back() != check_word || req[1] != constant_of(d) || req[2] > 7) return;
  const uint32_t hrx = req[2];
  const Held h = read_request(req, level);
  // Replaces any earlier rules for this interface, without going through reset_interface first.
  interfaces(d).held[hrx] = h;
  if (level >= 14) hold_qc_words(d, hrx, h.qc);
  apply_interface(d, hrx, h, now_ns());
  status = 1;
}
HandlerRegistrar enter_handler(0x20, enter_request);

void rules_request(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload) {
  if (req.size() != 3 || req[1] != constant_of(d)) return;
  const FwInterfaces &fi = interfaces(d);
  const auto it = fi.held.find(req[2]);
  // An interface that was never entered, or has been reset, is refused with an empty payload.
  if (it == fi.held.end()) return;
  Out out{payload};
  // Laid out for the die's level now, not the level stored with the rules. Fields the stored level
  // lacked go out as zero.
  write_reply(out, req[2], layout_level(d), it->second);
  status = 1;
}
HandlerRegistrar rules_handler(0x26, rules_request);

void interfaces_request(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload) {
  if (req.size() != 2) return;
  // One clock reading serves all eight slots, so their ready bits describe the same moment.
  const uint64_t now = now_ns();
  for (uint32_t i = 0; i < 8; ++i)
    for (uint32_t w : slot_words(d, i, now)) payload.push_back(w);
  status = 1;
}
HandlerRegistrar interfaces_handler(0x28, interfaces_request);

void fsm_request(Die &d, const std::vector<uint32_t> &, uint32_t &status, std::vector<uint32_t> &payload) {
  const FwInterfaces &fi = interfaces(d);
  const uint64_t now = now_ns();
  // The first 16 words are the interface slots, two each, so word 5 is the second word of slot 2.
  // The rest are a fixed pattern carrying their index: word 16 is 0x0F5A0010.
  for (uint32_t i = 0; i < HOSTOS_RETIMER_FSM_WORDS; ++i) {
    if (fi.fsm_set) payload.push_back(fi.fsm[i]);
    else if (i < 16) payload.push_back(slot_words(d, i / 2, now)[i % 2]);
    else payload.push_back(0x0F5A0000u + i);
  }
  status = 1;
}
HandlerRegistrar fsm_handler(0x2a, fsm_request);

// The firmware's per-channel words: what it stored, with the PMD state and lane ready of the lane now.
uint16_t channel_word_read(Die &d, uint32_t addr, uint64_t now) {
  const bool hrx_side = addr >= hrx_word;
  const uint32_t c = addr - (hrx_side ? hrx_word : lrx_word);
  const LaneView v = lane_view(d, hrx_side ? 4u : 1u, c, now);
  // Only the low byte comes from the stored word; the upper byte is made up from the lane's state
  // at each read, so a written upper byte does not come back. A stored 0x14 reads 0x8914 when the
  // lane is ready, 0x0114 while it trains and 0x0014 out of service.
  uint16_t w = static_cast<uint16_t>(d.get(addr) & 0x00ffu);
  if (v.in_service) w = static_cast<uint16_t>(w | (v.ready ? pmd_ready : pmd_training) << 8 | (v.ready ? 0x8000u : 0u));
  return w;
}
void channel_word_write(Die &d, uint32_t addr, uint16_t v, uint64_t) { d.set(addr, v); }
ModuleRegistrar channel_words({lrx_word, hrx_word + 7, channel_word_read, channel_word_write});

// ---- Chip-top pins ----
constexpr uint32_t gpio_direction = reg::gpio_direction;
constexpr uint32_t gpio_out = reg::gpio_out;
constexpr uint32_t gpio_level = reg::gpio_level;
constexpr uint32_t gpio_trigger = reg::gpio_trigger;
constexpr uint32_t gpio_pins = 10;

// Output bit of each pin in the direction register; pin 7 has none.
bool pin_is_output(uint16_t direction, uint32_t pin) {
  if (pin <= 6) return (direction >> pin) & 1u;
  if (pin == 8 || pin == 9) return (direction >> pin) & 1u;
  return false;
}

uint16_t pins_read(Die &d, uint32_t addr, uint64_t) {
  // The trigger register only takes writes and reads as 0.
  if (addr == gpio_trigger) return 0;
  const uint16_t dir = d.get(gpio_direction), out = d.get(gpio_out);
  uint16_t v = 0;
  for (uint32_t p = 0; p < gpio_pins; ++p) {
    // An output pin reads back what is driven on it; an input level set by a test shows only while
    // the pin is not an output.
    const bool level = pin_is_output(dir, p) ? ((out >> p) & 1u) : ((d.gpio_input_levels >> p) & 1u);
    v = static_cast<uint16_t>(v | (level ? 1u << p : 0u));
  }
  return v;
}
void pins_write(Die &d, uint32_t addr, uint16_t v, uint64_t) {
  // Writing the level register has no effect. In a trigger write each set bit counts one event on
  // its pin, so 0x5 adds one to pins 0 and 2; the value itself is not stored.
  if (addr == gpio_level) return;
  for (uint32_t p = 0; p < gpio_pins; ++p)
    if ((v >> p) & 1u) ++d.gpio_events[p];
}
ModuleRegistrar pins_module({gpio_level, gpio_trigger, pins_read, pins_write});

}  // namespace

// Finds the interface whose autonegotiation block names this lane as master, lowest interface
// first. If none does, it returns false and leaves out untouched, so the caller must check the
// result.
bool held_an(Die &d, bool line, uint32_t lane, HeldAn &out) {
  for (const auto &e : interfaces(d).held) {
    const AnltHeld &a = e.second.anlt[line ? 1 : 0];
    if (a.master != lane) continue;
    out.enable = a.an_enable;
    out.mode = a.an_mode;
    out.techs = techs_at(e.second.level);
    // The request carries the technologies in its own order; HeldAn holds them by the rules' slots.
    constexpr uint32_t slot_of_word[11] = {0, 1, 2, 3, 4, 6, 7, 9, 10, 8, 5};
    // Word 5 goes to slot 6 and word 10 to slot 5. Words the level did not carry clear their slot:
    // with 8 technologies, slots 10, 8 and 5 become zero.
    for (uint32_t i = 0; i < 11; ++i) out.tech[slot_of_word[i]] = i < out.techs ? a.tech[i] : 0;
    return true;
  }
  return false;
}

// Gives the rate of the first held interface using the lane, or 0 when none does. It tests the
// pointer instead of calling interfaces(), so asking does not create the record.
uint32_t lane_data_rate(Die &d, uint32_t side, uint32_t ch) {
  if (!d.fw_interfaces || ch > 7) return 0;
  for (const auto &e : d.fw_interfaces->held)
    for (size_t i = 0; i < 4; ++i)
      if (side_of_bitmap[i] == side && ((bitmap_of(e.second, i) >> ch) & 1u)) return e.second.rate;
  return 0;
}

}  // namespace retimer

using namespace retimer;

extern "C" {

// Returns 1 when the interface is held, 0 when it is not, and -1 for refused arguments or when the
// callback does not run. Once the arguments pass, out is cleared, so it holds no stale fields in
// any of these cases.
int hostos_retimer_fw_interface(uint32_t die, uint32_t hrx, hostos_retimer_fw_intf *out) {
  if (hrx > 7 || !out) return -1;
  int rc = -1;
  *out = hostos_retimer_fw_intf{};
  with_die(die, [&](Die &d, uint64_t now) {
    const FwInterfaces &fi = interfaces(d);
    const auto it = fi.held.find(hrx);
    if (it == fi.held.end()) {
      rc = 0;
      return;
    }
    const Held &h = it->second;
    out->held = 1;
    out->ready = interface_ready(d, h, now);
    out->level = h.level;
    out->operational_mode = h.mode;
    out->ref_clk = h.ref_clk;
    out->data_rate = h.rate;
    out->lrx = h.lrx;
    out->ltx = h.ltx;
    out->hrx = h.hrx;
    out->htx = h.htx;
    for (size_t k = 0; k < 8; ++k) {
      out->xbar_htx[k] = h.xbar[0][k];
      out->xbar_ltx[k] = h.xbar[1][k];
    }
    // Both arrays are in the order HRX, LRX, HTX, LTX, which differs from the order of bitmap_of.
    const uint32_t modes[4] = {h.rx[0].fec_mode, h.rx[1].fec_mode, h.tx[0].fec_mode, h.tx[1].fec_mode};
    const uint32_t types[4] = {h.rx[0].fec_type, h.rx[1].fec_type, h.tx[0].fec_type, h.tx[1].fec_type};
    for (size_t i = 0; i < 4; ++i) {
      out->fec_mode[i] = modes[i];
      out->fec_type[i] = types[i];
    }
    // The same choice by level as in apply_interface, but read now, so it shows mux rules that
    // arrived after the interface was entered.
    out->hmux_mode = h.level <= 9 ? h.hmux_mode : held_hmux_mode(d, hrx);
    rc = 1;
  });
  return rc;
}

void hostos_retimer_fsm_words(uint32_t die, const uint32_t *words, size_t n) {
  with_die(die, [&](Die &d, uint64_t now) {
    FwInterfaces &fi = interfaces(d);
    // The first call freezes the words as request 0x2a would report them at that moment, then lays
    // the caller's words over the start. Words not supplied keep that snapshot and no longer
    // follow the interfaces; n = 0 just freezes.
    if (!fi.fsm_set) {
      for (uint32_t i = 0; i < HOSTOS_RETIMER_FSM_WORDS; ++i)
        fi.fsm[i] = i < 16 ? slot_words(d, i / 2, now)[i % 2] : 0x0F5A0000u + i;
      fi.fsm_set = true;
    }
    for (size_t i = 0; i < n && i < HOSTOS_RETIMER_FSM_WORDS && words; ++i) fi.fsm[i] = words[i];
  });
}

// Stores the level even while the pin is an output; it becomes visible once the direction changes.
void hostos_retimer_gpio_input(uint32_t die, uint32_t pin, int level) {
  if (pin >= gpio_pins) return;
  with_die(die, [&](Die &d, uint64_t) {
    d.gpio_input_levels = static_cast<uint16_t>((d.gpio_input_levels & ~(1u << pin)) | (level ? 1u << pin : 0u));
  });
}

// Counts trigger writes since the die's state began, as nothing here resets the counter. A pin
// outside 0-9 gives 0.
uint32_t hostos_retimer_gpio_events(uint32_t die, uint32_t pin) {
  uint32_t n = 0;
  if (pin >= gpio_pins) return 0;
  with_die(die, [&](Die &d, uint64_t) { n = d.gpio_events[pin]; });
  return n;
}

}  // extern "C"

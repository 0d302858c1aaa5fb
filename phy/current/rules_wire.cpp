// Request 0x20 and reply 0x27: the rules record in the firmware's word layout, group by group, by level.
#include "core/rules_wire.h"

#include "core/fields.h"
#include "core/mbox.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

// Levels at which groups of the layout appear, change or go.
namespace lvl {
inline constexpr uint32_t hmux_timer = 3;       // hmux timer word, from here up to hmux_last
inline constexpr uint32_t an_probe = 4;         // probe and restart bits; 9 technologies
inline constexpr uint32_t advanced_reply = 5;   // the reply carries the advanced words
inline constexpr uint32_t ten_techs = 6;
inline constexpr uint32_t training_alg = 8;     // training word's algorithm layout
inline constexpr uint32_t ext_link_time = 9;    // extended link time; 11 technologies
inline constexpr uint32_t hmux_last = 9;        // later the mux rules go through their own command
inline constexpr uint32_t split_die = 13;
inline constexpr uint32_t qc_words = 14;
inline constexpr uint32_t duty_cycle = 15;
inline constexpr uint32_t afe_words = 19;
inline constexpr uint32_t ext_params = 20;
inline constexpr uint32_t an_ext = 21;
inline constexpr uint32_t fir_scan = 23;
}  // namespace lvl

constexpr uint16_t default_extended_link_time = 60000;
// Words the autonegotiation extension adds for one side: the ext_word array plus ext_flag0,
// ext_value and ext_flag1. enter_request_length counts them twice, host and line, so this must
// follow what put_anlt writes.
constexpr uint32_t an_ext_words = 13;

// The technologies in the order the firmware takes them; the first N go out, N by level.
constexpr vega_kran_an_capability_t vega_kran_an_rules_t::*tech_slots[VEGA_KRAN_AN_TECHNOLOGIES] = {
    &vega_kran_an_rules_t::an_10gbase_kr,   &vega_kran_an_rules_t::an_25gbase_kr,
    &vega_kran_an_rules_t::an_40gbase_kr4,  &vega_kran_an_rules_t::an_40gbase_cr4,
    &vega_kran_an_rules_t::an_50gbase_kr,   &vega_kran_an_rules_t::an_100gbase_kr2,
    &vega_kran_an_rules_t::an_100gbase_kr4, &vega_kran_an_rules_t::an_200gbase_kr4,
    &vega_kran_an_rules_t::an_400gbase_kr8, &vega_kran_an_rules_t::an_100gbase_cr4,
    &vega_kran_an_rules_t::an_50gbase_kr2,
};

// The count indexes a prefix of tech_slots, so a new technology can only be appended there. At
// level 5 the answer is 9, which ends the list at an_400gbase_kr8; level 6 adds an_100gbase_cr4
// and level 9 adds an_50gbase_kr2. Request, reply and message length take the count from here and
// so stay in step.
uint32_t tech_count(uint32_t level) {
  if (level <= 3) return 8;
  if (level <= 5) return 9;
  if (level <= 8) return 10;
  return 11;
}

uint32_t b(const bool &v) { return flag(v) ? 1u : 0u; }
uint32_t field(uint32_t w, unsigned lo, uint32_t mask) { return (w >> lo) & mask; }

using Writer = RulesWordWriter;
using Reader = RulesWordReader;

// Two values share a word with the lower index in the high half: ext[0] = 0x0001 and ext[1] =
// 0x0002 go out as 0x00010002. get_ext undoes the same order.
void put_ext(Writer &out, const uint16_t ext[4]) {
  out.put(static_cast<uint32_t>(ext[0]) << 16 | ext[1]);
  out.put(static_cast<uint32_t>(ext[2]) << 16 | ext[3]);
}
void get_ext(Reader &in, uint16_t ext[4]) {
  for (int i = 0; i < 4; i += 2) {
    const uint32_t v = in.get();
    ext[i] = static_cast<uint16_t>(v >> 16);
    ext[i + 1] = static_cast<uint16_t>(v);
  }
}

void put_rx(Writer &out, uint32_t level, const vega_interface_rx_rules_t &rx) {
  out.put(rx.invert_chan | raw(rx.fec.mode) << 8 | rx.ppm_tracking << 12 | raw(rx.fec.type) << 16 |
          static_cast<uint32_t>(rx.rx_aux) << 20 | raw(rx.afe_trim) << 24 | b(rx.ac_coupling_bypass) << 29 |
          b(rx.vga_tracking_en) << 30 | b(rx.gray_mapping) << 31);
  // The words from here on exist only from their level. The layout has no tags, so a word written
  // or read at the wrong level shifts everything after it.
  if (level >= lvl::afe_words) {
    uint8_t e[8];
    for (int k = 0; k < 8; ++k) e[k] = static_cast<uint8_t>(raw(rx.afe_trim_array[k]));
    put_rules_bytes8(out, e);
  }
  if (level >= lvl::ext_params) put_ext(out, rx.ext_param);
}

// Reads in the same order as put_rx. A member whose level is not reached is left as the caller had
// it.
void get_rx(Reader &in, uint32_t level, vega_interface_rx_rules_t &rx) {
  const uint32_t v = in.get();
  rx.invert_chan = static_cast<uint8_t>(v);
  set_raw(rx.fec.mode, field(v, 8, 0xf));
  rx.ppm_tracking = field(v, 12, 0xf);
  set_raw(rx.fec.type, field(v, 16, 0xf));
  rx.rx_aux = static_cast<uint8_t>(field(v, 24, 0xf));
  rx.ac_coupling_bypass = bit(v, 29);
  rx.vga_tracking_en = bit(v, 30);
  rx.gray_mapping = bit(v, 31);
  if (level >= lvl::afe_words) {
    // The first word holds entries 4 to 7 and the second entries 0 to 3, hence the downward loop.
    // Within a word the lowest entry is in the low byte, and five bits of each byte are kept:
    // entry 6 is bits 16 to 20 of the first word.
    for (int half = 1; half >= 0; --half) {
      const uint32_t w = in.get();
      for (int k = 0; k < 4; ++k) set_raw(rx.afe_trim_array[half * 4 + k], field(w, 8 * k, 0x1f));
    }
  }
  if (level >= lvl::ext_params) get_ext(in, rx.ext_param);
}

// tx_aux is split around the FEC bytes: its low byte goes to bits 0 to 7 and its high byte to bits
// 24 to 31. A value of 0x1234 gives 0x12000034 before the FEC fields are merged in. The FEC mode
// and type have eight bits here, against four in the receive word.
void put_tx(Writer &out, uint32_t level, const vega_interface_tx_rules_t &tx) {
  out.put((tx.tx_aux & 0xffu) | raw(tx.fec.mode) << 8 | raw(tx.fec.type) << 16 |
          static_cast<uint32_t>(tx.tx_aux >> 8) << 24);
  if (level >= lvl::ext_params) put_ext(out, tx.ext_param);
}

void get_tx(Reader &in, uint32_t level, vega_interface_tx_rules_t &tx) {
  const uint32_t v = in.get();
  // Joins the two halves of tx_aux again: 0x12 from the top byte and 0x34 from the bottom one give
  // 0x1234.
  tx.tx_aux = static_cast<uint16_t>((v & 0xffu) | (v >> 24) << 8);
  set_raw(tx.fec.mode, field(v, 8, 0xff));
  set_raw(tx.fec.type, field(v, 16, 0xff));
  if (level >= lvl::ext_params) get_ext(in, tx.ext_param);
}

// One byte per FEC type, with capable at bit 2 and request at bit 1 of the byte: firecode in byte
// 2, RS528 in byte 1, RS544 in byte 0. The top byte holds the advertise flag. An advertised
// technology that can do and requests RS528 is 0x01000600.
uint32_t tech_word(const vega_kran_an_capability_t &t) {
  const auto &fc = t.fec[VEGA_FEC_TYPE_FIRECODE], &r528 = t.fec[VEGA_FEC_TYPE_RS528], &r544 = t.fec[VEGA_FEC_TYPE_RS544];
  return b(t.advertize) << 24 | b(fc.capable) << 18 | b(fc.request) << 17 | b(r528.capable) << 10 |
         b(r528.request) << 9 | b(r544.capable) << 2 | b(r544.request) << 1;
}

void set_tech(vega_kran_an_capability_t &t, uint32_t v) {
  // A set bit anywhere in the top byte counts as advertised, although tech_word sends bit 24
  // alone.
  t.advertize = (v >> 24) != 0;
  t.fec[VEGA_FEC_TYPE_FIRECODE].capable = bit(v, 18);
  t.fec[VEGA_FEC_TYPE_FIRECODE].request = bit(v, 17);
  t.fec[VEGA_FEC_TYPE_RS528].capable = bit(v, 10);
  t.fec[VEGA_FEC_TYPE_RS528].request = bit(v, 9);
  t.fec[VEGA_FEC_TYPE_RS544].capable = bit(v, 2);
  t.fec[VEGA_FEC_TYPE_RS544].request = bit(v, 1);
}

// From level 9 the firmware takes the extended link time as set: a flag without a time gets the default
// time, a time without the flag sets the flag.
void adjust_link_time(vega_kran_training_rules_t &t) {
  if (t.extended_link_time == 0 && flag(t.extended_link_time_en)) t.extended_link_time = default_extended_link_time;
  else if (t.extended_link_time != 0 && !flag(t.extended_link_time_en)) t.extended_link_time_en = true;
}

// Writes one side's autonegotiation words, then its technologies, then its training words. The
// side is not const because adjust_link_time may change the caller's training rules on the way.
void put_anlt(Writer &out, uint32_t level, vega_kran_side_rules_t &side) {
  const vega_kran_an_rules_t &an = side.an;
  vega_kran_training_rules_t &tr = side.training;
  uint32_t w = an.retry_threshold | raw(an.mode) << 16 | b(an.enable) << 24;
  if (level >= lvl::an_probe) w |= b(an.probe) << 25 | b(an.hmux_rstrt_linkdn) << 26;
  if (level >= lvl::split_die) w |= b(an.split_die) << 27;
  out.put(w);
  out.put(an.master);
  // Has to run before the next word, which carries the time, and before the training word, whose
  // bit 27 carries the flag. With the flag set and a time of 0, both words then agree on 60000.
  if (level >= lvl::ext_link_time) adjust_link_time(tr);
  // Below level 9 the low half goes out as 0, whatever time the rules hold.
  out.put(static_cast<uint32_t>(an.link_time_budget) << 16 | (level >= lvl::ext_link_time ? tr.extended_link_time : 0u));
  if (level >= lvl::an_ext) {
    for (uint32_t e : an.ext_word) out.put(e);
    out.put(an.ext_flag0);
    out.put(an.ext_value);
    out.put(an.ext_flag1);
  }
  for (uint32_t i = 0; i < tech_count(level); ++i) out.put(tech_word(an.*tech_slots[i]));
  uint32_t t = tr.retry_threshold | b(tr.enable) << 24 | b(tr.tune_term) << 25 | b(tr.ctle_tune) << 26 |
               b(tr.extended_link_time_en) << 27;
  // Bits 16 to 23 change meaning at level 8. Before it they hold the clock source; from it on they
  // hold the algorithm, and the clock source shrinks to bit 28, so its low bit alone is sent.
  if (level < lvl::training_alg) {
    t |= (raw(tr.clk_src) & 0xffu) << 16;
  } else {
    t |= static_cast<uint32_t>(tr.algorithm) << 16 | (raw(tr.clk_src) & 1u) << 28 | b(tr.ctle_cache) << 29 |
         b(tr.honor_ieee_link_time) << 30;
    if (level >= lvl::fir_scan) t |= b(tr.pam4_fir_scan) << 31;
  }
  out.put(t);
  // Each target takes a whole word; enter_request_length counts eight of them per side.
  for (uint16_t s : tr.target_snr) out.put(s);
  if (level >= lvl::duty_cycle) out.put(tr.algorithm_duty_cycle);
}

// Mirror of put_anlt, word for word. Members that the level does not carry keep their earlier
// values, so the caller decides what they show by how it prepares the record.
void get_anlt(Reader &in, uint32_t level, vega_kran_side_rules_t &side) {
  vega_kran_an_rules_t &an = side.an;
  vega_kran_training_rules_t &tr = side.training;
  uint32_t w = in.get();
  an.retry_threshold = static_cast<uint16_t>(w);
  set_raw(an.mode, field(w, 16, 0xf));
  if (level < lvl::an_probe) {
    // Before the probe and restart bits existed, the whole four-bit field meant enable, so a
    // nonzero value in it counts. From level 4 each bit is taken on its own.
    an.enable = field(w, 24, 0xf) != 0;
  } else {
    an.enable = bit(w, 24);
    an.probe = bit(w, 25);
    an.hmux_rstrt_linkdn = bit(w, 26);
  }
  if (level >= lvl::split_die) an.split_die = bit(w, 27);
  an.master = in.get();
  w = in.get();
  an.link_time_budget = static_cast<uint16_t>(w >> 16);
  // The low half of this word is consumed at every level but stored only from level 9.
  if (level >= lvl::ext_link_time) tr.extended_link_time = static_cast<uint16_t>(w);
  if (level >= lvl::an_ext) {
    for (uint32_t &e : an.ext_word) e = in.get();
    an.ext_flag0 = static_cast<uint8_t>(in.get());
    an.ext_value = in.get();
    an.ext_flag1 = static_cast<uint8_t>(in.get());
  }
  for (uint32_t i = 0; i < tech_count(level); ++i) set_tech(an.*tech_slots[i], in.get());
  w = in.get();
  tr.retry_threshold = static_cast<uint16_t>(w);
  tr.enable = bit(w, 24);
  tr.tune_term = bit(w, 25);
  tr.ctle_tune = bit(w, 26);
  tr.extended_link_time_en = bit(w, 27);
  if (level < lvl::training_alg) {
    set_raw(tr.clk_src, field(w, 16, 0xff));
  } else {
    // A single bit comes back here, so from level 8 the clock source can read as 0 or 1 only.
    set_raw(tr.clk_src, bit(w, 28));
    tr.ctle_cache = bit(w, 29);
    tr.honor_ieee_link_time = bit(w, 30);
    tr.algorithm = static_cast<uint8_t>(field(w, 16, 0xff));
    if (level >= lvl::fir_scan) tr.pam4_fir_scan = bit(w, 31);
  }
  for (uint16_t &s : tr.target_snr) s = static_cast<uint16_t>(in.get());
  if (level >= lvl::duty_cycle) tr.algorithm_duty_cycle = static_cast<uint16_t>(in.get());
}

// Shared by the line and host QC groups. The teardown SNR threshold fills the low 16 bits, the
// retry limit bits 16 to 23, and the seven switches bits 24 to 30.
uint32_t qc_flags(const vega_lrx_qc_rule_t &q) {
  return q.teardown_snr_threshold | static_cast<uint32_t>(q.teardown_retry_fail_max) << 16 |
         b(q.hist_data_mode_dis) << 24 | b(q.data_mode_dis) << 25 | b(q.hist_dis) << 26 | b(q.dis) << 27 |
         b(q.pause) << 28 | b(q.interrupt_no_teardown) << 29 | b(q.full_snr_range) << 30;
}


}  // namespace

// Must count exactly what build_enter_request writes, because the header announces this number
// before the words exist. At level 3 it gives 16 + 4 + 2 * (12 + 8) + 3 = 63, plus 2 hmux words,
// so 65. At level 21 it gives 69 + 4 + 2 + 4 + 8 + 26 = 113.
uint32_t enter_request_length(uint32_t level) {
  // In the bracket, 3 is the opening autonegotiation words, 1 the training word and 8 the SNR
  // targets of one side.
  uint32_t n = 16 + 4 + 2 * (3 + 1 + 8 + tech_count(level)) + 2 + 1;  // fixed groups, rx/tx words, AN-LT, adv, check
  if (level <= lvl::hmux_last) n += 1 + (level >= lvl::hmux_timer ? 1 : 0);
  if (level >= lvl::qc_words) n += 4;
  if (level >= lvl::duty_cycle) n += 2;
  if (level >= lvl::afe_words) n += 4;
  if (level >= lvl::ext_params) n += 8;
  if (level >= lvl::an_ext) n += 2 * an_ext_words;
  return n;
}

// The caller's buffer has to hold enter_request_length(level) words, as nothing here checks its
// size. The groups go out in the firmware's fixed order, so a new group needs its place here, its
// count in the length and, if echoed, its read in parse_rules_reply.
uint32_t build_enter_request(uint32_t level, uint32_t hrx_channel, vega_rules &r, uint32_t *words) {
  const uint32_t length = enter_request_length(level);
  Writer out{words};
  // The length sits in the low eight bits of the header; the longest message, 113 words, fits.
  out.put(msg_header(0x20, 0) | (length & 0xffu));
  out.put(rules_constant);
  put_rules_head(out, hrx_channel, r);
  put_rules_xbar(out, r.xbar);
  put_rx(out, level, r.hrx);
  put_rx(out, level, r.lrx);
  put_tx(out, level, r.htx);
  put_tx(out, level, r.ltx);
  put_anlt(out, level, r.kran.host);
  put_anlt(out, level, r.kran.line);
  if (level <= lvl::hmux_last) {
    const vega_hmux_rules_t &h = r.hmux;
    out.put(raw(h.mode) << 24 | raw(h.default_position) << 16 | b(h.broadcast_enable) << 9 | raw(h.pattern_sel));
    if (level >= lvl::hmux_timer)
      out.put(h.timer.timeout_to_lf | b(h.timer.enable) << 8 | b(h.timer.timeout_squelch_en) << 9 |
              b(h.timer.interrupt_on_timeout) << 16);
  }
  if (level >= lvl::qc_words) {
    out.put(static_cast<uint32_t>(r.lrx_qc.retry_threshold) << 24 |
            static_cast<uint32_t>(r.lrx_qc.bringup_retry_pass_max) << 16 | r.lrx_qc.snr_threshold);
    out.put(qc_flags(r.lrx_qc));
    // The host QC word has no retry_threshold, so its top byte stays 0, unlike the line word
    // above.
    out.put(static_cast<uint32_t>(r.hrx_qc.bringup_retry_pass_max) << 16 | r.hrx_qc.snr_threshold);
    out.put(qc_flags(r.hrx_qc));
  }
  out.put(r.advanced.reserved1);
  out.put(r.advanced.reserved2);
  out.put(rules_check_word);
  return out.n;
}

// The head is checked first, so a reply for another interface ends the parse before the groups
// below are read. The check word comes last: when it is wrong, r has already been filled, and a
// caller must not use it after -1.
int parse_rules_reply(uint32_t level, uint32_t hrx_channel, const uint32_t *words, size_t count, vega_rules &r) {
  Reader in{words, count};
  if (!get_rules_head(in, hrx_channel, r)) return -1;
  get_rules_xbar(in, r.xbar);
  get_rx(in, level, r.hrx);
  get_rx(in, level, r.lrx);
  get_tx(in, level, r.htx);
  get_tx(in, level, r.ltx);
  get_anlt(in, level, r.kran.host);
  get_anlt(in, level, r.kran.line);
  if (level <= lvl::hmux_last) {
    get_rules_hmux(in, r);
    if (level >= lvl::hmux_timer) {
      const uint32_t v = in.get();
      r.hmux.timer.timeout_to_lf = static_cast<uint8_t>(v);
      r.hmux.timer.enable = bit(v, 8);
      r.hmux.timer.timeout_squelch_en = bit(v, 9);
      r.hmux.timer.interrupt_on_timeout = bit(v, 16);
    }
  }
  // The request carries these two words at every level, the reply only from level 5. Reading them
  // earlier would consume the check word.
  if (level >= lvl::advanced_reply) {
    r.advanced.reserved1 = in.get();
    r.advanced.reserved2 = in.get();
  }
  return check_rules_tail(in);
}

}  // namespace VEGA_NS

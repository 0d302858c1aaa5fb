// Request 0x20 and reply 0x27 of the older firmware: one fixed layout, the hitless-mux timer word only where the
// firmware expects it.
#include "core/fields.h"
#include "core/mbox.h"
#include "core/rules_wire.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

// Packs a rules record into the words of an enter request and takes a rules reply apart into the
// same record. Both directions walk their words strictly in sequence, so from the receive words to
// the timer word the put and get sides must keep one field order; a word added on one side alone
// shifts what follows. The word helpers come in pairs, one packing the bits that the other
// unpacks. The answer of rules_timer_word is passed to both directions as timer and decides
// whether they carry one extra word.
constexpr uint32_t rev_b_id = 0x76500210;
constexpr uint32_t timer_level = 3;
constexpr uint32_t request_words = 64;  // without the timer word

// The technologies in record order, one ability word each.
constexpr vega_kran_an_capability_t vega_kran_an_rules_v0::*tech_slots[VEGA_KRAN_AN_TECHNOLOGIES_V0] = {
    &vega_kran_an_rules_v0::an_10gbase_kr,   &vega_kran_an_rules_v0::an_25gbase_kr,
    &vega_kran_an_rules_v0::an_40gbase_kr4,  &vega_kran_an_rules_v0::an_40gbase_cr4,
    &vega_kran_an_rules_v0::an_50gbase_kr,   &vega_kran_an_rules_v0::an_100gbase_kr2,
    &vega_kran_an_rules_v0::an_100gbase_kr4, &vega_kran_an_rules_v0::an_200gbase_kr4,
};

// Bit of capable, request and passthroughs per FEC type (Firecode, RS528, RS544).
constexpr unsigned fec_bit[3] = {16, 8, 0};

uint32_t b(const bool &v) { return flag(v) ? 1u : 0u; }

using Writer = RulesWordWriter;
using Reader = RulesWordReader;

// Inversion mask in bits 0-7, FEC mode in 8-15, FEC type in 16-23 and three flags in 29-31; bits
// 24-28 stay 0. A change here needs the same change in set_rx_word.
uint32_t rx_word(const vega_interface_rx_rules_t &rx) {
  return rx.invert_chan | (raw(rx.fec.mode) & 0xffu) << 8 | (raw(rx.fec.type) & 0xffu) << 16 |
         b(rx.ac_coupling_bypass) << 29 | b(rx.vga_tracking_en) << 30 | b(rx.gray_mapping) << 31;
}
void set_rx_word(vega_interface_rx_rules_t &rx, uint32_t v) {
  rx.invert_chan = static_cast<uint8_t>(v);
  set_raw(rx.fec.mode, (v >> 8) & 0xffu);
  set_raw(rx.fec.type, (v >> 16) & 0xffu);
  rx.ac_coupling_bypass = bit(v, 29);
  rx.vga_tracking_en = bit(v, 30);
  rx.gray_mapping = bit(v, 31);
}
uint32_t tx_word(const vega_interface_tx_rules_t &tx) {
  return (raw(tx.fec.mode) & 0xffu) << 8 | (raw(tx.fec.type) & 0xffu) << 16;
}
// Sets just the two FEC fields. In vega_interface_rules_query the swing, taps and mapping fields
// come from the lane registers, read after the reply.
void set_tx_word(vega_interface_tx_rules_t &tx, uint32_t v) {
  set_raw(tx.fec.mode, (v >> 8) & 0xffu);
  set_raw(tx.fec.type, (v >> 16) & 0xffu);
}

// Three bits per FEC type, shifted by fec_bit: capable is 4, request 2, passthroughs 1. With
// advertize on and fec[1] capable and requested, the word is 1 << 24 | 6 << 8 = 0x01000600.
uint32_t ability_word(const vega_kran_an_capability_t &c) {
  uint32_t v = b(c.advertize) << 24;
  for (int t = 0; t < 3; ++t)
    v |= (b(c.fec[t].capable) << 2 | b(c.fec[t].request) << 1 | b(c.fec[t].passthroughs)) << fec_bit[t];
  return v;
}
// The Firecode capable flag does not come back: the firmware keeps no such bit.
void set_ability(vega_kran_an_capability_t &c, uint32_t v) {
  // Any non-zero top byte counts as set, though ability_word writes just bit 24 there.
  c.advertize = (v >> 24) != 0;
  for (int t = 0; t < 3; ++t) {
    c.fec[t].capable = t != VEGA_FEC_TYPE_FIRECODE && bit(v, fec_bit[t] + 2);
    c.fec[t].request = bit(v, fec_bit[t] + 1);
    c.fec[t].passthroughs = bit(v, fec_bit[t]);
  }
}

// Word order: three autonegotiation words, one per tech_slots entry, the training word, then one
// per SNR target. get_kran must consume exactly as many.
void put_kran(Writer &out, const vega_kran_rules_t &k) {
  out.put(k.an.retry_threshold | (raw(k.an.mode) & 0xffu) << 16 | b(k.an.enable) << 24);
  out.put(k.an.master);
  out.put(static_cast<uint32_t>(k.an.an_pause_ability) << 8 | k.an.an_remote_fault);
  for (auto slot : tech_slots) out.put(ability_word(k.an.*slot));
  out.put(k.training.retry_threshold | (raw(k.training.clk_src) & 0xffu) << 16 | b(k.training.enable) << 24);
  for (uint16_t snr : k.training.target_snr) out.put(snr);
}
void get_kran(Reader &in, vega_kran_rules_t &k) {
  uint32_t v = in.get();
  k.an.enable = (v >> 24) != 0;
  set_raw(k.an.mode, (v >> 16) & 0xffu);
  k.an.retry_threshold = static_cast<uint16_t>(v);
  k.an.master = in.get();
  v = in.get();
  k.an.an_pause_ability = static_cast<uint8_t>(v >> 8);
  k.an.an_remote_fault = static_cast<uint8_t>(v);
  for (auto slot : tech_slots) set_ability(k.an.*slot, in.get());
  v = in.get();
  k.training.enable = (v >> 24) != 0;
  set_raw(k.training.clk_src, (v >> 16) & 0xffu);
  k.training.retry_threshold = static_cast<uint16_t>(v);
  for (uint16_t &snr : k.training.target_snr) snr = static_cast<uint16_t>(in.get());
}

}  // namespace

bool rules_timer_word(uint32_t die) {
  // The level is tested first, so below 3 the chip id registers are not read.
  if (((vega_reg_read(die, reg::fw_status) >> 12) & 0xfu) < timer_level) return false;
  // The halves join into one id: 0x7650 high and 0x0210 low give 0x76500210, which matches.
  const uint32_t id = static_cast<uint32_t>(vega_reg_read(die, reg::chip_id_hi)) << 16 |
                      vega_reg_read(die, reg::chip_id_lo);
  return id == rev_b_id;
}

uint32_t build_enter_request(bool timer, uint32_t hrx_channel, const vega_rules &r, uint32_t *words) {
  Writer out{words};
  // The length counts the header itself and is fixed before the body is written, so adding or
  // dropping a put below means changing request_words too.
  out.put(msg_header(0x20, timer ? request_words + 1 : request_words));
  out.put(rules_constant);
  put_rules_head(out, hrx_channel, r);
  put_rules_xbar(out, r.xbar);
  out.put(rx_word(r.hrx));
  out.put(rx_word(r.lrx));
  out.put(tx_word(r.htx));
  out.put(tx_word(r.ltx));
  put_kran(out, r.kran.host);
  put_kran(out, r.kran.line);
  const vega_hmux_rules_t &h = r.hmux;
  out.put((raw(h.pattern_sel) & 0xffu) | b(h.broadcast_enable) << 9 | (raw(h.default_position) & 0xffu) << 16 |
          raw(h.mode) << 24);
  // A timeout of 50 with both flags on gives 0x32 | 0x100 | 0x10000 = 0x10132.
  if (timer) out.put(h.timer.timeout_to_lf | b(h.timer.enable) << 8 | b(h.timer.interrupt_on_timeout) << 16);
  out.put(r.advanced.reserved1);
  out.put(r.advanced.reserved2);
  out.put(rules_check_word);
  return out.n;
}

int parse_rules_reply(bool timer, uint32_t hrx_channel, const uint32_t *words, size_t count, vega_rules &r) {
  Reader in{words, count};
  // The echo is checked before other fields are unpacked, so a reply for another interface ends
  // here.
  if (!get_rules_head(in, hrx_channel, r)) return -1;
  get_rules_xbar(in, r.xbar);
  set_rx_word(r.hrx, in.get());
  set_rx_word(r.lrx, in.get());
  set_tx_word(r.htx, in.get());
  set_tx_word(r.ltx, in.get());
  get_kran(in, r.kran.host);
  get_kran(in, r.kran.line);
  get_rules_hmux(in, r);
  // timer must match what the firmware sends: a wrong value misplaces the tail by one word, and
  // the check word is then looked for in the wrong place.
  if (timer) {
    const uint32_t v = in.get();
    r.hmux.timer.timeout_to_lf = static_cast<uint8_t>(v);
    r.hmux.timer.enable = bit(v, 8);
    r.hmux.timer.interrupt_on_timeout = bit(v, 16);
  }
  return check_rules_tail(in);
}

}  // namespace VEGA_NS

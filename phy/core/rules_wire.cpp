// The groups of request 0x20 and reply 0x27 that every firmware level lays out alike.
#include "core/rules_wire.h"

#include <initializer_list>

#include "core/fields.h"

namespace VEGA_NS {
namespace {

// Yields exactly 0 or 1, so the result can be shifted straight into a single bit of a word.
uint32_t b(const bool &v) { return flag(v) ? 1u : 0u; }

}  // namespace

// Entries 0 to 7 holding their own index go out as 0x07060504, then 0x03020100. The casts come
// before the shifts so that a large top byte is not shifted as a signed int.
void put_rules_bytes8(RulesWordWriter &out, const uint8_t e[8]) {
  for (int base : {4, 0})
    out.put(static_cast<uint32_t>(e[base]) | static_cast<uint32_t>(e[base + 1]) << 8 |
            static_cast<uint32_t>(e[base + 2]) << 16 | static_cast<uint32_t>(e[base + 3]) << 24);
}

// Writes six words in the order get_rules_head takes them; change both together. Mode 2, VDDR 1
// and demap on make the mode word 0x81000002.
void put_rules_head(RulesWordWriter &out, uint32_t hrx_channel, const vega_rules &r) {
  out.put(hrx_channel);
  out.put((raw(r.operational_mode) & 0xffu) | (r.vddr_tx & 0xfu) << 24 | b(r.ieee_demap) << 31);
  out.put(r.ref_clk);
  out.put(r.data_rate);
  out.put(static_cast<uint32_t>(r.channels.lrx) | static_cast<uint32_t>(r.channels.ltx) << 16);
  out.put(static_cast<uint32_t>(r.channels.hrx) | static_cast<uint32_t>(r.channels.htx) << 16);
}

// A mismatch has used up one word and leaves the record untouched.
bool get_rules_head(RulesWordReader &in, uint32_t hrx_channel, vega_rules &r) {
  if (in.get() != hrx_channel) return false;
  uint32_t v = in.get();
  set_raw(r.operational_mode, v & 0xffu);
  r.vddr_tx = (v >> 24) & 0xfu;
  r.ieee_demap = (v >> 31) != 0;
  r.ref_clk = in.get();
  r.data_rate = in.get();
  v = in.get();
  r.channels.lrx = static_cast<uint8_t>(v);
  r.channels.ltx = static_cast<uint8_t>(v >> 16);
  v = in.get();
  r.channels.hrx = static_cast<uint8_t>(v);
  r.channels.htx = static_cast<uint8_t>(v >> 16);
  return true;
}

void put_rules_xbar(RulesWordWriter &out, const vega_xbar_rules_t &x) {
  for (const uint8_t *e : {x.htx, x.ltx, x.htx_lpbk, x.ltx_lpbk}) put_rules_bytes8(out, e);
}

// Mirrors put_rules_xbar: same map order, two words a map, eight words in total.
void get_rules_xbar(RulesWordReader &in, vega_xbar_rules_t &x) {
  for (uint8_t *e : {x.htx, x.ltx, x.htx_lpbk, x.ltx_lpbk})
    for (int base : {4, 0}) {
      const uint32_t v = in.get();
      // With base 4, 0x07060504 puts 4 into e[4] and 7 into e[7].
      for (int k = 0; k < 4; ++k) e[base + k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

// A word of 0x01020203 gives mode 1, position 2, broadcast on (bit 9) and pattern 3.
void get_rules_hmux(RulesWordReader &in, vega_rules &r) {
  const uint32_t v = in.get();
  set_raw(r.hmux.mode, v >> 24);
  set_raw(r.hmux.default_position, (v >> 16) & 0xffu);
  r.hmux.broadcast_enable = (v >> 9) & 1u;
  set_raw(r.hmux.pattern_sel, v & 0xffu);
}

// Call it after the other groups have been read, since it takes whatever word comes next. By then
// the record is filled, so -1 tells the caller to discard it.
int check_rules_tail(RulesWordReader &in) {
  if (in.get() == rules_check_word) return 0;
  ZERUD_LOG("vega_mcu_msg_vega_query_rules", "%s: [CRITICAL]Unexpected check code from the query message\n");
  return -1;
}

}  // namespace VEGA_NS

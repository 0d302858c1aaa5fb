// TX FIR settings, the 7-tap linear FIR, the 3-tap LUT, squelch and lane polarity, the RX CTLE and the
// receive rules getters.
#include <string.h>

#include <initializer_list>

#include "core/intf_arg.h"
#include "core/fields.h"
#include "core/request.h"
#include "core/internal.h"
#include "core/variant.h"
#include "vega/vega_interface.h"
#include "vega/vega_rules.h"
#include "vega/vega_tx.h"

namespace VEGA_NS {

int signal_request(uint32_t die, const char *name, SendText text, uint8_t type, const uint32_t *payload,
                   uint16_t payload_count, uint32_t *reply, uint16_t capacity) {
  // The header's length counts the header word too: five payload words give a length of 6.
  const uint32_t head = msg_header(type, payload_count + 1u);
  Reply r;
  const int rc = exchange(die, name, &head, 1, payload, payload_count, reply, capacity, &r);
  // A reply never looked at means the request did not go out (the lock or the send failed).
  if (rc && r.rc == 0 && r.id == 0 && r.type == 0 && r.length == 0) {
    if (text == SendText::calling_send)
      ZERUD_LOG(name, "%s: [CRITICAL]Failed calling vega_msg_send\n");
    else
      ZERUD_LOG(name, "%s: [CRITICAL]Failed sending request to f/w\n");
  }
  return rc;
}

namespace {

namespace treg {
// The aliases name HTX and LRX registers but serve both sides: lane() adds 8 to the channel for
// LTX and HRX, and the rebase turns that into the other copy's address offset.
inline constexpr uint32_t precoder = reg::htx_encoding;        // bit 3
inline constexpr uint32_t squelch = reg::htx_squelch;          // bit 0
inline constexpr uint32_t lut_control = reg::htx_lut_control;  // bits 0-1 path, bit 2 LUT half
inline constexpr uint32_t demap = reg::htx_demap;
inline constexpr uint32_t coeff_access = reg::htx_coeff_access;
inline constexpr uint32_t coeff_read = reg::htx_coeff_read;
inline constexpr uint32_t lut_addr = reg::htx_lut_addr;
inline constexpr uint32_t lut_data = reg::htx_lut_data;
inline constexpr uint32_t control = reg::htx_fir_control;
inline constexpr uint32_t taps = reg::htx_fir_taps;  // pre, main, post, inner eye 1, inner eye 2
inline constexpr uint32_t rx_mode = reg::lrx_mode;   // bit 10 NRZ, bits 6-9 DSP mode, bit 2 DFE precoder
inline constexpr uint32_t rx_demap = reg::lrx_demap;
inline constexpr uint32_t rx_ctle = reg::lrx_ctle;  // bits 0-5
}  // namespace treg

// The remaining bits, 1-4, 6-9 and 15, are rebuilt from the record by vega_tx_fir_set.
constexpr uint16_t control_kept = 0x7c21;  // bits 0, 5 and 10-14 belong to bring-up
constexpr uint16_t tx_map_normal = 0x3210, tx_map_inverted = 0x0123;
// The coefficient that stands for 1.000; the linear FIR dump divides by the same 168, so change
// them together.
constexpr int32_t full_scale = 168;
constexpr uint32_t taps7 = 7;
// Three commands plus head, flag and two CTLE words make 7 payload words, 8 with the header.
constexpr uint32_t max_ctle_commands = 3;  // the request is built in 8 words
constexpr uint32_t ctle_level = 12;

// Channel 3 becomes 11 for LTX and HRX and stays 3 for HTX and LRX. Pass the result to the
// register helpers below, but the plain channel to the firmware messages, which take the interface
// as well.
uint32_t lane(uint32_t ch, vega_intf_t intf) { return vega_channel_rebase_to_ingress(ch, intf); }
uint16_t rd(uint32_t die, uint32_t c, uint32_t addr) { return vega_reg_channel_read(die, c, addr); }
void wr(uint32_t die, uint32_t c, uint32_t addr, uint32_t v) { vega_reg_channel_write(die, c, addr, v); }
void rmw(uint32_t die, uint32_t c, uint32_t addr, uint32_t v, uint32_t mask) {
  vega_reg_channel_rmw(die, c, addr, v, mask);
}
const char *true_false(bool v) { return v ? "True" : "False"; }

// The records name the invert flag differently: the older one after the channel.
template <class Fir>
auto &invert_of(Fir &f) {
  if constexpr (older_build)
    return f.invert_chan;
  else
    return f.invert;
}
// In the older record any nonzero value counts as inverted, and the result is a bool that can be
// shifted into bit 4.
bool invert_set(const vega_tx_fir_t &f) {
  if constexpr (older_build)
    return invert_of(f) != 0;
  else
    return flag(invert_of(f));
}

// The caller holds the die lock, so that the control, precoder and tap registers belong to one
// setting.
void read_fir(uint32_t die, uint32_t c, vega_tx_fir_t *fir) {
  if constexpr (older_build) {
    // The older firmware's tools read the control register afresh for each field; signalling stays the caller's.
    fir->squelch_lock = (rd(die, c, treg::control) >> 15) & 1u;
    fir->gray_mapping = (rd(die, c, treg::control) >> 3) & 1u;
    fir->precoder_en = (rd(die, c, treg::precoder) >> 3) & 1u;
    invert_of(*fir) = (rd(die, c, treg::control) >> 4) & 1u;
    set_raw(fir->lut_mode, (rd(die, c, treg::control) >> 1) & 3u);
    fir->const_vpk = (rd(die, c, treg::control) >> 6) & 1u;
    fir->swing = (rd(die, c, treg::control) >> 7) & 7u;
  } else {
    fir->precoder_en = (rd(die, c, treg::precoder) >> 3) & 1u;
    // One read serves six fields. For example 0x021A decodes to swing 4, LUT mode 1, Gray mapping
    // and inversion on, constant VPK and squelch lock off.
    const uint16_t ctl = rd(die, c, treg::control);
    fir->squelch_lock = (ctl >> 15) & 1u;
    fir->gray_mapping = (ctl >> 3) & 1u;
    invert_of(*fir) = (ctl >> 4) & 1u;
    set_raw(fir->lut_mode, (ctl >> 1) & 3u);
    fir->const_vpk = (ctl >> 6) & 1u;
    fir->swing = (ctl >> 7) & 7u;
  }
  // The three taps are two's complement, so 0xFF9C reads as -100; the inner eyes are taken as
  // read, without a sign conversion.
  fir->pre_tap = static_cast<int16_t>(rd(die, c, treg::taps));
  fir->main_tap = static_cast<int16_t>(rd(die, c, treg::taps + 1));
  fir->post_tap = static_cast<int16_t>(rd(die, c, treg::taps + 2));
  fir->inner_eye1 = rd(die, c, treg::taps + 3);
  fir->inner_eye2 = rd(die, c, treg::taps + 4);
}

void print_fir_header() {
  ZERUD_PRINTF("vega_tx_fir_query_dump",
               "  Ch#  | LUT Mode  | Gray Map | Precoder | Invert | Const VPK | Pre Tap | Main Tap | Post Tap | Inner "
               "Eye   | Tx Swing\n  -----+-----------+----------+----------+--------+-----------+---------+----------"
               "+----------+-------------+---------\n");
}

// One row; a failed query shows a zeroed record.
int print_fir_row(uint32_t die, uint32_t ch, vega_intf_t intf) {
  vega_tx_fir_t f;
  memset(&f, 0, sizeof f);
  const int rc = vega_tx_fir_query(die, ch, intf, &f);
  // Cleared a second time because the query can fail at the lock's release, after it has filled
  // the record.
  if (rc) memset(&f, 0, sizeof f);
  ZERUD_PRINTF("vega_tx_fir_query_dump", "  %4d | %9s | %8s | %8s | %6s | %9s | %7d | %8d | %8d | %4d | %4d | %8s\n",
               static_cast<int>(ch), vega_dbg_translate_lut_mode(static_cast<int32_t>(raw(f.lut_mode))),
               true_false(flag(f.gray_mapping)), true_false(flag(f.precoder_en)), true_false(invert_set(f)),
               true_false(flag(f.const_vpk)), f.pre_tap, f.main_tap, f.post_tap, f.inner_eye1, f.inner_eye2,
               vega_dbg_translate_tx_swing(static_cast<int32_t>(f.swing)));
  return rc;
}

// Squelch lives in two registers: bit 15 of control, which the FIR query reports as squelch_lock,
// and bit 0 of the squelch register, which vega_tx_is_squelched reads. A later vega_tx_fir_set
// rewrites the first from its record and leaves the second alone.
void squelch_lane(uint32_t die, uint32_t c, bool on) {
  rmw(die, c, treg::control, on ? 0x8000u : 0u, 0x8000u);
  rmw(die, c, treg::squelch, on ? 1u : 0u, 1u);
}

// RX demap table: map read, new map, new map with the DFE precoder in DSP modes 4 and 7.
struct RxMap {
  uint16_t from;
  uint16_t to;
  uint16_t to_precoded;
};
// Every target map is also listed as a source, so a further toggle finds its row: 0x1b goes to
// 0xe4 or 0x93, and both lead back to 0x1b. Keep this closed when adding rows.
constexpr RxMap rx_maps[] = {
    {0x1b, 0xe4, 0x93}, {0x1e, 0xb4, 0xd2}, {0x27, 0xd8, 0x63}, {0x2d, 0x78, 0xe1}, {0x03, 0xc0, 0xc0},
    {0xe4, 0x1b, 0x1b}, {0x93, 0x1b, 0x1b}, {0xb4, 0x1e, 0x1e}, {0xd2, 0x1e, 0x1e}, {0xd8, 0x27, 0x27},
    {0x63, 0x27, 0x27}, {0x78, 0x2d, 0x2d}, {0xe1, 0x2d, 0x2d}, {0xc0, 0x03, 0x03},
};

// Needs both the DSP mode and bit 2: a mode register of 0x0104 holds DSP mode 4 with the bit set
// and answers true, 0x0100 answers false.
bool precoded(uint32_t die, uint32_t c) {
  const uint16_t mode = rd(die, c, treg::rx_mode);
  const uint32_t dsp = (mode >> 6) & 0xfu;
  return (dsp == 4 || dsp == 7) && ((mode >> 2) & 1u);
}

// A zeroed rules record filled by the query of interface ch (a refused channel leaves it zeroed).
void query_rules(uint32_t die, uint32_t ch, vega_rules *rules) {
  memset(rules, 0, sizeof *rules);
  vega_interface_rules_query(die, ch, rules);
}
const vega_interface_rx_rules_t &rx_rules(const vega_rules &r, bool line) { return line ? r.lrx : r.hrx; }

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// The record may already be filled when -1 comes back, since the release is checked after the
// read.
int vega_tx_fir_query(uint32_t die, uint32_t ch, vega_intf_t intf, vega_tx_fir_t *fir) {
  VEGA_INTF_GUARD(intf, -1);
  const uint32_t c = lane(ch, intf);
  DieLock lock(die);
  if (!lock.held()) return -1;
  read_fir(die, c, fir);
  return lock.release() ? -1 : 0;
}

// Registers first, then the firmware message, all under one lock, so the firmware is told once the
// complete setting is in place and no other lock holder sees half of it.
int vega_tx_fir_set(uint32_t die, uint32_t ch, vega_intf_t intf, const vega_tx_fir_t *fir) {
  VEGA_INTF_GUARD(intf, -1);
  const uint32_t c = lane(ch, intf);
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint16_t old = rd(die, c, treg::control);
  // Fields are masked to their width so that an oversized value cannot reach its neighbours: swing
  // 4 with Gray mapping alone gives 0x208, and a swing of 9 would be stored as 1.
  const uint32_t ctl = (old & control_kept) | static_cast<uint32_t>(flag(fir->squelch_lock)) << 15 |
                       (raw(fir->lut_mode) & 3u) << 1 | static_cast<uint32_t>(flag(fir->gray_mapping)) << 3 |
                       static_cast<uint32_t>(invert_set(*fir)) << 4 |
                       static_cast<uint32_t>(flag(fir->const_vpk)) << 6 | (fir->swing & 7u) << 7;
  wr(die, c, treg::control, ctl);
  // The precoder flag sits in a register of its own, so just bit 3 is changed there.
  rmw(die, c, treg::precoder, flag(fir->precoder_en) ? 8u : 0u, 8u);
  wr(die, c, treg::taps, static_cast<uint16_t>(fir->pre_tap));
  wr(die, c, treg::taps + 1, static_cast<uint16_t>(fir->main_tap));
  wr(die, c, treg::taps + 2, static_cast<uint16_t>(fir->post_tap));
  wr(die, c, treg::taps + 3, fir->inner_eye1);
  wr(die, c, treg::taps + 4, fir->inner_eye2);
  int rc = vega_mcu_msg_vega_tx_fir_set(die, ch, intf);
  // A failed release overrides the firmware's answer.
  if (lock.release()) rc = -1;
  return rc;
}

// Scales the taps to hardware coefficients before taking the lock, then switches the lane to path
// 2 and loads the coefficients one by one.
int vega_tx_fir_7tap_lin_set(uint32_t die, uint32_t ch, vega_intf_t intf, const int16_t taps[7]) {
  VEGA_INTF_GUARD(intf, -1);
  // The sum is kept in 16 bits, as the hardware's own tools form it.
  uint16_t sum = 0;
  for (uint32_t k = 0; k < taps7; ++k) sum = static_cast<uint16_t>(sum + (taps[k] < 0 ? -taps[k] : taps[k]));
  // The floor of 1000 keeps small sets from being scaled up, while larger ones shrink until their
  // magnitudes add up to at most 168. The divisor is signed so that negative taps divide
  // correctly.
  const int32_t divisor = sum > 1000 ? sum : 1000;
  uint32_t coeff[taps7];
  // Taps of -100, 1000 and -100 with the rest 0 sum to 1200: the main tap becomes 140, the others
  // -14, stored in nine bits as 0x1f2. The division rounds toward zero.
  for (uint32_t k = 0; k < taps7; ++k) coeff[k] = static_cast<uint32_t>(taps[k] * full_scale / divisor) & 0x1ffu;
  const uint32_t c = lane(ch, intf);
  DieLock lock(die);
  if (!lock.held()) return -1;
  // The mask of 3 changes the path and keeps bit 2, the choice of LUT half.
  rmw(die, c, treg::lut_control, 2u, 3u);
  for (uint32_t k = 0; k < taps7; ++k) {
    // Writing 0 first takes bit 15 back down, so it rises anew for each coefficient.
    wr(die, c, treg::coeff_access, 0);
    // Coefficient in bits 0-8, index in bits 12-14, bit 15 on top: index 3 with 140 gives 0xB08C.
    wr(die, c, treg::coeff_access, coeff[k] | k << 12 | 0x8000u);
    ZERUD_MDELAY(1);
  }
  return lock.release() ? -1 : 0;
}

// Hands the coefficients to the firmware as given, without the scaling of
// vega_tx_fir_7tap_lin_set.
int vega_tx_fir_7tap_lin_set_taps(uint32_t die, uint32_t ch, vega_intf_t intf, const uint16_t coeffs[7],
                                  bool apply) {
  VEGA_INTF_GUARD(intf, -1);
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_mcu_msg_7tap_coeffs_set(die, ch, intf, coeffs);
  // Sent even if the first message failed; the combined result still reports that failure. Without
  // apply, this second message is left out.
  if (apply) rc |= vega_mcu_msg_vega_tx_fir_set(die, ch, intf);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_tx_squelch(uint32_t die, uint32_t ch, vega_intf_t intf, bool squelch) {
  VEGA_INTF_GUARD(intf, -1);
  DieLock lock(die);
  if (!lock.held()) return -1;
  squelch_lane(die, lane(ch, intf), squelch);
  return lock.release() ? -1 : 0;
}

// One lock covers the whole set. Mask 0x05 touches channels 0 and 2, bits above 7 are ignored, and
// an empty mask changes nothing and returns 0.
int vega_tx_squelch_channels(uint32_t die, uint32_t mask, vega_intf_t intf, bool squelch) {
  VEGA_INTF_GUARD(intf, -1);
  DieLock lock(die);
  if (!lock.held()) return -1;
  for (uint32_t ch = 0; ch < 8; ++ch)
    if ((mask >> ch) & 1u) squelch_lane(die, lane(ch, intf), squelch);
  return lock.release() ? -1 : 0;
}

// A single register read, made without the die lock. A refused interface also answers false, so
// false alone does not prove an active lane.
bool vega_tx_is_squelched(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, false);
  return rd(die, lane(ch, intf), treg::squelch) & 1u;
}

int vega_tx_invert_toggle(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  const uint32_t c = lane(ch, intf);
  // Reading, choosing and writing the map share one lock; otherwise two toggles could read the
  // same map and end up as one.
  return with_die_lock(die, [&] {
    const uint16_t map = rd(die, c, treg::demap);
    // The new map depends on the one found: 0x3210 becomes 0x0123 and the reverse. Any other value
    // is reported and left in place.
    if (map == tx_map_normal || map == tx_map_inverted) {
      wr(die, c, treg::demap, map == tx_map_normal ? tx_map_inverted : tx_map_normal);
      return 0;
    }
    ZERUD_LOG("vega_tx_invert_toggle", "%s: [CRITICAL]Unexpected TX demap value: %x\n", map);
    return -1;
  });
}

int vega_rx_invert_toggle(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  const uint32_t c = lane(ch, intf);
  return with_die_lock(die, [&] {
    const uint16_t map = rd(die, c, treg::rx_demap);
    // Source maps are unique in the table, so the first match is the one. A map without a row is
    // reported and stays unchanged.
    for (const RxMap &row : rx_maps) {
      if (row.from != map) continue;
      // Only the four plain maps have a precoded counterpart, so only they look at the mode register.
      const bool has_precoded = row.to != row.to_precoded;
      // The precoded test stands second so that the mode register is read just for rows with two
      // different targets.
      wr(die, c, treg::rx_demap, has_precoded && precoded(die, c) ? row.to_precoded : row.to);
      return 0;
    }
    ZERUD_LOG("vega_rx_invert_toggle", "%s: [CRITICAL]Unknown RX De-map value 0x%x\n", map);
    return -1;
  });
}

int vega_tx_fir_query_dump(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  DieLock lock(die);
  if (!lock.held()) return -1;
  if (intf == VEGA_INTF_LTX)
    ZERUD_PRINTF("vega_tx_fir_query_dump", "\nLTX FIR\n");
  else
    ZERUD_PRINTF("vega_tx_fir_query_dump", "\nHTX FIR\n");
  print_fir_header();
  // The query inside takes the die lock again; the outer one keeps other holders out for the whole
  // table.
  int rc = print_fir_row(die, ch, intf);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_tx_fir_query_dump_all(uint32_t die) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = 0;
  for (vega_intf_t side : {VEGA_INTF_LTX, VEGA_INTF_HTX}) {
    if (side == VEGA_INTF_LTX)
      ZERUD_PRINTF("vega_tx_fir_query_dump_all", "\nLTX Taps\n");
    else
      ZERUD_PRINTF("vega_tx_fir_query_dump_all", "\nHTX Taps\n");
    print_fir_header();
    // A failing channel prints as a zeroed row and the remaining channels still follow; the result
    // keeps the failure.
    for (uint32_t ch = 0; ch < 8; ++ch) rc |= print_fir_row(die, ch, side);
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_tx_fir_7tap_lin_query_dump(uint32_t die, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  DieLock lock(die);
  if (!lock.held()) return -1;
  // HRX is titled LTX and LRX is titled HTX because lane() sends each pair to the same channel
  // numbers.
  const char *side = intf == VEGA_INTF_LTX || intf == VEGA_INTF_HRX   ? "LTX"
                     : intf == VEGA_INTF_HTX || intf == VEGA_INTF_LRX ? "HTX"
                                                                      : "";
  ZERUD_PRINTF("vega_tx_fir_7tap_lin_query_dump", "%s 7-TAP LIN Table\n", side);
  ZERUD_PRINTF("vega_tx_fir_7tap_lin_query_dump", "  Coeff | Channels\n");
  ZERUD_PRINTF("vega_tx_fir_7tap_lin_query_dump",
               "        |    0  |     1 |     2 |     3 |      4|     5 |     6 |     7 \n");
  ZERUD_PRINTF("vega_tx_fir_7tap_lin_query_dump",
               "  ------+-------+-------+-------+-------+-------+-------+-------+-------\n");
  for (uint32_t k = 0; k < taps7; ++k) {
    ZERUD_PRINTF("vega_tx_fir_7tap_lin_query_dump", "  %5d ", static_cast<int>(k));
    for (uint32_t ch = 0; ch < 8; ++ch) {
      const uint32_t c = lane(ch, intf);
      // Selects coefficient k for reading: bit 15 stays clear, unlike in the load sequence. It has
      // to come before the read of coeff_read.
      wr(die, c, treg::coeff_access, k << 12);
      const int32_t v = static_cast<int16_t>(rd(die, c, treg::coeff_read));
      // Undoes the nine-bit form: 498 (0x1f2) gives a remainder of 14 and so -14, shown as -0.083.
      // Values up to 255 pass unchanged.
      const int32_t coeff = v <= 255 ? v : -((((-v) % 256) + 256) % 256);  // a non-negative remainder
      if constexpr (older_build) {
        // Both formats come out six characters wide, as the minus sign takes the place of the
        // padding, so the columns line up.
        if (coeff >= 0)
          ZERUD_PRINTF("vega_tx_fir_7tap_lin_query_dump", "| %6.3f", coeff / 168.0);
        else
          ZERUD_PRINTF("vega_tx_fir_7tap_lin_query_dump", "| %5.3f", coeff / 168.0);
      } else {
        ZERUD_PRINTF("vega_tx_fir_7tap_lin_query_dump", "| % 6.3f", coeff / 168.0);
      }
    }
    ZERUD_PRINTF("vega_tx_fir_7tap_lin_query_dump", "\n");
  }
  return lock.release() ? -1 : 0;
}

void vega_tx_fir_3tap_lut_query_dump(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf);
  const uint32_t c = lane(ch, intf);
  DieLock lock(die);  // a failed lock is reported and the dump goes on
  if (intf == VEGA_INTF_LTX)
    ZERUD_PRINTF("vega_tx_fir_3tap_lut_query_dump", "LTX 3-Tap LUT Channel %d\n", static_cast<int>(ch));
  else
    ZERUD_PRINTF("vega_tx_fir_3tap_lut_query_dump", "HTX 3-Tap LUT Channel %d\n", static_cast<int>(ch));
  ZERUD_PRINTF("vega_tx_fir_3tap_lut_query_dump", "-------+------+------\n");
  uint32_t entry[128];
  // The table is read in full before it is printed. For each entry bit 15 of the address register
  // is cleared first, then the index goes into bits 0-6, which just hold 0 to 127.
  for (uint32_t i = 0; i < 128; ++i) {
    rmw(die, c, treg::lut_addr, 0, 0x8000u);
    rmw(die, c, treg::lut_addr, i, 0x7fu);
    entry[i] = rd(die, c, treg::lut_data) & 0xffu;
  }
  // Bit 2 tells which half is in use: when set, entries 64-127 are headed On and 0-63 Off.
  const bool second = (rd(die, c, treg::lut_control) >> 2) & 1u;
  ZERUD_PRINTF("vega_tx_fir_3tap_lut_query_dump", "Offset | %4s | %4s\n-------+------+------\n",
               second ? "Off" : "On", second ? "On" : "Off");
  // The halves are printed side by side: row 5 shows entries 5 and 69.
  for (uint32_t i = 0; i < 64; ++i)
    ZERUD_PRINTF("vega_tx_fir_3tap_lut_query_dump", "%6d | %4x | %4x\n", static_cast<int>(i), entry[i],
                 entry[i + 64]);
  ZERUD_PRINTF("vega_tx_fir_3tap_lut_query_dump", "\n");
  lock.release();
}

// Answers from the queried rules, not from a register. TX interfaces give 0xffff, while a refused
// query leaves the record zeroed and gives 0.
uint16_t vega_diag_get_ctle_code(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0xffff);
  vega_rules r;
  query_rules(die, ch, &r);
  if (intf != VEGA_INTF_HRX && intf != VEGA_INTF_LRX) return 0xffff;
  return rx_rules(r, intf == VEGA_INTF_LRX).ctle_code;
}

uint8_t vega_diag_get_ctle(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0xff);
  vega_rules r;
  query_rules(die, ch, &r);
  // The channel test guards the index into the eight CTLE entries.
  if ((intf != VEGA_INTF_HRX && intf != VEGA_INTF_LRX) || ch > 7) return 0xff;
  return rx_rules(r, intf == VEGA_INTF_LRX).ctle[ch];
}

VEGA_DSP_MODE vega_diag_get_dsp_mode(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, VEGA_DSP_MODE_SLC1);
  vega_rules r;
  query_rules(die, ch, &r);
  // Any interface other than LRX is answered from the host side's rules.
  return rx_rules(r, intf == VEGA_INTF_LRX).dsp_mode;
}

// Reads the live register, where vega_diag_get_ctle goes through the rules query. The result lies
// between 0 and 63.
uint8_t vega_rx_ctle_get(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  DieLock lock(die);  // a failed lock is reported and the read made
  const uint16_t v = rd(die, lane(ch, intf), treg::rx_ctle);
  lock.release();
  return static_cast<uint8_t>(v & 0x3fu);
}

int vega_interface_ctle_update(uint32_t die, uint32_t ch, vega_intf_t intf, uint8_t flag_byte, const uint8_t ctle[8]) {
  VEGA_INTF_GUARD(intf, -1);
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = 0;
  // Below level 12 nothing is sent and the call returns 0, so 0 does not prove that the CTLE
  // changed.
  if (fw_level(die) >= ctle_level) {
    const uint32_t command = 1;
    rc = vega_mcu_msg_send_ctle_commands(die, ch, intf, &command, 1, flag_byte, ctle);
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_msg_send_ctle_commands(uint32_t die, uint32_t ch, vega_intf_t intf, const uint32_t *commands,
                                    uint32_t count, uint8_t flag_byte, const uint8_t ctle[8]) {
  VEGA_INTF_GUARD(intf, -1);
  // The limit keeps the writes inside the words array; without commands a null pointer is
  // accepted.
  if (count > max_ctle_commands || (count && !commands)) return -1;
  uint32_t words[max_ctle_commands + 4] = {};
  // Channel 3 with one command gives 0x030001 in the low 24 bits, below the interface code.
  words[0] = lane_word(intf, ch) | (count & 0xffffu);
  for (uint32_t i = 0; i < count; ++i) words[1 + i] = commands[i];
  // The words after the commands move with count: for one command the flag is word 2, entries 4-7
  // word 3 and entries 0-3 word 4, five words in all.
  words[1 + count] = flag_byte;
  uint32_t high = 0, low = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // Each entry is cut to six bits and gets a byte of its own, the lowest entry in the lowest
    // byte.
    high |= static_cast<uint32_t>(ctle[4 + i] & 0x3fu) << (8 * i);
    low |= static_cast<uint32_t>(ctle[i] & 0x3fu) << (8 * i);
  }
  words[2 + count] = high;
  words[3 + count] = low;
  uint32_t reply[6] = {};
  return signal_request(die, "vega_mcu_msg_send_ctle_commands", SendText::calling_send, 0x3c, words,
                        static_cast<uint16_t>(count + 4), reply, 6);
}

}  // extern "C"
